#pragma once
// The game scene as the player meets it (tests/game/GameFixture.h), with the
// mobile services' test double installed and helpers to reach the home
// screen's controls and click them with the pointer.
#include <memory>
#include <optional>
#include <string>

#include "zembralib/engine/ui/Button.h"
#include "zembralib/engine/ui/UISystem.h"
#include "packages/mobile_services/MobileServices.h"
#include "packages/mobile_services/RecordingBackend.h"
#include "services/HomeScreenControls.h"
#include "tests/game/GameFixture.h"
#include "zembralib/engine/EngineAlias.h"

namespace servicestest {

class ServicesTest : public gametest::GameTest {
 protected:
  // Installs the recording backend (before Launch). Without it the scene
  // runs on the desktop backend.
  zembra::mobile_services::RecordingBackend& UseRecordingBackend() {
    auto backend = std::make_unique<zembra::mobile_services::RecordingBackend>();
    recording = backend.get();
    zembra::mobile_services::MobileServices::SetBackend(std::move(backend));
    return *recording;
  }

  // Ends this run as quitting would, and starts the game again on the same
  // data folder (the package's state is the process's, so it starts afresh too).
  void Restart() {
    engine_.reset();
    zembra::mobile_services::MobileServices::Reset();
    recording = nullptr;
    haptics_->Clear();
    *zembra::GameCommon::Instance() = zembra::GameCommon{};
    LaunchReady();
    Frames(1);  // the home screen's controls start once it is shown
  }

  engine::GameObject* Control(const std::string& name) const { return engine::GameObject::Find(name); }

  // The centre of an object's UI rectangle on the screen, in pixels from the bottom-left.
  std::optional<engine::Vec2> ScreenCenter(const engine::GameObject& object) const {
    std::optional<engine::Vec2> at;
    engine::UISystem::Get().ForEachDrawable([&](const engine::UISystem::Drawable& d) {
      if (&d.element->gameObject() == &object && !at) at = (d.screenMin + d.screenMax) * 0.5f;
    });
    return at;
  }

  // A click with the pointer at the control's place: pressed in one frame,
  // released (and clicked) in the next.
  void ClickControl(const std::string& name) {
    engine::GameObject* control = Control(name);
    ASSERT_NE(control, nullptr) << name;
    const auto at = ScreenCenter(*control);
    ASSERT_TRUE(at) << name << " is not on the screen";
    platform_->TapNextFrame(*at);
    Frames(2);
  }

  zembra::mobile_services::RecordingBackend* recording = nullptr;
};

}  // namespace servicestest
