/*
 * Opens a text file and appends one CSV row per frame through C stdio, flushing by the frames' own
 * start times. Attach registers a listener whose shared_ptr keeps the log open, so the file closes
 * once that listener is dropped.
 */
#include "zembralib/engine/core/FrameLog.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/core/Errors.h"
#include "zembralib/engine/core/Log.h"

namespace zembra::engine {

FrameLog::FrameLog(const std::filesystem::path& path) : path_(path.string()) {
  file_ = std::fopen(path_.c_str(), "w");
  if (!file_) throw Error("Cannot write the frame log " + path_ + ": " + std::strerror(errno));
  std::fprintf(file_, "%s\n", kHeader);
}

FrameLog::~FrameLog() {
  if (!file_) return;
  // fclose writes out what is still buffered, so a write error may first show here; a destructor
  // should not throw, so it is logged.
  if (std::fclose(file_) != 0) Log::Warning("Frame log " + path_ + ": " + std::strerror(errno));
}

void FrameLog::Write(const FrameTimings& t, bool drawn) {
  if (!file_) return;
  // startTime is in seconds, so 1.5 is written as 1500.000.
  std::fprintf(file_, "%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f\n", t.startTime * 1000.0, t.frameMs, t.gameLogicMs(),
               t.physicsMs, drawn ? t.drawMs() : 0.0, drawn ? t.swapMs : 0.0, t.waitMs);
  // A run that is killed keeps all but its last second.
  if (t.startTime - lastFlush_ >= 1.0 || t.startTime < lastFlush_) {
    // Reached at 6.0 after a flush at 5.0, and also when startTime goes backwards, where the
    // negative difference alone would hold flushes off.
    lastFlush_ = t.startTime;
    Flush();
  }
}

void FrameLog::Flush() {
  if (file_ && std::fflush(file_) != 0) Log::Warning("Frame log " + path_ + ": " + std::strerror(errno));
}

void FrameLog::Attach(Engine& engine, const std::filesystem::path& path) {
  auto log = std::make_shared<FrameLog>(path);
  const bool drawn = !engine.platform().IsHeadless();
  engine.AddFrameListener([log, drawn](const FrameTimings& t) { log->Write(t, drawn); });
}

}  // namespace zembra::engine
