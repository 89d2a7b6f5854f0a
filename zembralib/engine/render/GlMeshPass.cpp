// The mesh pass: meshes uploaded when their arrays change, culled against
// the view, opaque ones of the same mesh drawn instanced, blended ones back
// to front; boxes through the box batcher.
#include <algorithm>
#include <array>
#include <cstring>
#include <map>

#include "zembralib/engine/core/GameObject.h"
#include "zembralib/engine/render/Camera.h"
#include "zembralib/engine/render/GlRendererImpl.h"
#include "zembralib/engine/render/Light.h"
#include "zembralib/engine/render/Mesh.h"
#include "zembralib/engine/render/MeshRenderer.h"
#include "zembralib/engine/render/RenderRegistry.h"

namespace zembra::engine {

namespace {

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

}  // namespace

GlRenderer::Impl::GpuMesh& GlRenderer::Impl::Upload(const std::shared_ptr<Mesh>& mesh) {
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

}  // namespace zembra::engine
