/*
 * Reports login outcomes while the component is enabled, and passes scores and the open request on
 * only when the game services are initialised. OnEnable stores two registration tokens, which the
 * login handlers and OnDisable share: whichever runs first removes the registration and clears the
 * token, so the other skips it.
 */
#include "services/LeaderboardSystem.h"

#include "zembralib/engine/core/Application.h"
#include "zembralib/engine/core/Log.h"
#include "packages/mobile_services/MobileServices.h"
#include "zembralib/telemetry/ZembraAnalytics.h"
#include "zembralib/engine/EngineAlias.h"

using zembra::mobile_services::GameServices;
using zembra::mobile_services::MobileServices;

void LeaderboardSystem::Start() {
  // A fallback: when MobileServicesInit has already started the services, there is nothing to do
  // and no warning.
  if (MobileServices::IsInitialized()) return;
  MobileServices::Initialize();
  engine::Log::Warning(
      "The mobile services were not initialised at start-up: a MobileServicesInit component belongs in the scene");
}

void LeaderboardSystem::OnEnable() {
  // The callbacks hold a handle instead of this, so a login result that arrives after the
  // component is gone is ignored.
  auto self = handle<LeaderboardSystem>();
  successSubscription_ = GameServices::AddUserLoginSucceeded([self] {
    if (LeaderboardSystem* system = self.get()) system->OnUserLoginSucceeded();
  });
  failureSubscription_ = GameServices::AddUserLoginFailed([self] {
    if (LeaderboardSystem* system = self.get()) system->OnUserLoginFailed();
  });
}

void LeaderboardSystem::OnDisable() {
  if (successSubscription_) GameServices::RemoveUserLoginSucceeded(*successSubscription_);
  if (failureSubscription_) GameServices::RemoveUserLoginFailed(*failureSubscription_);
  successSubscription_.reset();
  failureSubscription_.reset();
}

// Only the success registration is dropped. A failed login followed by a successful one therefore
// reports both events.
void LeaderboardSystem::OnUserLoginSucceeded() {
  if (successSubscription_) GameServices::RemoveUserLoginSucceeded(*successSubscription_);
  successSubscription_.reset();
  zembra::ZembraAnalytics::GameServices_LoginSuccess();
}

void LeaderboardSystem::OnUserLoginFailed() {
  if (failureSubscription_) GameServices::RemoveUserLoginFailed(*failureSubscription_);
  failureSubscription_.reset();
  zembra::ZembraAnalytics::GameServices_LoginFailure();
}

void LeaderboardSystem::ReportScore(std::int64_t score) {
  // Returning before the counters keeps them to scores that were passed on: of three scores, one
  // of them made while logged out, reportCount_ rises by two.
  if (engine::Application::isEditor() || !GameServices::IsInitialized()) return;
  GameServices::ReportScore(score, kLeaderboardName);
  lastReported_ = score;
  ++reportCount_;
}

void LeaderboardSystem::OpenLeaderboard() {
  if (!GameServices::IsInitialized()) {
    zembra::ZembraAnalytics::GameServices_LeaderboardNotLoggedIn();
    return;
  }
  zembra::ZembraAnalytics::GameServices_LeaderboardOpen();
  GameServices::ShowLeaderboardUI(kLeaderboardName, GameServices::TimeScope::AllTime);
}
