#pragma once
// Triangle meshes: positions, normals, per-vertex colours and indices.
// Renderers share a mesh through std::shared_ptr; changes made by code to the
// vertex arrays (colours in particular) show from the next rendered frame.
#include <cstdint>
#include <memory>
#include <vector>

#include "zembralib/engine/core/Math.h"

namespace zembra::engine {

class Mesh {
 public:
  std::vector<Vec3> vertices;
  std::vector<Vec3> normals;  // one per vertex
  // One per vertex, multiplied with the renderer's colour; white when empty.
  std::vector<Color> colors;
  std::vector<std::uint32_t> triangles;  // three indices per triangle

  // The unit cube centred on the origin (extent -0.5..0.5 on each axis), with
  // 24 vertices so that each face has its own normal. Every call returns the
  // same shared mesh, which lets the renderer draw all cubes in one batch:
  // do not edit it (give a renderer its own copy via Copy() instead).
  static std::shared_ptr<Mesh> Cube();
  // A new unit quad in the XY plane centred on the origin (-0.5..0.5), facing
  // -z (towards a camera that looks along +z). Vertex order:
  //   0 = lower left, 1 = lower right, 2 = upper left, 3 = upper right.
  // Its colours start white and are meant to be written by code (a sky gradient
  // writes colors[0], colors[1] for the lower edge and colors[2], colors[3] for the upper).
  static std::shared_ptr<Mesh> Quad();
  std::shared_ptr<Mesh> Copy() const { return std::make_shared<Mesh>(*this); }

  std::size_t vertexCount() const { return vertices.size(); }
  // Sets every vertex colour (resizing colors to the vertex count).
  void SetColors(const Color& color);
};

}  // namespace zembra::engine
