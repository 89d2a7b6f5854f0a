/*
 * Converts between world space and screen pixels for a camera placed by its transform. Enabling
 * and disabling keep the camera listed in RenderRegistry, where main looks it up.
 * WorldToScreenPoint goes through the view and projection matrices, while ScreenToWorldPoint
 * rebuilds the camera-space point by hand and inverts only the view.
 */
#include "zembralib/engine/render/Camera.h"

#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/core/GameObject.h"
#include "zembralib/engine/render/RenderRegistry.h"

namespace zembra::engine {

namespace {
Vec2 ScreenPixels() {
  // Lets the camera maths work without a running engine. The lower bound of 1 below keeps aspect
  // and the pixel conversions from dividing by zero.
  if (!Engine::HasCurrent()) return {540.0f, 960.0f};
  Vec2 s = Engine::Current().platform().ScreenSize();
  return {std::max(s.x, 1.0f), std::max(s.y, 1.0f)};
}
}  // namespace

Camera* Camera::main() {
  for (Camera* c : RenderRegistry::Get().cameras.items())
    if (c->isActiveAndEnabled()) return c;
  return nullptr;
}

void Camera::OnEnable() { RenderRegistry::Get().cameras.Add(this); }
void Camera::OnDisable() { RenderRegistry::Get().cameras.Remove(this); }

float Camera::aspect() const {
  const Vec2 s = ScreenPixels();
  return s.x / s.y;
}

Mat4 Camera::worldToCameraMatrix() const {
  // Camera space in GL convention: x right, y up, looking down -z. The
  // transform's forward (+z) is the viewing direction, hence the z flip.
  const Transform& t = transform();
  const Mat4 cameraToWorld = glm::translate(Mat4(1.0f), t.position()) * glm::mat4_cast(t.rotation());
  // Built from position and rotation only, so the object's scale does not affect the view. A point
  // 5 units ahead gets z -5 here.
  return glm::scale(Mat4(1.0f), Vec3(1.0f, 1.0f, -1.0f)) * glm::inverse(cameraToWorld);
}

Mat4 Camera::projectionMatrix() const {
  const float a = aspect();
  if (orthographic) {
    return glm::ortho(-orthographicSize * a, orthographicSize * a, -orthographicSize, orthographicSize, nearClipPlane,
                      farClipPlane);
  }
  // A perspective projection needs a near plane above zero, unlike the orthographic one.
  return glm::perspective(glm::radians(fieldOfView), a, std::max(nearClipPlane, 1e-4f), farClipPlane);
}

Vec3 Camera::WorldToScreenPoint(Vec3 world) const {
  const Vec2 s = ScreenPixels();
  const Vec4 eye = worldToCameraMatrix() * Vec4(world, 1.0f);
  const Vec4 clip = projectionMatrix() * eye;
  const float w = std::abs(clip.w) > 1e-12f ? clip.w : 1e-12f;
  const Vec2 ndc{clip.x / w, clip.y / w};
  return {(ndc.x + 1.0f) * 0.5f * s.x, (ndc.y + 1.0f) * 0.5f * s.y, -eye.z};
}

Vec3 Camera::ScreenToWorldPoint(Vec3 screen) const {
  const Vec2 s = ScreenPixels();
  const Vec2 ndc{screen.x / s.x * 2.0f - 1.0f, screen.y / s.y * 2.0f - 1.0f};
  const float depth = screen.z;
  Vec4 eye;
  if (orthographic) {
    eye = Vec4(ndc.x * orthographicSize * aspect(), ndc.y * orthographicSize, -depth, 1.0f);
  } else {
    // Half the view's height grows with depth: 60 degrees at depth 10 gives about 5.77. In the
    // orthographic case depth leaves x and y alone.
    const float halfH = std::tan(glm::radians(fieldOfView) * 0.5f) * depth;
    eye = Vec4(ndc.x * halfH * aspect(), ndc.y * halfH, -depth, 1.0f);
  }
  return Vec3(glm::inverse(worldToCameraMatrix()) * eye);
}

}  // namespace zembra::engine
