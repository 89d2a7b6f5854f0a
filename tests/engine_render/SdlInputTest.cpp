// SDL events pushed into the real window's queue become engine input and notifications.
#include <SDL.h>
#include <gtest/gtest.h>

#include "WindowTestSupport.h"
#include "zembralib/engine/core/Application.h"
#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/core/GameObject.h"
#include "zembralib/engine/platform/sdl/SdlPlatform.h"
#include "zembralib/engine/ui/Button.h"
#include "zembralib/engine/ui/Canvas.h"
#include "zembralib/engine/ui/Image.h"
#include "zembralib/engine/EngineAlias.h"

using namespace zembra::engine;

namespace {

// Counts what a game would see each frame.
class Observer : public Component {
 public:
  int taps = 0, uiPresses = 0, spaces = 0, escapes = 0;
  std::vector<bool> focus, pause;
  // Starts off the screen, so a press that was never seen cannot be taken for a real position.
  // Reset leaves it alone.
  Vec2 lastDown{-1.0f};
  void Reset() {
    taps = uiPresses = spaces = escapes = 0;
    focus.clear();
    pause.clear();
  }
  void Update() override {
    // A press adds to exactly one counter: uiPresses when the pointer is over UI, taps otherwise.
    // Tests can therefore check both that a press arrived and that the UI kept it from the game.
    if (Input::GetMouseButtonDown(0)) {
      lastDown = Input::mousePosition();
      (Input::IsPointerOverUI() ? uiPresses : taps)++;
    }
    if (Input::GetKeyDown(Key::Space)) ++spaces;
    if (Input::GetKeyDown(Key::Escape)) ++escapes;
  }
  void OnApplicationFocus(bool has) override { focus.push_back(has); }
  void OnApplicationPause(bool paused) override { pause.push_back(paused); }
};

// Runs the engine on a real window. The helpers below only queue SDL events, and nothing reaches
// the engine until the next Step or RunFrames, so events pushed together arrive in the same frame.
class SdlInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rendertest::XvfbEnvironment::ready()) << "no X server";
    SdlPlatformOptions options;
    options.vsync = false;
    auto platform = std::make_unique<SdlPlatform>(options);
    // The engine takes over the platform in the next line, so the raw pointer must be taken first.
    // It is good only until TearDown resets the engine.
    platform_ = platform.get();
    engine_ = std::make_unique<Engine>(std::move(platform));
    engine_->targetFrameRate = 1000;
    engine_->Start();
    observer_ = &GameObject::Create("Observer").AddComponent<Observer>();
    engine_->RunFrames(3);  // the window's own start-up events
    // Drops the focus and pause notifications from start-up, as tests compare these lists exactly.
    observer_->Reset();
    windowId_ = SDL_GetWindowID(platform_->window());
  }
  void TearDown() override { engine_.reset(); }

  // SDL copies the event into its queue, so a local one will do. A result of 1 means it was
  // queued, 0 that a filter dropped it, and a negative value an error. A failed ASSERT here leaves
  // only this helper, and the test goes on.
  void Push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }
  // x and y are window pixels counted from the top left, as SDL reports them, not the engine's
  // screen coordinates.
  void Mouse(Uint32 type, int x, int y) {
    SDL_Event e{};
    e.type = type;
    e.button.windowID = windowId_;
    e.button.which = 0;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.button.x = x;
    e.button.y = y;
    Push(e);
  }
  // Only the key code is filled in and the scancode stays zero, so these tests rely on the
  // platform going by key code.
  void Key(Uint32 type, SDL_Keycode key, bool repeat = false) {
    SDL_Event e{};
    e.type = type;
    e.key.windowID = windowId_;
    e.key.keysym.sym = key;
    e.key.repeat = repeat ? 1 : 0;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    Push(e);
  }
  // x and y are fractions of the window from 0 to 1, again with y down from the top.
  void Finger(Uint32 type, SDL_FingerID id, float x, float y) {
    SDL_Event e{};
    e.type = type;
    e.tfinger.fingerId = id;
    e.tfinger.x = x;
    e.tfinger.y = y;
    Push(e);
  }
  void Window(SDL_WindowEventID id) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = windowId_;
    e.window.event = id;
    Push(e);
  }

  SdlPlatform* platform_ = nullptr;
  std::unique_ptr<Engine> engine_;
  Observer* observer_ = nullptr;
  Uint32 windowId_ = 0;
};

}  // namespace

TEST_F(SdlInputTest, MouseAndTouchBecomeThePrimaryPointerFromTheBottomLeft) {
  const Vec2 screen = platform_->ScreenSize();
  Mouse(SDL_MOUSEBUTTONDOWN, 100, 200);
  engine_->Step();
  EXPECT_EQ(observer_->taps, 1);
  // The engine counts y from the bottom: in a window 960 high, 200 from the top becomes 760.
  EXPECT_EQ(observer_->lastDown, Vec2(100.0f, screen.y - 200.0f));
  EXPECT_TRUE(Input::GetMouseButton(0));
  engine_->Step();
  EXPECT_FALSE(Input::GetMouseButtonDown(0));  // "went down" lasts one frame
  Mouse(SDL_MOUSEBUTTONUP, 100, 200);
  engine_->Step();
  EXPECT_FALSE(Input::GetMouseButton(0));

  // The first finger is the pointer; a second finger meanwhile is not.
  Finger(SDL_FINGERDOWN, 7, 0.5f, 0.25f);
  // The second finger lands in the same frame as the first, so the order of the events decides
  // which one becomes the pointer.
  Finger(SDL_FINGERDOWN, 8, 0.1f, 0.1f);
  engine_->Step();
  EXPECT_EQ(observer_->taps, 2);
  // A quarter of the way down from the top is three quarters of the way up from the bottom. Finger
  // 8's position must not replace it.
  EXPECT_EQ(observer_->lastDown, Vec2(screen.x * 0.5f, screen.y * 0.75f));
  // Lifting the finger that is not the pointer must not release the button. Only finger 7 going up
  // does that.
  Finger(SDL_FINGERUP, 8, 0.1f, 0.1f);
  engine_->Step();
  EXPECT_TRUE(Input::GetMouseButton(0));
  Finger(SDL_FINGERUP, 7, 0.5f, 0.25f);
  engine_->Step();
  EXPECT_FALSE(Input::GetMouseButton(0));
}

TEST_F(SdlInputTest, ClickOnAButtonIsNotATap) {
  auto& canvas = GameObject::Create("Canvas");
  canvas.AddComponent<Canvas>();
  auto& go = GameObject::Create("Button", &canvas.transform());
  go.AddComponent<Image>().size = {200.0f, 100.0f};  // centre of the 540 x 960 window
  int clicks = 0;
  go.AddComponent<Button>().AddListener([&] { ++clicks; });

  Mouse(SDL_MOUSEBUTTONDOWN, 270, 480);
  engine_->Step();
  Mouse(SDL_MOUSEBUTTONUP, 270, 480);
  // The click has been counted once the release over the same button has gone through a frame.
  engine_->Step();
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(observer_->taps, 0);
  EXPECT_EQ(observer_->uiPresses, 1);

  // 900 from the top is y = 60 in screen coordinates, well below the button, which covers 430 to
  // 530. The same press now counts as a tap.
  Mouse(SDL_MOUSEBUTTONDOWN, 270, 900);
  engine_->Step();
  Mouse(SDL_MOUSEBUTTONUP, 270, 900);
  engine_->Step();
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(observer_->taps, 1);
}

TEST_F(SdlInputTest, KeysGoDownOnceAndRepeatsAreIgnored) {
  Key(SDL_KEYDOWN, SDLK_SPACE);
  Key(SDL_KEYDOWN, SDLK_ESCAPE);
  engine_->Step();
  EXPECT_EQ(observer_->spaces, 1);
  EXPECT_EQ(observer_->escapes, 1);
  // A repeat leaves the key held but is not a new press, so the count stays at 1.
  Key(SDL_KEYDOWN, SDLK_SPACE, /*repeat=*/true);
  engine_->Step();
  EXPECT_EQ(observer_->spaces, 1);
  EXPECT_TRUE(Input::GetKey(engine::Key::Space));
  Key(SDL_KEYUP, SDLK_SPACE);
  Key(SDL_KEYDOWN, SDLK_a);  // not a key the engine knows
  engine_->Step();
  EXPECT_FALSE(Input::GetKey(engine::Key::Space));
  // After a release the next press counts again, which shows that the key-up above cleared the
  // held state.
  Key(SDL_KEYDOWN, SDLK_SPACE);
  engine_->Step();
  EXPECT_EQ(observer_->spaces, 2);
}

TEST_F(SdlInputTest, FocusAndMinimiseBecomeFocusAndPauseNotifications) {
  Window(SDL_WINDOWEVENT_FOCUS_LOST);
  engine_->Step();
  EXPECT_FALSE(Application::isFocused());
  Window(SDL_WINDOWEVENT_MINIMIZED);
  Window(SDL_WINDOWEVENT_MINIMIZED);  // told twice, paused once
  engine_->Step();
  // Both events arrive in one frame and each must give its own notification. The exact lists below
  // also catch a second pause from the repeated minimise.
  Window(SDL_WINDOWEVENT_RESTORED);
  Window(SDL_WINDOWEVENT_FOCUS_GAINED);
  engine_->Step();
  EXPECT_TRUE(Application::isFocused());
  EXPECT_EQ(observer_->focus, (std::vector<bool>{false, true}));
  EXPECT_EQ(observer_->pause, (std::vector<bool>{true, false}));
}

TEST_F(SdlInputTest, ClosingTheWindowQuitsOrCallsTheCloseHandler) {
  int asked = 0;
  // While a handler is set, closing the window calls it in place of quitting, and the decision to
  // quit is left to the handler.
  platform_->SetCloseHandler([&] { ++asked; });
  Window(SDL_WINDOWEVENT_CLOSE);
  engine_->Step();
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(engine_->hasQuit());

  // With the handler removed, a quit request ends the engine in the same step. This uses SDL_QUIT,
  // where the first half used the window's own close event.
  platform_->SetCloseHandler(nullptr);
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  Push(quit);
  engine_->Step();
  EXPECT_TRUE(engine_->hasQuit());
}

TEST_F(SdlInputTest, F11TogglesFullscreen) {
  ASSERT_FALSE(platform_->fullscreen());
  Key(SDL_KEYDOWN, SDLK_F11);
  engine_->Step();
  // The key is let go between the two presses, so the second one is a fresh press and not a key
  // still held down.
  Key(SDL_KEYUP, SDLK_F11);
  engine_->RunFrames(2);
  EXPECT_TRUE(platform_->fullscreen());
  Key(SDL_KEYDOWN, SDLK_F11);
  engine_->Step();
  EXPECT_FALSE(platform_->fullscreen());
}
