/*
 * Checks how log messages reach listeners and stderr, and that random draws repeat, vary and stay
 * within their ranges. Log and Random are reached through static calls, so their state outlives a
 * single test. For that reason the log tests restore the level they change and remove their
 * listeners, and the random tests seed before they draw.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "zembralib/engine/core/Log.h"
#include "zembralib/engine/core/Random.h"
#include "zembralib/engine/EngineAlias.h"

using engine::Log;
using engine::LogType;

TEST(Log, ListenersReceiveEveryKind) {
  std::vector<std::pair<std::string, std::string>> seen;
  const auto id = Log::Subscribe([&](const std::string& message, const std::string&, LogType type) {
    seen.emplace_back(engine::LogTypeName(type), message);
  });
  const auto previous = Log::Level();
  Log::SetLevel(engine::LogLevel::None);  // listeners hear everything whatever reaches stderr
  Log::Info("hello");
  Log::Warning("careful");
  Log::Error("broken");
  // A true condition logs nothing, so the seven calls before Unsubscribe give six entries.
  Log::Assert(true, "holds");
  Log::Assert(false, "does not hold");
  Log::Exception(std::runtime_error("thrown"));
  // The thrown value is an int, not a std::exception, so there is no message to take and a fixed
  // text stands in.
  Log::Exception(std::make_exception_ptr(42));
  Log::Unsubscribe(id);
  Log::Info("after unsubscribe");
  Log::SetLevel(previous);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{"log", "hello"},
                                                                     {"warning", "careful"},
                                                                     {"error", "broken"},
                                                                     {"assert", "does not hold"},
                                                                     {"exception", "thrown"},
                                                                     {"exception", "unknown exception"}}));
}

TEST(Log, StderrLinesAndLevelFilter) {
  const auto previous = Log::Level();
  Log::SetLevel(engine::LogLevel::Warning);
  testing::internal::CaptureStderr();
  Log::Info("quiet");
  Log::Warning("loud");
  Log::Error("louder");
  const std::string out = testing::internal::GetCapturedStderr();
  // Restored before the checks, so a failed expectation cannot leave the changed level to later
  // tests.
  Log::SetLevel(previous);
  EXPECT_EQ(out, "[warning] loud\n[error] louder\n");

  engine::LogLevel level{};
  EXPECT_TRUE(engine::ParseLogLevel("debug", level));
  EXPECT_EQ(level, engine::LogLevel::Debug);
  EXPECT_FALSE(engine::ParseLogLevel("loud", level));
}

TEST(Log, ListenerMayUnsubscribeItselfAndLog) {
  // Declared before the lambda, which captures it by reference and so reads the value assigned
  // once Subscribe has returned.
  std::uint64_t id = 0;
  int calls = 0;
  id = Log::Subscribe([&](const std::string& message, const std::string&, LogType) {
    ++calls;
    // Unsubscribing comes before the nested Info, so "from listener" does not call back in and
    // calls stays at 1. Unsubscribe must not wait here for the call it is made from.
    Log::Unsubscribe(id);
    if (message == "first") Log::Info("from listener");
  });
  Log::Info("first");
  Log::Info("second");
  EXPECT_EQ(calls, 1);
}

TEST(Log, UnsubscribeWaitsForACallOnAnotherThread) {
  // inside tells that the listener has been entered, release lets it go on, and returned is set as
  // its last act.
  std::atomic<bool> inside{false}, release{false}, returned{false};
  const auto id = Log::Subscribe([&](const std::string&, const std::string&, LogType) {
    inside = true;
    while (!release) std::this_thread::yield();
    returned = true;
  });
  std::thread logger([] { Log::Info("logged on another thread"); });
  while (!inside) std::this_thread::yield();
  // A third thread has to do this, because the main thread is blocked in Unsubscribe. The pause
  // gives Unsubscribe time to start waiting first.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release = true;
  });
  Log::Unsubscribe(id);
  // The listener's state may go now: the other thread's call has ended.
  EXPECT_TRUE(returned);
  logger.join();
  releaser.join();
}

TEST(Random, SeededDrawsRepeat) {
  auto draw = [] {
    std::vector<float> out;
    // Odd steps draw value() and even ones a float Range; with the integer draw below, 21 numbers
    // cover all three kinds.
    for (int i = 0; i < 20; ++i) out.push_back(i % 2 ? engine::Random::value() : engine::Random::Range(-3.0f, 3.0f));
    out.push_back(static_cast<float>(engine::Random::Range(0, 1000)));
    return out;
  };
  engine::Random::InitState(1234);
  const auto first = draw();
  engine::Random::InitState(1234);
  EXPECT_EQ(draw(), first);
  engine::Random::InitState(1235);
  EXPECT_NE(draw(), first);
}

TEST(Random, EntropySeedsDifferEveryTime) {
  std::set<float> firsts;
  for (int i = 0; i < 20; ++i) {
    // Only the first value after each reseeding is kept; an unchanged seed would leave a single
    // entry in the set.
    engine::Random::InitStateFromEntropy();
    firsts.insert(engine::Random::value());
  }
  // 20 draws from 2^24 + 1 values: a repeat means the seed did not change.
  EXPECT_EQ(firsts.size(), 20u);
}

TEST(Random, RangesAndTheirEnds) {
  engine::Random::InitState(7);
  std::set<int> ints;
  // Each starts at the opposite end, so the draws pull lo down and hi up.
  float lo = 1, hi = 0;
  for (int i = 0; i < 20000; ++i) {
    const float v = engine::Random::value();
    ASSERT_GE(v, 0.0f);
    ASSERT_LE(v, 1.0f);
    lo = std::min(lo, v);
    hi = std::max(hi, v);
    const int r = engine::Random::Range(-2, 2);
    ASSERT_GE(r, -2);
    ASSERT_LT(r, 2) << "the integer maximum is excluded";
    ints.insert(r);
    const float f = engine::Random::Range(0.6f, 1.0f);
    ASSERT_GE(f, 0.6f);
    ASSERT_LE(f, 1.0f);
  }
  EXPECT_EQ(ints, (std::set<int>{-2, -1, 0, 1}));
  // Of 20000 even draws about 20 should fall below 0.001, and as many above 0.999.
  EXPECT_LT(lo, 0.001f);
  EXPECT_GT(hi, 0.999f);
  // An empty or reversed integer range gives back its first argument.
  EXPECT_EQ(engine::Random::Range(5, 5), 5);
  EXPECT_EQ(engine::Random::Range(5, 2), 5);
  EXPECT_FLOAT_EQ(engine::Random::Range(2.5f, 2.5f), 2.5f);
  EXPECT_EQ(engine::Random::Range(0, 1), 0);
}
