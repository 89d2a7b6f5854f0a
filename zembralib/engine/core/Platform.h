#pragma once
// What the engine needs of the machine it runs on: a clock, events and frame
// pacing. The SDL platform drives a real window; the headless one runs on a
// virtual clock as fast as the CPU allows.
#include <string>

#include "zembralib/engine/core/Vec2.h"

namespace zembra::engine {

class Engine;

class Platform {
 public:
  virtual ~Platform() = default;

  // "Linux", "Headless"...: the platform name the application reports.
  virtual std::string Name() const = 0;
  virtual bool IsHeadless() const = 0;

  // Called once by the engine before the first frame.
  virtual void Attach(Engine& /*engine*/) {}
  // Seconds since Attach: real or virtual.
  virtual double Now() = 0;
  // Delivers input, focus, pause and quit to the engine.
  virtual void PollEvents(Engine& engine) = 0;
  // The renderer's last work on the frame before it is shown (counted as
  // render time): resolving, copying, screenshots.
  virtual void FinishRender(Engine& /*engine*/) {}
  // Shows the rendered frame (swap buffers).
  virtual void Present(Engine& /*engine*/) {}
  // The application is quitting: called before the components and systems
  // are told, whose last work (the final telemetry flush) may take seconds.
  // A window leaves the screen now, so nothing stays frozen on it meanwhile.
  virtual void BeginQuit(Engine& /*engine*/) {}
  // Waits until the next frame may begin. targetFrameTime is 1 / target frame rate.
  virtual void WaitForNextFrame(double frameStart, double targetFrameTime) = 0;
  // Drawable size in pixels.
  virtual Vec2 ScreenSize() const { return {540.0f, 960.0f}; }
  // Dots per inch of the display (96 when unknown).
  virtual float Dpi() const { return 96.0f; }
  // Hands a web address to the desktop's browser; false when the platform
  // has none. Application::OpenURL checks the address first.
  virtual bool OpenURL(const std::string& /*url*/) { return false; }
};

}  // namespace zembra::engine
