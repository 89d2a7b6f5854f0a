#include "zembralib/engine/render/GpuFrameTimer.h"

#include "zembralib/engine/render/GlApi.h"

namespace zembra::engine {

namespace {
constexpr GLuint64 kImplausibleNs = 1'000'000'000;
}  // namespace

GpuFrameTimer::~GpuFrameTimer() {
  for (Slot& s : slots_) {
    if (!s.elapsed) continue;
    const GLuint ids[3] = {s.elapsed, s.begin, s.end};
    glDeleteQueries(3, ids);
  }
}

void GpuFrameTimer::BeginFrame() {
  if (!checked_) {
    checked_ = true;
    GLint timestampBits = 0, elapsedBits = 0;
    glGetQueryiv(GL_TIMESTAMP, GL_QUERY_COUNTER_BITS, &timestampBits);
    glGetQueryiv(GL_TIME_ELAPSED, GL_QUERY_COUNTER_BITS, &elapsedBits);
    latest_.supported = timestampBits > 0 && elapsedBits > 0;
  }
  if (!latest_.supported || open_) return;
  Collect();
  Slot& slot = slots_[next_];
  if (slot.pending) {
    // The GPU is frames behind: skip timing this frame, and do not count the
    // gap that skipping makes as idle time.
    lastEnd_.reset();
    return;
  }
  if (!slot.elapsed) {
    GLuint ids[3];
    glGenQueries(3, ids);
    slot.elapsed = ids[0];
    slot.begin = ids[1];
    slot.end = ids[2];
  }
  glQueryCounter(slot.begin, GL_TIMESTAMP);
  glBeginQuery(GL_TIME_ELAPSED, slot.elapsed);
  open_ = true;
}

void GpuFrameTimer::EndFrame() {
  if (!open_) return;
  Slot& slot = slots_[next_];
  glEndQuery(GL_TIME_ELAPSED);
  glQueryCounter(slot.end, GL_TIMESTAMP);
  slot.pending = true;
  next_ = (next_ + 1) % kSlots;
  open_ = false;
}

void GpuFrameTimer::Collect() {
  // Oldest first; results arrive in order, so stop at the first not ready.
  for (int i = 0; i < kSlots; ++i) {
    Slot& slot = slots_[(next_ + i) % kSlots];
    if (!slot.pending) continue;
    GLuint available = 0;
    glGetQueryObjectuiv(slot.end, GL_QUERY_RESULT_AVAILABLE, &available);
    if (!available) return;
    GLuint64 elapsed = 0, begin = 0, end = 0;
    glGetQueryObjectui64v(slot.elapsed, GL_QUERY_RESULT, &elapsed);
    glGetQueryObjectui64v(slot.begin, GL_QUERY_RESULT, &begin);
    glGetQueryObjectui64v(slot.end, GL_QUERY_RESULT, &end);
    slot.pending = false;
    // Some drivers answer a query's first use with a clock reading instead of
    // a duration: no frame takes a second of GPU time.
    if (elapsed < kImplausibleNs) latest_.frameMs = static_cast<double>(elapsed) / 1e6;
    if (lastEnd_) {
      latest_.idleBeforeMs = begin > *lastEnd_ ? static_cast<double>(begin - *lastEnd_) / 1e6 : 0.0;
    }
    lastEnd_ = end;
    ++latest_.measuredFrames;
  }
}

}  // namespace zembra::engine
