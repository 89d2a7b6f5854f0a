#include "services/SharingSystem.h"

#include "zembralib/engine/core/Application.h"
#include "zembralib/engine/core/Log.h"
#include "packages/mobile_services/MobileServices.h"
#include "zembralib/telemetry/ZembraAnalyticsBase.h"
#include "zembralib/engine/EngineAlias.h"

void SharingSystem::ShareText(const std::string& text, const std::string& subject) {
  if (!engine::Application::isMobilePlatform()) {
    engine::Log::Info(kNotSupportedMessage);
    return;
  }
  zembra::ZembraAnalyticsBase::Info("sharing.text");
  zembra::mobile_services::Sharing::ShareText(text, subject);
}
