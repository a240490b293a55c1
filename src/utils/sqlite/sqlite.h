#pragma once
// A small RAII wrapper over SQLite: one connection, prepared statements with bound values
// only, strict column reads and a transaction guard. Every fallible call returns a Result
// whose error is the database's own message text. Statement text is fixed by the caller;
// outside values always travel as bound parameters.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "utils/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace orvak::utils::sqlite {

// A value bound to a placeholder: NULL, a 64-bit integer or a text.
using Value = std::variant<std::nullptr_t, std::int64_t, std::string>;

struct OpenOptions {
  bool read_only = false;  // otherwise read-write, created when missing
  bool uri = false;        // the name may be a "file:" URI
  bool no_mutex = false;   // no SQLite-level mutex: the owner serialises every use
  int busy_timeout_ms = 0;
  // Reading an existing database that belongs to another process, without ever creating or
  // changing a file beside it (no -wal, -shm or journal appears, a -shm found is not rewritten)
  // while still seeing what a live writer has committed. The name is a plain path; `read_only`
  // and `uri` are implied. A -wal without its -shm, or a journal left by a writer that died, is
  // read from a private copy (at most kMaxPrivateCopySideBytes of it) whose names are removed
  // once it is open.
  bool leave_untouched = false;
  // Every statement of the connection together may run this long from the open; one still
  // running then is stopped with an error saying so. Zero: no limit.
  std::chrono::milliseconds time_limit{0};
};

// The most of a -wal or journal copied to read a database without changing it.
inline constexpr std::uintmax_t kMaxPrivateCopySideBytes = 256u << 20;
// The error text of a write that found the disk full (SQLite's own text for SQLITE_FULL, also
// given to an I/O error whose cause was a full disk), and whether an error says so.
inline constexpr std::string_view kDiskFull = "database or disk is full";
bool is_disk_full(std::string_view error);

class Statement;
struct ConnectionState;

class Connection {
public:
  static Result<Connection> open(const std::string& name, const OpenOptions& options);
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs a text of one or more statements that take no parameters and return no rows worth
  // reading.
  Status<> exec(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);
  // Prepares, binds `values` to ?1.. in order and steps until done; the changed row count.
  Result<std::int64_t> run(std::string_view sql, const std::vector<Value>& values = {});
  // Prepares, binds and reads the first column of the first row as an integer.
  Result<std::int64_t> query_integer(std::string_view sql, const std::vector<Value>& values = {});
  // Prepares, binds and maps every row with `map` (Statement -> Result<T>); the first error of
  // preparing, stepping or mapping is the result.
  template <class T, class Map>
  Result<std::vector<T>> query_rows(std::string_view sql, const std::vector<Value>& values, Map map);
  // Whether the query gives at least one row.
  Result<bool> has_row(std::string_view sql, const std::vector<Value>& values = {});

  // From now on the statements of the connection together may run `limit` (replacing the limit
  // it had, and any time already spent): for a connection kept open for many calls, each of
  // which gets the limit anew. The connection must have been opened with a time limit, so that
  // SQLite's own waits are bounded too.
  void restart_time_limit(std::chrono::milliseconds limit);

  // The rowid of the last row this connection inserted.
  std::int64_t last_insert_rowid() const;
  // True while an explicit transaction is open.
  bool in_transaction() const;
  std::string last_error() const;
  sqlite3* raw() const { return db_; }

private:
  Connection(sqlite3* db, std::unique_ptr<ConnectionState> state);
  static Result<Connection> open_untouched(const std::string& path, const OpenOptions& options);
  static Result<Connection> open_private_copy(const std::string& path, const char* side, const OpenOptions& options);
  sqlite3* db_ = nullptr;
  // Kept apart from the handle so that its address stays put when the connection moves: the
  // progress handler holds it.
  std::unique_ptr<ConnectionState> state_;
};

class Statement {
public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  int parameter_count() const;
  // Binds values to ?1.. in order; fails when their number differs from the placeholders'.
  Status<> bind_all(const std::vector<Value>& values);
  Status<> bind(int index, const Value& value);
  // One step: true when a row is ready, false when the statement is done.
  Result<bool> step();
  // Steps to the end; fails on the first error.
  Status<> run_to_end();
  Status<> reset();

  // Strict reads of the current row: a value of another storage class is an error.
  Result<std::string> text(int column) const;
  Result<std::optional<std::string>> optional_text(int column) const;
  Result<std::int64_t> integer(int column) const;
  Result<std::optional<std::int64_t>> optional_integer(int column) const;
  Result<std::uint32_t> u32(int column) const;

  // The position of a result column by its name; a name the select list lacks is an error.
  Result<int> column_index(std::string_view name) const;
  // Strict reads by column name.
  Result<std::string> text(std::string_view name) const;
  Result<std::optional<std::string>> optional_text(std::string_view name) const;
  Result<std::int64_t> integer(std::string_view name) const;
  // An integer column read as a boolean: 0 is false, any other value true.
  Result<bool> boolean(std::string_view name) const;

private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt, const ConnectionState* state) : db_(db), stmt_(stmt), state_(state) {}
  std::string type_error(int column, const char* wanted) const;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  const ConnectionState* state_ = nullptr;
};

template <class T, class Map>
Result<std::vector<T>> Connection::query_rows(std::string_view sql, const std::vector<Value>& values, Map map) {
  auto stmt = prepare(sql);
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind_all(values); !bound) return fail(bound.error());
  std::vector<T> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return out;
    Result<T> item = map(static_cast<const Statement&>(*stmt));
    if (!item) return fail(item.error());
    out.push_back(std::move(*item));
  }
}

// "BEGIN DEFERRED" on construction through begin(); rolls back on destruction unless
// committed (a failed ROLLBACK is ignored: the first error is what the caller reports).
class Transaction {
public:
  static Result<Transaction> begin(Connection& connection);
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  Status<> commit();

private:
  explicit Transaction(Connection& connection) : connection_(&connection) {}
  Connection* connection_ = nullptr;
};

// The schema version kept in `PRAGMA user_version`.
Result<std::int64_t> user_version(Connection& connection);
Status<> set_user_version(Connection& connection, std::int64_t version);

// Brings a database from `from` (its current user_version, at most migrations.size()) to
// migrations.size(): in one deferred transaction, runs migrations[from] .. migrations.back()
// in order (each text may hold several statements), sets user_version, commits. A failing
// statement rolls everything back, so the database keeps its earlier version and content.
Status<> run_migrations(Connection& connection, std::int64_t from, const std::vector<std::string_view>& migrations);

}  // namespace orvak::utils::sqlite
