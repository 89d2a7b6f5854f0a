// Render components without a renderer: they must work headless.
#include <gtest/gtest.h>

#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/core/GameObject.h"
#include "zembralib/engine/core/Random.h"
#include "zembralib/engine/platform/headless/HeadlessPlatform.h"
#include "zembralib/engine/render/Camera.h"
#include "zembralib/engine/render/Light.h"
#include "zembralib/engine/render/Mesh.h"
#include "zembralib/engine/render/MeshRenderer.h"
#include "zembralib/engine/render/ParticleSystem.h"
#include "zembralib/engine/render/RenderRegistry.h"
#include "zembralib/engine/render/RenderStats.h"
#include "zembralib/engine/render/Screenshot.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

using namespace zembra::engine;

namespace {

// Starts the engine on construction, so a test must declare this before creating any object. The
// engine ends with the test's scope, and references to its objects must not outlive it.
struct Headless {
  Headless() : engine(std::make_unique<HeadlessPlatform>()) { engine.Start(); }
  Engine engine;
};

// The component joins an engine that is already running, so it wakes and starts playing before the
// rate and lifetime are set here. Both therefore apply from the first frame a test runs. Settings
// that matter at wake time need the BeginBuild and EndBuild bracket instead.
ParticleSystem& MakeDust(float rate, float lifetime) {
  auto& ps = GameObject::Create("Dust").AddComponent<ParticleSystem>();
  ps.rateOverTime = rate;
  ps.startLifetime = lifetime;
  return ps;
}

}  // namespace

TEST(ParticleSystemTest, EmitsAtItsRateWhilePlayingAndParticlesLiveTheirLifetime) {
  Headless h;  // 60 frames per second of virtual time
  auto& ps = MakeDust(20.0f, 2.0f);
  EXPECT_TRUE(ps.isPlaying());  // playOnAwake
  h.engine.RunSeconds(1.0);
  // 20 per second for one second gives 20. The tolerance of one covers a particle that falls just
  // on either side of a frame boundary.
  EXPECT_NEAR(ps.particleCount(), 20, 1);
  ps.Stop();
  EXPECT_FALSE(ps.isPlaying());
  // At 1.9 seconds the oldest particle is still younger than its lifetime of 2, so none may have
  // gone yet.
  h.engine.RunSeconds(0.9);
  EXPECT_NEAR(ps.particleCount(), 20, 1);  // live ones carry on
  // This reaches 3.1 seconds. The last particle was born at about 1.0 and so is due to die at
  // about 3.0.
  h.engine.RunSeconds(1.2);
  EXPECT_EQ(ps.particleCount(), 0);  // and die after their lifetime
  ps.Play();
  h.engine.RunSeconds(0.5);
  EXPECT_NEAR(ps.particleCount(), 10, 1);
  ps.Clear();
  EXPECT_EQ(ps.particleCount(), 0);
  EXPECT_TRUE(ps.isPlaying());  // clearing does not stop emission
}

TEST(ParticleSystemTest, PlayOnAwakeOffMaxParticlesAndBursts) {
  Headless h;
  auto& go = GameObject::Create("Sparks");
  // Between BeginBuild and EndBuild the component has not woken yet, so playOnAwake can still be
  // switched off in time. Set after a plain AddComponent, it would come too late, as the system
  // would already be playing.
  h.engine.BeginBuild();
  auto& ps = go.AddComponent<ParticleSystem>();
  ps.playOnAwake = false;
  ps.maxParticles = 5;
  ps.rateOverTime = 1000.0f;
  h.engine.EndBuild();
  h.engine.RunFrames(10);
  EXPECT_FALSE(ps.isPlaying());
  EXPECT_EQ(ps.particleCount(), 0);
  // Emit works on a system that is not playing and adds its particles at once, without a frame
  // being run.
  ps.Emit(3);
  EXPECT_EQ(ps.particleCount(), 3);
  ps.Play();
  // Ten frames at 60 per second and a rate of 1000 would give over 160 particles. The cap of 5
  // counts the three from Emit too, so only two more fit.
  h.engine.RunFrames(10);
  EXPECT_EQ(ps.particleCount(), 5);
}

TEST(ParticleSystemTest, EmitsFromATemplateBeforeAwake) {
  Headless h;
  // The callback fills in the object before it wakes, so this checks that waking keeps particles
  // emitted earlier. No frame runs, so the count is the burst alone.
  auto& burst = Instantiate([](GameObject& go) { go.AddComponent<ParticleSystem>().Emit(10); });
  EXPECT_EQ(burst.GetComponent<ParticleSystem>()->particleCount(), 10);
}

TEST(ParticleSystemTest, StartSizeRangeAndUniformScale) {
  Headless h;
  auto& ps = MakeDust(0.0f, 10.0f);
  ps.startSize = ParticleSystem::MinMax(0.2f, 0.4f);
  EXPECT_EQ(ps.startSize.mode, ParticleSystem::MinMax::TwoConstants);
  ps.Emit(200);
  float lo = 1e9f, hi = -1e9f;
  for (const auto& p : ps.particles()) {
    lo = std::min(lo, p.size);
    hi = std::max(hi, p.size);
  }
  EXPECT_GE(lo, 0.2f);
  EXPECT_LE(hi, 0.4f);
  // The extremes must come close to both ends of the range, or a fixed middle size would pass as
  // well. With 200 evenly spread sizes, the chance that none lands in the lowest tenth (0.2 to
  // 0.22) is 0.9 to the power 200, below one in a billion.
  EXPECT_LT(lo, 0.22f);
  EXPECT_GT(hi, 0.38f);

  // The constant min/max are what the game rewrites; the mode stays.
  ParticleSystem::MinMax size = ps.startSize;
  size.constantMin *= 0.5f;
  size.constantMax *= 0.5f;
  ps.startSize = size;
  EXPECT_FLOAT_EQ(ps.startSize.constantMax, 0.2f);
  // Evaluate(1.0) picks the upper end, which is now 0.4 * 0.5 = 0.2. The single constant below
  // gives 0.7 whatever the argument.
  EXPECT_EQ(ps.startSize.Evaluate(1.0f), 0.2f);
  EXPECT_EQ(ParticleSystem::MinMax(0.7f).Evaluate(0.3f), 0.7f);

  ps.transform().localScale = Vec3(2.0f);
  EXPECT_FLOAT_EQ(ps.uniformScale(), 2.0f);
}

TEST(ParticleSystemTest, ParticlesStartInsideTheScaledShape) {
  Headless h;
  auto& ps = MakeDust(0.0f, 10.0f);
  ps.transform().localPosition = {10.0f, 0.0f, 0.0f};
  ps.transform().localScale = Vec3(3.0f);
  ps.shapeRadius = 1.0f;
  ps.Emit(300);
  float farthest = 0.0f;
  for (const auto& p : ps.particles()) farthest = std::max(farthest, glm::distance(p.position, Vec3(10, 0, 0)));
  // Radius 1 times scale 3 puts the edge 3 units from the object's position, with a little room
  // for rounding. A radius left unscaled would stay within 1 and fail the next check.
  EXPECT_LE(farthest, 3.0f + 1e-4f);
  EXPECT_GT(farthest, 2.5f);  // the whole scaled sphere is used
}

TEST(ParticleSystemTest, AlphaFadesInThenOut) {
  Headless h;
  auto& ps = MakeDust(0.0f, 10.0f);
  ps.fadeInFraction = 0.2f;
  ParticleSystem::Particle p{};
  p.lifetime = 10.0f;
  // Pairs of age and expected alpha. A fade-in of 0.2 of the 10 second lifetime is 2 seconds, so
  // age 1 is halfway up. The fall then takes the other 8 seconds, so age 6 is 4/8 of the way down,
  // at 0.5.
  const std::pair<float, float> table[] = {{0.0f, 0.0f}, {1.0f, 0.5f}, {2.0f, 1.0f}, {6.0f, 0.5f}, {10.0f, 0.0f}};
  for (const auto& [age, alpha] : table) {
    p.age = age;
    EXPECT_NEAR(ps.AlphaOf(p), alpha, 1e-5f) << "age " << age;
  }
}

TEST(ParticleSystemTest, DoesNotDisturbTheGamesRandomSequence) {
  // Each call starts its own engine and sets the same seed, then takes one number after every
  // frame. With particles on, about 150 are emitted over the 30 frames, so a single draw from the
  // shared generator would shift the sequence and break the exact comparison below.
  auto draws = [](bool withParticles) {
    Headless h;
    Random::InitState(42);
    if (withParticles) MakeDust(300.0f, 1.0f);
    std::vector<float> out;
    for (int i = 0; i < 30; ++i) {
      h.engine.Step();
      out.push_back(Random::value());
    }
    return out;
  };
  EXPECT_EQ(draws(false), draws(true));
}

TEST(CameraTest, MainIsTheFirstEnabledCamera) {
  Headless h;
  EXPECT_EQ(Camera::main(), nullptr);
  auto& first = GameObject::Create("A").AddComponent<Camera>();
  auto& second = GameObject::Create("B").AddComponent<Camera>();
  EXPECT_EQ(Camera::main(), &first);
  first.SetEnabled(false);
  EXPECT_EQ(Camera::main(), &second);
  // Deactivating the object takes its camera out of the choice just as disabling the component
  // does, and with none left main() is null.
  second.gameObject().SetActive(false);
  EXPECT_EQ(Camera::main(), nullptr);
  first.SetEnabled(true);
  EXPECT_EQ(Camera::main(), &first);
}

TEST(CameraTest, ProjectsAndUnprojectsScreenPoints) {
  Headless h;  // 540 x 960
  for (const bool ortho : {true, false}) {
    SCOPED_TRACE(ortho ? "orthographic" : "perspective");
    auto& go = GameObject::Create("Camera");
    auto& camera = go.AddComponent<Camera>();
    camera.orthographic = ortho;
    go.transform().localRotation = EulerDegrees({30.0f, 45.0f, 0.0f});
    // Backing off along its own forward axis keeps the world origin on the camera's line of sight,
    // whatever the rotation. That is why the origin lands at 270, 480 with a depth of 20 in both
    // projections.
    go.transform().localPosition = -go.transform().forward() * 20.0f;
    // The point looked at is the centre of the screen, 20 units in front.
    const Vec3 origin = camera.WorldToScreenPoint({0.0f, 0.0f, 0.0f});
    EXPECT_NEAR(origin.x, 270.0f, 0.01f);
    EXPECT_NEAR(origin.y, 480.0f, 0.01f);
    EXPECT_NEAR(origin.z, 20.0f, 1e-3f);
    // The camera's up is up on the screen, its right to the right.
    EXPECT_GT(camera.WorldToScreenPoint(go.transform().up()).y, 480.0f);
    EXPECT_GT(camera.WorldToScreenPoint(go.transform().right()).x, 270.0f);
    // The z of a screen point carries its depth in front of the camera. The way back needs it,
    // since x and y alone fix only a line.
    for (const Vec3 p : {Vec3(1, 2, 3), Vec3(-4, 0.5f, 2), Vec3(0, -3, -1)}) {
      const Vec3 back = camera.ScreenToWorldPoint(camera.WorldToScreenPoint(p));
      EXPECT_NEAR(glm::distance(back, p), 0.0f, 1e-3f);
    }
    Destroy(go);
    h.engine.Step();
  }
  // Orthographic size is half the view's height.
  auto& camera = GameObject::Create("Ortho").AddComponent<Camera>();
  // This camera sits unrotated at the origin. Half the height is 4 units, so y = 4 is the top edge
  // at 960. Half the width is 4 * 540 / 960 = 2.25 units, which is the right edge at 540.
  camera.orthographicSize = 4.0f;
  EXPECT_NEAR(camera.WorldToScreenPoint({0.0f, 4.0f, 5.0f}).y, 960.0f, 0.01f);
  EXPECT_NEAR(camera.WorldToScreenPoint({4.0f * 540.0f / 960.0f, 0.0f, 5.0f}).x, 540.0f, 0.01f);
}

TEST(MeshTest, CubeIsSharedAndQuadVerticesAreLowerEdgeFirst) {
  EXPECT_EQ(Mesh::Cube(), Mesh::Cube());
  const auto cube = Mesh::Cube();
  // Corners are not shared between faces: 6 faces of 4 vertices make 24, and 6 faces of 2
  // triangles make 36 indices.
  EXPECT_EQ(cube->vertexCount(), 24u);
  EXPECT_EQ(cube->triangles.size(), 36u);
  for (const Vec3& v : cube->vertices) EXPECT_FLOAT_EQ(glm::length(glm::abs(v) - Vec3(0.5f)), 0.0f);

  const auto a = Mesh::Quad(), b = Mesh::Quad();
  EXPECT_NE(a, b);  // each sky gets its own colours
  ASSERT_EQ(a->vertexCount(), 4u);
  EXPECT_EQ(a->vertices[0], Vec3(-0.5f, -0.5f, 0.0f));
  EXPECT_EQ(a->vertices[1], Vec3(0.5f, -0.5f, 0.0f));
  EXPECT_EQ(a->vertices[2], Vec3(-0.5f, 0.5f, 0.0f));
  EXPECT_EQ(a->vertices[3], Vec3(0.5f, 0.5f, 0.0f));
  EXPECT_EQ(a->colors.size(), 4u);
}

TEST(HeadlessRenderTest, NothingIsDrawnAndScreenshotsAreDeclined) {
  Headless h;
  testsupport::LogCapture log;
  testsupport::TempDir dir;
  GameObject::Create("Camera").AddComponent<Camera>();
  auto& box = GameObject::Create("Box").AddComponent<MeshRenderer>();
  box.mesh = Mesh::Cube();
  GameObject::Create("Light").AddComponent<Light>();
  Screenshot::Capture(dir / "a.png");
  Screenshot::CaptureOnQuit(dir / "b.png");
  h.engine.RunFrames(3);
  h.engine.RequestQuit();
  // CaptureOnQuit acts only when the engine quits, so the quit needs a frame of its own before the
  // files are looked for.
  h.engine.RunFrames(1);
  EXPECT_FALSE(std::filesystem::exists(dir / "a.png"));
  EXPECT_FALSE(std::filesystem::exists(dir / "b.png"));
  EXPECT_TRUE(log.Contains(LogType::Warning, "no renderer"));
  EXPECT_EQ(RenderStats::lastFrame().drawCalls, 0);
}

// The registry the renderer draws from keeps the order in which renderers
// were enabled (ties in drawing follow it), through removals one at a time,
// a whole tower at once, and renderers coming back.
TEST(RenderRegistryTest, KeepsEnableOrderThroughRemovalsAndReturns) {
  Headless h;
  auto& root = GameObject::Create("Tower");
  std::vector<MeshRenderer*> bricks;
  for (int i = 0; i < 40; ++i)
    bricks.push_back(&GameObject::Create("Brick", &root.transform()).AddComponent<MeshRenderer>());
  // A reference to the live registry, so each check below sees the list as it stands after the
  // latest change.
  const auto& list = RenderRegistry::Get().meshRenderers;
  auto expected = bricks;
  EXPECT_EQ(list.items(), expected);

  // Takes one from the middle, one from the front and one from the back, so that a removal that
  // swaps or shifts entries wrongly shows up at any position.
  bricks[5]->SetEnabled(false);
  bricks[0]->SetEnabled(false);
  bricks[39]->SetEnabled(false);
  bricks[0]->SetEnabled(true);  // comes back last
  std::erase(expected, bricks[5]);
  std::erase(expected, bricks[39]);
  std::erase(expected, bricks[0]);
  expected.push_back(bricks[0]);
  EXPECT_EQ(list.items(), expected);

  // Most of them at once, then one more, then the rest.
  for (int i = 1; i < 35; ++i) bricks[static_cast<std::size_t>(i)]->SetEnabled(false);
  // Bricks 1 to 34 are now off, and 39 has been off since before. That leaves 35 to 38, then brick
  // 0, which came back later, and then this new one.
  auto& late = GameObject::Create("Late").AddComponent<MeshRenderer>();
  using List = std::vector<MeshRenderer*>;
  EXPECT_EQ(list.items(), (List{bricks[35], bricks[36], bricks[37], bricks[38], bricks[0], &late}));
  // Deactivating the parent removes all its bricks in one go. Late is not its child and stays.
  root.SetActive(false);
  EXPECT_EQ(list.items(), List{&late});
  root.SetActive(true);  // the enabled ones, in the order they wake
  // Bricks that were disabled themselves stay out when the parent returns. The others queue up
  // behind Late in child order, so brick 0 now comes before 35, though it was behind 38 earlier.
  EXPECT_EQ(list.items(), (List{&late, bricks[0], bricks[35], bricks[36], bricks[37], bricks[38]}));
  Destroy(root);
  h.engine.RunFrames(1);
  EXPECT_EQ(list.items(), List{&late});
}
