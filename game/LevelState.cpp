/*
 * Copies the camera's height and orthographic size once, so later camera movement leaves these
 * targets alone.
 */
#include "game/LevelState.h"

#include "engine/core/GameObject.h"
#include "engine/render/Camera.h"

LevelState::LevelState(const engine::Camera* camera) {
  if (camera == nullptr) return;
  desiredCameraY = camera->transform().position().y;
  desiredCameraSize = camera->orthographicSize;
}
