/*
 * Lets a test compare the exact sequence of hooks the engine calls. Add puts a Recorder on an
 * object with a pointer to journal_, the engine's frames append to that journal, and Take hands
 * over the entries and starts afresh, so each check covers only what happened since the one
 * before.
 */
#pragma once
// A headless engine per test, and a component that writes every hook it
// receives into a shared journal as "name.Hook".
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "zembralib/engine/core/Component.h"
#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/core/GameObject.h"
#include "zembralib/engine/platform/headless/HeadlessPlatform.h"
#include "zembralib/engine/EngineAlias.h"

using Journal = std::vector<std::string>;

struct Recorder : engine::Component {
  Journal* journal = nullptr;
  std::string tag;
  int order = 0;
  bool recordFrames = true;  // Update and friends; off to keep a journal short

  Recorder() = default;
  Recorder(Journal* j, std::string t, int o = 0) : journal(j), tag(std::move(t)), order(o) {}
  int ExecutionOrder() const override { return order; }

  void Note(const char* hook) {
    if (journal) journal->push_back(tag + "." + hook);
  }
  void Awake() override { Note("Awake"); }
  void OnEnable() override { Note("OnEnable"); }
  void Start() override { Note("Start"); }
  void FixedUpdate() override {
    if (recordFrames) Note("FixedUpdate");
  }
  void Update() override {
    if (recordFrames) Note("Update");
  }
  void LateUpdate() override {
    if (recordFrames) Note("LateUpdate");
  }
  void OnGUI() override {
    if (recordFrames) Note("OnGUI");
  }
  void OnDisable() override { Note("OnDisable"); }
  void OnDestroy() override { Note("OnDestroy"); }
  void OnApplicationFocus(bool focus) override { Note(focus ? "Focus(true)" : "Focus(false)"); }
  void OnApplicationPause(bool paused) override { Note(paused ? "Pause(true)" : "Pause(false)"); }
  void OnApplicationQuit() override { Note("Quit"); }
};

class CoreFixture : public ::testing::Test {
 protected:
  // platform_ is declared before engine_, so it is set by the time the engine takes ownership. The
  // raw pointer is kept for scheduling events and moving the clock.
  CoreFixture() : platform_(new engine::HeadlessPlatform()), engine_(std::unique_ptr<engine::Platform>(platform_)) {}

  Recorder& Add(engine::GameObject& object, const std::string& tag, int order = 0) {
    return object.AddComponent<Recorder>(&journal_, tag, order);
  }
  // The journal entries since the last call.
  Journal Take() {
    Journal out = std::move(journal_);
    // A moved-from vector has no guaranteed contents, so it is emptied explicitly.
    journal_.clear();
    return out;
  }

  // Declared before engine_ and so destroyed after it: recorders still write OnDisable while the
  // engine shuts down.
  Journal journal_;
  engine::HeadlessPlatform* platform_;
  engine::Engine engine_;
};
