/*
 * Builds the two built-in meshes as plain vertex, normal, index and colour arrays. Vertices are
 * filled first, because the colour array takes its length from them.
 */
#include "zembralib/engine/render/Mesh.h"

namespace zembra::engine {

namespace {

// For each face, u cross v equals the normal, so stepping along u and then v goes
// counter-clockwise seen from outside.
std::shared_ptr<Mesh> BuildCube() {
  auto mesh = std::make_shared<Mesh>();
  // One face per axis direction; corners listed counter-clockwise seen from outside.
  struct Face {
    Vec3 normal, u, v;
  };
  const Face faces[] = {
      {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}, {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
      {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
      {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}},
  };
  for (const Face& f : faces) {
    const auto base = static_cast<std::uint32_t>(mesh->vertices.size());
    const Vec3 c = f.normal * 0.5f;
    mesh->vertices.push_back(c - f.u * 0.5f - f.v * 0.5f);
    mesh->vertices.push_back(c + f.u * 0.5f - f.v * 0.5f);
    mesh->vertices.push_back(c + f.u * 0.5f + f.v * 0.5f);
    mesh->vertices.push_back(c - f.u * 0.5f + f.v * 0.5f);
    for (int i = 0; i < 4; ++i) mesh->normals.push_back(f.normal);
    // Two triangles share the diagonal from corner 0 to corner 2; for the second face base is 4,
    // giving 4, 5, 6 and 4, 6, 7.
    for (std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) mesh->triangles.push_back(base + i);
  }
  mesh->SetColors({1, 1, 1, 1});
  return mesh;
}

}  // namespace

std::shared_ptr<Mesh> Mesh::Cube() {
  static const std::shared_ptr<Mesh> cube = BuildCube();
  return cube;
}

std::shared_ptr<Mesh> Mesh::Quad() {
  auto mesh = std::make_shared<Mesh>();
  mesh->vertices = {{-0.5f, -0.5f, 0.0f}, {0.5f, -0.5f, 0.0f}, {-0.5f, 0.5f, 0.0f}, {0.5f, 0.5f, 0.0f}};
  mesh->normals.assign(4, Vec3(0.0f, 0.0f, -1.0f));
  // Wound to match the -z normal, with the corners numbered row by row, unlike the cube's.
  mesh->triangles = {0, 2, 1, 2, 3, 1};
  mesh->SetColors({1, 1, 1, 1});
  return mesh;
}

void Mesh::SetColors(const Color& color) { colors.assign(vertices.size(), color); }

}  // namespace zembra::engine
