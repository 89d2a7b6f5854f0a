#pragma once
// Internal to zembralib/engine/physics: noticing that code moved an object.
//
// A snapshot holds what a Transform looked like when the world last read or
// wrote it. Comparing the local values and the parent's world matrix (shared
// by all bricks of a tower, computed once per step) is much cheaper than
// rebuilding every object's world matrix every step.
#include <cstddef>
#include <utility>
#include <vector>

#include "zembralib/engine/core/Math.h"
#include "zembralib/engine/core/Transform.h"

namespace zembra::engine {

struct TransformSnapshot {
  const Transform* parent = nullptr;
  Vec3 localPosition{0.0f};
  Quat localRotation{0.0f, 0.0f, 0.0f, 0.0f};
  Vec3 localScale{0.0f};
  Mat4 parentWorld{1.0f};
  bool valid = false;
};

// World matrices of parent transforms, computed once per step.
class ParentMatrices {
 public:
  void Clear() {
    entries_.clear();
    last_ = 0;
  }

  const Mat4& Of(const Transform* parent) {
    static const Mat4 kIdentity(1.0f);
    if (!parent) return kIdentity;
    if (last_ < entries_.size() && entries_[last_].first == parent) return entries_[last_].second;
    for (std::size_t i = 0; i < entries_.size(); ++i)
      if (entries_[i].first == parent) return entries_[last_ = i].second;
    entries_.emplace_back(parent, parent->localToWorldMatrix());
    last_ = entries_.size() - 1;
    return entries_.back().second;
  }

  TransformSnapshot Snapshot(const Transform& t) {
    TransformSnapshot s;
    s.parent = t.parent();
    s.localPosition = t.localPosition;
    s.localRotation = t.localRotation;
    s.localScale = t.localScale;
    s.parentWorld = Of(s.parent);
    s.valid = true;
    return s;
  }

  bool Unchanged(const Transform& t, const TransformSnapshot& s) {
    if (!s.valid || t.parent() != s.parent || t.localPosition != s.localPosition ||
        t.localRotation != s.localRotation || t.localScale != s.localScale)
      return false;
    const Mat4& m = Of(s.parent);
    for (int c = 0; c < 4; ++c)
      if (m[c] != s.parentWorld[c]) return false;
    return true;
  }

 private:
  std::vector<std::pair<const Transform*, Mat4>> entries_;
  std::size_t last_ = 0;
};

}  // namespace zembra::engine
