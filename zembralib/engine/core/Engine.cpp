/*
 * Drives the frame loop and the life cycle of components. Step reads the platform's clock and
 * events, runs pending Starts, fixed steps, updates and rendering, and then carries out the
 * destroys and scene loads queued meanwhile. Components enter through Register and Wake, get their
 * per-frame calls through FrameHookLists, and leave through FinishDestroys, which keeps them
 * allocated until the registry has dropped its plain pointers. Component hooks run inside Guarded,
 * so a std::exception from one is logged and the pass goes on.
 */
#include "zembralib/engine/core/Engine.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "zembralib/engine/core/GameObject.h"
#include "zembralib/engine/core/Log.h"
#include "zembralib/engine/core/QuitSignals.h"
#include "zembralib/engine/tasks/MainThread.h"

namespace zembra::engine {

namespace {

Engine* g_current = nullptr;

// Built on first use, so a hook registered from another file's static initialiser finds the list
// ready.
std::vector<std::function<void()>>& StartupHooks() {
  static std::vector<std::function<void()>> hooks;
  return hooks;
}

// Calls a hook, logging what it throws so one faulty component cannot stop the frame.
template <class F>
void Guarded(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    Log::Exception(e);
  }
}

template <class F>
void EachSystem(std::vector<std::unique_ptr<EngineSystem>>& systems, F&& f) {
  // The size is read on each turn, so a system added by a call is reached in the same pass.
  for (std::size_t i = 0; i < systems.size(); ++i) Guarded([&] { f(*systems[i]); });
}

}  // namespace

double Engine::TimingNowMs() const {
  if (timingClock_) return timingClock_();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Consecutive laps share `mark`, so no time is lost between stages: with mark at 10 and the clock
// at 14, total grows by 4 and mark becomes 14.
void Engine::Lap(double& mark, double& total) const {
  const double now = TimingNowMs();
  total += now - mark;
  mark = now;
}

Engine::Engine(std::unique_ptr<Platform> platform) : platform_(std::move(platform)) {
  // Engines can nest: the destructor makes the previous one current again, so they must be
  // destroyed in reverse order of construction.
  previous_ = g_current;
  g_current = this;
  MainThread::SetCurrentAsMain();
}

Engine::~Engine() {
  // Every object goes through OnDisable / OnDestroy before the systems they
  // may talk to (physics, audio) are torn down.
  auto destroyAll = [](const std::vector<std::shared_ptr<GameObject>>& roots) {
    // Walks a copy, so the loop does not depend on the root list staying unchanged.
    for (auto& root : std::vector(roots)) Destroy(*root);
  };
  for (int i = 0; i < scenes_.sceneCount(); ++i) destroyAll(scenes_.GetSceneAt(i)->rootObjects());
  destroyAll(scenes_.dontDestroyOnLoadScene().rootObjects());
  FinishDestroys();
  // The system added last goes first, while those added before it still exist.
  while (!systems_.empty()) {
    systemLookups_.clear();  // a system's destructor may look the others up
    systems_.pop_back();
  }
  systemLookups_.clear();
  g_current = previous_;
}

Engine& Engine::Current() {
  if (!g_current) throw std::logic_error("No engine is running");
  return *g_current;
}

bool Engine::HasCurrent() { return g_current != nullptr; }

void Engine::AddStartupHook(std::function<void()> hook) { StartupHooks().push_back(std::move(hook)); }
void Engine::ClearStartupHooks() { StartupHooks().clear(); }

void Engine::Register(Component& component) {
  // Keeps the registry sorted by RunsBefore, which the binary search in Unregister relies on; the
  // component's order and serial must therefore be set before this call.
  components_.insert(
      std::upper_bound(components_.begin(), components_.end(), &component, FrameHookLists::RunsBefore), &component);
  componentsChanged_ = true;
  if (building()) {
    pendingWake_.push_back(component.shared_from_this());
  } else if (component.owner_->activeInHierarchy()) {
    Wake(component);
  }
}

void Engine::Wake(Component& c) {
  if (c.destroyed_ || !c.owner_->activeInHierarchy()) return;
  if (building()) {
    pendingWake_.push_back(c.shared_from_this());
    return;
  }
  if (!c.awoken_) {
    c.awoken_ = true;
    Guarded([&] { c.Awake(); });
  }
  // Checked again because Awake may have disabled the component or deactivated its object. The
  // flag is set before OnEnable, so a nested Wake does not call that hook twice.
  if (c.enabled_ && !c.onEnableCalled_ && !c.destroyed_ && c.owner_->activeInHierarchy()) {
    c.onEnableCalled_ = true;
    frameHooks_.Refresh(c);
    Guarded([&] { c.OnEnable(); });
    // A component disabled and enabled again before its first Start is queued twice; RunStarts
    // skips the second entry because started_ is set by then.
    if (!c.started_) pendingStart_.push_back(c.weak_from_this());
  }
}

void Engine::EndBuild() {
  if (buildDepth_ > 0) --buildDepth_;
  if (buildDepth_ > 0) return;
  // An Awake may open and close a build of its own, which adds to this list, walks it and clears
  // it. Hence the index loop and the shared pointer that keeps the current component alive.
  for (std::size_t i = 0; i < pendingWake_.size(); ++i) {
    auto c = pendingWake_[i];
    if (c->owner_->activeInHierarchy()) Wake(*c);
  }
  pendingWake_.clear();
}

void Engine::AdoptIntoScene(std::shared_ptr<GameObject> root, Scene& scene) {
  root->SetScene(&scene);
  scene.roots_.push_back(std::move(root));
}

void Engine::ScheduleDestroy(std::shared_ptr<GameObject> object) {
  // The whole subtree is marked at once, but only its top is queued: FinishDestroys walks down
  // from there.
  std::function<void(GameObject&)> mark = [&](GameObject& o) {
    o.pendingDestroy_ = true;
    for (auto& child : o.children_) mark(*child);
  };
  mark(*object);
  destroyQueue_.push_back(std::move(object));
}

void Engine::ScheduleDestroy(Component& component) {
  if (component.destroyed_) return;
  componentDestroyQueue_.push_back(component.shared_from_this());
}

void Engine::FinishDestroys() {
  std::vector<Component*> retired;
  auto retire = [&](Component& c) {
    // A component can be queued twice, or on its own and again with its object; the second visit
    // ends here.
    if (c.destroyed_) return;
    if (c.onEnableCalled_) {
      c.onEnableCalled_ = false;
      frameHooks_.Refresh(c);
      Guarded([&] { c.OnDisable(); });
    }
    if (c.awoken_) Guarded([&] { c.OnDestroy(); });
    c.destroyed_ = true;
    frameHooks_.Refresh(c);  // in case its last hooks enabled it again
    retired.push_back(&c);
  };
  std::function<void(GameObject&)> retireTree = [&](GameObject& o) {
    // Index loops and held pointers, since a hook may add components or children while these lists
    // are walked.
    for (std::size_t i = 0; i < o.components_.size(); ++i) {
      auto keep = o.components_[i];
      retire(*keep);
    }
    for (std::size_t i = 0; i < o.children_.size(); ++i) {
      auto keep = o.children_[i];
      retireTree(*keep);
    }
  };

  // Hooks may destroy more; loop until nothing is queued.
  std::vector<std::shared_ptr<GameObject>> released;
  std::vector<std::shared_ptr<Component>> releasedComponents;
  while (!destroyQueue_.empty() || !componentDestroyQueue_.empty()) {
    // The queue is emptied before any hook runs, so what the hooks destroy lands in a fresh queue
    // for the next round.
    auto components = std::move(componentDestroyQueue_);
    componentDestroyQueue_.clear();
    for (auto& c : components) {
      retire(*c);
      std::erase_if(c->owner_->components_, [&](auto& p) { return p.get() == c.get(); });
      releasedComponents.push_back(std::move(c));
    }
    auto objects = std::move(destroyQueue_);
    destroyQueue_.clear();
    for (auto& o : objects) {
      retireTree(*o);
      // Detach from its owner; the object is freed once `released` goes.
      auto& list = o->transform_.parent_ ? o->transform_.parent_->owner_->children_ : o->scene_->roots_;
      std::erase_if(list, [&](auto& p) { return p.get() == o.get(); });
      o->transform_.parent_ = nullptr;
      released.push_back(std::move(o));
    }
  }
  if (!retired.empty()) {
    Unregister(retired);
    // Makes the next outer pass copy the registry again instead of using a snapshot with retired
    // pointers.
    componentsChanged_ = true;
  }
  // Freed only now, because Unregister reads the retired components through plain pointers.
  released.clear();
  releasedComponents.clear();
}

template <class F>
void Engine::ForEachActive(F&& f) {
  // Components destroyed during this pass stay allocated until the end of the
  // frame, so the snapshot's pointers are safe here. A nested pass (a hook that
  // triggers another notification) walks its own copy.
  if (forEachDepth_ > 0) {
    std::vector<Component*> copy = components_;
    for (Component* c : copy)
      if (c->onEnableCalled_ && !c->destroyed_) Guarded([&] { f(*c); });
    return;
  }
  // The snapshot is reused until the registry changes. Components added during the pass are not in
  // it and are first reached by a later one.
  if (componentsChanged_) {
    snapshot_ = components_;
    componentsChanged_ = false;
  }
  ++forEachDepth_;
  for (Component* c : snapshot_) {
    if (c->onEnableCalled_ && !c->destroyed_) Guarded([&] { f(*c); });
  }
  --forEachDepth_;
}

template <class F>
void Engine::ForEachUsing(Component::FrameHook hook, F&& f) {
  if (forEachDepth_ > 0) {
    // A pass from inside another (a hook that steps the engine): every
    // component, checked as it comes.
    ForEachActive([&](Component& c) {
      if (c.started_ && c.UsesHook(hook)) f(c);
    });
    return;
  }
  // The raised depth sends a pass started from inside a hook down the branch above, so Run is not
  // entered again during its own walk.
  ++forEachDepth_;
  frameHooks_.Run(hook, [&](Component& c) { Guarded([&] { f(c); }); });
  --forEachDepth_;
}

void Engine::Unregister(const std::vector<Component*>& retired) {
  // A few at a time (an effect that ended) are looked up; a whole tower at
  // once is swept in one pass.
  if (retired.size() > 64) {
    std::erase_if(components_, [](Component* c) { return c->destroyed_; });
    return;
  }
  for (Component* c : retired) {
    auto at = std::lower_bound(components_.begin(), components_.end(), c, FrameHookLists::RunsBefore);
    if (at != components_.end() && *at == c) components_.erase(at);
  }
}

void Engine::RunStarts() {
  // A Start may enable further components, so batches run until none is pending.
  while (!pendingStart_.empty()) {
    auto batch = std::move(pendingStart_);
    pendingStart_.clear();
    std::sort(batch.begin(), batch.end(), [](const auto& wa, const auto& wb) {
      auto a = wa.lock(), b = wb.lock();
      // Expired entries sort before live ones and equal among themselves, which keeps the ordering
      // consistent for std::sort.
      if (!a || !b) return static_cast<bool>(b);
      return FrameHookLists::RunsBefore(a.get(), b.get());
    });
    for (auto& weak : batch) {
      auto c = weak.lock();
      // A component disabled before its Start is dropped here with started_ still false, so Wake
      // queues it again when it is next enabled.
      if (!c || c->started_ || c->destroyed_ || !c->onEnableCalled_) continue;
      // Set before the refresh, because the per-frame passes call started components only.
      c->started_ = true;
      frameHooks_.Refresh(*c);
      Guarded([&] { c->Start(); });
    }
  }
}

void Engine::Start() {
  if (started_) return;
  started_ = true;
  platform_->Attach(*this);
  // Read before the hooks and the first scene load, so their time counts towards the first frame's
  // delta, up to maximumDeltaTime.
  lastFrameStart_ = platform_->Now();
  for (auto& hook : std::vector(StartupHooks())) Guarded(hook);
  if (scenes_.sceneCountInBuildSettings() > 0) scenes_.LoadSceneNow(0, LoadSceneMode::Single);
}

void Engine::Step() {
  if (!started_) Start();
  if (hasQuit_) return;
  inFrame_ = true;

  FrameTimings t;
  t.frame = clock_.frameCount;
  const double wallStart = TimingNowMs();
  double mark = wallStart;
  double untimed = 0.0;

  const double frameStart = platform_->Now();
  t.startTime = frameStart;
  // With the default maximum, a stall of 2 s counts as 1/3 s, and a clock that went back counts as
  // 0.
  double dt = std::clamp(frameStart - lastFrameStart_, 0.0, clock_.maximumDeltaTime);
  lastFrameStart_ = frameStart;
  clock_.unscaledDeltaTime = dt;
  clock_.unscaledTime += dt;
  clock_.deltaTime = dt * clock_.timeScale;
  clock_.time += clock_.deltaTime;

  input_.BeginFrame();
  platform_->PollEvents(*this);
  if (QuitSignals::TakePending()) RequestClose();
  RunStarts();
  Lap(mark, untimed);

  // Fixed steps; a long frame runs at most a few so a stall cannot snowball.
  fixedAccumulator_ += clock_.deltaTime;
  int steps = 0;
  const double fixedDt = clock_.fixedDeltaTime;
  // The small tolerance absorbs rounding: a delta of 0.05 s at 1/60 s per step should give three
  // steps, even if the remainder falls just short before the third.
  while (fixedAccumulator_ + 1e-9 >= fixedDt && steps < 8) {
    clock_.inFixedStep = true;
    clock_.fixedTime += fixedDt;
    ForEachUsing(Component::kFixedUpdateHook, [](Component& c) { c.FixedUpdate(); });
    Lap(mark, t.fixedUpdateMs);
    EachSystem(systems_, [&](EngineSystem& s) { s.FixedStep(static_cast<float>(fixedDt)); });
    Lap(mark, t.physicsMs);
    clock_.inFixedStep = false;
    fixedAccumulator_ -= fixedDt;
    ++steps;
    // Components enabled during the step get their Start before the next FixedUpdate or Update.
    RunStarts();
    Lap(mark, t.fixedUpdateMs);
  }
  // At the cap the remaining time is dropped: a delta of 1/3 s would need 20 steps of 1/60 s, so 8
  // run and about 0.2 s is never simulated.
  if (steps == 8) fixedAccumulator_ = 0;
  t.fixedSteps = steps;

  // Components first enabled from here on wait for the next Step to get their Start.
  ForEachUsing(Component::kUpdateHook, [](Component& c) { c.Update(); });
  EachSystem(systems_, [&](EngineSystem& s) { s.AfterUpdate(static_cast<float>(clock_.deltaTime)); });
  Lap(mark, t.updateMs);
  ForEachUsing(Component::kLateUpdateHook, [](Component& c) { c.LateUpdate(); });
  Lap(mark, t.lateUpdateMs);

  EachSystem(systems_, [](EngineSystem& s) { s.Render(); });
  Lap(mark, t.renderMs);
  ForEachUsing(Component::kOnGuiHook, [](Component& c) { c.OnGUI(); });
  Lap(mark, t.guiMs);
  EachSystem(systems_, [](EngineSystem& s) { s.RenderOverlay(); });
  platform_->FinishRender(*this);
  // Adds to the total begun by the Render pass; the OnGUI time in between is counted apart.
  Lap(mark, t.renderMs);
  platform_->Present(*this);
  Lap(mark, t.swapMs);

  FinishDestroys();
  scenes_.ProcessPending();
  MainThread::RunPending();
  // A second round for whatever the scene changes and the main-thread tasks have just queued.
  FinishDestroys();
  EachSystem(systems_, [](EngineSystem& s) { s.EndFrame(); });
  ++clock_.frameCount;
  inFrame_ = false;
  Lap(mark, t.endOfFrameMs);

  // Checked after a complete frame. The time DoQuit takes is not part of frameMs, and the wait for
  // the frame rate is skipped.
  if (quitRequested_) {
    DoQuit();
    FinishTimings(t, wallStart, mark);
    return;
  }
  // A rate of 0 or below means 60, an interval of about 16.7 ms.
  const int fps = targetFrameRate > 0 ? targetFrameRate : 60;
  platform_->WaitForNextFrame(frameStart, 1.0 / fps);
  Lap(mark, t.waitMs);
  FinishTimings(t, wallStart, mark);
}

void Engine::FinishTimings(FrameTimings& t, double wallStart, double wallEnd) {
  t.frameMs = wallEnd - wallStart;
  lastTimings_ = t;
  for (std::size_t i = 0; i < frameListeners_.size(); ++i) Guarded([&] { frameListeners_[i](lastTimings_); });
}

void Engine::RequestClose() {
  // With a handler set, nothing here ends the loop: the handler has to call RequestQuit when it is
  // ready.
  if (closeHandler_) {
    closeHandler_();
  } else {
    RequestQuit();
  }
}

void Engine::DoQuit() {
  if (hasQuit_) return;
  platform_->BeginQuit(*this);
  // Components hear of the quit before the systems do; hasQuit_ turns true only after both.
  ForEachActive([](Component& c) { c.OnApplicationQuit(); });
  EachSystem(systems_, [](EngineSystem& s) { s.Quit(); });
  hasQuit_ = true;
}

void Engine::Run() {
  Start();
  while (!hasQuit_) Step();
}

void Engine::RunFrames(int frames) {
  for (int i = 0; i < frames && !hasQuit_; ++i) Step();
}

void Engine::RunSeconds(double seconds) {
  if (!started_) Start();
  // Measured on the scaled clock: at a timeScale of 0.5, one second here takes about two unscaled
  // seconds.
  const double end = clock_.time + seconds;
  while (!hasQuit_ && clock_.time + 1e-9 < end) Step();
}

bool Engine::RunUntil(const std::function<bool()>& pred, int maxFrames) {
  for (int i = 0; i < maxFrames && !hasQuit_; ++i) {
    if (pred()) return true;
    Step();
  }
  // Asked once more after the last frame, so a condition met by that frame still counts; with
  // maxFrames 0 this is the only check.
  return pred();
}

void Engine::NotifyFocus(bool hasFocus) {
  // Stored first, so the hooks already read the new state from hasFocus().
  hasFocus_ = hasFocus;
  ForEachActive([&](Component& c) { c.OnApplicationFocus(hasFocus); });
}

void Engine::NotifyPause(bool paused) {
  ForEachActive([&](Component& c) { c.OnApplicationPause(paused); });
}

}  // namespace zembra::engine
