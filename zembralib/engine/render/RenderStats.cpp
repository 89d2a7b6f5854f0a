/*
 * Holds one stats record, reachable read-only or for writing in place.
 */
#include "zembralib/engine/render/RenderStats.h"

namespace zembra::engine {

namespace {
RenderStats g_stats;
}

const RenderStats& RenderStats::lastFrame() { return g_stats; }
RenderStats& RenderStats::mutableLastFrame() { return g_stats; }

}  // namespace zembra::engine
