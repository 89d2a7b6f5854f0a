#pragma once
// The narrow interface the beacon store writes and reads through: one
// connection to an SQL database, with parameters always bound, never spliced
// into the statement text. SQLite and PostgreSQL implement it.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace devserver {

// A bound parameter: NULL, an integer or a text. Texts are views: the caller
// keeps them alive for the call.
using SqlParam = std::variant<std::monostate, std::int64_t, std::string_view>;

// A result cell: NULL or the value's text.
using SqlCell = std::optional<std::string>;
using SqlRow = std::vector<SqlCell>;

struct SqlError : std::runtime_error {
  using std::runtime_error::runtime_error;
  // True when running the same transaction again may succeed (a deadlock or
  // a serialisation failure between concurrent writers, or a broken
  // connection that was reset).
  bool retryable = false;
  // The database's own code for the error (PostgreSQL's SQLSTATE, "40P01"
  // for a deadlock); empty when there is none.
  std::string sqlState;
};

class SqlConnection {
 public:
  virtual ~SqlConnection() = default;

  // Statements are written with "?" placeholders; each connection turns
  // them into its own form and may keep the prepared statement for reuse.
  virtual void Execute(const std::string& sql, std::span<const SqlParam> params = {}) = 0;
  virtual std::vector<SqlRow> Query(const std::string& sql, std::span<const SqlParam> params = {}) = 0;
  // Inserts rows of `columns` values each (`values` holds them row after
  // row): "<head> VALUES (…),(…) <tail>". `head` and `tail` are fixed text
  // of ours; `tail` may hold an ON CONFLICT clause.
  virtual void InsertRows(const std::string& head, std::size_t columns, std::span<const SqlParam> values,
                          const std::string& tail = "") = 0;
  // Appends rows of `columns` values each to `tableAndColumns` ("beacons
  // (a, b, …)", fixed text of ours) in the database's fastest bulk form:
  // COPY on PostgreSQL, prepared inserts on SQLite. No conflict handling: a
  // row that breaks a unique key fails the whole call.
  virtual void CopyRows(const std::string& tableAndColumns, std::size_t columns, std::span<const SqlParam> values) = 0;
  // Schema statements, run once at opening (may hold several statements).
  virtual void ExecuteScript(const std::string& sql) = 0;
  // Whether a table or an index of this name exists, read from the
  // database's catalogue without locking the relation itself: a collector
  // starting beside busy ones finds its schema there without waiting for
  // (or making wait) any writer.
  virtual bool HasRelation(const std::string& name) = 0;
  // True when the database this connection opened is no longer where it was
  // found (an SQLite file removed or replaced while held open); a server's
  // connection finds out by its queries failing instead.
  virtual bool DatabaseGone() const { return false; }

  // The column type of an id that the database numbers itself.
  virtual std::string AutoIdColumn() const = 0;
  // What follows the column list of a table read and written only by its
  // primary key: on SQLite "WITHOUT ROWID", so the rows live in the key's
  // own tree and a write changes one tree, not a table and its key's index.
  virtual std::string KeyedTable() const = 0;
  // The statement that opens a writing transaction.
  virtual std::string BeginWrite() const = 0;
  // The statement that opens a reading transaction whose queries all see
  // one moment, while other connections (other collectors) go on writing.
  virtual std::string BeginRead() const = 0;
  // The statement that, inside a writing transaction, keeps every other
  // writer of `table` waiting until it ends; empty when the writing
  // transaction itself does so.
  virtual std::string LockTable(const std::string& table) const = 0;
  // The clause that, after a SELECT inside a writing transaction, locks the
  // rows it found and passes over those another transaction holds, so that
  // concurrent takers get disjoint rows; empty where writers take turns anyway.
  virtual std::string SkipLocked() const = 0;
  // The statement that, inside a writing transaction, keeps every other
  // connection that runs it waiting until the transaction ends, even before
  // any table exists (creating tables at once can fail on PostgreSQL);
  // empty when the writing transaction itself does so.
  virtual std::string SchemaLock() const = 0;
};

// Turns "?" placeholders into "$1", "$2", … (PostgreSQL's form). The
// statements are ours and hold no "?" inside literals.
std::string NumberPlaceholders(const std::string& sql, int first = 1);

}  // namespace devserver
