// Clicks, taps and the pointer-over-UI test, all headless.
#include <gtest/gtest.h>

#include <stdexcept>

#include "UiTestSupport.h"
#include "zembralib/engine/ui/UISystem.h"

using namespace zembra::engine;
using uitest::UiFixture;

namespace {

// Canvas 540 x 960 at scale 1; a button at the centre covers x 220..320, y 450..510.
const Vec2 kCentre{270.0f, 480.0f};
// Same x as the centre but well below the button's lower edge at y = 450, so only the height takes
// it off the button.
const Vec2 kOutside{270.0f, 100.0f};

}  // namespace

// One press must count either as a UI press or as a game tap, not both. TapCounter decides on the
// frame the pointer goes down, so the button has to cover the pointer by then.
TEST(ButtonTest, ClickOnButtonIsNotATapAndTapElsewhereIs) {
  UiFixture f;
  auto& game = GameObject::Create("Game").AddComponent<uitest::TapCounter>();
  auto& canvas = f.MakeCanvas();
  int clicks = 0;
  f.MakeButton(canvas, {0, 0}, &clicks);

  f.Click(kCentre);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(game.taps, 0);
  EXPECT_EQ(game.uiPresses, 1);

  f.Click(kOutside);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(game.taps, 1);
}

// Goes through the headless platform's own scheduled tap and not the fixture's Click. The three
// frames leave room for both the press and the release.
TEST(ButtonTest, HeadlessScheduledTapClicksTheButton) {
  UiFixture f;
  auto& game = GameObject::Create("Game").AddComponent<uitest::TapCounter>();
  auto& canvas = f.MakeCanvas();
  int clicks = 0;
  f.MakeButton(canvas, {0, 0}, &clicks);
  f.platform->TapNextFrame(kCentre);
  f.engine->RunFrames(3);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(game.taps, 0);
}

TEST(ButtonTest, ClickNeedsPressAndReleaseOverTheSameButton) {
  UiFixture f;
  auto& canvas = f.MakeCanvas();
  int left = 0, right = 0;
  f.MakeButton(canvas, {-150, 0}, &left);
  f.MakeButton(canvas, {150, 0}, &right);
  // With the canvas centre at x = 270, the offsets put the buttons at 120 and 420. Each is 100
  // wide, so they cover 70..170 and 370..470 and do not overlap.
  const Vec2 onLeft{120.0f, 480.0f}, onRight{420.0f, 480.0f};

  f.Click(onLeft, kOutside);  // dragged off
  f.Click(kOutside, onLeft);  // pressed elsewhere
  f.Click(onLeft, onRight);   // released over another button
  EXPECT_EQ(left + right, 0);

  // A proper click after three failed ones shows that no half-finished press is left over to block
  // it or to be credited to the wrong button.
  f.Click(onRight);
  EXPECT_EQ(left, 0);
  EXPECT_EQ(right, 1);
}

TEST(ButtonTest, PressedLookWhileHeld) {
  UiFixture f;
  auto& canvas = f.MakeCanvas();
  auto& button = f.MakeButton(canvas, {0, 0}, nullptr);
  // Press only queues the action. It reaches the input when the next Step polls events, so the
  // look can be checked only after that.
  f.platform->Press(kCentre);
  f.engine->Step();
  EXPECT_TRUE(button.isPressed());
  EXPECT_EQ(button.currentTint(), button.pressedColor);
  // The pressed button shrinks around its centre.
  EXPECT_LT(button.rect().size().x, 100.0f);
  EXPECT_EQ(button.rect().center(), Vec2(270.0f, 480.0f));
  f.platform->Release(kCentre);
  f.engine->Step();
  EXPECT_FALSE(button.isPressed());
  EXPECT_EQ(button.currentTint(), button.normalColor);
}

// Runs the same click with the button's own flag off and then with the flag of a CanvasGroup on
// the canvas above it. In both cases the button shows its disabled tint and swallows the press, so
// the game must not see a tap behind a disabled button.
TEST(ButtonTest, NotInteractableButtonsDoNotClickButStillCoverThePointer) {
  struct Case {
    const char* name;
    std::function<void(Button&, CanvasGroup&)> disable;
  };
  const Case cases[] = {
      {"button", [](Button& b, CanvasGroup&) { b.interactable = false; }},
      {"group", [](Button&, CanvasGroup& g) { g.interactable = false; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built inside the loop, so each case gets a new engine and scene and the previous one is gone
    // first.
    UiFixture f;
    auto& game = GameObject::Create("Game").AddComponent<uitest::TapCounter>();
    auto& canvas = f.MakeCanvas();
    auto& group = canvas.AddComponent<CanvasGroup>();
    int clicks = 0;
    auto& button = f.MakeButton(canvas, {0, 0}, &clicks);
    c.disable(button, group);
    f.Click(kCentre);
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(game.taps, 0);
    EXPECT_EQ(button.currentTint(), button.disabledColor);
  }
}

TEST(ButtonTest, ListenersRunInOrderAndAThrowingOneDoesNotStopTheRest) {
  UiFixture f;
  auto& canvas = f.MakeCanvas();
  auto& button = f.MakeButton(canvas, {0, 0}, nullptr);
  std::vector<int> calls;
  button.AddListener([&] { calls.push_back(1); });
  // The throwing listener sits between the two others: 1 shows that the order is kept, and 3 that
  // the exception does not cut the round short or escape from Click.
  button.onClick.AddListener([&] { throw std::runtime_error("listener failed"); });
  button.AddListener([&] { calls.push_back(3); });
  f.Click(kCentre);
  EXPECT_EQ(calls, (std::vector<int>{1, 3}));
}

TEST(ButtonTest, ButtonDestroyedWhileHeldIsForgotten) {
  UiFixture f;
  auto& canvas = f.MakeCanvas();
  int clicks = 0;
  auto& button = f.MakeButton(canvas, {0, 0}, &clicks);
  f.platform->Press(kCentre);
  f.engine->Step();
  Destroy(button.gameObject());
  // A whole frame passes between destroying the button and releasing the pointer, so the release
  // finds the pressed button gone. It must then neither click nor reach into the destroyed object.
  f.engine->Step();
  f.platform->Release(kCentre);
  f.engine->Step();
  EXPECT_EQ(clicks, 0);
}

TEST(PointerOverUiTest, AnswersForDefaultPointerAndFirstTouch) {
  UiFixture f;
  auto& canvas = f.MakeCanvas();
  f.MakeButton(canvas, {0, 0}, nullptr);
  f.platform->Move(kCentre);
  // Moving is enough, no press is needed. The default pointer, id -1 and touch 0 all give the same
  // answer here.
  f.engine->Step();
  EXPECT_TRUE(Input::IsPointerOverUI());
  EXPECT_TRUE(Input::IsPointerOverUI(-1));
  EXPECT_TRUE(Input::IsPointerOverUI(0));
  EXPECT_FALSE(Input::IsPointerOverUI(1));  // no second touch is tracked
  f.platform->Move(kOutside);
  f.engine->Step();
  EXPECT_FALSE(Input::IsPointerOverUI(-1));
  EXPECT_FALSE(Input::IsPointerOverUI(0));
}

// Each case changes one thing about a button that would otherwise cover the pointer. Visibility
// and blocking are separate: a group with alpha 0 still blocks, while clearing blocksRaycasts lets
// the pointer through a group that is still drawn.
TEST(PointerOverUiTest, WhatDoesNotBlockThePointer) {
  struct Case {
    const char* name;
    std::function<void(GameObject& canvas, GameObject& button)> change;
    bool over;
  };
  const Case cases[] = {
      {"plain", [](GameObject&, GameObject&) {}, true},
      {"fully transparent group still blocks", [](GameObject& c, GameObject&) { c.AddComponent<CanvasGroup>().alpha = 0; }, true},
      {"group lets raycasts through", [](GameObject& c, GameObject&) { c.AddComponent<CanvasGroup>().blocksRaycasts = false; }, false},
      {"canvas inactive", [](GameObject& c, GameObject&) { c.SetActive(false); }, false},
      {"element inactive", [](GameObject&, GameObject& b) { b.SetActive(false); }, false},
      {"label only", [](GameObject&, GameObject& b) {
         // With the button and its image removed, only text is left on the object, and text alone
         // does not stop the pointer. Both lookups succeed because MakeButton adds both
         // components.
         Destroy(*b.GetComponent<Button>());
         Destroy(*b.GetComponent<Image>());
         b.AddComponent<Text>().text = "hello";
       }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UiFixture f;
    auto& canvas = f.MakeCanvas();
    auto& button = f.MakeButton(canvas, {0, 0}, nullptr);
    c.change(canvas, button.gameObject());
    f.platform->Move(kCentre);
    f.engine->Step();
    EXPECT_EQ(Input::IsPointerOverUI(), c.over);
  }
}

// Both buttons fill the same rectangle. The low canvas's button is made last, so it would win if
// creation order decided; the sorting order 5 against 0 has to outweigh that.
TEST(PointerOverUiTest, TopmostCanvasTakesTheClick) {
  UiFixture f;
  auto& low = f.MakeCanvas(0);
  auto& high = f.MakeCanvas(5);
  int lowClicks = 0, highClicks = 0;
  f.MakeButton(high, {0, 0}, &highClicks);  // created first, drawn last
  f.MakeButton(low, {0, 0}, &lowClicks);
  f.Click(kCentre);
  EXPECT_EQ(highClicks, 1);
  EXPECT_EQ(lowClicks, 0);
}

// Within one canvas the sibling added later lies on top. It takes the click alone, and the covered
// button hears nothing.
TEST(PointerOverUiTest, LaterSiblingIsOnTop) {
  UiFixture f;
  auto& canvas = f.MakeCanvas();
  int first = 0, second = 0;
  f.MakeButton(canvas, {0, 0}, &first);
  f.MakeButton(canvas, {0, 0}, &second);
  f.Click(kCentre);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
}
