#pragma once
// Native text sharing. Off mobile platforms (the desktop) it only logs
// "Sharing is not supported on non mobile platforms".
#include <string>

#include "packages/mobile_services/MobileServices.h"
#include "services/Singelton.h"

class SharingSystem : public Singelton<SharingSystem> {
 public:
  static constexpr const char* kNotSupportedMessage = zembra::mobile_services::Sharing::kNotSupportedMessage;

  // Reports "sharing.text" (without the text) and opens the share sheet.
  void ShareText(const std::string& text, const std::string& subject = "");
};
