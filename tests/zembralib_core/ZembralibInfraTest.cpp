/*
 * Covers the identity a ZembralibInfra reports, its registration as the current instance, and its
 * main thread check. Identity parts that are not given come from the engine's Application, which
 * is process-wide state, as is the instance pointer. Each test therefore keeps its own infra in a
 * scope, and the one that changes the application's identity puts it back.
 */
#include "zembralib/core/ZembralibInfra.h"

#include <gtest/gtest.h>

#include <string>

#include "zembralib/engine/core/Application.h"
#include "zembralib/engine/core/Errors.h"
#include "zembralib/engine/tasks/Run.h"
#include "tests/support/LogCapture.h"
#include "zembralib/engine/EngineAlias.h"

namespace {

using zembra::ZembralibInfra;

TEST(ZembralibInfra, UnsetIdentityTakesTheLibraryDefaults) {
  ZembralibInfra infra;
  EXPECT_EQ(ZembralibInfra::Instance(), &infra);
  const bool dev = engine::Application::isDevelopmentBuild();
  EXPECT_EQ(infra.Env(), dev ? "dev" : "production");
  // "Brimple" -> "brimple"; spaces would become "-".
  EXPECT_EQ(infra.System(), "brimple");
  EXPECT_EQ(infra.Component(), "game");
  EXPECT_EQ(infra.Ver(), engine::Application::version());
  EXPECT_TRUE(infra.remoteConfigUrl().empty());
}

// A game of its own: the defaults come from its identity, not Brimple's.
TEST(ZembralibInfra, UnsetIdentityFollowsTheApplicationsName) {
  // Must come before the infra is built, whose defaults are expected to follow this name: "My Game
  // 2" becomes "my-game-2", in lower case with dashes for spaces.
  engine::Application::SetIdentity({"My Game 2", "2.5.0", ""});
  {
    ZembralibInfra infra;
    EXPECT_EQ(infra.System(), "my-game-2");
    EXPECT_EQ(infra.Ver(), "2.5.0");
  }
  // An empty identity brings back the defaults that the first test relies on.
  engine::Application::SetIdentity({});
}

TEST(ZembralibInfra, GivenIdentityIsKeptAndTheInstanceClearsOnDestruction) {
  {
    ZembralibInfra infra("staging", "my-game-2", "tool", "9.9.9", "http://127.0.0.1:1/brimple/config.json");
    EXPECT_EQ(infra.Env(), "staging");
    EXPECT_EQ(infra.System(), "my-game-2");
    EXPECT_EQ(infra.Component(), "tool");
    EXPECT_EQ(infra.Ver(), "9.9.9");
    EXPECT_EQ(infra.remoteConfigUrl(), "http://127.0.0.1:1/brimple/config.json");
  }
  // The inner scope has ended, so a pointer left behind here would dangle.
  EXPECT_EQ(ZembralibInfra::Instance(), nullptr);
}

TEST(ZembralibInfra, AssertMainThreadOffTheMainThread) {
  ZembralibInfra infra;
  EXPECT_TRUE(infra.AssertMainThread("x"));
  testsupport::LogCapture log;
  // With true as second argument the check logs an error and returns false; without it, as in the
  // task below, the same message is thrown.
  EXPECT_FALSE(engine::Run([&] { return infra.AssertMainThread("x", true); }).Get());
  EXPECT_TRUE(log.Contains(engine::LogType::Error, "Operation x was executed from outside the main thread"));
  // The task outlives the handler, so its error is never freed under our reads.
  auto offMain = engine::Run([&] { return infra.AssertMainThread("TrackBeacon"); });
  try {
    // Get() rethrows the task's exception on this thread; FAIL() is reached only if nothing was
    // thrown.
    offMain.Get();
    FAIL();
  } catch (const engine::InvalidOperationError& e) {
    EXPECT_STREQ(e.what(), "Operation TrackBeacon was executed from outside the main thread");
  }
}

}  // namespace
