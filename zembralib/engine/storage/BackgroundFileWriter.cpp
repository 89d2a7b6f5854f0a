/*
 * Hands text from callers to a single writer thread through one pending slot guarded by a mutex.
 * Submit fills the slot, Run takes the text out and calls WriteOnce with the mutex released, then
 * records the outcome and wakes anyone in WaitIdle. A failed text goes back into the slot unless a
 * newer one has arrived, and the destructor stops the loop and joins it.
 */
#include "zembralib/engine/storage/BackgroundFileWriter.h"

#include <cstring>

#include "zembralib/engine/core/Log.h"
#include "zembralib/engine/storage/AtomicFile.h"
#include "zembralib/engine/storage/Ballast.h"

namespace zembra::engine {

namespace {

constexpr std::chrono::milliseconds kFirstBackoff{250};
constexpr std::chrono::milliseconds kMaxBackoff{30000};

}  // namespace

// The thread starts in the initializer list; thread_ is declared last, so every member Run uses is
// already built.
BackgroundFileWriter::BackgroundFileWriter(std::filesystem::path file, std::string what, bool mustNotFail)
    : file_(std::move(file)), what_(std::move(what)), mustNotFail_(mustNotFail), thread_([this] { Run(); }) {}

BackgroundFileWriter::~BackgroundFileWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();  // after one last attempt at the waiting text
}

void BackgroundFileWriter::Submit(std::string text) {
  {
    std::lock_guard lock(mutex_);
    pending_ = std::move(text);
  }
  wake_.notify_all();
}

void BackgroundFileWriter::WaitIdle() {
  std::unique_lock lock(mutex_);
  // writing_ is needed because the slot is already empty while its text is being written.
  idle_.wait(lock, [this] { return (!pending_ || failing_) && !writing_; });
}

void BackgroundFileWriter::DropPending() {
  std::lock_guard lock(mutex_);
  pending_.reset();
  failing_ = false;
  backoff_ = std::chrono::milliseconds(0);
}

bool BackgroundFileWriter::Failing() const {
  std::lock_guard lock(mutex_);
  return failing_;
}

// Must be called without mutex_ held, since it locks it to update lastFailure_.
bool BackgroundFileWriter::WriteOnce(const std::string& text) {
  try {
    if (mustNotFail_) {
      Ballast::WriteSmallFile(file_, text);
    } else {
      WriteFileAtomically(file_, text);
    }
  } catch (const FileWriteError& e) {
    // One line a kind of failure (the reason, not the attempt).
    const std::string kind = e.code != 0 ? std::strerror(e.code) : e.what();
    std::lock_guard lock(mutex_);
    if (kind != lastFailure_) Log::Error("Could not save " + what_ + ": " + e.what() + " (tried again until it works)");
    lastFailure_ = kind;
    return false;
  } catch (const std::exception& e) {
    std::lock_guard lock(mutex_);
    if (lastFailure_ != e.what()) Log::Error("Could not save " + what_ + ": " + e.what());
    lastFailure_ = e.what();
    return false;
  }
  std::lock_guard lock(mutex_);
  if (!lastFailure_.empty()) Log::Info("Saved " + what_ + " again");
  lastFailure_.clear();
  return true;
}

void BackgroundFileWriter::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (failing_ && pending_ && !stopping_) {
      // Backing off: a newer text waits for the same deadline.
      wake_.wait_for(lock, backoff_, [this] { return stopping_ || !pending_; });
    } else {
      wake_.wait(lock, [this] { return pending_ || stopping_; });
    }
    if (!pending_) {
      // Leaves only with an empty slot, so text still waiting at shutdown gets its attempt first.
      if (stopping_) return;
      continue;
    }
    std::string text = std::move(*pending_);
    pending_.reset();
    writing_ = true;
    // Released during the write so Submit never waits for the disk.
    lock.unlock();
    const bool ok = WriteOnce(text);
    lock.lock();
    writing_ = false;
    if (ok) {
      failing_ = false;
      backoff_ = std::chrono::milliseconds(0);
    } else {
      failing_ = true;
      // Waits run 250, 500, 1000 ms and so on to 16000, then stay at 30000.
      backoff_ = std::min(kMaxBackoff, backoff_.count() == 0 ? kFirstBackoff : backoff_ * 2);
      if (!pending_) pending_ = std::move(text);  // tried again, unless a newer one came
      if (stopping_) {
        pending_.reset();  // the last attempt was made
        idle_.notify_all();
        return;
      }
    }
    if (!pending_ || failing_) idle_.notify_all();
  }
}

}  // namespace zembra::engine
