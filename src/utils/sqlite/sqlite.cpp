#include "utils/sqlite/sqlite.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <system_error>
#include <utility>

#include "utils/regular_file.h"

namespace orvak::utils::sqlite {

struct ConnectionState {
  std::chrono::milliseconds limit{0};
  std::chrono::steady_clock::time_point deadline{};
  // Set from the progress handler and from the VFS's sleep, which see the state as the one in use.
  mutable bool timed_out = false;
  // A private copy of the database, made when it could not be read in place; removed after
  // the connection closes.
  std::filesystem::path private_copy;
};

namespace {

std::string limit_text(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// The connection whose call runs on this thread, so that the VFS's sleep can honour its time
// limit: SQLite waits for locks and for a WAL index to settle by sleeping through the VFS, where
// the progress handler is never asked.
thread_local const ConnectionState* active_state = nullptr;

class ActiveConnection {
public:
  explicit ActiveConnection(const ConnectionState* state) : previous_(active_state) { active_state = state; }
  ~ActiveConnection() { active_state = previous_; }
  ActiveConnection(const ActiveConnection&) = delete;
  ActiveConnection& operator=(const ActiveConnection&) = delete;

private:
  const ConnectionState* previous_;
};

bool stopped_by_limit(int code) {
  code &= 0xff;
  return code == SQLITE_INTERRUPT || code == SQLITE_PROTOCOL || code == SQLITE_BUSY;
}

std::string message_of(sqlite3* db, const ConnectionState* state = nullptr) {
  if (db && state && state->timed_out && stopped_by_limit(sqlite3_errcode(db)))
    return "The database did not answer within " + limit_text(state->limit) + "; the query was stopped.";
  // SQLite reports a write that found no room in its side files (the -shm, the journal) as an
  // I/O error; the system's own error says what it was.
  if (db && (sqlite3_errcode(db) & 0xff) == SQLITE_IOERR &&
      (sqlite3_system_errno(db) == ENOSPC || sqlite3_system_errno(db) == EDQUOT))
    return std::string(kDiskFull);
  const char* m = db ? sqlite3_errmsg(db) : nullptr;
  return m ? std::string(m) : std::string("out of memory");
}

// SQLite asks every 1000 virtual-machine steps; a nonzero answer stops the statement.
int past_deadline(void* arg) {
  auto* state = static_cast<ConnectionState*>(arg);
  if (std::chrono::steady_clock::now() < state->deadline) return 0;
  state->timed_out = true;
  return 1;
}

// The file a database name stands for: the name itself, or the path part of a "file:" URI;
// none for in-memory and temporary databases.
std::optional<std::string> file_of(const std::string& name, bool uri) {
  if (name.empty() || name == ":memory:") return std::nullopt;
  if (!uri || name.rfind("file:", 0) != 0) return name;
  std::string_view rest = std::string_view(name).substr(5);
  if (rest.rfind("//", 0) == 0) {  // an authority, empty or "localhost", before the path
    auto slash = rest.find('/', 2);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string path;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    auto hex = [](char c) {
      return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    if (rest[i] == '%' && i + 2 < rest.size() && hex(rest[i + 1]) >= 0 && hex(rest[i + 2]) >= 0) {
      path += static_cast<char>(hex(rest[i + 1]) * 16 + hex(rest[i + 2]));
      i += 2;
    } else {
      path += rest[i];
    }
  }
  if (path.empty() || path == ":memory:" || name.find("mode=memory") != std::string::npos) return std::nullopt;
  return path;
}

// SQLite opens a database and its side files with a blocking open(): a FIFO or a device in
// their place would hold the caller forever, and their content is no database anyway. The
// database itself must be a regular file; of the side files (which SQLite opens only when it
// needs them) only what could block is refused, unless `strict`.
enum class Sides { skip, blocking, strict };

Status<> refuse_special_files(const std::string& path, Sides sides) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    const bool main_file = *suffix == '\0';
    if (!main_file && sides == Sides::skip) break;
    const std::string file = path + suffix;
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) continue;  // missing: SQLite creates it or reports it
    const bool refused = main_file || sides == Sides::strict
                             ? !S_ISREG(st.st_mode)
                             : S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISSOCK(st.st_mode);
    if (refused) return fail(file + " is not a regular file, so it cannot be a database.");
  }
  return done;
}

// Whether the file's header says it is in WAL mode (file format versions 2); the file is read
// without blocking, and must be a regular file.
Result<bool> wal_mode_of(const std::string& path) {
  auto file = utils::open_regular_file(path);
  if (!file) {
    const int error_number = file.error().error_number;
    if (error_number == 0 || error_number == EISDIR)
      return fail(path + " is not a regular file, so it cannot be a database.");
    return fail(path + ": " + file.error().text());
  }
  unsigned char header[20] = {};
  ssize_t got = 0;
  do got = ::pread(file->fd(), header, sizeof header, 0);
  while (got < 0 && errno == EINTR);
  return got == static_cast<ssize_t>(sizeof header) && (header[18] == 2 || header[19] == 2);
}

// A database is made by this process owner-only, whatever the umask: SQLite gives its -wal,
// -shm and journal the mode of the database file, so they are private too.
void create_private(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;  // there already, or not creatable: SQLite opens it or reports why
  ::fchmod(fd, 0600);
  ::close(fd);
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string file_uri(const std::string& path, std::string_view parameters) {
  std::string uri = "file:";
  for (char c : path) {
    if (c == '%') uri += "%25";
    else if (c == '?') uri += "%3f";
    else if (c == '#') uri += "%23";
    else uri += c;
  }
  return uri + "?" + std::string(parameters);
}

// A VFS like the default one, except that the database, its journals and its WAL are only
// ever opened for reading and never created, and nothing is deleted. A reader that would
// otherwise create a -wal beside a WAL-mode database fails instead. Temporary files (sorting,
// without a name in the data folder) are untouched.
sqlite3_vfs* base_vfs = nullptr;

int read_only_open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  const int kind = flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL | SQLITE_OPEN_SUPER_JOURNAL);
  if (name && kind) {
    flags &= ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_EXCLUSIVE | SQLITE_OPEN_DELETEONCLOSE);
    flags |= SQLITE_OPEN_READONLY;
  }
  return base_vfs->xOpen(base_vfs, name, file, flags, out_flags);
}

int no_delete(sqlite3_vfs*, const char*, int) { return SQLITE_IOERR_DELETE; }

// A wait of SQLite's (a busy lock, a WAL index that does not settle, as with random bytes in a
// -shm) ends at the time limit of the connection in use: past it, SQLite's retries run out at
// once and the call fails instead of sleeping on for tens of seconds.
int bounded_sleep(sqlite3_vfs*, int microseconds) {
  if (const ConnectionState* state = active_state; state && state->limit.count() > 0) {
    const auto left = state->deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
      state->timed_out = true;
      return 0;
    }
    const auto left_us = std::chrono::duration_cast<std::chrono::microseconds>(left).count() + 1;
    if (left_us < microseconds) microseconds = static_cast<int>(left_us);
  }
  return base_vfs->xSleep(base_vfs, microseconds);
}

void find_base_vfs() {
  static std::once_flag once;
  std::call_once(once, [] { base_vfs = sqlite3_vfs_find(nullptr); });
}

// The default VFS under another name, with the bounded sleep.
sqlite3_vfs bounded_copy_of_base(const char* name) {
  find_base_vfs();
  sqlite3_vfs vfs = *base_vfs;
  vfs.zName = name;
  vfs.pNext = nullptr;
  vfs.xSleep = bounded_sleep;
  return vfs;
}

const char* read_only_vfs() {
  static std::once_flag once;
  static sqlite3_vfs vfs;
  std::call_once(once, [] {
    vfs = bounded_copy_of_base("orvak-read-only");
    vfs.xOpen = read_only_open;
    vfs.xDelete = no_delete;
    sqlite3_vfs_register(&vfs, 0);
  });
  return vfs.zName;
}

// The default VFS with the bounded sleep alone, for connections with a time limit.
const char* bounded_vfs() {
  static std::once_flag once;
  static sqlite3_vfs vfs;
  std::call_once(once, [] {
    vfs = bounded_copy_of_base("orvak-bounded");
    sqlite3_vfs_register(&vfs, 0);
  });
  return vfs.zName;
}

// Folders of private copies are named after their process, so that one left behind by a
// process that was killed while it copied is found and removed by the next.
constexpr const char* kCopyPrefix = "orvak-db-";

void remove_orphaned_copies(const std::filesystem::path& base) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(kCopyPrefix, 0) != 0) continue;
    const std::string rest = name.substr(std::strlen(kCopyPrefix));
    const auto dash = rest.find('-');
    if (dash == std::string::npos || dash == 0) continue;
    long pid = 0;
    for (char c : rest.substr(0, dash)) pid = c >= '0' && c <= '9' && pid < 1'000'000'000 ? pid * 10 + (c - '0') : -1;
    if (pid <= 0) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    std::error_code removed;
    std::filesystem::remove_all(it->path(), removed);
  }
}

// A folder of our own under the temporary folder.
Result<std::filesystem::path> private_folder() {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  remove_orphaned_copies(base);
  std::string pattern = (base / (kCopyPrefix + std::to_string(::getpid()) + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) return fail("Could not make a private copy of the database: " + std::string(std::strerror(errno)));
  return std::filesystem::path(pattern);
}

// The termination signals held back while a private copy exists under its name: one that
// arrives meanwhile ends the process once the copy is opened and its names removed, so that it
// leaves nothing behind.
class HeldSignals {
public:
  HeldSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&set, signal);
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
  }
  ~HeldSignals() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

private:
  sigset_t previous_;
};

std::string megabytes(std::uintmax_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MB"; }

// The files of a private copy are copied in whole, so their size is bounded: far above what a
// real unfinished write leaves, far below what fills a temporary folder.
Status<> copy_bounded(const std::filesystem::path& from, const std::filesystem::path& to, std::uintmax_t limit) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(from, ec);
  if (ec) return fail("Could not make a private copy of the database: " + ec.message());
  if (size > limit)
    return fail(from.string() + " holds " + megabytes(size) + ", more than the " + megabytes(limit) +
                " copied to read the database without changing it. Open the application once so that it finishes "
                "the write it left unfinished.");
  std::filesystem::copy_file(from, to, ec);
  if (ec) return fail("Could not make a private copy of the database: " + ec.message());
  return done;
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

namespace {

Result<sqlite3*> open_handle(const std::string& name, int flags, const char* vfs, const OpenOptions& options,
                             ConnectionState& state) {
  if (options.no_mutex) flags |= SQLITE_OPEN_NOMUTEX;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(name.c_str(), &db, flags, vfs);
  if (rc != SQLITE_OK) {
    std::string error = db ? message_of(db) : std::string(sqlite3_errstr(rc));
    sqlite3_close(db);
    return fail(std::move(error));
  }
  sqlite3_extended_result_codes(db, 1);
  if (options.busy_timeout_ms > 0) sqlite3_busy_timeout(db, options.busy_timeout_ms);
  if (options.time_limit.count() > 0) {
    state.limit = options.time_limit;
    state.deadline = std::chrono::steady_clock::now() + options.time_limit;
    sqlite3_progress_handler(db, 1000, past_deadline, &state);
  }
  return db;
}

}  // namespace

Connection::Connection(sqlite3* db, std::unique_ptr<ConnectionState> state) : db_(db), state_(std::move(state)) {}

bool is_disk_full(std::string_view error) { return error.find(kDiskFull) != std::string_view::npos; }

Result<Connection> Connection::open(const std::string& name, const OpenOptions& options) {
  if (options.leave_untouched) return open_untouched(name, options);
  // An immutable database is read without any side file.
  const Sides sides = options.uri && name.find("immutable=1") != std::string::npos ? Sides::skip : Sides::blocking;
  if (auto file = file_of(name, options.uri))
    if (auto refused = refuse_special_files(*file, sides); !refused) return fail(refused.error());
  int flags = options.read_only ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (options.uri) flags |= SQLITE_OPEN_URI;
  if (!options.read_only)
    if (auto file = file_of(name, options.uri)) create_private(*file);
  auto state = std::make_unique<ConnectionState>();
  auto db = open_handle(name, flags, options.time_limit.count() > 0 ? bounded_vfs() : nullptr, options, *state);
  if (!db) return fail(db.error());
  return Connection(*db, std::move(state));
}

// A WAL-mode database is read through its -wal and -shm without touching them: the -shm only
// for reading, so that SQLite follows a live writer's index when one holds it and otherwise
// reads the WAL itself, ignoring whatever the -shm holds. Without a -wal there is nothing
// beyond the main file and it is read as it stands. A -wal without its -shm (no writer can be
// running then) is read from a private copy of both, where SQLite may build its index.
Result<Connection> Connection::open_untouched(const std::string& path, const OpenOptions& options) {
  if (auto refused = refuse_special_files(path, Sides::strict); !refused) return fail(refused.error());
  const char* vfs = read_only_vfs();
  const int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
  // A second look shares the first one's time limit.
  const auto deadline = std::chrono::steady_clock::now() + options.time_limit;
  for (int attempt = 0;; ++attempt) {
    auto wal_mode = wal_mode_of(path);
    if (!wal_mode) return fail(wal_mode.error());
    auto state = std::make_unique<ConnectionState>();
    std::string name;
    if (!*wal_mode) name = file_uri(path, "mode=ro");
    else if (!exists(path + "-wal")) name = file_uri(path, "immutable=1");
    else if (exists(path + "-shm")) name = file_uri(path, "mode=ro&readonly_shm=1");
    if (name.empty()) return open_private_copy(path, "-wal", options);
    auto db = open_handle(name, flags, vfs, options, *state);
    if (!db) return fail(db.error());
    state->deadline = deadline;
    Connection connection(*db, std::move(state));
    // The first read settles how the WAL is followed; when the writer closed (and removed its
    // -wal and -shm) between the look and the open, the look is taken again.
    auto probe = connection.query_integer("PRAGMA schema_version");
    // A rollback journal left by a writer that died (a hot journal) would have to be played
    // back before the database can be read: that is done on a private copy.
    if (!probe && !*wal_mode && (sqlite3_extended_errcode(connection.db_) & 0xff) == SQLITE_READONLY &&
        exists(path + "-journal"))
      return open_private_copy(path, "-journal", options);
    if (probe || attempt > 0 || connection.state_->timed_out) return connection;
  }
}

// The database and its side file copied into a private folder and opened there, where SQLite
// may build the WAL index or play back the journal. Once opened, the copies' names are
// removed: SQLite keeps reading them through the open files, and nothing stays behind however
// the process ends.
Result<Connection> Connection::open_private_copy(const std::string& path, const char* side, const OpenOptions& options) {
  HeldSignals held;
  auto folder = private_folder();
  if (!folder) return fail(folder.error());
  auto state = std::make_unique<ConnectionState>();
  state->private_copy = *folder;
  const std::filesystem::path copy = *folder / "copy.db";
  std::error_code ec;
  auto copied = copy_bounded(path, copy, std::numeric_limits<std::uintmax_t>::max());
  if (copied) copied = copy_bounded(path + side, copy.string() + side, kMaxPrivateCopySideBytes);
  if (!copied) {
    std::filesystem::remove_all(*folder, ec);
    return fail(copied.error());
  }
  // A journal is played back by writing the copy: it is opened for writing, and then for
  // queries only.
  const bool journal = std::string_view(side) == "-journal";
  const int flags = journal ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
  auto db = open_handle(copy.string(), flags, options.time_limit.count() > 0 ? bounded_vfs() : nullptr, options, *state);
  if (!db) {
    std::filesystem::remove_all(*folder, ec);
    return fail(db.error());
  }
  Connection connection(*db, std::move(state));
  auto settled = connection.query_integer("PRAGMA schema_version");
  Status<> query_only = done;
  if (settled && journal) query_only = connection.exec("PRAGMA query_only = 1");
  std::filesystem::remove_all(*folder, ec);
  connection.state_->private_copy.clear();
  if (!settled) return fail(settled.error());
  if (!query_only) return fail(query_only.error());
  return connection;
}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), state_(std::move(other.state_)) {}

namespace {

void close_connection(sqlite3* db, std::unique_ptr<ConnectionState>& state) {
  if (db) sqlite3_close_v2(db);
  if (state && !state->private_copy.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(state->private_copy, ec);
  }
}

}  // namespace

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close_connection(db_, state_);
    db_ = std::exchange(other.db_, nullptr);
    state_ = std::move(other.state_);
  }
  return *this;
}

Connection::~Connection() { close_connection(db_, state_); }

void Connection::restart_time_limit(std::chrono::milliseconds limit) {
  state_->limit = limit;
  state_->deadline = std::chrono::steady_clock::now() + limit;
  state_->timed_out = false;
  sqlite3_progress_handler(db_, 1000, past_deadline, state_.get());
}

Status<> Connection::exec(std::string_view sql) {
  ActiveConnection active(state_.get());
  std::string text(sql);
  char* error = nullptr;
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = state_ && state_->timed_out   ? message_of(db_, state_.get())
                          : is_disk_full(message_of(db_)) ? std::string(kDiskFull)
                          : error                         ? std::string(error)
                                                          : message_of(db_);
    sqlite3_free(error);
    return fail(std::move(message));
  }
  return done;
}

Result<Statement> Connection::prepare(std::string_view sql) {
  ActiveConnection active(state_.get());
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  if (rc != SQLITE_OK) return fail(message_of(db_, state_.get()));
  if (!stmt) return fail(std::string("empty statement"));
  Statement statement(db_, stmt, state_.get());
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

std::string Connection::last_error() const { return message_of(db_, state_.get()); }

// Statement

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      state_(std::exchange(other.state_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_) sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
    state_ = std::exchange(other.state_, nullptr);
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
  ActiveConnection active(state_);
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(message_of(db_, state_));
}

Status<> Statement::run_to_end() {
  for (;;) {
    auto row = step();
    if (!row) return fail(row.error());
    if (!*row) return done;
  }
}

Status<> Statement::reset() {
  if (sqlite3_reset(stmt_) != SQLITE_OK) return fail(message_of(db_, state_));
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
