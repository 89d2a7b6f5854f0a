/*
 * Reduces the per-task errors of a join to one outcome, scanning in slot order so finishing order
 * never matters.
 */
#include "zembralib/engine/tasks/WhenAll.h"

namespace zembra::engine::detail {

std::exception_ptr JoinOutcome(const std::vector<std::exception_ptr>& errors) {
  std::exception_ptr cancellation;
  for (const auto& error : errors) {
    if (!error) continue;
    if (!IsCancellation(error)) return error;
    if (!cancellation) cancellation = error;
  }
  return cancellation;
}

}  // namespace zembra::engine::detail
