#pragma once
// Weak references between scene objects. A handle reads as empty once its
// object has been destroyed (destruction happens at the end of the frame),
// so code can hold on to other objects without owning them.
#include <memory>

namespace zembra::engine {

template <class T>
class Handle {
 public:
  Handle() = default;
  Handle(std::nullptr_t) {}
  explicit Handle(std::weak_ptr<T> ptr) : ptr_(std::move(ptr)) {}
  template <class U>
  Handle(const Handle<U>& other) : ptr_(other.weak()) {}

  T* get() const { return ptr_.lock().get(); }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
  explicit operator bool() const { return !ptr_.expired(); }
  bool operator==(std::nullptr_t) const { return ptr_.expired(); }
  bool operator==(const Handle& other) const { return get() == other.get(); }

  const std::weak_ptr<T>& weak() const { return ptr_; }
  void reset() { ptr_.reset(); }

  // A handle of a derived type, empty if the object is not one.
  template <class U>
  Handle<U> As() const {
    return Handle<U>(std::weak_ptr<U>(std::dynamic_pointer_cast<U>(ptr_.lock())));
  }

 private:
  std::weak_ptr<T> ptr_;
};

}  // namespace zembra::engine
