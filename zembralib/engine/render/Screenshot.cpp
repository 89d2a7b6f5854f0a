/*
 * Forwards capture requests to the current renderer, where the flag tells a next-frame capture
 * (false) from one at quit (true). With no renderer the request is only logged, so callers get no
 * failure result.
 */
#include "zembralib/engine/render/Screenshot.h"

#include "zembralib/engine/core/Log.h"
#include "zembralib/engine/render/GlRenderer.h"

namespace zembra::engine {

void Screenshot::Capture(const std::filesystem::path& path) {
  if (GlRenderer* r = GlRenderer::Current()) {
    r->RequestCapture(path, false);
  } else {
    Log::Warning("Screenshot: no renderer, " + path.string() + " not written");
  }
}

void Screenshot::CaptureOnQuit(const std::filesystem::path& path) {
  if (GlRenderer* r = GlRenderer::Current()) {
    r->RequestCapture(path, true);
  } else {
    Log::Warning("Screenshot: no renderer, " + path.string() + " not written");
  }
}

}  // namespace zembra::engine
