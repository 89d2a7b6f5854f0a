#pragma once
// GLSL sources of the scene renderer (the "#version" line is added when built).
namespace zembra::engine::shaders {

// Meshes, instanced: the model matrix and colour come per instance. Lighting
// is evaluated per vertex: box faces are flat, so that is exact for them and
// keeps the fragment work (the cost under software GL) minimal.
inline constexpr const char* kMeshVertex = R"(
layout(location = 0) in vec3 aPosition;
layout(location = 1) in vec3 aNormal;
layout(location = 2) in vec4 aColor;
layout(location = 3) in vec4 iModel0;
layout(location = 4) in vec4 iModel1;
layout(location = 5) in vec4 iModel2;
layout(location = 6) in vec4 iModel3;
layout(location = 7) in vec4 iColor;
uniform mat4 uViewProj;
uniform vec3 uLightDir;    // direction the light travels
uniform vec3 uLightColor;  // colour times intensity
uniform vec3 uAmbient;
uniform int uLit;
out vec4 vColor;
void main() {
  mat4 model = mat4(iModel0, iModel1, iModel2, iModel3);
  gl_Position = uViewProj * (model * vec4(aPosition, 1.0));
  vec4 base = aColor * iColor;
  if (uLit == 1) {
    // Normal matrix as the cofactor matrix: defined even for a zero scale.
    mat3 m = mat3(model);
    mat3 cofactor = mat3(cross(m[1], m[2]), cross(m[2], m[0]), cross(m[0], m[1]));
    vec3 n = cofactor * aNormal;
    float len = length(n);
    n = len > 1e-12 ? n / len : vec3(0.0, 1.0, 0.0);
    if (dot(cross(m[0], m[1]), m[2]) < 0.0) n = -n;
    float diffuse = max(dot(n, -uLightDir), 0.0);
    base.rgb *= uAmbient + uLightColor * diffuse;
  }
  vColor = base;
}
)";

inline constexpr const char* kMeshFragment = R"(
in vec4 vColor;
out vec4 fragColor;
void main() { fragColor = vColor; }
)";

// Boxes, already lit and placed in the world by the CPU.
inline constexpr const char* kBoxVertex = R"(
layout(location = 0) in vec3 aPosition;
layout(location = 1) in vec4 aColor;
uniform mat4 uViewProj;
out vec4 vColor;
void main() {
  gl_Position = uViewProj * vec4(aPosition, 1.0);
  vColor = aColor;
}
)";

inline constexpr const char* kBoxFragment = kMeshFragment;

// Sprites and particles: the shape is computed from the quad coordinates.
// Shape ids follow SpriteShape: 0 Square, 1 SquareOutline, 2 SoftCircle, 3 Circle, 4 Ring.
inline constexpr const char* kSpriteVertex = R"(
layout(location = 0) in vec3 aPosition;
layout(location = 1) in vec2 aUv;
layout(location = 2) in vec4 aColor;
layout(location = 3) in vec2 aShape;
uniform mat4 uViewProj;
out vec2 vUv;
out vec4 vColor;
flat out vec2 vShape;
void main() {
  gl_Position = uViewProj * vec4(aPosition, 1.0);
  vUv = aUv * 2.0 - 1.0;
  vColor = aColor;
  vShape = aShape;
}
)";

inline constexpr const char* kSpriteFragment = R"(
in vec2 vUv;
in vec4 vColor;
flat in vec2 vShape;
out vec4 fragColor;
float band(float d, float inner, float aa) {
  return smoothstep(inner - aa, inner + aa, d) * (1.0 - smoothstep(1.0 - aa, 1.0, d));
}
void main() {
  int shape = int(vShape.x + 0.5);
  float inner = 1.0 - 2.0 * vShape.y;
  float a = 1.0;
  if (shape == 1) {
    float d = max(abs(vUv.x), abs(vUv.y));
    a = band(d, inner, fwidth(d));
  } else if (shape == 2) {
    float r = length(vUv);
    a = 1.0 - smoothstep(0.0, 1.0, r);
  } else if (shape == 3) {
    float r = length(vUv);
    float aa = fwidth(r);
    a = 1.0 - smoothstep(1.0 - aa, 1.0, r);
  } else if (shape == 4) {
    float r = length(vUv);
    a = band(r, inner, fwidth(r));
  }
  // No discard: sprites never write depth, and a discard would cost the
  // software rasteriser its early fast paths.
  fragColor = vec4(vColor.rgb, a * vColor.a);
}
)";

}  // namespace zembra::engine::shaders
