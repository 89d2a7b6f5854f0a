#pragma once
// ThrowIfNull: turns a missing value into an error with the caller's message.
#include <string>
#include <type_traits>
#include <utility>

#include "zembralib/engine/core/Errors.h"

namespace zembra {

struct ObjectExtensions {
  // `obj` itself when present (a non-null pointer or smart pointer, an
  // engaged optional); otherwise throws engine::Error carrying `message`.
  // An lvalue comes back as the same reference; a temporary is moved out.
  template <class T>
  static std::conditional_t<std::is_lvalue_reference_v<T>, T, std::remove_cvref_t<T>> ThrowIfNull(
      T&& obj, const std::string& message) {
    if (!static_cast<bool>(obj)) throw engine::Error(message);
    return std::forward<T>(obj);
  }
};

}  // namespace zembra
