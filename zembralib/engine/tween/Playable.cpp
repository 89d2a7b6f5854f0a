#include "zembralib/engine/tween/Playable.h"

#include <exception>

#include "zembralib/engine/core/Log.h"

namespace zembra::engine::detail {

bool CallGuarded(const std::function<void()>& fn) {
  try {
    fn();
    return true;
  } catch (const std::exception& e) {
    Log::Exception(e);
  } catch (...) {
    Log::Exception(std::current_exception());
  }
  return false;
}

void Playable::FinishComplete() {
  state = State::Complete;
  // Taken out first: the callback may kill or create tweens, or drop the last
  // handle to this one.
  auto callback = std::move(onComplete);
  onComplete = nullptr;
  Release();
  if (callback) CallGuarded(callback);
}

}  // namespace zembra::engine::detail
