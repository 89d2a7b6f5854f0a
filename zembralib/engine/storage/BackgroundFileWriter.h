#pragma once
// Writes one file's newest text on a thread of its own, atomically: an atomic
// write waits for the disk (fsync), often longer than a frame, and a frame
// must not. Writes keep their order; when several are waiting only the newest
// is written. The destructor waits for the last text handed over.
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace zembra::engine {

class BackgroundFileWriter {
 public:
  // `what` names the file in error lines ("Could not save <what>: ...").
  BackgroundFileWriter(std::filesystem::path file, std::string what);
  ~BackgroundFileWriter();
  BackgroundFileWriter(const BackgroundFileWriter&) = delete;
  BackgroundFileWriter& operator=(const BackgroundFileWriter&) = delete;

  void Submit(std::string text);
  // Waits until what was handed over has been written.
  void WaitIdle();
  // Whether a write failed since the last call.
  bool TakeFailure() { return failed_.exchange(false); }

 private:
  void Run();

  const std::filesystem::path file_;
  const std::string what_;
  std::mutex mutex_;
  std::condition_variable wake_, idle_;
  std::optional<std::string> pending_;
  bool writing_ = false;
  bool stopping_ = false;
  std::atomic<bool> failed_{false};
  std::thread thread_;
};

}  // namespace zembra::engine
