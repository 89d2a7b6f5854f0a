/*
 * Provides the one process-wide registry, built on first use.
 */
#include "zembralib/engine/render/RenderRegistry.h"

namespace zembra::engine {

RenderRegistry& RenderRegistry::Get() {
  static RenderRegistry registry;
  return registry;
}

}  // namespace zembra::engine
