#include "utils/sqlite/sqlite.h"

#include <sqlite3.h>

#include <limits>
#include <utility>

namespace orvak::utils::sqlite {
namespace {

std::string message_of(sqlite3* db) {
  const char* m = db ? sqlite3_errmsg(db) : nullptr;
  return m ? std::string(m) : std::string("out of memory");
}

const char* storage_class(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "integer";
    case SQLITE_FLOAT: return "real";
    case SQLITE_TEXT: return "text";
    case SQLITE_BLOB: return "blob";
    default: return "null";
  }
}

}  // namespace

// Connection

Result<Connection> Connection::open(const std::string& name, const OpenOptions& options) {
  int flags = options.read_only ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (options.uri) flags |= SQLITE_OPEN_URI;
  if (options.no_mutex) flags |= SQLITE_OPEN_NOMUTEX;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string error = db ? message_of(db) : std::string(sqlite3_errstr(rc));
    sqlite3_close(db);
    return fail(std::move(error));
  }
  sqlite3_extended_result_codes(db, 1);
  if (options.busy_timeout_ms > 0) sqlite3_busy_timeout(db, options.busy_timeout_ms);
  return Connection(db);
}

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    if (db_) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Connection::~Connection() {
  if (db_) sqlite3_close_v2(db_);
}

Status<> Connection::exec(std::string_view sql) {
  std::string text(sql);
  char* error = nullptr;
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? std::string(error) : message_of(db_);
    sqlite3_free(error);
    return fail(std::move(message));
  }
  return done;
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  if (rc != SQLITE_OK) return fail(message_of(db_));
  if (!stmt) return fail(std::string("empty statement"));
  Statement statement(db_, stmt);
  // One statement per prepare: a second one in the text would silently not run.
  for (const char* p = tail; p && p < sql.data() + sql.size(); ++p)
    if (*p != ' ' && *p != '\n' && *p != '\t' && *p != '\r' && *p != ';')
      return fail(std::string("more than one statement in the text"));
  return statement;
}

Result<std::int64_t> Connection::run(std::string_view sql, const std::vector<Value>& values) {
  auto stmt = prepare(sql);
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind_all(values); !bound) return fail(bound.error());
  if (auto ran = stmt->run_to_end(); !ran) return fail(ran.error());
  return static_cast<std::int64_t>(sqlite3_changes64(db_));
}

Result<std::int64_t> Connection::query_integer(std::string_view sql, const std::vector<Value>& values) {
  auto stmt = prepare(sql);
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind_all(values); !bound) return fail(bound.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return fail(std::string("query returned no rows"));
  return stmt->integer(0);
}

Result<bool> Connection::has_row(std::string_view sql, const std::vector<Value>& values) {
  auto stmt = prepare(sql);
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind_all(values); !bound) return fail(bound.error());
  return stmt->step();
}

std::int64_t Connection::last_insert_rowid() const { return static_cast<std::int64_t>(sqlite3_last_insert_rowid(db_)); }

bool Connection::in_transaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }

std::string Connection::last_error() const { return message_of(db_); }

// Statement

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_) sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

Status<> Statement::bind_all(const std::vector<Value>& values) {
  if (static_cast<int>(values.size()) != parameter_count())
    return fail("the statement has " + std::to_string(parameter_count()) + " parameters but " +
                std::to_string(values.size()) + " values were given");
  for (std::size_t i = 0; i < values.size(); ++i)
    if (auto bound = bind(static_cast<int>(i) + 1, values[i]); !bound) return bound;
  return done;
}

Status<> Statement::bind(int index, const Value& value) {
  int rc = SQLITE_OK;
  if (std::holds_alternative<std::nullptr_t>(value)) {
    rc = sqlite3_bind_null(stmt_, index);
  } else if (const auto* i = std::get_if<std::int64_t>(&value)) {
    rc = sqlite3_bind_int64(stmt_, index, *i);
  } else {
    const auto& s = std::get<std::string>(value);
    rc = sqlite3_bind_text64(stmt_, index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  }
  if (rc != SQLITE_OK) return fail(message_of(db_));
  return done;
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(message_of(db_));
}

Status<> Statement::run_to_end() {
  for (;;) {
    auto row = step();
    if (!row) return fail(row.error());
    if (!*row) return done;
  }
}

Status<> Statement::reset() {
  if (sqlite3_reset(stmt_) != SQLITE_OK) return fail(message_of(db_));
  return done;
}

std::string Statement::type_error(int column, const char* wanted) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return "column " + std::to_string(column) + " (" + (name ? name : "?") + ") holds " +
         storage_class(sqlite3_column_type(stmt_, column)) + ", not " + wanted;
}

Result<std::string> Statement::text(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) return fail(type_error(column, "text"));
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

Result<std::optional<std::string>> Statement::optional_text(int column) const {
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::optional<std::string>();
  auto t = text(column);
  if (!t) return fail(t.error());
  return std::optional<std::string>(std::move(*t));
}

Result<std::int64_t> Statement::integer(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) return fail(type_error(column, "an integer"));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

Result<std::optional<std::int64_t>> Statement::optional_integer(int column) const {
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::optional<std::int64_t>();
  auto v = integer(column);
  if (!v) return fail(v.error());
  return std::optional<std::int64_t>(*v);
}

Result<std::uint32_t> Statement::u32(int column) const {
  auto v = integer(column);
  if (!v) return fail(v.error());
  if (*v < 0 || *v > std::numeric_limits<std::uint32_t>::max())
    return fail("column " + std::to_string(column) + " value " + std::to_string(*v) +
                " is out of the unsigned 32-bit range");
  return static_cast<std::uint32_t>(*v);
}

Result<int> Statement::column_index(std::string_view name) const {
  const int n = sqlite3_column_count(stmt_);
  for (int i = 0; i < n; ++i) {
    const char* c = sqlite3_column_name(stmt_, i);
    if (c && name == c) return i;
  }
  return fail("no column named " + std::string(name) + " in the result");
}

Result<std::string> Statement::text(std::string_view name) const {
  auto i = column_index(name);
  if (!i) return fail(i.error());
  return text(*i);
}

Result<std::optional<std::string>> Statement::optional_text(std::string_view name) const {
  auto i = column_index(name);
  if (!i) return fail(i.error());
  return optional_text(*i);
}

Result<std::int64_t> Statement::integer(std::string_view name) const {
  auto i = column_index(name);
  if (!i) return fail(i.error());
  return integer(*i);
}

Result<bool> Statement::boolean(std::string_view name) const {
  auto v = integer(name);
  if (!v) return fail(v.error());
  return *v != 0;
}

// Transaction

Result<Transaction> Transaction::begin(Connection& connection) {
  if (auto begun = connection.exec("BEGIN DEFERRED"); !begun) return fail(begun.error());
  return Transaction(connection);
}

Transaction::Transaction(Transaction&& other) noexcept : connection_(std::exchange(other.connection_, nullptr)) {}

Transaction::~Transaction() {
  if (connection_ && connection_->in_transaction()) (void)connection_->exec("ROLLBACK");
}

Status<> Transaction::commit() {
  Connection* c = std::exchange(connection_, nullptr);
  if (auto committed = c->exec("COMMIT"); !committed) {
    if (c->in_transaction()) (void)c->exec("ROLLBACK");
    return committed;
  }
  return done;
}

// Schema versions

Result<std::int64_t> user_version(Connection& connection) { return connection.query_integer("PRAGMA user_version"); }

Status<> set_user_version(Connection& connection, std::int64_t version) {
  // A pragma takes no bound parameter; the text is built from an integer only.
  return connection.exec("PRAGMA user_version = " + std::to_string(version));
}

Status<> run_migrations(Connection& connection, std::int64_t from, const std::vector<std::string_view>& migrations) {
  const auto target = static_cast<std::int64_t>(migrations.size());
  if (from < 0 || from > target)
    return fail("schema version " + std::to_string(from) + " is outside 0.." + std::to_string(target));
  if (from == target) return done;
  auto tx = Transaction::begin(connection);
  if (!tx) return fail(tx.error());
  for (auto i = from; i < target; ++i)
    if (auto ran = connection.exec(migrations[static_cast<std::size_t>(i)]); !ran) return ran;
  if (auto set = set_user_version(connection, target); !set) return set;
  return tx->commit();
}

}  // namespace orvak::utils::sqlite
