#pragma once
// A test double: remembers every impact that reached the backend (requests
// made while haptics are disabled never get here).
#include <cstddef>
#include <vector>

#include "packages/haptics/HapticsBackend.h"

namespace zembra::haptics {

class RecordingHapticsBackend : public HapticsBackend {
 public:
  void Play(Impact impact) override { impacts.push_back(impact); }

  std::size_t Count(Impact impact) const {
    std::size_t n = 0;
    for (Impact i : impacts) n += (i == impact);
    return n;
  }
  void Clear() { impacts.clear(); }

  std::vector<Impact> impacts;
};

}  // namespace zembra::haptics
