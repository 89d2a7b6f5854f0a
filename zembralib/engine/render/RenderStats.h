#pragma once
// What the renderer did in the last frame (zeros headless).
namespace zembra::engine {

struct RenderStats {
  int drawCalls = 0;
  int triangles = 0;
  int meshRenderers = 0;  // visible mesh renderers drawn
  int culled = 0;         // mesh renderers skipped as off screen
  int sprites = 0;        // sprites and particles drawn
  double cpuMs = 0;       // time spent issuing the frame on the CPU

  static const RenderStats& lastFrame();
  static RenderStats& mutableLastFrame();
};

}  // namespace zembra::engine
