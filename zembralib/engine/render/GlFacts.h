#pragma once
// Reads what the graphics device can do from the current GL context: names,
// version, limits and the features its version or extensions bring. Needs a
// current context on the calling thread (the platform calls it once, right
// after making its context current).
#include "zembralib/engine/core/GraphicsFacts.h"

namespace zembra::engine {

GraphicsFacts ReadGlFacts();

}  // namespace zembra::engine
