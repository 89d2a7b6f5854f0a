#pragma once
// Writes one file's newest text on a thread of its own, atomically: an atomic
// write waits for the disk (fsync), often longer than a frame, and a frame
// must not. Writes keep their order; when several are waiting only the newest
// is written. A write that fails (a full or read-only disk) is tried again
// with backoff, with the newest text by then, and logged once per kind of
// failure, not once per attempt; a success after failures says so once.
// The destructor makes one last attempt at what is still waiting.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace zembra::engine {

class BackgroundFileWriter {
 public:
  // `what` names the file in log lines ("Could not save <what>: ...");
  // `mustNotFail` writes it with the ballast's help (Ballast.h).
  BackgroundFileWriter(std::filesystem::path file, std::string what, bool mustNotFail = false);
  ~BackgroundFileWriter();
  BackgroundFileWriter(const BackgroundFileWriter&) = delete;
  BackgroundFileWriter& operator=(const BackgroundFileWriter&) = delete;

  void Submit(std::string text);
  // Waits until what was handed over has been written, or is waiting for
  // its next attempt after a failure.
  void WaitIdle();
  // Forgets a text waiting for its next attempt (a newer one was written
  // another way).
  void DropPending();
  // Whether the last attempt failed.
  bool Failing() const;

 private:
  void Run();
  bool WriteOnce(const std::string& text);  // false on failure (logged once a kind)

  const std::filesystem::path file_;
  const std::string what_;
  const bool mustNotFail_;
  mutable std::mutex mutex_;
  std::condition_variable wake_, idle_;
  std::optional<std::string> pending_;
  bool writing_ = false;
  bool stopping_ = false;
  bool failing_ = false;
  std::string lastFailure_;  // the kind logged last
  std::chrono::milliseconds backoff_{0};
  std::thread thread_;
};

}  // namespace zembra::engine
