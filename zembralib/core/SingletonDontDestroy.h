#pragma once
// The library's own components that exist once per process (the lifecycle
// analytics, the attribution receiver): the first instance registers as the
// class's static `instance` and its object is kept across scene loads; a
// later one destroys its own object. An instance whose object has been
// destroyed counts as absent (the handle reads empty).
// (The game's scene services have the same rule in services/Singelton.h;
// the library cannot include services/.)
#include "zembralib/engine/core/Component.h"
#include "zembralib/engine/core/GameObject.h"
#include "zembralib/engine/core/Handle.h"

namespace zembra {

template <class T>
class SingletonDontDestroy : public engine::Component {
 public:
  static inline engine::Handle<T> instance;

  void Awake() override {
    if (instance && instance.get() != this) {
      duplicate_ = true;
      engine::Destroy(gameObject());
      return;
    }
    instance = this->template handle<T>();
    engine::DontDestroyOnLoad(gameObject());
  }

 protected:
  // True on a second copy that is destroying itself: it must do nothing else.
  bool isDuplicate() const { return duplicate_; }

 private:
  bool duplicate_ = false;
};

}  // namespace zembra
