#pragma once
// The engine by its short name, for this tree's own programs (the game, its
// tests, benchmarks and tools), which live in the global namespace. Not part
// of the SDK: no installed header includes it, so a game on the SDK keeps the
// name `engine` for itself.
namespace zembra::engine {}
namespace engine = zembra::engine;
