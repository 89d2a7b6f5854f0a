#pragma once
// A switch that something can show and flip (the toggle buttons).
class IOnOffSystem {
 public:
  virtual ~IOnOffSystem() = default;
  virtual bool Enabled() const = 0;
  virtual void Enable() = 0;
  virtual void Disable() = 0;
};
