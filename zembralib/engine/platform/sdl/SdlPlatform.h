#pragma once
// The desktop platform: an SDL2 window with an OpenGL 3.3 core context,
// events turned into engine input and notifications, and frame pacing.
//   Window: "Brimple", resizable, high-DPI aware, shown once the renderer is
//           prepared (GlRenderer::Prepare); F11 toggles fullscreen
//           (desktop resolution).
//   Input:  Space, Escape, F3, F11, Return; mouse left button or the first touch
//           is pointer button 0; positions in drawable pixels from the bottom-left.
//   Events: focus lost/gained -> Engine::NotifyFocus; minimised/restored ->
//           Engine::NotifyPause; closing the window -> the close handler
//           (default: Engine::RequestQuit), so the program can quit its own way.
//   Quit:   the window is hidden as the quit begins (Platform::BeginQuit),
//           before the quit's last work, so no frozen frame stays on screen.
//   Pacing: vsync when the driver gives it, otherwise (or when the target
//           frame rate is below the display's) a sleep to the target frame time.
// Attach adds the GL renderer and the UI system to the engine.
// Runs under X11/Wayland, Xvfb, or SDL_VIDEODRIVER=offscreen (EGL, no display).
#include <functional>
#include <memory>
#include <string>

#include "zembralib/engine/core/Platform.h"
#include "zembralib/engine/platform/sdl/SdlEvents.h"

struct SDL_Window;

namespace zembra::engine {

class UiGlRenderer;

struct SdlPlatformOptions {
  std::string title = "Brimple";
  int width = 540;   // window size in screen coordinates
  int height = 960;
  bool fullscreen = false;
  bool vsync = true;
  bool hidden = false;  // no visible window (tests, benchmarks)
};

class SdlPlatform : public Platform {
 public:
  // Opens the window and the GL context; throws engine::Error with a clear
  // message when SDL, the window or GL 3.3 is not available.
  explicit SdlPlatform(SdlPlatformOptions options = {});
  ~SdlPlatform() override;

  // Whether a video device that can open GL windows is there (a display or
  // the offscreen driver); for choosing headless mode up front.
  static bool DisplayAvailable(std::string* reason = nullptr);

  std::string Name() const override { return "Linux"; }
  bool IsHeadless() const override { return false; }
  void Attach(Engine& engine) override;
  double Now() override;
  void PollEvents(Engine& engine) override;
  void FinishRender(Engine& engine) override;
  void Present(Engine& engine) override;
  // Hides the window (unmapped at once, not at the process's end).
  void BeginQuit(Engine& engine) override;
  void WaitForNextFrame(double frameStart, double targetFrameTime) override;
  Vec2 ScreenSize() const override;
  float Dpi() const override;
  // SDL hands the address to the desktop's opener (xdg-open) as one argument.
  bool OpenURL(const std::string& url) override;

  // Called instead of the engine's close request (Engine::RequestClose) when
  // the window is closed. nullptr restores the default.
  void SetCloseHandler(std::function<void()> handler);

  void SetFullscreen(bool fullscreen);
  bool fullscreen() const { return fullscreen_; }
  bool vsyncActive() const { return vsyncActive_; }
  // The display's refresh rate in Hz (60 when unknown).
  int refreshRate() const;
  SDL_Window* window() const { return window_; }

 private:
  void UpdateDrawableSize();

  SdlPlatformOptions options_;
  SDL_Window* window_ = nullptr;
  void* glContext_ = nullptr;
  Vec2 drawable_{540.0f, 960.0f};
  Vec2 windowSize_{540.0f, 960.0f};
  unsigned long long startCounter_ = 0;
  double counterFrequency_ = 1.0;
  bool fullscreen_ = false;
  bool vsyncActive_ = false;
  SdlEventMapper events_;
  std::function<void()> closeHandler_;
  std::unique_ptr<UiGlRenderer> uiDrawer_;
  // Frame pacing: start of the last frame, our sleep in it, mean busy time.
  double lastFrameStart_ = 0.0;
  bool presentedOnce_ = false;
  double lastSleep_ = 0.0;
  double meanBusy_ = -1.0;
};

}  // namespace zembra::engine
