#pragma once
// A persisted on/off switch: when created it reads its state from the
// preference store (integer 1/0 under prefs_key, default_value when nothing
// is stored) and applies it through the overridable Enable / Disable, which
// store the state again; every change is stored at once. A switch only sets
// flags: what it turns on or off is the work of the concrete switch.
#include <string>
#include <utility>

#include "services/IOnOffSystem.h"
#include "services/Singelton.h"
#include "zembralib/core/ZembraPrefs.h"

template <class T>
class OnOffSystem : public Singelton<T>, public IOnOffSystem {
 public:
  OnOffSystem(std::string prefs_key, bool default_value)
      : prefs_key(std::move(prefs_key)), default_value(default_value) {}

  bool Enabled() const override { return enabled_; }
  // Sets the state only (no store, no effect).
  void SetEnabledState(bool enabled) { enabled_ = enabled; }

  const std::string prefs_key;
  const bool default_value;

  void Awake() override {
    Singelton<T>::Awake();
    if (!this->IsInstance()) return;
    if (zembra::ZembraPrefs::GetBool(prefs_key, default_value)) {
      Enable();
    } else {
      Disable();
    }
  }

  // Overrides call these first, then apply their effect.
  void Enable() override {
    enabled_ = true;
    zembra::ZembraPrefs::SetBool(prefs_key, true);
  }
  void Disable() override {
    enabled_ = false;
    zembra::ZembraPrefs::SetBool(prefs_key, false);
  }

 private:
  bool enabled_ = false;
};
