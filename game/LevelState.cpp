/*
 * Copies the camera's height and orthographic size into a new round's targets; other fields keep
 * their header defaults.
 */
#include "game/LevelState.h"

#include "zembralib/engine/core/GameObject.h"
#include "zembralib/engine/render/Camera.h"
#include "zembralib/engine/EngineAlias.h"

LevelState::LevelState(const engine::Camera* camera) {
  if (camera == nullptr) return;
  desiredCameraY = camera->transform().position().y;
  desiredCameraSize = camera->orthographicSize;
}
