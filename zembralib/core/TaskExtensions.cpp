#include "zembralib/core/TaskExtensions.h"

#include "zembralib/engine/tasks/TaskCompletionSource.h"

namespace zembra {

engine::Task<> TaskExtensions::AsTask(engine::ManualResetEvent& handle, std::chrono::milliseconds timeout) {
  engine::TaskCompletionSource<> completion;
  const auto limit = timeout == kInfinite ? std::nullopt : std::optional<std::chrono::milliseconds>(timeout);
  // Try-completion: the callback fires once, but a completion source must
  // never be completed twice whatever the timing.
  engine::WaitRegistration registration = handle.RegisterWaitForSingleObject(
      [completion](bool timedOut) mutable {
        if (timedOut) {
          completion.TrySetCanceled();
        } else {
          completion.TrySetResult();
        }
      },
      limit);
  engine::Task<> task = completion.GetTask();
  task.OnCompleted([registration]() mutable { registration.Unregister(); });
  return task;
}

}  // namespace zembra
