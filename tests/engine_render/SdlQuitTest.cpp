// The window leaves the screen as soon as the quit begins: the quit's last
// work (the library's final telemetry flush, up to seconds when the logging
// endpoint hangs) never runs under a frozen window. Asked of the X server
// itself, over a connection of the test's own.
#include <SDL.h>
#include <gtest/gtest.h>

#include "WindowTestSupport.h"
#include "zembralib/engine/core/Component.h"
#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/core/EngineSystem.h"
#include "zembralib/engine/core/GameObject.h"
#include "zembralib/engine/platform/sdl/SdlPlatform.h"
// Last: Xlib's macros (None, Bool, Status...) would clash with the headers above.
#include <SDL_syswm.h>
#include <X11/Xlib.h>

using namespace zembra::engine;

namespace {

// The window's state as the X server has it: IsViewable, IsUnmapped...
class XWindowState {
 public:
  explicit XWindowState(SDL_Window* window) : display_(XOpenDisplay(nullptr)) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11) xwindow_ = info.info.x11.window;
  }
  ~XWindowState() {
    if (display_) XCloseDisplay(display_);
  }
  bool ready() const { return display_ != nullptr && xwindow_ != 0; }
  int MapState() const {
    XWindowAttributes attributes{};
    XSync(display_, False);
    return XGetWindowAttributes(display_, xwindow_, &attributes) ? attributes.map_state : -1;
  }

 private:
  Display* display_;
  ::Window xwindow_ = 0;
};

// Where the quit's last work runs: a component told of the quit, and a
// system's quit (as the library's final flush is).
std::vector<int> g_seen;
const XWindowState* g_state = nullptr;

class QuitWatcher : public Component {
 public:
  void OnApplicationQuit() override { g_seen.push_back(g_state->MapState()); }
};

class FlushAtQuit : public EngineSystem {
 public:
  void Quit() override { g_seen.push_back(g_state->MapState()); }
};

TEST(SdlQuit, TheWindowIsUnmappedBeforeTheQuitsLastWorkRuns) {
  ASSERT_TRUE(rendertest::XvfbEnvironment::ready()) << "no X server";
  SdlPlatformOptions options;
  options.vsync = false;
  auto platform = std::make_unique<SdlPlatform>(options);
  SDL_Window* window = platform->window();
  Engine engine(std::move(platform));
  engine.targetFrameRate = 1000;
  engine.Start();
  engine.AddSystem(std::make_unique<FlushAtQuit>());
  GameObject::Create("QuitWatcher").AddComponent<QuitWatcher>();
  engine.RunFrames(3);

  const XWindowState state(window);
  ASSERT_TRUE(state.ready());
  g_state = &state;
  g_seen.clear();
  EXPECT_EQ(state.MapState(), IsViewable);  // on screen while the game runs
  engine.RequestQuit();
  engine.RunFrames(1);
  ASSERT_TRUE(engine.hasQuit());
  EXPECT_EQ(g_seen, (std::vector<int>{IsUnmapped, IsUnmapped}));
  g_state = nullptr;
}

}  // namespace
