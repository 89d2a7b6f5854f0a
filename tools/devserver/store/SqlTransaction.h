#pragma once
// Transactions run again when the database says that running them again may
// succeed: a deadlock or a serialisation failure between concurrent writers,
// or a broken connection the connection has just reset. Every transaction of
// the store goes through here, the ones at start-up included.
#include <functional>
#include <string>

#include "tools/devserver/store/SqlConnection.h"

namespace devserver {

// How many times a transaction is tried before its error reaches the caller.
constexpr int kWriteAttempts = 8;
// A read meeting a broken connection is tried once more, on the reset one.
constexpr int kReadAttempts = 2;

// Runs `body` between `begin` (the statement that opens the transaction) and
// COMMIT on `c`; on a retryable SqlError rolls back, waits a little (a pause
// that doubles with each attempt, at random within it, so that writers that
// met each other do not meet again), and runs it again, at most `attempts`
// times in all. Any other error is rolled back and thrown at once.
void InTransaction(SqlConnection& c, const std::string& begin, const std::function<void()>& body,
                   int attempts = kWriteAttempts);

// A writing transaction (BeginWrite()), tried up to kWriteAttempts times.
void InWriteTransaction(SqlConnection& c, const std::function<void(SqlConnection&)>& write);

// A reading transaction (BeginRead()), tried up to kReadAttempts times;
// answers what `read` answered.
template <class Read>
auto InReadTransaction(SqlConnection& c, Read read) {
  decltype(read()) result{};
  InTransaction(c, c.BeginRead(), [&] { result = read(); }, kReadAttempts);
  return result;
}

}  // namespace devserver
