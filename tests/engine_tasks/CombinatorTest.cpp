// WhenAll and WhenAny.
#include <atomic>
#include <string>
#include <vector>

#include "tests/engine_tasks/TaskTestSupport.h"
#include "zembralib/engine/EngineAlias.h"

namespace {

using namespace tasks_test;
using engine::Task;
using engine::TaskCompletionSource;

// A type of the tests' own, so a catch can tell a task's failure from the library's errors.
struct Boom : std::runtime_error {
  using std::runtime_error::runtime_error;
};

TEST(WhenAllTest, GivesValuesInArgumentOrderWhateverTheCompletionOrder) {
  std::vector<TaskCompletionSource<int>> sources(5);
  std::vector<Task<int>> tasks;
  for (auto& source : sources) tasks.push_back(source.GetTask());
  Task<std::vector<int>> all = engine::WhenAll(tasks);
  // Index 2 is left open on purpose. Each value is its index times ten, so a result stored by
  // completion time would start with 30 instead of 0.
  for (int i : {3, 0, 4, 1}) sources[i].SetResult(i * 10);
  EXPECT_FALSE(all.IsCompleted()) << "one task is still running";
  sources[2].SetResult(20);
  EXPECT_EQ(Await(all), (std::vector<int>{0, 10, 20, 30, 40}));
}

// The rules behind the table: no tasks at all is success, a failure outranks a cancellation even
// when the cancellation comes earlier in the list, and of several failures the one with the lowest
// index is reported.
TEST(WhenAllTest, OutcomeTable) {
  enum class End { Ok, Fail, Cancel };
  struct Case {
    std::vector<End> ends;
    const char* expect;  // "ok", "fail:<message>", "cancel"
  };
  const std::vector<Case> cases = {
      {{}, "ok"},
      {{End::Ok, End::Ok}, "ok"},
      {{End::Ok, End::Cancel, End::Ok}, "cancel"},
      {{End::Cancel, End::Fail, End::Ok}, "fail:1"},
      {{End::Fail, End::Fail}, "fail:0"},
  };
  for (const auto& c : cases) {
    std::vector<TaskCompletionSource<>> sources(c.ends.size());
    std::vector<Task<>> tasks;
    for (auto& source : sources) tasks.push_back(source.GetTask());
    Task<> all = engine::WhenAll(tasks);
    // Completed in reverse order, so "first" means argument order, not time.
    for (std::size_t i = c.ends.size(); i-- > 0;) {
      if (c.ends[i] == End::Ok) sources[i].SetResult();
      // The message is the task's index, which shows whose failure came through. With two
      // failures, task 1 fails first in time, yet "fail:0" is expected.
      if (c.ends[i] == End::Fail) sources[i].SetException(std::make_exception_ptr(Boom(std::to_string(i))));
      if (c.ends[i] == End::Cancel) sources[i].SetCanceled();
    }
    // Wait is bounded, so a combined task that never completes fails the test instead of hanging
    // it in Get.
    ASSERT_TRUE(all.Wait(kPatience));
    std::string got = "ok";
    try {
      all.Get();
    } catch (const engine::OperationCanceledError&) {
      got = "cancel";
    } catch (const Boom& e) {
      got = std::string("fail:") + e.what();
    }
    EXPECT_EQ(got, c.expect) << "case with " << c.ends.size() << " tasks";
  }
}

TEST(WhenAllTest, VariadicFormMixesResultTypes) {
  TaskCompletionSource<std::string> text;
  TaskCompletionSource<int> number;
  Task<> all = engine::WhenAll(text.GetTask(), number.GetTask(), Task<>::CompletedTask());
  text.SetResult("a");
  // The number is still open, so the combined task must not complete on the text alone.
  EXPECT_FALSE(all.Wait(10ms));
  number.SetException(std::make_exception_ptr(Boom("number")));
  EXPECT_THROW(Await(all), Boom);
}

TEST(WhenAllTest, InvalidTaskIsAnArgumentError) {
  // A default-constructed Task refers to no work. One among valid tasks is enough, and the error
  // is thrown by the call itself, not stored in the returned task.
  EXPECT_THROW(engine::WhenAll(std::vector<Task<int>>{Task<int>::FromResult(1), Task<int>()}),
               engine::ArgumentError);
}

// Both parameters are references kept across the suspension, so the gate and the flag must live
// until this task has completed; the test awaits it before they go.
Task<std::string> SlowLoser(TaskCompletionSource<>& gate, std::atomic<bool>& finished) {
  co_await gate.GetTask();
  finished = true;
  co_return "loser";
}

TEST(WhenAnyTest, FirstToCompleteWinsAndTheLoserRunsOn) {
  TaskCompletionSource<> loserGate;
  std::atomic<bool> loserFinished{false};
  Task<std::string> loser = SlowLoser(loserGate, loserFinished);
  TaskCompletionSource<std::string> winner;
  Task<Task<std::string>> any = engine::WhenAny(std::vector<Task<std::string>>{loser, winner.GetTask()});
  winner.SetResult("winner");

  Task<std::string> first = Await(any);
  // The result is the winning task itself, not a copy of its value: it compares equal to the
  // handle its source gives.
  EXPECT_EQ(first, winner.GetTask());
  EXPECT_EQ(first.Get(), "winner");
  EXPECT_FALSE(loser.IsCompleted()) << "WhenAny must not cancel or finish the loser";

  // Only now can the loser go on. Its normal result shows that it was left running and not
  // cancelled when the other task won.
  loserGate.SetResult();
  EXPECT_EQ(Await(loser), "loser");
  EXPECT_TRUE(loserFinished.load());
  EXPECT_TRUE(loser.IsCompletedSuccessfully());
}

TEST(WhenAnyTest, FailureAlsoCountsAsCompletionAndDoesNotFailWhenAny) {
  TaskCompletionSource<int> pending;
  Task<Task<int>> any = engine::WhenAny(std::vector<Task<int>>{
      pending.GetTask(), Task<int>::FromException(std::make_exception_ptr(Boom("x")))});
  // Await does not throw here: WhenAny succeeds, and the failure stays inside the task it hands
  // back.
  Task<int> first = Await(any);
  EXPECT_TRUE(first.IsFaulted());
  pending.SetResult(1);
}

TEST(WhenAnyTest, TwoTaskFormGivesTheWinnersIndex) {
  TaskCompletionSource<int> slow;
  Task<> delay = engine::Delay(10ms);
  // The result types differ, so the answer is a position: 0 for the first argument, 1 for the
  // delay.
  Task<std::size_t> any = engine::WhenAny(slow.GetTask(), delay);
  EXPECT_EQ(Await(any), 1u);
  EXPECT_FALSE(slow.GetTask().IsCompleted());
  slow.SetResult(5);
  // A task already complete wins at once, so the ten-second delay is not waited for.
  EXPECT_EQ(Await(engine::WhenAny(Task<int>::FromResult(1), engine::Delay(10s))), 0u);
}

TEST(WhenAnyTest, EmptyOrInvalidInputIsAnArgumentError) {
  // With no tasks there could never be a winner, so the call throws rather than return a task that
  // stays pending.
  EXPECT_THROW(engine::WhenAny(std::vector<Task<int>>{}), engine::ArgumentError);
  EXPECT_THROW(engine::WhenAny(Task<int>(), Task<>::CompletedTask()), engine::ArgumentError);
}

}  // namespace
