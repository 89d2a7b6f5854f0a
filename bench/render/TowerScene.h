#pragma once
// The scene the render benchmarks draw: a tower of bricks on the shared cube
// mesh, the sky quad, the tower's shadow, dust particles and a score label,
// laid out as the game lays them out.
#include "zembralib/engine/core/GameObject.h"
#include "zembralib/engine/render/Camera.h"
#include "zembralib/engine/render/Light.h"
#include "zembralib/engine/render/MeshRenderer.h"
#include "zembralib/engine/render/ParticleSystem.h"
#include "zembralib/engine/render/SpriteRenderer.h"
#include "zembralib/engine/ui/Canvas.h"
#include "zembralib/engine/ui/Text.h"
#include "zembralib/engine/EngineAlias.h"

namespace renderbench {

struct TowerScene {
  engine::Camera* camera = nullptr;
  engine::ParticleSystem* dust = nullptr;
};

// bricks: tower height; closeUp: the camera frames the top of the tower (the
// bricks fill the lower screen) instead of zooming out to the whole tower as
// the game's camera does.
inline TowerScene BuildTower(int bricks, bool closeUp, int dustParticles) {
  using namespace zembra::engine;
  constexpr float kBrickHeight = 0.25f;
  TowerScene scene;

  auto& cameraObject = GameObject::Create("Main Camera");
  cameraObject.transform().localRotation = EulerDegrees({35.2644f, 225.0f, 0.0f});
  const float top = bricks * kBrickHeight;
  const float size = closeUp ? 4.6f : 4.6f + top * 0.8660254f;
  // As the game's camera does: it climbs with the top of the tower.
  const Vec3 lookAt(0.0f, top, 0.0f);
  cameraObject.transform().localPosition = lookAt - cameraObject.transform().forward() * 30.0f;
  auto& camera = cameraObject.AddComponent<Camera>();
  camera.orthographicSize = size;
  camera.nearClipPlane = 0.3f;
  camera.farClipPlane = 200.0f + top * 2.0f;
  scene.camera = &camera;

  auto& light = GameObject::Create("Light");
  light.transform().localRotation = EulerDegrees({58.0f, 200.0f, 0.0f});
  light.AddComponent<Light>().intensity = 0.75f;

  auto& sky = GameObject::Create("Sky", &cameraObject.transform());
  sky.transform().localPosition = {0.0f, 0.0f, 0.5f * (camera.nearClipPlane + camera.farClipPlane)};
  sky.transform().localScale = {4.0f * size, 2.0f * size, 1.0f};
  auto& skyRenderer = sky.AddComponent<MeshRenderer>();
  skyRenderer.mesh = Mesh::Quad();
  skyRenderer.lit = false;
  skyRenderer.sortingOrder = -100;
  skyRenderer.mesh->colors = {{0.9f, 0.5f, 0.4f, 1}, {0.9f, 0.5f, 0.4f, 1}, {0.3f, 0.4f, 0.8f, 1}, {0.3f, 0.4f, 0.8f, 1}};

  auto& shadow = GameObject::Create("Shadow");
  shadow.transform().localPosition = {0.0f, -0.5f * kBrickHeight - 0.005f, 0.0f};
  shadow.transform().SetLocalEulerAngles({90.0f, 0.0f, 0.0f});
  auto& shadowSprite = shadow.AddComponent<SpriteRenderer>();
  shadowSprite.shape = SpriteShape::SoftCircle;
  shadowSprite.size = {2.8f, 2.8f};
  shadowSprite.color = {0.0f, 0.0f, 0.0f, 0.35f};
  shadowSprite.sortingOrder = -1;

  auto& root = GameObject::Create("BricksRoot");
  for (int i = 0; i < bricks; ++i) {
    auto& brick = GameObject::Create("Brick", &root.transform());
    // Slightly offset bricks, as a real tower has.
    brick.transform().localPosition = {0.05f * std::sin(i * 0.7f), i * kBrickHeight, 0.05f * std::cos(i * 1.3f)};
    brick.transform().localScale = {1.0f, kBrickHeight, 1.0f};
    auto& r = brick.AddComponent<MeshRenderer>();
    r.mesh = Mesh::Cube();
    const float f = static_cast<float>(i % 16) / 16.0f;
    r.color = {0.5f + 0.5f * f, 0.3f + 0.4f * (1.0f - f), 0.6f, 1.0f};
  }

  auto& dustObject = GameObject::Create("Dust", &cameraObject.transform());
  dustObject.transform().localPosition = {0.0f, 0.0f, 30.0f};
  dustObject.transform().localScale = Vec3(size / 4.6f);
  auto& dust = dustObject.AddComponent<ParticleSystem>();
  dust.shape = ParticleSystem::Shape::Box;
  dust.shapeBoxSize = {2.3f * 4.6f * camera.aspect(), 2.0f * 4.6f, 2.0f * 4.6f};
  dust.rateOverTime = 0.0f;
  dust.maxParticles = dustParticles;
  dust.startLifetime = 1.0e6f;  // a steady count for the measurement
  dust.startSpeed = ParticleSystem::MinMax(0.03f, 0.18f);
  dust.startSize = ParticleSystem::MinMax(0.03f * 4.6f, 0.07f * 4.6f);
  dust.startColor = {1.0f, 1.0f, 1.0f, 0.55f};
  dust.fadeInFraction = 0.0f;
  dust.Emit(dustParticles);
  scene.dust = &dust;

  auto& canvas = GameObject::Create("GameCanvas");
  canvas.AddComponent<Canvas>();
  auto& score = GameObject::Create("ScoreText", &canvas.transform()).AddComponent<Text>();
  score.text = std::to_string(bricks);
  score.fontSize = 120.0f;
  score.anchor = {0.5f, 0.86f};
  score.size = {400.0f, 150.0f};
  return scene;
}

}  // namespace renderbench
