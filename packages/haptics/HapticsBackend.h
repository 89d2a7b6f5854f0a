#pragma once
// What plays a haptic impact on this machine. Haptics calls the backend only
// when haptics are enabled.
namespace zembra::haptics {

enum class Impact { Light, Heavy };

class HapticsBackend {
 public:
  virtual ~HapticsBackend() = default;
  virtual void Play(Impact impact) = 0;
};

// Does nothing (the backend of machines with no way to vibrate).
class NullHapticsBackend : public HapticsBackend {
 public:
  void Play(Impact) override {}
};

}  // namespace zembra::haptics
