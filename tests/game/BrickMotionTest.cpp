// A brick's sliding, turnaround and placement with the snap rule, on the
// headless engine with the real physics world.
#include <memory>

#include <gtest/gtest.h>

#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/core/GameObject.h"
#include "zembralib/engine/physics/Rigidbody.h"
#include "zembralib/engine/platform/headless/HeadlessPlatform.h"
#include "game/Brick.h"
#include "game/GameScene.h"
#include "game/StackGame.h"
#include "zembralib/engine/EngineAlias.h"

namespace {

using engine::Vec3;

class BrickMotionTest : public ::testing::Test {
 protected:
  BrickMotionTest() : engine_(std::make_unique<engine::HeadlessPlatform>()) {
    engine_.Start();
    // The controller only supplies the brick's speed and limits here; its
    // object stays inactive so the round machinery never starts.
    engine::GameObject& holder = engine::GameObject::Create("Controller");
    holder.SetActive(false);
    game_ = &holder.AddComponent<StackGame>();
    game_->BrickSpeed = 6.0f;  // 0.1 per physics step at 60 steps per second
    game_->BrickTurnaroundDistance = 3.0f;
  }

  Brick& MakeBrick(Vec3 at, Vec3 dir) {
    engine::GameObject& object = engine::Instantiate(GameScene::BrickTemplate(0.25f), at);
    Brick& brick = *object.GetComponent<Brick>();
    brick.Game = game_->handle<StackGame>();
    brick.MovementDir = dir;
    return brick;
  }

  float X(Brick& b) { return b.transform().position().x; }

  engine::Engine engine_;
  StackGame* game_ = nullptr;
};

TEST_F(BrickMotionTest, SnapWindowsOnBothAxes) {
  struct Case {
    Vec3 dir;
    float x, z;  // where the brick is released
    bool snaps;
  };
  const Vec3 px(1, 0, 0), nx(-1, 0, 0), pz(0, 0, 1), nz(0, 0, -1);
  const Case cases[] = {
      // Approaching along +x: 0.15 before the target, 0.05 past it.
      {px, -0.15f, 0, true}, {px, -0.16f, 0, false}, {px, 0.05f, 0, true}, {px, 0.06f, 0, false},
      // After a turnaround (-x) the sides swap.
      {nx, 0.15f, 0, true}, {nx, 0.16f, 0, false}, {nx, -0.05f, 0, true}, {nx, -0.06f, 0, false},
      // The same along z.
      {pz, 0, -0.15f, true}, {pz, 0, -0.16f, false}, {pz, 0, 0.05f, true}, {pz, 0, 0.06f, false},
      {nz, 0, 0.15f, true}, {nz, 0, -0.05f, true}, {nz, 0, -0.06f, false},
      // Off the sliding axis the window is [prev - 0.05, prev + 0.15].
      {pz, 0.1f, 0, true}, {pz, -0.06f, 0, false},
  };
  for (const Case& c : cases) {
    Brick& brick = MakeBrick(Vec3(c.x, 0.5f, c.z), c.dir);
    const BrickData record = brick.Place(0.0f, 0.0f, 0.15f, 0.05f);
    const Vec3 expected = c.snaps ? Vec3(0.0f, 0.5f, 0.0f) : Vec3(c.x, 0.5f, c.z);
    EXPECT_EQ(record.pos, expected) << "dir " << c.dir.x << "," << c.dir.z << " at " << c.x << "," << c.z;
    EXPECT_EQ(record.centerOfMassX, expected.x);
    EXPECT_EQ(record.centerOfMassZ, expected.z);
    EXPECT_EQ(record.mass, 1.0f);
    EXPECT_EQ(record.lengthX, 1.0f);
    EXPECT_EQ(record.Epsion, 0.0f);
    EXPECT_EQ(record.brick.get(), &brick);
    EXPECT_EQ(brick.state, Brick::BrickState::Placed);
  }
}

TEST_F(BrickMotionTest, SnapsOntoAShiftedBrickBelow) {
  Brick& brick = MakeBrick(Vec3(0.3f - 0.1f, 1.0f, -0.2f), Vec3(1, 0, 0));
  BrickData below;
  below.centerOfMassX = 0.3f;
  below.centerOfMassZ = -0.2f;
  const BrickData record = brick.Place(0.3f, -0.2f, 0.15f, 0.05f);
  EXPECT_EQ(record.pos, Vec3(0.3f, 1.0f, -0.2f));
  EXPECT_TRUE(record.IsExactFitOn(below));
}

TEST_F(BrickMotionTest, TheLimitIsInclusiveOnBothSidesOfBothAxes) {
  EXPECT_TRUE(Brick::ReachesLimit(Vec3(1, 0, 0), Vec3(3.0f, 0, 0), 3.0f));
  EXPECT_FALSE(Brick::ReachesLimit(Vec3(1, 0, 0), Vec3(2.9999f, 0, 0), 3.0f));
  EXPECT_TRUE(Brick::ReachesLimit(Vec3(-1, 0, 0), Vec3(-3.0f, 0, 0), 3.0f));
  EXPECT_TRUE(Brick::ReachesLimit(Vec3(0, 0, 1), Vec3(0, 0, 3.0f), 3.0f));
  EXPECT_TRUE(Brick::ReachesLimit(Vec3(0, 0, -1), Vec3(0, 0, -3.0f), 3.0f));
  // Moving away from a limit never turns, wherever the brick is.
  EXPECT_FALSE(Brick::ReachesLimit(Vec3(1, 0, 0), Vec3(-5.0f, 0, 0), 3.0f));
  EXPECT_FALSE(Brick::ReachesLimit(Vec3(0, 0, 1), Vec3(5.0f, 0, 0), 3.0f));
}

TEST_F(BrickMotionTest, SlidesOneStepPerPhysicsStepAndTurnsAtTheLimit) {
  Brick& brick = MakeBrick(Vec3(2.5f, 0.5f, 0.0f), Vec3(1, 0, 0));
  engine_.RunFrames(2);  // the first frame has no time to step; the second steps once
  EXPECT_NEAR(X(brick), 2.6f, 1e-4f);
  engine_.RunFrames(2);
  EXPECT_NEAR(X(brick), 2.8f, 1e-4f);
  EXPECT_EQ(brick.MovementDir, Vec3(1, 0, 0));
  // From 2.9 the next candidate reaches the limit: the brick turns and goes
  // one step back from where it stood.
  brick.transform().SetPosition(Vec3(2.9f, 0.5f, 0.0f));
  engine_.RunFrames(1);
  EXPECT_EQ(brick.MovementDir, Vec3(-1, 0, 0));
  EXPECT_NEAR(X(brick), 2.8f, 1e-4f);
  engine_.RunFrames(2);
  EXPECT_NEAR(X(brick), 2.6f, 1e-4f);

  // Released now, moving -x: the window is 0.15 on the right, 0.05 on the left.
  brick.transform().SetPosition(Vec3(0.14f, 0.5f, 0.0f));
  const BrickData record = brick.Place(0.0f, 0.0f, 0.15f, 0.05f);
  EXPECT_EQ(record.pos.x, 0.0f);
}

TEST_F(BrickMotionTest, ASpawnBeyondTheNegativeLimitKeepsGoing) {
  Brick& brick = MakeBrick(Vec3(-3.5f, 0.5f, 0.0f), Vec3(1, 0, 0));
  engine_.RunFrames(4);
  EXPECT_EQ(brick.MovementDir, Vec3(1, 0, 0));
  EXPECT_NEAR(X(brick), -3.2f, 1e-4f);
}

TEST_F(BrickMotionTest, APlacedBrickStaysPut) {
  Brick& brick = MakeBrick(Vec3(1.0f, 0.5f, 0.0f), Vec3(1, 0, 0));
  engine_.RunFrames(3);
  const BrickData record = brick.Place(0.0f, 0.0f, 0.15f, 0.05f);
  engine_.RunFrames(30);
  EXPECT_EQ(brick.transform().position(), record.pos);
  EXPECT_TRUE(brick.rb->isKinematic());
}

}  // namespace
