#pragma once
// A directional light shining along its transform's forward direction. The
// renderer uses the first enabled one; with none, lit meshes get only the
// ambient light plus a soft default key light so they never render black.
#include "zembralib/engine/core/Component.h"
#include "zembralib/engine/core/Math.h"

namespace zembra::engine {

class Light : public Component {
 public:
  Color color{1.0f, 1.0f, 1.0f, 1.0f};
  float intensity = 1.0f;

  // The first enabled light on an active object; nullptr if none.
  static Light* main();
  Vec3 direction() const;

  void OnEnable() override;
  void OnDisable() override;
};

// Scene-wide lighting values.
struct RenderSettings {
  // Added to every lit surface, whatever its facing.
  static inline Color ambientLight{0.45f, 0.45f, 0.45f, 1.0f};
};

}  // namespace zembra::engine
