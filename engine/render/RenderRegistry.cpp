/*
 * Holds the one registry shared by the process, built on first use.
 */
#include "engine/render/RenderRegistry.h"

namespace engine {

RenderRegistry& RenderRegistry::Get() {
  static RenderRegistry registry;
  return registry;
}

}  // namespace engine
