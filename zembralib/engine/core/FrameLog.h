#pragma once
// Writes one CSV line per frame with the frame's timings (see FrameTimings),
// in milliseconds, after a header row:
//   start_ms,frame_ms,update_ms,physics_ms,render_ms,swap_ms,wait_ms
// update_ms is the game logic (fixed update, update, late update); render_ms
// the drawing with the immediate-mode GUI; wait_ms the wait for the frame
// rate included in frame_ms (frame_ms - wait_ms is the frame's own work).
// Headless, render and swap are 0
// (nothing is drawn or shown). Lines are buffered and written out at least
// once a second, and when the log closes.
#include <cstdio>
#include <filesystem>
#include <string>

#include "zembralib/engine/core/FrameTimings.h"

namespace zembra::engine {

class Engine;

class FrameLog {
 public:
  // Creates (or truncates) the file and writes the header; throws
  // engine::Error naming the file when it cannot be written.
  explicit FrameLog(const std::filesystem::path& path);
  ~FrameLog();
  FrameLog(const FrameLog&) = delete;
  FrameLog& operator=(const FrameLog&) = delete;

  static constexpr const char* kHeader = "start_ms,frame_ms,update_ms,physics_ms,render_ms,swap_ms,wait_ms";

  // `drawn`: false headless, where render and swap are written as 0.
  void Write(const FrameTimings& timings, bool drawn = true);
  void Flush();

  // Writes every frame of the engine from now on, until the engine goes.
  static void Attach(Engine& engine, const std::filesystem::path& path);

 private:
  std::FILE* file_ = nullptr;
  std::string path_;
  double lastFlush_ = 0.0;
};

}  // namespace zembra::engine
