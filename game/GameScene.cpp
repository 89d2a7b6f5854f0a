/*
 * Puts the game scene together in code and hands its parts to the StackGame controller. Build
 * makes the camera first, because the sky and the dust hang on it and take their sizes from it.
 * The shadow, screens, sounds and home buttons follow, then the controller, which receives handles
 * to the built objects and templates for bricks and effects. Button analytics come last, when the
 * buttons exist. AddToBuildList only registers this work with the scene manager under the scene's
 * name.
 */
#include "game/GameScene.h"

#include <memory>
#include <vector>

#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/core/Scene.h"
#include "zembralib/engine/core/SceneManager.h"
#include "zembralib/engine/physics/BoxCollider.h"
#include "zembralib/engine/physics/Rigidbody.h"
#include "zembralib/engine/render/Camera.h"
#include "zembralib/engine/render/Light.h"
#include "zembralib/engine/render/Mesh.h"
#include "zembralib/engine/render/MeshRenderer.h"
#include "zembralib/engine/render/SpriteRenderer.h"
#include "zembralib/engine/ui/Button.h"
#include "zembralib/engine/ui/Text.h"
#include "game/Brick.h"
#include "game/GameLookBuilders.h"
#include "game/GradientsSO.h"
#include "game/SceneQuery.h"
#include "game/StackGame.h"
#include "game/UIManager.h"
#include "services/HomeScreenControls.h"
#include "zembralib/diagnostics/FPSDisplay.h"
#include "zembralib/telemetry/ButtonAnalytics.h"
#include "zembralib/engine/EngineAlias.h"

using engine::Color;
using engine::GameObject;
using engine::Vec2;
using engine::Vec3;

namespace {

// The isometric view: looking down at atan(1/sqrt(2)) = 35.264 degrees, turned
// 225 degrees about the vertical, so the bricks arrive from the far side, the
// x bricks from the upper right and the z bricks from the upper left.
constexpr float kIsoPitch = 35.2644f;
constexpr float kIsoYaw = 225.0f;
// In an orthographic view the distance does not change the size of anything; it only has to keep
// the tower between the clip planes, 0.3 and 200.
constexpr float kCameraDistance = 30.0f;

engine::Camera& BuildCamera(const GameSceneValues& values) {
  GameObject& object = GameObject::Create("Main Camera");
  object.transform().localRotation = engine::EulerDegrees(Vec3(kIsoPitch, kIsoYaw, 0.0f));
  const Vec3 lookAt(0.0f, values.CameraLookHeight, 0.0f);
  // Steps back from the look-at point against the view, so the rotation must be set before
  // forward() is read. At these angles the 30 units come to about 17.3 along each axis.
  object.transform().localPosition = lookAt - object.transform().forward() * kCameraDistance;
  auto& camera = object.AddComponent<engine::Camera>();
  camera.orthographic = true;
  camera.orthographicSize = values.CameraSize;
  camera.nearClipPlane = 0.3f;
  camera.farClipPlane = 200.0f;
  camera.backgroundColor = Color(0.0f, 0.0f, 0.0f, 1.0f);
  return camera;
}

void BuildLight() {
  GameObject& object = GameObject::Create("Directional Light");
  // From above, over the viewer's right shoulder: the two visible side faces
  // of a brick get clearly different shades and the top is the brightest.
  object.transform().localRotation = engine::EulerDegrees(Vec3(58.0f, 200.0f, 0.0f));
  auto& light = object.AddComponent<engine::Light>();
  light.color = Color(1.0f, 0.98f, 0.94f, 1.0f);
  light.intensity = 0.75f;
}

GameObject& BuildShadow(const GameSceneValues& values) {
  GameObject& object = GameObject::Create("Shadow");
  // Just under the lower face of a brick centred at the origin: a height of 0.25 gives -0.13.
  object.transform().localPosition = Vec3(0.0f, -0.5f * values.BrickHeight - 0.005f, 0.0f);
  object.transform().SetLocalEulerAngles(Vec3(90.0f, 0.0f, 0.0f));  // lying flat
  auto& sprite = object.AddComponent<engine::SpriteRenderer>();
  sprite.shape = engine::SpriteShape::SoftCircle;
  sprite.size = Vec2(2.8f, 2.8f);
  sprite.color = Color(0.0f, 0.0f, 0.0f, values.ShadowAlpha);
  sprite.sortingOrder = -1;
  return object;
}

// Every button of the scene reports its clicks (by its object's name).
void AddButtonAnalytics(engine::Scene& scene) {
  // Walks a copy of the root list, so that adding components cannot disturb the loop.
  for (const auto& root : std::vector(scene.rootObjects())) {
    // The true includes inactive objects; without it the buttons on the home canvas, which starts
    // inactive, would be missed.
    for (engine::Button* button : root->GetComponentsInChildren<engine::Button>(true)) {
      GameObject& object = button->gameObject();
      // The check keeps a button from getting a second reporter and counting a click twice.
      if (!object.GetComponent<zembra::ButtonAnalytics>()) object.AddComponent<zembra::ButtonAnalytics>();
    }
  }
}

}  // namespace

engine::Template GameScene::BrickTemplate(float brickHeight) {
  return [brickHeight](GameObject& object) {
    object.transform().localScale = Vec3(1.0f, brickHeight, 1.0f);
    auto& renderer = object.AddComponent<engine::MeshRenderer>();
    renderer.mesh = engine::Mesh::Cube();
    renderer.lit = true;
    auto& body = object.AddComponent<engine::Rigidbody>();
    // Kinematic and without gravity, the brick goes only where code moves it. Its mass and drag
    // take effect once it is made dynamic.
    body.SetKinematic(true);
    body.SetUseGravity(false);
    body.mass = 1.0f;
    body.drag = 0.05f;
    body.angularDrag = 0.1f;
    auto& collider = object.AddComponent<engine::BoxCollider>();
    collider.friction = 0.7f;
    object.AddComponent<Brick>();
  };
}

void GameScene::Build(engine::Scene& scene, const GameSceneValues& values) {
  engine::Camera& camera = BuildCamera(values);
  BuildLight();
  GameObject& sky = GameLookBuilders::BuildSky(camera);
  GameObject& shadow = BuildShadow(values);
  engine::ParticleSystem& dust = GameLookBuilders::BuildDust(camera);
  GameLookBuilders::Screens screens = GameLookBuilders::BuildScreens();
  GameLookBuilders::BuildSoundPlayer();
  const HomeScreenControls::Services services = HomeScreenControls::BuildServices();
  if (screens.homeCanvas) HomeScreenControls::BuildButtons(*screens.homeCanvas, services);

  GameObject& controllerObject = GameObject::Create("StackGame");
  auto& game = controllerObject.AddComponent<StackGame>();
  // The same height goes to the bricks, both effects, the shadow and the controller. If they
  // differed, the frames and rings would miss the joint between bricks.
  game.BrickPrefab = BrickTemplate(values.BrickHeight);
  game.BackgroundQuad = sky.handle();
  game.ParticlesDust = dust.handle<engine::ParticleSystem>();
  // The 1.0f is the brick's side and must match the x and z scale set in BrickTemplate.
  game.SquareEffectPrefab = GameLookBuilders::SquareEffectTemplate(1.0f, values.BrickHeight);
  game.PerfectSeriesEffectPrefab = GameLookBuilders::PerfectSeriesEffectTemplate(1.0f, values.BrickHeight);
  game.Shadow = shadow.handle();
  game.Gradients = std::make_shared<GradientsSO>(GradientsSO::LoadAsset());
  if (screens.scoreText) game.ScoreText = screens.scoreText->handle<engine::Text>();
  if (screens.titleText) game.TitleText = screens.titleText->handle<engine::Text>();
  game.Camera = camera.handle<engine::Camera>();
  game.BrickHeight = values.BrickHeight;
  game.BrickSpawnDistance = values.BrickSpawnDistance;
  game.BrickTurnaroundDistance = values.BrickTurnaroundDistance;
  game.BrickSpeed = values.BrickSpeed;
  game.CameraStep = values.CameraStep;
  game.Debug_AutoPlace = values.Debug_AutoPlace;
  game.Debug_AutoPlace_Thresh = values.Debug_AutoPlace_Thresh;

  // The display is always created; the option decides only whether it shows.
  GameObject::Create("FPSDisplay").AddComponent<zembra::FPSDisplay>().Visible = values.ShowFrameStats;
  AddButtonAnalytics(scene);
}

int GameScene::AddToBuildList(engine::SceneManager& scenes, const GameSceneValues& values) {
  // The values are captured by copy, so the caller's struct need not outlive this call.
  return scenes.AddToBuildList(kName, [values](engine::Scene& scene) { Build(scene, values); });
}

StackGame* GameScene::FindController() { return FindFirstInScenes<StackGame>(); }
