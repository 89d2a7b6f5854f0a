#pragma once
// The OpenGL 3.3 renderer: an engine system that draws the scene every frame
// into a 4x multisampled frame buffer and resolves it into the window's back
// buffer, where the UI and the overlays then draw (without multisampling,
// everything goes straight into the back buffer). While a screenshot at quit is pending the frame is resolved
// into an offscreen frame buffer instead and copied to the window, so the
// last frame can still be read after the final swap. Screenshots read the
// resolved frame: they show the edges the player sees.
// Frame: clear to the main camera's background colour; background mesh
// renderers (negative sortingOrder); opaque meshes, lit ones sharing a mesh in
// one instanced draw; blended meshes, sprites and particles back to front;
// then the registered overlay passes (UI canvases, immediate-mode labels).
// Requires a current GL context; the SDL platform creates it and adds this system.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zembralib/engine/core/EngineSystem.h"
#include "zembralib/engine/core/Math.h"
#include "zembralib/engine/render/GpuFrameTimer.h"

namespace zembra::engine {

class GlRenderer : public EngineSystem {
 public:
  GlRenderer();
  ~GlRenderer() override;

  // The renderer of the current engine, or nullptr (headless).
  static GlRenderer* Current();

  void Render() override;
  void Quit() override;

  // Drawing passes run after the scene in Render (the UI), and during
  // RenderOverlay-time code such as OnGUI labels: called with the frame's size in pixels.
  void AddPass(std::function<void(Vec2 framePixels)> pass);

  // Called by the platform just before the swap: writes requested
  // screenshots and, when drawing offscreen, copies the frame to the window.
  void FinishFrame(Vec2 windowPixels);

  // Builds the programs and frame buffers for frames of this size and has
  // the GL compile what the first draws need, before there is anything to
  // show (the platform calls it before it shows the window), so the first
  // frames come at the frame rate.
  void Prepare(Vec2 framePixels);

  // Samples per pixel of the frame (1: no multisampling). Takes effect at
  // the next frame; capped at what the GL offers.
  static constexpr int kDefaultSamples = 4;
  void SetMultisampling(int samples);
  // The samples per pixel the last frame was drawn with.
  int multisampling() const;

  // Counts a draw call in the frame's RenderStats (for passes drawing on their own).
  void CountDraw(int triangles);

  // The GPU's times for recent frames (timer queries, where the driver has them).
  const GpuFrameTimes& gpuFrameTimes() const;

  // Screenshots requested through Screenshot::Capture / CaptureOnQuit.
  void RequestCapture(const std::filesystem::path& path, bool atQuit);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zembra::engine
