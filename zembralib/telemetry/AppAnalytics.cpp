#include "zembralib/telemetry/AppAnalytics.h"

#include "zembralib/engine/core/Time.h"
#include "zembralib/core/PersistedData.h"
#include "zembralib/telemetry/ZembraAnalytics.h"

namespace zembra {

void AppAnalytics::Awake() {
  SingletonDontDestroy<AppAnalytics>::Awake();
  if (isDuplicate()) return;
  // Nothing is inactive at start: this changes no session.
  PersistedData::MarkSessionActive();
  ZembraAnalytics::App_Open();
  time = 0.0f;
}

void AppAnalytics::Update() {
  // A second copy hears the engine until its object goes at the end of the frame.
  if (isDuplicate()) return;
  // After a long gap without frames (the background), one keep-alive on the
  // first frame back, and the rhythm restarts from there.
  const float now = static_cast<float>(engine::Time::realtimeSinceStartup());
  if (now >= time + KeepAliveIntervalSeconds) {
    time = now;
    ZembraAnalytics::App_Keepalive();
  }
}

void AppAnalytics::OnApplicationFocus(bool hasFocus) {
  if (isDuplicate()) return;
  if (hasFocus && !isFocused) {
    isFocused = true;
    PersistedData::MarkSessionActive();
    ZembraAnalytics::App_GainFocus();
  } else if (!hasFocus && isFocused) {
    isFocused = false;
    ZembraAnalytics::App_LoseFocus();
    PersistedData::MarkSessionInactive();
  }
  isFocused = hasFocus;
}

void AppAnalytics::OnApplicationPause(bool pauseStatus) {
  if (isDuplicate()) return;
  if (pauseStatus && !isPaused) {
    isPaused = true;
    PersistedData::MarkSessionInactive();
    ZembraAnalytics::App_Pause();
  } else if (!pauseStatus && isPaused) {
    isPaused = false;
    PersistedData::MarkSessionActive();
    ZembraAnalytics::App_Resume();
  }
  isPaused = pauseStatus;
}

void AppAnalytics::OnApplicationQuit() {
  if (!isDuplicate()) ZembraAnalytics::App_Close();
}

}  // namespace zembra
