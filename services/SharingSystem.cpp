#include "services/SharingSystem.h"

#include "engine/core/Application.h"
#include "engine/core/Log.h"
#include "packages/mobile_services/MobileServices.h"
#include "zembralib/telemetry/ZembraAnalyticsBase.h"

void SharingSystem::ShareText(const std::string& text, const std::string& subject) {
  if (!engine::Application::isMobilePlatform()) {
    engine::Log::Info(kNotSupportedMessage);
    return;
  }
  zembra::ZembraAnalyticsBase::Info("sharing.text");
  mobile_services::Sharing::ShareText(text, subject);
}
