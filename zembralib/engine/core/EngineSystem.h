#pragma once
// A backend or service plugged into the frame: physics, tweens, rendering,
// the preference store. The engine calls each hook at its place in the frame,
// systems in the order they were added.
namespace zembra::engine {

class EngineSystem {
 public:
  virtual ~EngineSystem() = default;
  // After every component's FixedUpdate, once per fixed step.
  virtual void FixedStep(float /*dt*/) {}
  // After Update, before LateUpdate (tweens and per-frame sequences).
  virtual void AfterUpdate(float /*dt*/) {}
  // Draws the frame (scene, then UI).
  virtual void Render() {}
  // After OnGUI; draws on top of everything (overlays).
  virtual void RenderOverlay() {}
  // End of the frame, after deferred destroys and the main-thread queue.
  virtual void EndFrame() {}
  // The application is quitting (after OnApplicationQuit).
  virtual void Quit() {}
};

}  // namespace zembra::engine
