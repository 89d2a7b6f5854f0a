#pragma once
// Base of the scene's service components: one registered instance per class,
// reached through the class's static `instance`. A second instance destroys
// its own game object when it is created; an instance whose object has been
// destroyed counts as absent (the handle reads empty).
#include "engine/core/Component.h"
#include "engine/core/GameObject.h"
#include "engine/core/Handle.h"

template <class T>
class Singelton : public engine::Component {
 public:
  static inline engine::Handle<T> instance;

  void Awake() override {
    if (instance && instance.get() != this) {
      engine::Destroy(gameObject());
      return;
    }
    instance = this->template handle<T>();
  }
};

// The same, and the instance's object is kept across scene loads.
template <class T>
class SingletonDontDestroy : public Singelton<T> {
 public:
  void Awake() override {
    const bool wasAbsent = !Singelton<T>::instance;
    Singelton<T>::Awake();
    if (wasAbsent) engine::DontDestroyOnLoad(this->gameObject());
  }
};
