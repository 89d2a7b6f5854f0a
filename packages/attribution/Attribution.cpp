/*
 * Passes attribution calls to one process-wide backend, which is created as the desktop one when
 * none is installed.
 */
#include "packages/attribution/Attribution.h"

#include "zembralib/engine/core/Log.h"

namespace zembra::attribution {

namespace {

std::unique_ptr<AttributionSdk>& Slot() {
  static std::unique_ptr<AttributionSdk> sdk;
  return sdk;
}

}  // namespace

// The receiver is not kept, so this backend makes none of its callbacks; the key replaces one set
// earlier.
void DesktopAttributionSdk::Init(const std::string& developerKey, const std::string& /*receiverName*/,
                                 std::weak_ptr<AttributionReceiver> /*receiver*/) {
  developerKey_ = developerKey;
  engine::Log::Info("Install attribution: a desktop install has no attribution to report");
}

void Attribution::SetDeveloperKey(const std::string& developerKey) { Backend().SetDeveloperKey(developerKey); }

void Attribution::Init(const std::string& developerKey, const std::string& receiverName,
                       std::weak_ptr<AttributionReceiver> receiver) {
  Backend().Init(developerKey, receiverName, std::move(receiver));
}

// The old backend is destroyed with the key it held, so the new one needs its own
// SetDeveloperKey() or Init() call.
void Attribution::SetBackend(std::unique_ptr<AttributionSdk> backend) { Slot() = std::move(backend); }

AttributionSdk& Attribution::Backend() {
  if (!Slot()) Slot() = std::make_unique<DesktopAttributionSdk>();
  return *Slot();
}

}  // namespace zembra::attribution
