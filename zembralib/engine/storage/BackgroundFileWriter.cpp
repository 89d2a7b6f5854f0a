#include "zembralib/engine/storage/BackgroundFileWriter.h"

#include "zembralib/engine/core/Log.h"
#include "zembralib/engine/storage/AtomicFile.h"

namespace zembra::engine {

BackgroundFileWriter::BackgroundFileWriter(std::filesystem::path file, std::string what)
    : file_(std::move(file)), what_(std::move(what)), thread_([this] { Run(); }) {}

BackgroundFileWriter::~BackgroundFileWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();  // after the last waiting text is written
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
  idle_.wait(lock, [this] { return !pending_ && !writing_; });
}

void BackgroundFileWriter::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return pending_ || stopping_; });
    if (!pending_) return;  // stopping, nothing left
    std::string text = std::move(*pending_);
    pending_.reset();
    writing_ = true;
    lock.unlock();
    try {
      WriteFileAtomically(file_, text);
    } catch (const std::exception& e) {
      Log::Error("Could not save " + what_ + ": " + e.what());
      failed_ = true;
    }
    lock.lock();
    writing_ = false;
    if (!pending_) idle_.notify_all();
  }
}

}  // namespace zembra::engine
