// The identity of this tree's programs that set none (the development
// backend, the tests, the benchmarks): they are Brimple's, with its data
// folder and its BRIMPLE_ variables. The game itself gives the same values
// through its start-up settings (game/Zembralib.cpp).
#include "BuildInfo.h"
#include "zembralib/engine/core/Application.h"

namespace zembra::engine {

ApplicationIdentity DefaultApplicationIdentity() { return {"Brimple", BRIMPLE_VERSION, "BRIMPLE_"}; }

}  // namespace zembra::engine
