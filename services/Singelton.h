#pragma once
// Base of the scene's service components: one registered instance per class,
// reached through the class's static `instance`. A second instance destroys
// its own game object when it is created; an instance whose object has been
// destroyed (or is being destroyed this frame) counts as absent.
#include "zembralib/engine/core/Component.h"
#include "zembralib/engine/core/GameObject.h"
#include "zembralib/engine/core/Handle.h"
#include "zembralib/engine/EngineAlias.h"

template <class T>
class Singelton : public engine::Component {
 public:
  static inline engine::Handle<T> instance;

  void Awake() override {
    T* current = instance.get();
    if (current && current != this && !current->gameObject().IsDestroyed()) {
      engine::Destroy(gameObject());
      return;
    }
    instance = this->template handle<T>();
  }

 protected:
  // Whether this component is the registered instance (false for a second
  // one, which is on its way out).
  bool IsInstance() const { return instance.get() == this; }
};

// The same, and the instance's object is kept across scene loads.
template <class T>
class SingletonDontDestroy : public Singelton<T> {
 public:
  void Awake() override {
    Singelton<T>::Awake();
    if (this->IsInstance()) engine::DontDestroyOnLoad(this->gameObject());
  }
};
