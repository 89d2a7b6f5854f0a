#pragma once
// The camera the scene is seen through. It looks along its transform's
// forward direction (+z local), with its up (+y local) up on screen and its
// right (+x local) to the right, the usual left-handed view of a y-up scene.
// The game uses an orthographic camera placed and turned for an isometric view.
#include "zembralib/engine/core/Component.h"
#include "zembralib/engine/core/Math.h"

namespace zembra::engine {

class Camera : public Component {
 public:
  bool orthographic = true;
  // Half the view's height in world units (orthographic).
  float orthographicSize = 5.0f;
  // Vertical field of view in degrees (perspective).
  float fieldOfView = 60.0f;
  // The frame is cleared to this colour before anything is drawn.
  Color backgroundColor{0.19f, 0.30f, 0.47f, 1.0f};
  // Distances along the view direction; an orthographic camera may see
  // behind itself with a negative near plane.
  float nearClipPlane = 0.3f;
  float farClipPlane = 1000.0f;

  // The first enabled camera on an active object, in creation order; nullptr if none.
  static Camera* main();

  // Width / height of the screen the camera renders to.
  float aspect() const;
  // World -> camera space (camera looks down -z in GL convention) and camera -> clip.
  Mat4 worldToCameraMatrix() const;
  Mat4 projectionMatrix() const;
  Mat4 viewProjectionMatrix() const { return projectionMatrix() * worldToCameraMatrix(); }

  // World point -> screen: x, y in pixels from the bottom-left of the screen,
  // z the distance in front of the camera along its forward direction.
  Vec3 WorldToScreenPoint(Vec3 world) const;
  // Screen point (x, y pixels from the bottom-left, z distance in front of the camera) -> world.
  Vec3 ScreenToWorldPoint(Vec3 screen) const;

  void OnEnable() override;
  void OnDisable() override;
};

}  // namespace zembra::engine
