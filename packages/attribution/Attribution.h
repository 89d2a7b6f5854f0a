#pragma once
// The install-attribution SDK, as the library calls it. Calls go to the
// installed backend (by default DesktopAttributionSdk). Main thread only.
#include <memory>
#include <string>

#include "packages/attribution/AttributionSdk.h"

namespace zembra::attribution {

class Attribution {
 public:
  static void SetDeveloperKey(const std::string& developerKey);
  // receiverName names the receiver to the SDK (its class name).
  static void Init(const std::string& developerKey, const std::string& receiverName,
                   std::weak_ptr<AttributionReceiver> receiver);

  // Replaces the backend (nullptr: back to the desktop backend).
  static void SetBackend(std::unique_ptr<AttributionSdk> backend);
  static AttributionSdk& Backend();
};

}  // namespace zembra::attribution
