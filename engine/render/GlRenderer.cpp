#include "engine/render/GlRenderer.h"

#include <algorithm>
#include <array>
#include <map>
#include <chrono>
#include <cstring>
#include <unordered_map>

#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"
#include "engine/core/Log.h"
#include "engine/render/Camera.h"
#include "engine/render/GlApi.h"
#include "engine/render/GlProgram.h"
#include "engine/render/GlShaders.h"
#include "engine/render/Light.h"
#include "engine/render/MeshRenderer.h"
#include "engine/render/ParticleSystem.h"
#include "engine/render/PngWriter.h"
#include "engine/render/RenderRegistry.h"
#include "engine/render/RenderStats.h"
#include "engine/render/SpriteRenderer.h"

namespace engine {

namespace {

// Interleaved mesh vertex: position, normal, colour.
struct MeshVertex {
  Vec3 position;
  Vec3 normal;
  Color color;
};

// Per-instance data of the mesh shader.
struct Instance {
  Mat4 model;
  Color color;
};

// Sprite / particle vertex: world position, shape coordinates, colour, shape parameters.
struct SpriteVertex {
  Vec3 position;
  Vec2 uv;
  Color color;
  Vec2 shape;  // shape id, outline thickness
};

// Vertex of the box batches: world position and lit colour, computed on the CPU.
struct BoxVertex {
  Vec3 position;
  std::uint8_t color[4];
};

// The GL copy of one Mesh, refreshed when code changes the mesh's arrays.
struct GpuMesh {
  std::weak_ptr<Mesh> owner;
  GLuint vao = 0, vbo = 0, ibo = 0;
  GLsizei indexCount = 0;
  std::vector<Vec3> vertices, normals;
  std::vector<Color> colors;
  std::vector<std::uint32_t> triangles;
  Vec3 boundsCenter{0.0f};
  float boundsRadius = 0.0f;  // bounding sphere in mesh space
  bool closed = false;        // every edge shared by two triangles: back faces never show
  long lastUsed = 0;
};

template <class T>
bool SameArray(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// Whether each edge (by vertex position, so split vertices count as one) is
// shared by exactly two triangles.
bool IsClosed(const std::vector<Vec3>& vertices, const std::vector<std::uint32_t>& indices) {
  if (indices.empty()) return false;
  std::map<std::pair<std::array<float, 3>, std::array<float, 3>>, int> edges;
  auto key = [&](std::uint32_t i) { return std::array<float, 3>{vertices[i].x, vertices[i].y, vertices[i].z}; };
  for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
    for (int e = 0; e < 3; ++e) {
      auto a = key(indices[t + e]), b = key(indices[t + (e + 1) % 3]);
      if (b < a) std::swap(a, b);
      ++edges[{a, b}];
    }
  }
  for (const auto& [edge, count] : edges)
    if (count != 2) return false;
  return true;
}

// One draw of the mesh pass: a mesh with its instances [first, first + count).
struct MeshBatch {
  GpuMesh* mesh;
  bool lit;
  std::size_t first, count;
  bool mirrored;  // an instance with a negative scale: its faces wind the other way
  bool box;       // instances of the shared cube: drawn by the box batcher
};

// Candidate for the mesh pass.
struct MeshItem {
  Mesh* mesh;
  const MeshRenderer* renderer;
  std::uint32_t model;  // index into the frame's model matrices (keeps the item small to sort)
  int sortingOrder;
  bool lit;
  bool blended;
  float depth;  // along the camera's forward direction
};

struct SpriteItem {
  int sortingOrder;
  float depth;
  std::size_t firstVertex;  // 4 vertices in the scratch array
};

}  // namespace

struct GlRenderer::Impl {
  bool ready = false;
  bool failed = false;
  GLuint meshProgram = 0, spriteProgram = 0;
  GLint uMeshViewProj = -1, uMeshLightDir = -1, uMeshLightColor = -1, uMeshAmbient = -1, uMeshLit = -1;
  GLint uSpriteViewProj = -1;
  GLuint boxProgram = 0, boxVao = 0;
  GLint uBoxViewProj = -1;
  gl::StreamBuffer boxVertices{GL_ARRAY_BUFFER};
  std::vector<BoxVertex> boxScratch;
  gl::StreamBuffer instances{GL_ARRAY_BUFFER};
  gl::StreamBuffer spriteVertices{GL_ARRAY_BUFFER};
  GLuint spriteVao = 0, quadIndices = 0;
  std::size_t quadIndexCapacity = 0;  // quads the index buffer covers

  GLuint fbo = 0, colorBuffer = 0, depthBuffer = 0;
  int fboWidth = 0, fboHeight = 0;
  // The multisampled target every frame draws into when multisampling is on;
  // resolved at the end of the frame into the window (or into fbo while a
  // screenshot at quit is pending), so screenshots show the smoothed edges.
  int samplesWanted = GlRenderer::kDefaultSamples;
  GLuint msaaFbo = 0, msaaColor = 0, msaaDepth = 0;
  int msaaWidth = 0, msaaHeight = 0, msaaSamples = 0;
  bool msaaFailed = false;
  bool drawnMultisampled = false;  // this frame is in msaaFbo
  int frameWidth = 1, frameHeight = 1;  // size of this frame's target

  std::unordered_map<const Mesh*, GpuMesh> meshes;
  std::vector<std::function<void(Vec2)>> passes;
  std::vector<std::filesystem::path> nextFrameCaptures, quitCaptures;
  bool frameRendered = false;
  bool offscreen = false;        // this frame draws into fbo
  bool offscreenFrameValid = false;  // fbo holds the last presented frame
  long frame = 0;
  RenderStats stats;
  std::chrono::steady_clock::time_point renderStart;
  GpuFrameTimer gpuTimer;  // from the scene's first command to the end of FinishFrame

  // Scratch arrays kept between frames to avoid reallocations.
  std::vector<MeshItem> meshItems;
  std::vector<Mat4> itemModels;
  std::vector<Instance> instanceData;
  std::vector<MeshBatch> batches;
  std::vector<SpriteVertex> spriteScratch, spriteSorted;
  std::vector<SpriteItem> spriteItems;

  void Init();
  void EnsureFramebuffer(int width, int height);
  bool EnsureMultisampled(int width, int height);
  GpuMesh& Upload(const std::shared_ptr<Mesh>& mesh);
  void EnsureQuadIndices(std::size_t quads);
  void DrawScene(const Camera& camera, Vec2 pixels);
  void WarmUp(const Mat4& viewProj);
  bool warmedUp = false;
  void DrawMeshes(const Camera& camera, const Mat4& viewProj);
  struct Lighting {
    Vec3 direction, color, ambient;
  };
  void DrawBoxes(const MeshBatch& batch, const Camera& camera, const Mat4& viewProj, const Lighting& light);
  void DrawSprites(const Camera& camera, const Mat4& viewProj);
  void CountDraw(int triangles) {
    ++stats.drawCalls;
    stats.triangles += triangles;
  }
  void WriteCaptures(std::vector<std::filesystem::path>& paths);
  void Release();
};

// Runs its work once: later calls return at once, whether it succeeded or failed. A shader error
// is logged a single time and leaves ready false, so Render and Prepare do nothing from then on.
void GlRenderer::Impl::Init() {
  if (ready || failed) return;
  try {
    meshProgram = gl::BuildProgram("mesh", shaders::kMeshVertex, shaders::kMeshFragment);
    spriteProgram = gl::BuildProgram("sprite", shaders::kSpriteVertex, shaders::kSpriteFragment);
    boxProgram = gl::BuildProgram("box", shaders::kBoxVertex, shaders::kBoxFragment);
  } catch (const std::exception& e) {
    failed = true;
    Log::Error(std::string("Renderer: ") + e.what());
    return;
  }
  uMeshViewProj = gl::Uniform(meshProgram, "uViewProj");
  uMeshLightDir = gl::Uniform(meshProgram, "uLightDir");
  uMeshLightColor = gl::Uniform(meshProgram, "uLightColor");
  uMeshAmbient = gl::Uniform(meshProgram, "uAmbient");
  uMeshLit = gl::Uniform(meshProgram, "uLit");
  uSpriteViewProj = gl::Uniform(spriteProgram, "uViewProj");
  uBoxViewProj = gl::Uniform(boxProgram, "uViewProj");

  instances.Create();
  spriteVertices.Create();
  glGenVertexArrays(1, &spriteVao);
  glBindVertexArray(spriteVao);
  glBindBuffer(GL_ARRAY_BUFFER, spriteVertices.id());
  const auto stride = static_cast<GLsizei>(sizeof(SpriteVertex));
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(SpriteVertex, position)));
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(SpriteVertex, uv)));
  glEnableVertexAttribArray(2);
  glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(SpriteVertex, color)));
  glEnableVertexAttribArray(3);
  glVertexAttribPointer(3, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(SpriteVertex, shape)));
  glGenBuffers(1, &quadIndices);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, quadIndices);  // recorded in the sprite VAO
  glBindVertexArray(0);

  boxVertices.Create();
  glGenVertexArrays(1, &boxVao);
  glBindVertexArray(boxVao);
  glBindBuffer(GL_ARRAY_BUFFER, boxVertices.id());
  const auto boxStride = static_cast<GLsizei>(sizeof(BoxVertex));
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, boxStride, reinterpret_cast<void*>(offsetof(BoxVertex, position)));
  glEnableVertexAttribArray(1);
  // Normalised bytes: 255 reaches the shader as 1.0, matching how DrawBoxes packs its colours.
  glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, boxStride, reinterpret_cast<void*>(offsetof(BoxVertex, color)));
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, quadIndices);  // the same four-vertex quads as sprites
  glBindVertexArray(0);
  ready = true;
}

// Makes the shared index buffer cover at least this many quads. Capacity starts at 256 and at
// least doubles: 10 quads give 256, then 300 give 512, then 2000 give 2000. The buffer keeps its
// name when refilled, so both vertex arrays stay valid.
void GlRenderer::Impl::EnsureQuadIndices(std::size_t quads) {
  if (quads <= quadIndexCapacity) return;
  const std::size_t capacity = std::max<std::size_t>(quads, std::max<std::size_t>(quadIndexCapacity * 2, 256));
  std::vector<std::uint32_t> indices;
  indices.reserve(capacity * 6);
  for (std::uint32_t q = 0; q < capacity; ++q) {
    // Quad 1 starts at vertex 4 and yields 4, 5, 6 and 6, 5, 7: two triangles sharing the
    // diagonal.
    const std::uint32_t b = q * 4;  // lower left, lower right, upper left, upper right
    for (std::uint32_t i : {0u, 1u, 2u, 2u, 1u, 3u}) indices.push_back(b + i);
  }
  // Through the sprite VAO, which holds the buffer; the box VAO shares the same buffer object.
  glBindVertexArray(spriteVao);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, quadIndices);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(std::uint32_t)),
               indices.data(), GL_STATIC_DRAW);
  glBindVertexArray(0);
  quadIndexCapacity = capacity;
}

void GlRenderer::Impl::EnsureFramebuffer(int width, int height) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  if (fbo && width == fboWidth && height == fboHeight) return;
  if (!fbo) {
    glGenFramebuffers(1, &fbo);
    glGenRenderbuffers(1, &colorBuffer);
    glGenRenderbuffers(1, &depthBuffer);
  }
  glBindRenderbuffer(GL_RENDERBUFFER, colorBuffer);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
  glBindRenderbuffer(GL_RENDERBUFFER, depthBuffer);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colorBuffer);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depthBuffer);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
    Log::Error("Renderer: the frame buffer is incomplete at " + std::to_string(width) + "x" + std::to_string(height));
  fboWidth = width;
  fboHeight = height;
}

bool GlRenderer::Impl::EnsureMultisampled(int width, int height) {
  if (samplesWanted <= 1 || msaaFailed) return false;
  GLint maxSamples = 0;
  glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
  const int samples = std::min(samplesWanted, static_cast<int>(maxSamples));
  if (samples <= 1) return false;
  if (msaaFbo && width == msaaWidth && height == msaaHeight && samples == msaaSamples) return true;
  if (!msaaFbo) {
    glGenFramebuffers(1, &msaaFbo);
    glGenRenderbuffers(1, &msaaColor);
    glGenRenderbuffers(1, &msaaDepth);
  }
  glBindRenderbuffer(GL_RENDERBUFFER, msaaColor);
  glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_RGBA8, width, height);
  glBindRenderbuffer(GL_RENDERBUFFER, msaaDepth);
  glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_DEPTH_COMPONENT24, width, height);
  glBindFramebuffer(GL_FRAMEBUFFER, msaaFbo);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, msaaColor);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, msaaDepth);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    // Drawing goes on without: straight into the window, as before.
    Log::Warning("Renderer: no " + std::to_string(samples) + "x multisampled frame buffer; edges stay unsmoothed");
    msaaFailed = true;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return false;
  }
  msaaWidth = width;
  msaaHeight = height;
  msaaSamples = samples;
  return true;
}

GpuMesh& GlRenderer::Impl::Upload(const std::shared_ptr<Mesh>& mesh) {
  GpuMesh& gpu = meshes[mesh.get()];
  if (gpu.lastUsed == frame && gpu.indexCount >= 0) return gpu;  // checked already this frame
  gpu.lastUsed = frame;
  if (gpu.owner.lock() != mesh) {
    // A new mesh, or a new one at the address of a freed one.
    gpu.owner = mesh;
    gpu.vertices.clear();
    gpu.indexCount = -1;
  }
  const bool changed = gpu.indexCount < 0 || !SameArray(gpu.vertices, mesh->vertices) ||
                       !SameArray(gpu.normals, mesh->normals) || !SameArray(gpu.colors, mesh->colors) ||
                       !SameArray(gpu.triangles, mesh->triangles);
  if (!changed) return gpu;

  if (!gpu.vao) {
    glGenVertexArrays(1, &gpu.vao);
    glGenBuffers(1, &gpu.vbo);
    glGenBuffers(1, &gpu.ibo);
  }
  std::vector<MeshVertex> vertices(mesh->vertices.size());
  for (std::size_t i = 0; i < vertices.size(); ++i) {
    vertices[i].position = mesh->vertices[i];
    vertices[i].normal = i < mesh->normals.size() ? mesh->normals[i] : Vec3(0.0f, 1.0f, 0.0f);
    vertices[i].color = i < mesh->colors.size() ? mesh->colors[i] : Color(1.0f);
  }
  // Indices that point past the vertices would read garbage on the GPU: drop those triangles.
  std::vector<std::uint32_t> indices;
  indices.reserve(mesh->triangles.size());
  for (std::size_t t = 0; t + 2 < mesh->triangles.size(); t += 3) {
    const auto n = static_cast<std::uint32_t>(vertices.size());
    if (mesh->triangles[t] < n && mesh->triangles[t + 1] < n && mesh->triangles[t + 2] < n)
      indices.insert(indices.end(), mesh->triangles.begin() + static_cast<std::ptrdiff_t>(t),
                     mesh->triangles.begin() + static_cast<std::ptrdiff_t>(t) + 3);
  }
  glBindVertexArray(gpu.vao);
  glBindBuffer(GL_ARRAY_BUFFER, gpu.vbo);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(MeshVertex)), vertices.data(),
               GL_STATIC_DRAW);
  const auto stride = static_cast<GLsizei>(sizeof(MeshVertex));
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(MeshVertex, position)));
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(MeshVertex, normal)));
  glEnableVertexAttribArray(2);
  glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(MeshVertex, color)));
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, gpu.ibo);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(std::uint32_t)),
               indices.data(), GL_STATIC_DRAW);
  // Instance attributes (model matrix columns, colour) come from the shared
  // instance stream; their offsets are set per batch.
  for (GLuint a = 3; a <= 7; ++a) {
    glEnableVertexAttribArray(a);
    glVertexAttribDivisor(a, 1);
  }
  glBindVertexArray(0);

  Vec3 lo(0.0f), hi(0.0f);
  if (!mesh->vertices.empty()) lo = hi = mesh->vertices[0];
  for (const Vec3& v : mesh->vertices) {
    lo = glm::min(lo, v);
    hi = glm::max(hi, v);
  }
  gpu.closed = IsClosed(mesh->vertices, indices);
  gpu.boundsCenter = (lo + hi) * 0.5f;
  gpu.boundsRadius = glm::length(hi - lo) * 0.5f;
  gpu.vertices = mesh->vertices;
  gpu.normals = mesh->normals;
  gpu.colors = mesh->colors;
  gpu.triangles = mesh->triangles;
  gpu.indexCount = static_cast<GLsizei>(indices.size());
  return gpu;
}

void GlRenderer::Impl::DrawMeshes(const Camera& camera, const Mat4& viewProj) {
  const Vec3 camPos = camera.transform().position();
  const Vec3 camForward = camera.transform().forward();

  meshItems.clear();
  itemModels.clear();
  // Frustum planes in world space (Gribb-Hartmann), for culling meshes off screen.
  Vec4 planes[6];
  {
    const Mat4 t = glm::transpose(viewProj);
    planes[0] = t[3] + t[0];
    planes[1] = t[3] - t[0];
    planes[2] = t[3] + t[1];
    planes[3] = t[3] - t[1];
    planes[4] = t[3] + t[2];
    planes[5] = t[3] - t[2];
    for (Vec4& p : planes) p /= std::max(glm::length(Vec3(p)), 1e-12f);
  }
  for (const MeshRenderer* r : RenderRegistry::Get().meshRenderers.items()) {
    if (!r->mesh || r->color.a <= 0.0f || !r->isActiveAndEnabled()) continue;
    const Mat4 model = r->transform().localToWorldMatrix();
    GpuMesh& gpu = Upload(r->mesh);
    if (gpu.indexCount <= 0) continue;
    const Vec3 center = Vec3(model * Vec4(gpu.boundsCenter, 1.0f));
    if (r->sortingOrder >= 0) {
      const float scale = std::max({glm::length(Vec3(model[0])), glm::length(Vec3(model[1])), glm::length(Vec3(model[2]))});
      const float radius = gpu.boundsRadius * scale;
      bool outside = false;
      for (const Vec4& p : planes) outside = outside || glm::dot(Vec3(p), center) + p.w < -radius;
      if (outside) {
        ++stats.culled;
        continue;
      }
    }
    meshItems.push_back({r->mesh.get(), r, static_cast<std::uint32_t>(itemModels.size()), r->sortingOrder, r->lit,
                         r->color.a < 1.0f, glm::dot(center - camPos, camForward)});
    itemModels.push_back(model);
  }
  if (meshItems.empty()) return;

  // Backgrounds first in their order; then opaque meshes grouped by mesh so
  // each group is one instanced draw; then blended meshes back to front.
  auto rank = [](const MeshItem& m) { return m.sortingOrder < 0 ? 0 : (m.blended ? 2 : 1); };
  std::stable_sort(meshItems.begin(), meshItems.end(), [&](const MeshItem& a, const MeshItem& b) {
    const int ra = rank(a), rb = rank(b);
    if (ra != rb) return ra < rb;
    if (ra == 0) return a.sortingOrder < b.sortingOrder;
    if (ra == 1) return a.mesh != b.mesh ? a.mesh < b.mesh : a.lit < b.lit;
    if (a.sortingOrder != b.sortingOrder) return a.sortingOrder < b.sortingOrder;
    return a.depth > b.depth;
  });

  const Mesh* cube = Mesh::Cube().get();
  instanceData.clear();
  batches.clear();
  std::vector<int> batchRank;
  for (const MeshItem& item : meshItems) {
    GpuMesh& gpu = Upload(item.renderer->mesh);
    if (gpu.indexCount <= 0) continue;
    const int r = rank(item);
    if (batches.empty() || batches.back().mesh != &gpu || batches.back().lit != item.lit || batchRank.back() != r) {
      batches.push_back({&gpu, item.lit, instanceData.size(), 0, false, item.mesh == cube});
      batchRank.push_back(r);
    }
    const Mat4& model = itemModels[item.model];
    instanceData.push_back({model, item.renderer->color});
    ++batches.back().count;
    if (glm::determinant(glm::mat3(model)) < 0.0f) batches.back().mirrored = true;
  }
  stats.meshRenderers += static_cast<int>(instanceData.size());
  instances.Upload(instanceData.data(), instanceData.size() * sizeof(Instance));

  glUseProgram(meshProgram);
  glUniformMatrix4fv(uMeshViewProj, 1, GL_FALSE, &viewProj[0][0]);
  Vec3 lightDir = glm::normalize(Vec3(0.35f, -1.0f, 0.6f));
  Vec3 lightColor(0.55f);
  if (const Light* light = Light::main()) {
    lightDir = light->direction();
    lightColor = Vec3(light->color) * light->intensity;
  }
  glUniform3fv(uMeshLightDir, 1, &lightDir[0]);
  glUniform3fv(uMeshLightColor, 1, &lightColor[0]);
  const Vec3 ambient(RenderSettings::ambientLight);
  glUniform3fv(uMeshAmbient, 1, &ambient[0]);
  const Lighting lighting{lightDir, lightColor, ambient};

  glDisable(GL_BLEND);
  for (std::size_t b = 0; b < batches.size(); ++b) {
    const MeshBatch& batch = batches[b];
    const int r = batchRank[b];
    if (r == 0) {
      // Backgrounds: never hidden by the depth test, never hiding anything.
      glDisable(GL_DEPTH_TEST);
      glEnable(GL_DEPTH_CLAMP);
      glDepthMask(GL_FALSE);
    } else {
      glDisable(GL_DEPTH_CLAMP);
      glEnable(GL_DEPTH_TEST);
      glDepthMask(r == 1 ? GL_TRUE : GL_FALSE);
    }
    if (r == 2) {
      glEnable(GL_BLEND);
      glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    } else {
      glDisable(GL_BLEND);
    }
    if (batch.box) {
      DrawBoxes(batch, camera, viewProj, lighting);
      glUseProgram(meshProgram);
      continue;
    }
    // Closed lit meshes lose their back faces before rasterisation;
    // the view mirrors z, so outside faces (counter-clockwise) appear clockwise.
    if (batch.lit && r == 1 && !batch.mirrored && batch.mesh->closed) {
      glEnable(GL_CULL_FACE);
      glCullFace(GL_BACK);
      glFrontFace(GL_CW);
    } else {
      glDisable(GL_CULL_FACE);
    }
    glUniform1i(uMeshLit, batch.lit ? 1 : 0);
    glBindVertexArray(batch.mesh->vao);
    glBindBuffer(GL_ARRAY_BUFFER, instances.id());
    const std::size_t base = batch.first * sizeof(Instance);
    const auto stride = static_cast<GLsizei>(sizeof(Instance));
    for (GLuint c = 0; c < 4; ++c)
      glVertexAttribPointer(3 + c, 4, GL_FLOAT, GL_FALSE, stride,
                            reinterpret_cast<void*>(base + offsetof(Instance, model) + c * sizeof(Vec4)));
    glVertexAttribPointer(7, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(base + offsetof(Instance, color)));
    glDrawElementsInstanced(GL_TRIANGLES, batch.mesh->indexCount, GL_UNSIGNED_INT, nullptr,
                            static_cast<GLsizei>(batch.count));
    CountDraw(batch.mesh->indexCount / 3 * static_cast<int>(batch.count));
  }
  glBindVertexArray(0);
  glDisable(GL_CULL_FACE);
  glDisable(GL_DEPTH_CLAMP);
  glDepthMask(GL_TRUE);
}

// Boxes are most of what the game draws (every brick). Instead of running the
// vertex pipeline for 24 vertices per instance, the CPU keeps only the faces
// that face the camera (at most three), lights them, and the GPU gets one
// plain stream of quads: a quarter of the vertex work, no back faces to cull.
void GlRenderer::Impl::DrawBoxes(const MeshBatch& batch, const Camera& camera, const Mat4& viewProj,
                                 const Lighting& light) {
  const Vec3 camPos = camera.transform().position();
  const Vec3 camForward = camera.transform().forward();
  const bool ortho = camera.orthographic;
  auto pack = [](float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };

  boxScratch.clear();
  boxScratch.reserve(batch.count * 12);
  for (std::size_t i = batch.first; i < batch.first + batch.count; ++i) {
    const Instance& inst = instanceData[i];
    const Vec3 axis[3] = {Vec3(inst.model[0]), Vec3(inst.model[1]), Vec3(inst.model[2])};
    const Vec3 center = Vec3(inst.model[3]);
    // Face normals from the cofactor matrix: right for any scale, even zero or negative.
    const Vec3 cof[3] = {glm::cross(axis[1], axis[2]), glm::cross(axis[2], axis[0]), glm::cross(axis[0], axis[1])};
    const float orientation = glm::dot(cof[2], axis[2]) < 0.0f ? -1.0f : 1.0f;
    for (int a = 0; a < 3; ++a) {
      const float len = glm::length(cof[a]);
      if (len < 1e-12f) continue;  // flattened along this axis: the face has no area
      const Vec3 n = cof[a] / len * orientation;
      const int u = (a + 1) % 3, v = (a + 2) % 3;
      for (const float side : {1.0f, -1.0f}) {
        const Vec3 normal = n * side;
        const Vec3 faceCenter = center + axis[a] * (0.5f * side);
        const Vec3 toFace = ortho ? camForward : faceCenter - camPos;
        if (glm::dot(normal, toFace) >= 0.0f) continue;  // facing away
        Color c = inst.color;
        if (batch.lit) {
          const float diffuse = std::max(glm::dot(normal, -light.direction), 0.0f);
          c = Color(Vec3(c) * (light.ambient + light.color * diffuse), c.a);
        }
        BoxVertex vtx{};
        vtx.color[0] = pack(c.r);
        vtx.color[1] = pack(c.g);
        vtx.color[2] = pack(c.b);
        vtx.color[3] = pack(c.a);
        const Vec3 du = axis[u] * 0.5f, dv = axis[v] * 0.5f;
        // Lower left, lower right, upper left, upper right, as the quad indices expect.
        for (const Vec3& corner : {faceCenter - du - dv, faceCenter + du - dv, faceCenter - du + dv, faceCenter + du + dv}) {
          vtx.position = corner;
          boxScratch.push_back(vtx);
        }
      }
    }
  }
  if (boxScratch.empty()) return;
  const std::size_t quads = boxScratch.size() / 4;
  EnsureQuadIndices(quads);
  boxVertices.Upload(boxScratch.data(), boxScratch.size() * sizeof(BoxVertex));
  glDisable(GL_CULL_FACE);
  glUseProgram(boxProgram);
  glUniformMatrix4fv(uBoxViewProj, 1, GL_FALSE, &viewProj[0][0]);
  glBindVertexArray(boxVao);
  glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(quads * 6), GL_UNSIGNED_INT, nullptr);
  glBindVertexArray(0);
  CountDraw(static_cast<int>(quads * 2));
}

void GlRenderer::Impl::DrawSprites(const Camera& camera, const Mat4& viewProj) {
  const Vec3 camPos = camera.transform().position();
  const Quat camRot = camera.transform().rotation();
  const Vec3 camForward = camRot * Vec3(0, 0, 1);
  const Vec3 camRight = camRot * Vec3(1, 0, 0);
  const Vec3 camUp = camRot * Vec3(0, 1, 0);

  spriteScratch.clear();
  spriteItems.clear();
  auto addQuad = [&](int order, const Vec3 corners[4], const Color& color, SpriteShape shape, float thickness) {
    const Vec3 center = (corners[0] + corners[3]) * 0.5f;
    spriteItems.push_back({order, glm::dot(center - camPos, camForward), spriteScratch.size()});
    const Vec2 uvs[4] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    const Vec2 params{static_cast<float>(shape), thickness};
    for (int i = 0; i < 4; ++i) spriteScratch.push_back({corners[i], uvs[i], color, params});
  };

  for (const SpriteRenderer* s : RenderRegistry::Get().sprites.items()) {
    if (s->color.a <= 0.0f || !s->isActiveAndEnabled()) continue;
    const Transform& t = s->transform();
    const Vec2 h = s->size * 0.5f;
    Vec3 corners[4];
    if (s->billboard) {
      const Vec3 c = t.position();
      const Vec3 scale = t.lossyScale();
      const Vec3 r = camRight * h.x * scale.x, u = camUp * h.y * scale.y;
      corners[0] = c - r - u;
      corners[1] = c + r - u;
      corners[2] = c - r + u;
      corners[3] = c + r + u;
    } else {
      const Mat4 m = t.localToWorldMatrix();
      corners[0] = Vec3(m * Vec4(-h.x, -h.y, 0, 1));
      corners[1] = Vec3(m * Vec4(h.x, -h.y, 0, 1));
      corners[2] = Vec3(m * Vec4(-h.x, h.y, 0, 1));
      corners[3] = Vec3(m * Vec4(h.x, h.y, 0, 1));
    }
    addQuad(s->sortingOrder, corners, s->color, s->shape, s->thickness);
  }
  for (const ParticleSystem* ps : RenderRegistry::Get().particleSystems.items()) {
    if (ps->particles().empty() || !ps->isActiveAndEnabled()) continue;
    const float scale = ps->uniformScale();
    for (const auto& p : ps->particles()) {
      Color color = ps->startColor;
      color.a *= ps->AlphaOf(p);
      if (color.a <= 0.0f) continue;
      const float h = p.size * scale * 0.5f;
      const Vec3 r = camRight * h, u = camUp * h;
      const Vec3 corners[4] = {p.position - r - u, p.position + r - u, p.position - r + u, p.position + r + u};
      addQuad(ps->sortingOrder, corners, color, ps->particleShape, 0.1f);
    }
  }
  if (spriteItems.empty()) return;

  std::stable_sort(spriteItems.begin(), spriteItems.end(), [](const SpriteItem& a, const SpriteItem& b) {
    if (a.sortingOrder != b.sortingOrder) return a.sortingOrder < b.sortingOrder;
    return a.depth > b.depth;
  });
  spriteSorted.resize(spriteScratch.size());
  for (std::size_t i = 0; i < spriteItems.size(); ++i)
    std::copy_n(spriteScratch.begin() + static_cast<std::ptrdiff_t>(spriteItems[i].firstVertex), 4,
                spriteSorted.begin() + static_cast<std::ptrdiff_t>(i * 4));

  EnsureQuadIndices(spriteItems.size());
  spriteVertices.Upload(spriteSorted.data(), spriteSorted.size() * sizeof(SpriteVertex));
  glUseProgram(spriteProgram);
  glUniformMatrix4fv(uSpriteViewProj, 1, GL_FALSE, &viewProj[0][0]);
  glEnable(GL_DEPTH_TEST);
  glDepthMask(GL_FALSE);
  glEnable(GL_BLEND);
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glBindVertexArray(spriteVao);
  const auto indexCount = static_cast<GLsizei>(spriteItems.size() * 6);
  glDrawElements(GL_TRIANGLES, indexCount, GL_UNSIGNED_INT, nullptr);
  CountDraw(indexCount / 3);
  stats.sprites += static_cast<int>(spriteItems.size());
  glBindVertexArray(0);
  glDepthMask(GL_TRUE);
  glDisable(GL_BLEND);
}

// Mesa's software rasteriser compiles a program's machine code for each
// combination of state at its first draw, which takes tens of milliseconds.
// Left to chance, that happens when the base brick or the dust first shows,
// in the middle of the intro; so the first frame draws one empty triangle
// (three equal corners: nothing reaches the screen) with each program in
// the state its real draws use, into the same frame buffer.
void GlRenderer::Impl::WarmUp(const Mat4& viewProj) {
  warmedUp = true;
  EnsureQuadIndices(1);
  glDisable(GL_CULL_FACE);
  glDisable(GL_DEPTH_CLAMP);

  const BoxVertex box[4] = {};
  boxVertices.Upload(box, sizeof(box));
  glUseProgram(boxProgram);
  glUniformMatrix4fv(uBoxViewProj, 1, GL_FALSE, &viewProj[0][0]);
  glEnable(GL_DEPTH_TEST);
  glDepthMask(GL_TRUE);
  glDisable(GL_BLEND);
  glBindVertexArray(boxVao);
  glDrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_INT, nullptr);

  const SpriteVertex sprite[4] = {};
  spriteVertices.Upload(sprite, sizeof(sprite));
  glUseProgram(spriteProgram);
  glUniformMatrix4fv(uSpriteViewProj, 1, GL_FALSE, &viewProj[0][0]);
  glDepthMask(GL_FALSE);
  glEnable(GL_BLEND);
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glBindVertexArray(spriteVao);
  glDrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_INT, nullptr);

  glBindVertexArray(0);
  glDepthMask(GL_TRUE);
  glDisable(GL_BLEND);
}

void GlRenderer::Impl::DrawScene(const Camera& camera, Vec2) {
  const Mat4 viewProj = camera.viewProjectionMatrix();
  glDisable(GL_CULL_FACE);  // meshes are drawn two-sided: quads may face either way
  DrawMeshes(camera, viewProj);
  DrawSprites(camera, viewProj);
  if (!warmedUp) WarmUp(viewProj);
}

void GlRenderer::Impl::WriteCaptures(std::vector<std::filesystem::path>& paths) {
  if (paths.empty()) return;
  if (!frameRendered) {
    for (const auto& p : paths) Log::Warning("Screenshot: nothing rendered yet, " + p.string() + " not written");
    paths.clear();
    return;
  }
  // The frame being finished: the offscreen buffer, or the window's back buffer.
  std::vector<unsigned char> rgba(static_cast<std::size_t>(frameWidth) * frameHeight * 4);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, offscreen ? fbo : 0);
  glReadBuffer(offscreen ? GL_COLOR_ATTACHMENT0 : GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, frameWidth, frameHeight, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  for (const auto& p : paths) {
    std::string error;
    if (WritePngFile(p, rgba, frameWidth, frameHeight, /*bottomUp=*/true, &error))
      Log::Info("Screenshot written to " + p.string());
    else
      Log::Error("Screenshot: " + error);
  }
  paths.clear();
}

// Needs the GL context still current, as the destructor calls it. Clearing ready and the frame
// buffer names makes a second call return early.
void GlRenderer::Impl::Release() {
  if (!ready && !fbo) return;
  for (auto& [mesh, gpu] : meshes) {
    glDeleteVertexArrays(1, &gpu.vao);
    glDeleteBuffers(1, &gpu.vbo);
    glDeleteBuffers(1, &gpu.ibo);
  }
  meshes.clear();
  if (meshProgram) glDeleteProgram(meshProgram);
  if (spriteProgram) glDeleteProgram(spriteProgram);
  if (spriteVao) glDeleteVertexArrays(1, &spriteVao);
  if (boxVao) glDeleteVertexArrays(1, &boxVao);
  if (boxProgram) glDeleteProgram(boxProgram);
  if (quadIndices) glDeleteBuffers(1, &quadIndices);
  if (fbo) {
    glDeleteFramebuffers(1, &fbo);
    glDeleteRenderbuffers(1, &colorBuffer);
    glDeleteRenderbuffers(1, &depthBuffer);
  }
  if (msaaFbo) {
    glDeleteFramebuffers(1, &msaaFbo);
    glDeleteRenderbuffers(1, &msaaColor);
    glDeleteRenderbuffers(1, &msaaDepth);
  }
  fbo = 0;
  msaaFbo = 0;
  ready = false;
}

GlRenderer::GlRenderer() : impl_(std::make_unique<Impl>()) {}

GlRenderer::~GlRenderer() { impl_->Release(); }

GlRenderer* GlRenderer::Current() { return Engine::HasCurrent() ? Engine::Current().GetSystem<GlRenderer>() : nullptr; }

void GlRenderer::AddPass(std::function<void(Vec2)> pass) { impl_->passes.push_back(std::move(pass)); }

void GlRenderer::CountDraw(int triangles) { impl_->CountDraw(triangles); }

void GlRenderer::Render() {
  Impl& d = *impl_;
  d.renderStart = std::chrono::steady_clock::now();
  d.stats = RenderStats{};
  ++d.frame;
  d.Init();
  if (!d.ready) return;
  d.gpuTimer.BeginFrame();

  const Vec2 pixels = Engine::Current().platform().ScreenSize();
  d.frameWidth = std::max(static_cast<int>(pixels.x), 1);
  d.frameHeight = std::max(static_cast<int>(pixels.y), 1);
  d.offscreen = !d.quitCaptures.empty();
  if (d.offscreen) {
    d.EnsureFramebuffer(d.frameWidth, d.frameHeight);
  } else {
    d.offscreenFrameValid = false;
  }
  d.drawnMultisampled = d.EnsureMultisampled(d.frameWidth, d.frameHeight);
  glBindFramebuffer(GL_FRAMEBUFFER, d.drawnMultisampled ? d.msaaFbo : d.offscreen ? d.fbo : 0);
  glViewport(0, 0, d.frameWidth, d.frameHeight);
  glDepthMask(GL_TRUE);
  const Camera* camera = Camera::main();
  const Color clear = camera ? camera->backgroundColor : Color(0.0f, 0.0f, 0.0f, 1.0f);
  glClearColor(clear.r, clear.g, clear.b, 1.0f);
  glClearDepth(1.0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  if (camera) d.DrawScene(*camera, pixels);

  if (d.drawnMultisampled) {
    // Resolve the scene: average its samples into the frame that is shown
    // and read. The UI, whose shapes and text carry their own smooth edges,
    // then draws single-sampled on top, which costs a quarter of the fill.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, d.msaaFbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, d.offscreen ? d.fbo : 0);
    glBlitFramebuffer(0, 0, d.frameWidth, d.frameHeight, 0, 0, d.frameWidth, d.frameHeight, GL_COLOR_BUFFER_BIT,
                      GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, d.offscreen ? d.fbo : 0);
    d.CountDraw(0);
  }

  // Screen-space passes (UI) draw without depth over the scene.
  glDisable(GL_DEPTH_TEST);
  for (auto& pass : d.passes) pass(Vec2(static_cast<float>(d.frameWidth), static_cast<float>(d.frameHeight)));
  d.frameRendered = true;

  // Forget GPU copies of meshes nobody has drawn for a while (freed meshes).
  if (d.frame % 120 == 0) {
    for (auto it = d.meshes.begin(); it != d.meshes.end();) {
      if (it->second.owner.expired() || d.frame - it->second.lastUsed > 600) {
        glDeleteVertexArrays(1, &it->second.vao);
        glDeleteBuffers(1, &it->second.vbo);
        glDeleteBuffers(1, &it->second.ibo);
        it = d.meshes.erase(it);
      } else {
        ++it;
      }
    }
  }
}

void GlRenderer::FinishFrame(Vec2 windowPixels) {
  Impl& d = *impl_;
  if (!d.ready || !d.frameRendered) return;
  d.WriteCaptures(d.nextFrameCaptures);
  if (d.offscreen) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, d.fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    const int w = static_cast<int>(windowPixels.x), h = static_cast<int>(windowPixels.y);
    glViewport(0, 0, w, h);
    glBlitFramebuffer(0, 0, d.fboWidth, d.fboHeight, 0, 0, w, h, GL_COLOR_BUFFER_BIT,
                      w == d.fboWidth && h == d.fboHeight ? GL_NEAREST : GL_LINEAR);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    d.CountDraw(0);
    d.offscreenFrameValid = true;
  }
  d.gpuTimer.EndFrame();
  d.stats.cpuMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - d.renderStart).count();
  RenderStats::mutableLastFrame() = d.stats;
}

const GpuFrameTimes& GlRenderer::gpuFrameTimes() const { return impl_->gpuTimer.latest(); }

// Saves the captures requested for quit from the offscreen buffer. If the last frame did not go
// there, each path gets a warning instead and the list is dropped.
void GlRenderer::Quit() {
  Impl& d = *impl_;
  if (d.quitCaptures.empty()) return;
  if (!d.ready || !d.offscreenFrameValid) {
    for (const auto& p : d.quitCaptures) Log::Warning("Screenshot: no frame rendered, " + p.string() + " not written");
    d.quitCaptures.clear();
    return;
  }
  // The offscreen frame buffer still holds the last frame presented.
  d.offscreen = true;
  d.WriteCaptures(d.quitCaptures);
}

// Runs Init, the warm-up draws and the passes once outside the frame cycle, leaving the frame
// counter alone.
void GlRenderer::Prepare(Vec2 pixels) {
  Impl& d = *impl_;
  d.Init();
  if (!d.ready) return;
  d.frameWidth = std::max(static_cast<int>(pixels.x), 1);
  d.frameHeight = std::max(static_cast<int>(pixels.y), 1);
  const bool multisampled = d.EnsureMultisampled(d.frameWidth, d.frameHeight);
  glBindFramebuffer(GL_FRAMEBUFFER, multisampled ? d.msaaFbo : 0);
  glViewport(0, 0, d.frameWidth, d.frameHeight);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  d.WarmUp(Mat4(1.0f));
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDisable(GL_DEPTH_TEST);
  // The passes (the UI) warm up on their first call; nothing is registered to draw yet.
  for (auto& pass : d.passes) pass(Vec2(static_cast<float>(d.frameWidth), static_cast<float>(d.frameHeight)));
  // Blocks until the GPU has finished, so the warm-up cost is paid here and not in the first
  // frame.
  glFinish();
}

// Values below 1 become 1. Clearing the failure mark keeps an earlier failure from counting
// against the new setting.
void GlRenderer::SetMultisampling(int samples) {
  impl_->samplesWanted = std::max(samples, 1);
  impl_->msaaFailed = false;
}

// Reports what Render last used, not what was asked for, so it stays 1 when the multisampled
// buffer was not available.
int GlRenderer::multisampling() const { return impl_->drawnMultisampled ? impl_->msaaSamples : 1; }

// A capture at quit must be requested before the last Render, which checks the list to decide
// whether to draw offscreen.
void GlRenderer::RequestCapture(const std::filesystem::path& path, bool atQuit) {
  (atQuit ? impl_->quitCaptures : impl_->nextFrameCaptures).push_back(path);
}

}  // namespace engine
