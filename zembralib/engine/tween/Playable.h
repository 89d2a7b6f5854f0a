#pragma once
// Internal: what the tween manager advances. A tween or a sequence, shared
// between the manager, the sequence that drives it (if any) and the handles
// game code keeps, so a handle stays safe to use once the item has ended.
#include <functional>
#include <memory>

namespace zembra::engine::detail {

class Playable : public std::enable_shared_from_this<Playable> {
 public:
  enum class State { Playing, Complete, Killed };

  virtual ~Playable() = default;

  // Moves the item to `elapsed` seconds since it was created (its delay included).
  virtual void AdvanceTo(double elapsed) = 0;
  // Stops the item; with complete, first jumps to its end and runs its completion.
  virtual void Kill(bool complete) = 0;
  // Kills what this item drives for target (sequences: their tweens). Returns how many.
  virtual int KillNested(const void* /*target*/, bool /*complete*/) { return 0; }
  // Drops the getters, setters and callbacks, releasing what they captured.
  virtual void Release() = 0;

  void Advance(double dt) { AdvanceTo(elapsed + dt); }
  bool playing() const { return state == State::Playing; }

  State state = State::Playing;
  double elapsed = 0.0;
  double delay = 0.0;
  const void* target = nullptr;
  std::function<void()> onComplete;
  // Driven by a sequence rather than by the manager.
  bool nested = false;
  // Created during a frame before the tweens were advanced: that frame's
  // delta happened before it existed, so its first advance adds nothing.
  bool skipFirstAdvance = false;

 protected:
  // Marks the item complete and runs its completion callback once.
  void FinishComplete();
};

// Runs game code, logging what it throws. False when it threw.
bool CallGuarded(const std::function<void()>& fn);

}  // namespace zembra::engine::detail
