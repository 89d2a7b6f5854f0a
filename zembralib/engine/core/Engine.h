#pragma once
// The main loop and the owner of everything in a running game: the platform,
// scenes, components, clocks, input and the plugged-in systems.
//
// The frame, in order:
//   platform events (input, focus, pause, quit)
//   pending Start calls
//   fixed steps while the accumulator allows: FixedUpdate, then systems' FixedStep (physics)
//   Update
//   systems' AfterUpdate (tweens, sequences)
//   LateUpdate
//   render: systems' Render, then OnGUI, then systems' RenderOverlay; the platform presents
//   end of frame: deferred destroys, scene loads, main-thread queue, systems' EndFrame
//   frame pacing to the target frame rate
// Each stage is timed on the wall clock (FrameTimings); listeners hear of
// every frame once its wait for the frame rate is over.
#include <functional>
#include <memory>
#include <typeindex>
#include <utility>
#include <vector>

#include "zembralib/engine/core/Component.h"
#include "zembralib/engine/core/EngineSystem.h"
#include "zembralib/engine/core/FrameHookLists.h"
#include "zembralib/engine/core/FrameTimings.h"
#include "zembralib/engine/core/Platform.h"
#include "zembralib/engine/core/SceneManager.h"
#include "zembralib/engine/input/Input.h"

namespace zembra::engine {

class GameObject;

class Engine {
 public:
  explicit Engine(std::unique_ptr<Platform> platform);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The one engine of the process (the last constructed and not yet destroyed).
  static Engine& Current();
  static bool HasCurrent();

  // Start-up hooks run once, before the first scene loads (in registration order).
  static void AddStartupHook(std::function<void()> hook);
  static void ClearStartupHooks();

  Platform& platform() { return *platform_; }
  SceneManager& scenes() { return scenes_; }
  Input& input() { return input_; }

  // Runs the start-up hooks and loads build index 0 (when the build list has one).
  // Called by Run and by the stepping helpers when not yet started.
  void Start();
  // Frames until quit.
  void Run();
  // One frame.
  void Step();
  void RunFrames(int frames);
  // Frames until the game clock has advanced by seconds (or quit).
  void RunSeconds(double seconds);
  // Frames until pred() holds; false if maxFrames ran out first.
  bool RunUntil(const std::function<bool()>& pred, int maxFrames = 100000);

  void RequestQuit() { quitRequested_ = true; }
  // The player or the system asks the application to close (window closed,
  // SIGINT/SIGTERM): the close handler decides (the library flushes its
  // telemetry first); without one the engine quits at the end of the frame.
  void RequestClose();
  void SetCloseHandler(std::function<void()> handler) { closeHandler_ = std::move(handler); }
  bool quitRequested() const { return quitRequested_; }
  bool hasQuit() const { return hasQuit_; }

  // Application notifications, delivered to every active component at once.
  void NotifyFocus(bool hasFocus);
  void NotifyPause(bool paused);

  // Systems, one per type. Frame code asks for its system every frame, so
  // the answer for each type is kept until the list of systems changes.
  template <class T>
  T* GetSystem() const {
    const void* type = SystemTypeKey<T>();
    for (const auto& [key, system] : systemLookups_)
      if (key == type) return static_cast<T*>(system);
    T* found = nullptr;
    for (const auto& s : systems_)
      if ((found = dynamic_cast<T*>(s.get()))) break;
    systemLookups_.emplace_back(type, found);
    return found;
  }
  template <class T, class... Args>
  T& GetOrAddSystem(Args&&... args) {
    if (auto* s = GetSystem<T>()) return *s;
    auto system = std::make_unique<T>(std::forward<Args>(args)...);
    T& ref = *system;
    AddSystem(std::move(system));
    return ref;
  }
  void AddSystem(std::unique_ptr<EngineSystem> system) {
    systems_.push_back(std::move(system));
    systemLookups_.clear();
  }

  // Clocks (see Time).
  struct Clock {
    double time = 0, deltaTime = 0, unscaledTime = 0, unscaledDeltaTime = 0;
    double fixedTime = 0, fixedDeltaTime = 1.0 / 60.0, timeScale = 1.0;
    double maximumDeltaTime = 1.0 / 3.0;
    long frameCount = 0;
    bool inFixedStep = false;
  };
  const Clock& clock() const { return clock_; }
  // The timings of the last finished frame (frame -1 before the first).
  const FrameTimings& lastFrameTimings() const { return lastTimings_; }
  // Tests: what the readers of the last frame's timings see until the next
  // frame measures its own (the wall clock cannot be told what to measure).
  void SetLastFrameTimingsForTesting(const FrameTimings& timings) { lastTimings_ = timings; }
  // Tests: the clock the frame timings are read on, in milliseconds, instead
  // of the wall clock, so a test's stages take exactly what it says; an empty
  // function restores the wall clock.
  void SetTimingClockForTesting(std::function<double()> nowMs) { timingClock_ = std::move(nowMs); }
  // Called with each frame's timings when the frame has finished (after its
  // wait for the frame rate), in the order added, for as long as the engine lives.
  void AddFrameListener(std::function<void(const FrameTimings&)> listener) {
    frameListeners_.push_back(std::move(listener));
  }
  Clock& mutableClock() { return clock_; }
  bool hasFocus() const { return hasFocus_; }
  int targetFrameRate = -1;

  // Object-model plumbing used by GameObject and Component.
  void Register(Component& component);
  void ScheduleDestroy(std::shared_ptr<GameObject> object);
  void ScheduleDestroy(Component& component);
  // Awake (once) and OnEnable for a component that just became active.
  void Wake(Component& component);
  // Moves a root object into another scene's root list.
  void AdoptIntoScene(std::shared_ptr<GameObject> root, Scene& scene);
  // While a build is open, newly added components wait; EndBuild wakes them
  // in creation order (templates and scene builders set fields first).
  void BeginBuild() { ++buildDepth_; }
  void EndBuild();
  // Runs the deferred destroys now (scene unloads, shutdown).
  void FlushDestroys() { FinishDestroys(); }
  bool building() const { return buildDepth_ > 0; }
  bool inFrame() const { return inFrame_; }
  FrameHookLists& frameHooks() { return frameHooks_; }
  std::uint64_t NextSerial() { return ++serial_; }

 private:
  // One address per system type, to key GetSystem's answers without RTTI.
  template <class T>
  static const void* SystemTypeKey() {
    static const char key = 0;
    return &key;
  }
  template <class F>
  void ForEachActive(F&& f);
  // A per-frame hook pass over the started components that use the hook.
  template <class F>
  void ForEachUsing(Component::FrameHook hook, F&& f);
  // Takes destroyed components out of the registry.
  void Unregister(const std::vector<Component*>& retired);
  void RunStarts();
  void FinishDestroys();
  void DoQuit();
  void FinishTimings(FrameTimings& t, double wallStart, double wallEnd);
  // The timings' clock now, in milliseconds (the wall clock by default).
  double TimingNowMs() const;
  // Adds the time since `mark` to `total` and moves `mark` on.
  void Lap(double& mark, double& total) const;

  std::unique_ptr<Platform> platform_;
  SceneManager scenes_;
  Input input_;
  std::vector<std::unique_ptr<EngineSystem>> systems_;
  // Every live component, sorted by (execution order, creation serial).
  std::vector<Component*> components_;
  std::vector<Component*> snapshot_;
  // Per frame hook, the components its pass calls.
  FrameHookLists frameHooks_;
  // GetSystem's answers: a key per system type, and the system found (or nullptr).
  mutable std::vector<std::pair<const void*, void*>> systemLookups_;
  std::vector<std::shared_ptr<Component>> pendingWake_;
  std::vector<std::weak_ptr<Component>> pendingStart_;
  bool componentsChanged_ = true;
  std::vector<std::shared_ptr<GameObject>> destroyQueue_;
  std::vector<std::shared_ptr<Component>> componentDestroyQueue_;
  Clock clock_;
  FrameTimings lastTimings_;
  std::vector<std::function<void(const FrameTimings&)>> frameListeners_;
  std::function<double()> timingClock_;
  double lastFrameStart_ = 0;
  double fixedAccumulator_ = 0;
  std::uint64_t serial_ = 0;
  int buildDepth_ = 0;
  int forEachDepth_ = 0;
  bool started_ = false;
  bool inFrame_ = false;
  bool quitRequested_ = false;
  std::function<void()> closeHandler_;
  bool hasQuit_ = false;
  bool hasFocus_ = true;
  Engine* previous_ = nullptr;
};

}  // namespace zembra::engine
