#pragma once
// How long the last frame took, stage by stage, measured by the main loop on
// the wall clock (also when headless, where the game clock is virtual).
// Every figure is in milliseconds. The whole frame runs from its start to the
// start of the next one, so it includes the wait for the frame rate; the
// stages do not add up to it exactly (events, starts and end-of-frame work
// fall between them).
namespace zembra::engine {

struct FrameTimings {
  long frame = -1;            // the frame's number (Time::frameCount during it); -1 before the first
  double startTime = 0.0;     // the frame's start on the platform clock (virtual when headless)
  double frameMs = 0.0;       // start to the next frame's start
  double waitMs = 0.0;        // waiting for the target frame rate after the frame's work
  double fixedUpdateMs = 0.0; // FixedUpdate hooks, every fixed step of the frame
  double physicsMs = 0.0;     // systems' fixed steps (the physics world)
  double updateMs = 0.0;      // Update hooks and systems' after-update work (tweens)
  double lateUpdateMs = 0.0;  // LateUpdate hooks
  double renderMs = 0.0;      // drawing the scene and the overlays, and the renderer's end of frame
  double guiMs = 0.0;         // OnGUI hooks (immediate-mode labels)
  double swapMs = 0.0;        // the platform showing the frame (buffer swap)
  double endOfFrameMs = 0.0;  // deferred destroys, scene loads, the main-thread queue, systems' end of frame
  int fixedSteps = 0;         // fixed steps run in the frame

  // Game logic as one figure: fixed update, update and late update.
  double gameLogicMs() const { return fixedUpdateMs + updateMs + lateUpdateMs; }
  // Render as one figure: drawing and immediate-mode GUI.
  double drawMs() const { return renderMs + guiMs; }
};

}  // namespace zembra::engine
