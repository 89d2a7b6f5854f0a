#include "zembralib/engine/platform/sdl/SdlPlatform.h"

#include <SDL.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <cmath>
#include <thread>

#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/core/Errors.h"
#include "zembralib/engine/core/Log.h"
#include "zembralib/engine/input/Cursor.h"
#include "zembralib/engine/platform/sdl/SdlEvents.h"
#include "zembralib/engine/core/SystemInfo.h"
#include "zembralib/engine/render/GlApi.h"
#include "zembralib/engine/render/GlFacts.h"
#include "zembralib/engine/render/GlRenderer.h"
#include "zembralib/engine/ui/UISystem.h"
#include "zembralib/engine/ui/UiGlRenderer.h"

namespace zembra::engine {

namespace {

// SDL's video subsystem is shared by every platform object of the process.
int g_videoUsers = 0;

// Milliseconds since the kernel started this process (-1 when unknown):
// the start-up time a player waits before the first frame.
double MillisecondsSinceProcessStart() {
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Field 22 (starttime, in clock ticks since boot) follows the ")" that ends the command name.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  for (int i = 3; i < 22 && fields >> field; ++i) {
  }
  unsigned long long startTicks = 0;
  if (!(fields >> startTicks)) return -1;
  timespec now{};
  if (clock_gettime(CLOCK_BOOTTIME, &now) != 0) return -1;
  const double nowMs = now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
  return nowMs - startTicks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

bool InitVideo(std::string* reason) {
  if (g_videoUsers > 0 || SDL_WasInit(SDL_INIT_VIDEO)) {
    ++g_videoUsers;
    return true;
  }
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  // Only an X display named: ask X alone. Otherwise SDL tries Wayland first
  // (whose library prints its own complaint about XDG_RUNTIME_DIR) and, when
  // X fails too, falls back to its offscreen driver, which nobody can see.
  if (!SDL_getenv("SDL_VIDEODRIVER") && !SDL_getenv("WAYLAND_DISPLAY") && SDL_getenv("DISPLAY")) {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
  }
  // Touches arrive as finger events; the mouse events SDL would make from them are ignored.
  SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0");
  // A failed start is tried again a little later, a few times. An X server
  // that resets when its last client leaves (Xvfb does, unless started with
  // -noreset) drops the connections that arrive during the reset, and SDL
  // then says "x11 not available" of a server that answers a moment later;
  // a program that has just closed its own connections (the display check
  // before the window) can set off that reset itself.
  constexpr int kRetries = 3;
  int waitMs = 50;
  for (int attempt = 0; SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0; ++attempt) {
    const std::string error = SDL_GetError();
    if (attempt == kRetries) {
      if (reason) *reason = error;
      return false;
    }
    Log::Info("Video: SDL video did not start (" + error + "); trying again in " + std::to_string(waitMs) + " ms");
    std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
    waitMs *= 2;
  }
  ++g_videoUsers;
  return true;
}

void QuitVideo() {
  if (g_videoUsers > 0 && --g_videoUsers == 0) SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
}

}  // namespace

// Sleeps most of a wait, then yields for the last fraction of a millisecond:
// a sleep alone may overshoot by that much, which at 60 Hz costs frames.
static void SleepUntil(double deadline, double (*now)(void*), void* ctx) {
  for (;;) {
    const double left = deadline - now(ctx);
    if (left <= 0.0) return;
    if (left > 0.0006) {
      std::this_thread::sleep_for(std::chrono::duration<double>(left - 0.0004));
    } else {
      std::this_thread::yield();
    }
  }
}

bool SdlPlatform::DisplayAvailable(std::string* reason) {
  // Without any display named in the environment there is nothing to ask SDL
  // (whose probing would print its own complaints).
  const bool named = SDL_getenv("DISPLAY") || SDL_getenv("WAYLAND_DISPLAY") || SDL_getenv("SDL_VIDEODRIVER");
  if (!named) {
    if (reason) *reason = "neither DISPLAY nor WAYLAND_DISPLAY is set";
    return false;
  }
  if (!InitVideo(reason)) {
    if (reason && !SDL_getenv("SDL_VIDEODRIVER")) {
      const char* wayland = SDL_getenv("WAYLAND_DISPLAY");
      const char* x = SDL_getenv("DISPLAY");
      *reason = std::string("the display \"") + (wayland ? wayland : x ? x : "") + "\" could not be opened";
    }
    return false;
  }
  const char* driver = SDL_GetCurrentVideoDriver();
  const std::string name = driver ? driver : "";
  // With no display SDL falls back to its offscreen driver: nobody would see
  // the window. It counts only when asked for by name (renderer tests).
  const char* requested = SDL_getenv("SDL_VIDEODRIVER");
  const bool offscreenAsked = requested && name == requested;
  const bool usable = !name.empty() && name != "dummy" && (name != "offscreen" || offscreenAsked);
  if (!usable && reason) {
    const char* x = SDL_getenv("DISPLAY");
    *reason = x && name == "offscreen" ? std::string("the display \"") + x + "\" could not be opened"
                                       : "SDL video driver \"" + std::string(driver ? driver : "none") + "\"";
  }
  QuitVideo();
  return usable;
}

SdlPlatform::SdlPlatform(SdlPlatformOptions options) : options_(std::move(options)) {
  std::string reason;
  if (!InitVideo(&reason)) throw Error("Cannot open a window: SDL video does not start: " + reason);

  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);

  // Hidden until the renderer is ready (Attach): the window first shows
  // with a frame in it, not black while the GL compiles.
  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN;
  if (options_.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  window_ = SDL_CreateWindow(options_.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                             std::max(options_.width, 1), std::max(options_.height, 1), flags);
  if (!window_) {
    const std::string error = SDL_GetError();
    QuitVideo();
    throw Error("Cannot open a window: " + error);
  }
  glContext_ = SDL_GL_CreateContext(window_);
  if (!glContext_) {
    const std::string error = SDL_GetError();
    SDL_DestroyWindow(window_);
    window_ = nullptr;
    QuitVideo();
    throw Error("Cannot create an OpenGL 3.3 core context: " + error);
  }
  SDL_GL_MakeCurrent(window_, static_cast<SDL_GLContext>(glContext_));
  vsyncActive_ = options_.vsync && SDL_GL_SetSwapInterval(1) == 0;
  if (!options_.vsync) SDL_GL_SetSwapInterval(0);
  fullscreen_ = options_.fullscreen;
  UpdateDrawableSize();

  // What the device can do, read once here where the context is current.
  SystemInfo::PublishGraphics(ReadGlFacts());

  counterFrequency_ = static_cast<double>(SDL_GetPerformanceFrequency());
  startCounter_ = SDL_GetPerformanceCounter();
  const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  Log::Debug(std::string("Window: ") + SDL_GetCurrentVideoDriver() + ", GL " + (version ? version : "?") + " on " +
             (renderer ? renderer : "?") + (vsyncActive_ ? ", vsync" : ", no vsync"));
}

SdlPlatform::~SdlPlatform() {
  Cursor::SetApplier(nullptr);
  SystemInfo::ClearGraphics();
  uiDrawer_.reset();
  if (glContext_) SDL_GL_DeleteContext(static_cast<SDL_GLContext>(glContext_));
  if (window_) SDL_DestroyWindow(window_);
  QuitVideo();
}

void SdlPlatform::Attach(Engine& engine) {
  auto& renderer = engine.GetOrAddSystem<GlRenderer>();
  engine.GetOrAddSystem<UISystem>();
  if (!uiDrawer_) {
    uiDrawer_ = std::make_unique<UiGlRenderer>();
    uiDrawer_->Install(renderer);
  }
  renderer.Prepare(drawable_);
  if (!options_.hidden) {
    SDL_ShowWindow(window_);
    UpdateDrawableSize();
  }
  startCounter_ = SDL_GetPerformanceCounter();
  lastFrameStart_ = 0.0;
  // A locked cursor stays in the window and reports motion only; hidden is hidden.
  Cursor::SetApplier([](CursorLockMode lockState, bool visible) {
    SDL_SetRelativeMouseMode(lockState == CursorLockMode::Locked ? SDL_TRUE : SDL_FALSE);
    SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
  });
}

double SdlPlatform::Now() {
  return static_cast<double>(SDL_GetPerformanceCounter() - startCounter_) / counterFrequency_;
}

void SdlPlatform::UpdateDrawableSize() {
  int w = 0, h = 0;
  SDL_GL_GetDrawableSize(window_, &w, &h);
  drawable_ = {static_cast<float>(std::max(w, 1)), static_cast<float>(std::max(h, 1))};
  SDL_GetWindowSize(window_, &w, &h);
  windowSize_ = {static_cast<float>(std::max(w, 1)), static_cast<float>(std::max(h, 1))};
}

Vec2 SdlPlatform::ScreenSize() const { return drawable_; }

float SdlPlatform::Dpi() const {
  float ddpi = 0.0f;
  const int display = window_ ? SDL_GetWindowDisplayIndex(window_) : 0;
  if (SDL_GetDisplayDPI(std::max(display, 0), &ddpi, nullptr, nullptr) == 0 && ddpi > 0.0f) return ddpi;
  return 96.0f;
}

bool SdlPlatform::OpenURL(const std::string& url) {
  if (SDL_OpenURL(url.c_str()) == 0) return true;
  Log::Warning(std::string("Could not open the address: ") + SDL_GetError());
  return false;
}

int SdlPlatform::refreshRate() const {
  SDL_DisplayMode mode;
  const int display = window_ ? SDL_GetWindowDisplayIndex(window_) : 0;
  if (SDL_GetCurrentDisplayMode(std::max(display, 0), &mode) == 0 && mode.refresh_rate > 0) return mode.refresh_rate;
  return 60;
}

void SdlPlatform::SetFullscreen(bool fullscreen) {
  if (!window_ || fullscreen == fullscreen_) return;
  if (SDL_SetWindowFullscreen(window_, fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0) {
    Log::Warning(std::string("Window: cannot switch fullscreen: ") + SDL_GetError());
    return;
  }
  fullscreen_ = fullscreen;
  UpdateDrawableSize();
}

void SdlPlatform::SetCloseHandler(std::function<void()> handler) { closeHandler_ = std::move(handler); }

void SdlPlatform::PollEvents(Engine& engine) {
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    if (event.type == SDL_WINDOWEVENT &&
        (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED || event.window.event == SDL_WINDOWEVENT_RESIZED))
      UpdateDrawableSize();
    if (event.type == SDL_KEYDOWN && !event.key.repeat && event.key.keysym.sym == SDLK_F11) SetFullscreen(!fullscreen_);
    const SdlEventResult result = events_.Apply(event, engine, windowSize_, drawable_);
    if (result == SdlEventResult::CloseRequested) {
      if (closeHandler_) {
        closeHandler_();
      } else {
        engine.RequestClose();
      }
    }
  }
}

void SdlPlatform::FinishRender(Engine& engine) {
  if (auto* renderer = engine.GetSystem<GlRenderer>()) renderer->FinishFrame(drawable_);
}

void SdlPlatform::Present(Engine& /*engine*/) {
  SDL_GL_SwapWindow(window_);
  if (!presentedOnce_) {
    presentedOnce_ = true;
    if (const double ms = MillisecondsSinceProcessStart(); ms >= 0)
      Log::Debug("First frame presented " + std::to_string(static_cast<int>(ms)) + " ms after the process started");
  }
}

void SdlPlatform::BeginQuit(Engine& /*engine*/) {
  if (!window_ || (SDL_GetWindowFlags(window_) & SDL_WINDOW_SHOWN) == 0) return;
  // The GL context stays: a screenshot at quit reads the offscreen frame,
  // which does not need the window on screen. SDL waits for the server to
  // unmap the window, so it is gone before the flush starts.
  SDL_HideWindow(window_);
  SDL_PumpEvents();
}

void SdlPlatform::WaitForNextFrame(double frameStart, double targetFrameTime) {
  // How long frames take start to start, less our own sleeping: with vsync
  // holding frames to the display that is about one refresh period. When it
  // is much less, vsync is not pacing (some drivers ignore it, Xvfb has no
  // refresh) and sleeping takes over.
  if (lastFrameStart_ > 0.0) {
    const double busy = std::max(frameStart - lastFrameStart_ - lastSleep_, 0.0);
    meanBusy_ = meanBusy_ < 0.0 ? busy : meanBusy_ * 0.9 + busy * 0.1;
  }
  lastFrameStart_ = frameStart;
  lastSleep_ = 0.0;
  const double refreshPeriod = 1.0 / refreshRate();
  const bool vsyncPaces = vsyncActive_ && meanBusy_ >= refreshPeriod * 0.7;
  // While vsync paces, only a target below the display's rate needs sleeping.
  if (vsyncPaces && targetFrameTime <= refreshPeriod * 1.05) return;
  const double before = Now();
  SleepUntil(
      frameStart + targetFrameTime, [](void* self) { return static_cast<SdlPlatform*>(self)->Now(); }, this);
  lastSleep_ = Now() - before;
}

}  // namespace zembra::engine
