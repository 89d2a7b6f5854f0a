// Linked into every benchmark program: the log starts at warning level, so
// the per-beacon and start-up lines of the code under test do not bury the
// benchmark's own table. A benchmark may still lower it for a case of its own.
#include "zembralib/engine/core/Log.h"
#include "zembralib/engine/EngineAlias.h"

namespace {

struct QuietLog {
  QuietLog() { engine::Log::SetLevel(engine::LogLevel::Warning); }
};
const QuietLog quietLog;

}  // namespace
