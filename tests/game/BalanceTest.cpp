// The whole tower's balance test: sub-towers from the top down, each tested
// against the one brick under it, the highest failing index winning.
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "game/LevelState.h"
#include "game/StackGame.h"
#include "zembralib/engine/EngineAlias.h"

namespace {

// A controller with a round whose bricks stand at the given centres (x, z),
// base first. The test needs no engine: it reads only the records.
struct Tower {
  StackGame game;

  Tower() { game.ls = std::make_shared<LevelState>(nullptr); }
  explicit Tower(std::initializer_list<std::pair<float, float>> centres) : Tower() {
    for (auto [x, z] : centres) Add(x, z);
  }
  void Add(float x, float z) {
    BrickData r;
    r.pos = engine::Vec3(x, 0.25f * static_cast<float>(game.ls->bricksData.size()), z);
    r.centerOfMassX = x;
    r.centerOfMassZ = z;
    r.lengthX = r.lengthZ = r.mass = 1.0f;
    game.ls->bricksData.push_back(r);
  }
  int Topmost() const { return game.FindTopmostUnstableBrick(); }
};

TEST(BalanceTest, TheBaseAloneIsNeverTested) {
  Tower tower({{5.0f, 5.0f}});
  EXPECT_EQ(tower.Topmost(), -1);
}

TEST(BalanceTest, TowerCases) {
  struct Case {
    const char* what;
    std::vector<std::pair<float, float>> centres;
    int expected;
  };
  const Case cases[] = {
      {"0.55 over the base stands", {{0, 0}, {0.55f, 0}}, -1},
      {"0.56 over the base falls", {{0, 0}, {0.56f, 0}}, 1},
      {"the same along z", {{0, 0}, {0, -0.56f}}, 1},
      {"0, 0.3, 0.6 stand: bricks 1-2 centre at 0.45", {{0, 0}, {0.3f, 0}, {0.6f, 0}}, -1},
      {"a third brick at 0.9 takes bricks 1-3 down", {{0, 0}, {0.3f, 0}, {0.6f, 0}, {0.9f, 0}}, 1},
      {"the highest failing index wins", {{0, 0}, {0.5f, 0}, {0.5f, 0}, {1.06f, 0}}, 3},
      {"a lean on x and a lean on z add up separately", {{0, 0}, {0.4f, 0}, {0.4f, 0.4f}, {0.8f, 0.4f}}, -1},
      {"two diagonal half steps topple from brick 1", {{0, 0}, {0.5f, 0.5f}, {1.0f, 1.0f}}, 1},
  };
  for (const Case& c : cases) {
    Tower tower;
    for (auto [x, z] : c.centres) tower.Add(x, z);
    EXPECT_EQ(tower.Topmost(), c.expected) << c.what;
  }
}

TEST(BalanceTest, HeavierRecordsWeighTheirShare) {
  // Bricks 1 and 2 at 0.4 and 0.9: with equal masses their centre (0.65)
  // overhangs the base; a heavy brick 1 pulls it back to 0.525.
  Tower even({{0, 0}, {0.4f, 0}, {0.9f, 0}});
  EXPECT_EQ(even.Topmost(), 1);
  Tower weighted({{0, 0}, {0.4f, 0}, {0.9f, 0}});
  weighted.game.ls->bricksData[1].mass = 3.0f;
  EXPECT_EQ(weighted.Topmost(), -1);
}

}  // namespace
