/*
 * Creates the service components under one parent object, then the round buttons that drive them.
 * BuildServices comes first, because BuildButtons takes its result and dereferences the two
 * switches in it. A click on an action button plays the sound and runs the action, which reaches
 * its service through a handle or the class's instance; the two switches go through
 * ToggleImageButton instead.
 */
#include "services/HomeScreenControls.h"

#include <functional>

#include "zembralib/engine/core/GameObject.h"
#include "zembralib/engine/ui/Button.h"
#include "zembralib/engine/ui/Canvas.h"
#include "zembralib/engine/ui/Icons.h"
#include "zembralib/engine/ui/Image.h"
#include "game/AudioManager.h"
#include "services/AudioSystem.h"
#include "services/GameInfo.h"
#include "services/GameSystems.h"
#include "services/LeaderboardSystem.h"
#include "services/MenuIcons.h"
#include "services/MobileServicesInit.h"
#include "services/SharingSystem.h"
#include "services/StoreReviewSystem.h"
#include "services/ToggleImageButton.h"
#include "services/VibrateSystem.h"
#include "zembralib/engine/EngineAlias.h"

using engine::Color;
using engine::GameObject;
using engine::Vec2;

namespace {

const Color kDisc{0.0f, 0.0f, 0.0f, 0.26f};
const Color kIcon{1.0f, 1.0f, 1.0f, 0.95f};

// A round button: a dark disc (decoration, it takes no clicks) with the
// clickable icon on top. The icon's object carries the Image and the Button.
GameObject& RoundButton(engine::Canvas& canvas, const std::string& name, Vec2 anchor, Vec2 offset, float diameter,
                        engine::Image::IconPainter icon) {
  GameObject& discObject = GameObject::Create(name + "Disc", &canvas.transform());
  auto& disc = discObject.AddComponent<engine::Image>();
  disc.anchor = anchor;
  disc.offset = offset;
  disc.size = Vec2{diameter, diameter};
  disc.shape = engine::Image::Shape::Circle;
  disc.color = kDisc;
  disc.raycastTarget = false;

  GameObject& object = GameObject::Create(name, &discObject.transform());
  auto& image = object.AddComponent<engine::Image>();
  // The icon is sized from its disc: a 104 disc gets an icon of 64.48 on each side.
  image.size = Vec2{diameter * 0.62f, diameter * 0.62f};
  image.color = kIcon;
  // SwitchButton passes nullptr here, since it gives its two painters to ToggleImageButton.
  if (icon) image.SetIcon(std::move(icon));
  object.AddComponent<engine::Button>();
  return object;
}

// An action button: the click sound, then the action.
void ActionButton(engine::Canvas& canvas, const std::string& name, Vec2 anchor, Vec2 offset, float diameter,
                  engine::Image::IconPainter icon, std::function<void()> action) {
  GameObject& object = RoundButton(canvas, name, anchor, offset, diameter, std::move(icon));
  // The listener owns the action. The sound is requested first, so a click is heard even when the
  // action then finds no service or throws, as Share can.
  object.GetComponent<engine::Button>()->AddListener([action = std::move(action)] {
    AudioManager::PlayGlobal("ui_menu_click");
    action();
  });
}

void SwitchButton(engine::Canvas& canvas, const std::string& name, Vec2 offset, GameObject& system,
                  engine::Image::IconPainter on, engine::Image::IconPainter off) {
  GameObject& object = RoundButton(canvas, name, {0.0f, 1.0f}, offset, 84.0f, nullptr);
  auto& toggle = object.AddComponent<ToggleImageButton>();
  toggle.OnImage = std::move(on);
  toggle.OffImage = std::move(off);
  // The toggle receives a handle to the switch's object, not a concrete class, so sound and
  // vibration share this function.
  toggle.System = system.handle();
}

}  // namespace

HomeScreenControls::Services HomeScreenControls::BuildServices() {
  GameObject& services = GameObject::Create("Services");
  engine::Transform* parent = &services.transform();
  GameObject::Create("MobileServicesInit", parent).AddComponent<MobileServicesInit>();
  Services out;
  // The sound player has to exist by the time this switch wakes: Awake runs Enable or Disable to
  // apply the stored state, and both throw when there is no AudioManager.
  out.audio = &GameObject::Create("AudioSystem", parent).AddComponent<AudioSystem>();
  out.vibrate = &GameObject::Create("VibrateSystem", parent).AddComponent<VibrateSystem>();
  out.leaderboard = &GameObject::Create("LeaderboardSystem", parent).AddComponent<LeaderboardSystem>();
  out.storeReview = &GameObject::Create("StoreReviewSystem", parent).AddComponent<StoreReviewSystem>();
  // Not part of the returned struct: Share reaches this service through SharingSystem::instance.
  GameObject::Create("SharingSystem", parent).AddComponent<SharingSystem>();
  GameObject& menu = GameObject::Create("GameSystems", parent);
  out.gameSystems = &menu.AddComponent<GameSystems>();
  // GameInfo sits beside GameSystems, but Share finds it by searching the scenes and does not rely
  // on this placement.
  menu.AddComponent<GameInfo>();
  return out;
}

// The audio and vibrate pointers must not be null, while a null gameSystems is accepted. The
// leaderboard and storeReview pointers are not read here, as their buttons use the class
// instances.
void HomeScreenControls::BuildButtons(engine::Canvas& home, const Services& services) {
  // The services are looked up when clicked: a scene may replace them.
  SwitchButton(home, kSoundButton, {64.0f, -64.0f}, services.audio->gameObject(), engine::Icons::SoundOn(),
               engine::Icons::SoundOff());
  SwitchButton(home, kVibrationButton, {160.0f, -64.0f}, services.vibrate->gameObject(), engine::Icons::VibrationOn(),
               engine::Icons::VibrationOff());

  const Vec2 topRight{1.0f, 1.0f};
  GameSystems* menu = services.gameSystems;
  // Turns a GameSystems method into a click action. The handle and the method pointer are captured
  // by value, so the action stays valid after this function returns; if the component is gone by
  // then, the click does nothing beyond its sound.
  auto menuAction = [handle = menu ? menu->handle<GameSystems>() : engine::Handle<GameSystems>()](
                        void (GameSystems::*action)()) {
    return [handle, action] {
      if (GameSystems* systems = handle.get()) (systems->*action)();
    };
  };
  // Centres in this group are 84 apart with discs of 72, which leaves gaps of 12; the switches
  // keep the same gap with a step of 96 and discs of 84.
  ActionButton(home, kHelpButton, topRight, {-58.0f, -64.0f}, 72.0f, MenuIcons::Help(), menuAction(&GameSystems::Help));
  ActionButton(home, kMissionsButton, topRight, {-142.0f, -64.0f}, 72.0f, MenuIcons::Missions(),
               menuAction(&GameSystems::Missions));
  ActionButton(home, kNoAdsButton, topRight, {-226.0f, -64.0f}, 72.0f, MenuIcons::NoAds(),
               menuAction(&GameSystems::NoAds));

  const Vec2 row{0.5f, 0.245f};
  ActionButton(home, kLeaderboardButton, row, {-130.0f, 0.0f}, 104.0f, engine::Icons::Leaderboard(), [] {
    if (LeaderboardSystem* leaderboard = LeaderboardSystem::instance.get()) leaderboard->OpenLeaderboard();
  });
  ActionButton(home, kRateButton, row, {0.0f, 0.0f}, 104.0f, engine::Icons::Star(), [] {
    if (StoreReviewSystem* review = StoreReviewSystem::instance.get()) review->ManualRequestRating();
  });
  ActionButton(home, kShareButton, row, {130.0f, 0.0f}, 104.0f, engine::Icons::Share(),
               menuAction(&GameSystems::Share));
}
