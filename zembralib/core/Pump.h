#pragma once
// For a game whose loop is its own, that never calls engine.Run():
//
//   engine.Start();
//   auto remote = infra.Init<MyConfig>();
//   while (zembra::Pump()) {          // once per pass of the game's loop
//     ... the game's own frame ...
//     if (finished) infra.Quit();     // the next Pump runs the quit and its final flush
//   }
//
// Pump runs one frame of the current engine (starting it on the first
// call): the library's components (sessions, the frame rate), the jobs the
// library's threads hand to the main thread (the remote configuration
// applied, the country stored), and, once ZembralibInfra::Quit() was
// called, the engine's quit with the final flush (which blocks for at most
// ZembralibInfra::QuitBudget). Without an engine it runs the main-thread
// queue only. Returns false once the engine has quit: nothing is left to
// pump. Only on the thread that made the library's instance.
namespace zembra {

bool Pump();

}  // namespace zembra
