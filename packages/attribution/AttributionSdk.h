#pragma once
// An attribution SDK backend. The receiver is held weakly: once it is gone
// the SDK calls nobody.
#include <memory>
#include <string>

#include "packages/attribution/AttributionReceiver.h"

namespace zembra::attribution {

class AttributionSdk {
 public:
  virtual ~AttributionSdk() = default;
  virtual void SetDeveloperKey(const std::string& developerKey) = 0;
  virtual void Init(const std::string& developerKey, const std::string& receiverName,
                    std::weak_ptr<AttributionReceiver> receiver) = 0;
};

// The desktop: nothing to attribute. Keeps the key (never logs it) and says
// once, at info level, that no attribution will be reported.
class DesktopAttributionSdk : public AttributionSdk {
 public:
  void SetDeveloperKey(const std::string& developerKey) override { developerKey_ = developerKey; }
  void Init(const std::string& developerKey, const std::string& receiverName,
            std::weak_ptr<AttributionReceiver> receiver) override;

 private:
  std::string developerKey_;
};

}  // namespace zembra::attribution
