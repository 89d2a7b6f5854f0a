#include "tools/devserver/store/SqlTransaction.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

namespace devserver {

namespace {

// The pause before attempt `attempt` (2, 3, …): at random up to 2 ms, 4 ms,
// 8 ms, … and never more than 250 ms.
std::chrono::microseconds Backoff(int attempt) {
  thread_local std::minstd_rand random{std::random_device{}()};
  const long ceiling = std::min(250'000L, 1000L << std::min(attempt - 1, 10));
  return std::chrono::microseconds(std::uniform_int_distribution<long>(ceiling / 2, ceiling)(random));
}

void RollBack(SqlConnection& c) {
  try {
    c.Execute("ROLLBACK");
  } catch (const SqlError&) {
    // The transaction is gone already (the connection was reset).
  }
}

}  // namespace

void InTransaction(SqlConnection& c, const std::string& begin, const std::function<void()>& body, int attempts) {
  for (int attempt = 1;; ++attempt) {
    try {
      c.Execute(begin);
      body();
      c.Execute("COMMIT");
      return;
    } catch (const SqlError& e) {
      RollBack(c);
      if (!e.retryable || attempt >= attempts) throw;
    } catch (...) {
      RollBack(c);
      throw;
    }
    std::this_thread::sleep_for(Backoff(attempt + 1));
  }
}

void InWriteTransaction(SqlConnection& c, const std::function<void(SqlConnection&)>& write) {
  InTransaction(c, c.BeginWrite(), [&] { write(c); });
}

}  // namespace devserver
