#include "single_instance/single_instance.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "log/log.h"
#include "utils/peer_credentials.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace orvak::single_instance {
namespace {

constexpr const char* kTarget = "tilvo_app_lib::single_instance";
constexpr char kMagic[4] = {'O', 'R', 'V', 'K'};

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
bool get_u32(std::string_view& in, std::uint32_t& v) {
  if (in.size() < 4) return false;
  v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
  in.remove_prefix(4);
  return true;
}
bool get_bytes(std::string_view& in, std::string& out) {
  std::uint32_t n;
  if (!get_u32(in, n) || in.size() < n) return false;
  out.assign(in.substr(0, n));
  in.remove_prefix(n);
  return true;
}

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Reads exactly n bytes before the deadline.
bool read_exact(int fd, char* buf, std::size_t n, Clock::time_point deadline) {
  while (n > 0) {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, remaining_ms(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    ssize_t got = ::recv(fd, buf, n, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return false;
    buf += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool write_all(int fd, const char* buf, std::size_t n, Clock::time_point deadline) {
  while (n > 0) {
    pollfd p{fd, POLLOUT, 0};
    int r = ::poll(&p, 1, remaining_ms(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    ssize_t sent = ::send(fd, buf, n, MSG_NOSIGNAL);
    if (sent < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (sent <= 0) return false;
    buf += sent;
    n -= static_cast<std::size_t>(sent);
  }
  return true;
}

sockaddr_un address_of(const fs::path& path, bool& ok) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ok = path.native().size() < sizeof(addr.sun_path);
  if (ok) std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
  return addr;
}

// In a user namespace (a sandbox) the folders of accounts that have no id here, root's among
// them, show the overflow id; no process here can act as it.
bool is_unmapped_owner(uid_t uid) {
  std::ifstream overflow("/proc/sys/kernel/overflowuid");
  long long overflow_uid = -1;
  if (!(overflow >> overflow_uid) || static_cast<long long>(uid) != overflow_uid) return false;
  std::ifstream map("/proc/self/uid_map");
  long long inside = 0, outside = 0, count = 0;
  while (map >> inside >> outside >> count)
    if (overflow_uid >= inside && overflow_uid < inside + count) return false;
  return true;
}

// Write for the group is write for this user alone when the group is the user's own private
// group (named as the user, the user's primary group), as under a umask of 002.
bool group_is_private(gid_t gid) {
  if (gid != ::getegid()) return false;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* user = nullptr;
  group gr{};
  group* grp = nullptr;
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size() / 2, &user) != 0 || !user) return false;
  if (::getgrgid_r(gid, &gr, buf.data() + buf.size() / 2, buf.size() / 2, &grp) != 0 || !grp) return false;
  if (std::strcmp(grp->gr_name, user->pw_name) != 0) return false;
  for (char** member = grp->gr_mem; *member; ++member)
    if (std::strcmp(*member, user->pw_name) != 0) return false;
  return true;
}

// Whether others than this user may create or remove entries in a folder of `st`.
bool others_may_write(const struct stat& st) {
  if ((st.st_mode & S_IWOTH) != 0) return true;
  return (st.st_mode & S_IWGRP) != 0 && !group_is_private(st.st_gid);
}

// A folder in which only this user can create, rename or remove entries: ours and writable by
// nobody else, below folders that are ours or root's and that others may write only when they
// are sticky (as /tmp is). Symbolic links on the way are followed.
std::optional<std::string> not_private(const fs::path& folder) {
  char* resolved = ::realpath(folder.c_str(), nullptr);
  if (!resolved) return "cannot inspect " + folder.string() + ": " + std::strerror(errno);
  const fs::path real(resolved);
  std::free(resolved);
  struct stat st {};
  if (::stat(real.c_str(), &st) != 0) return "cannot inspect " + real.string() + ": " + std::strerror(errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || others_may_write(st))
    return real.string() + " is not a folder that only this user can change";
  for (fs::path up = real.parent_path();; up = up.parent_path()) {
    if (::stat(up.c_str(), &st) != 0) return "cannot inspect " + up.string() + ": " + std::strerror(errno);
    const bool owner_ok = st.st_uid == ::geteuid() || st.st_uid == 0 || is_unmapped_owner(st.st_uid);
    const bool others_write = others_may_write(st) && (st.st_mode & S_ISVTX) == 0;
    if (!owner_ok || others_write) return up.string() + " can be changed by another user";
    if (up == up.parent_path()) break;
  }
  return std::nullopt;
}

// The nearest folder above `path` that exists.
fs::path existing_parent(const fs::path& path) {
  fs::path up = path.parent_path();
  struct stat st {};
  while (::lstat(up.c_str(), &st) != 0 && up != up.parent_path()) up = up.parent_path();
  return up;
}

// Our runtime folder must be a real folder of ours that nobody else can enter. The folders
// missing on the way are made (private) below the nearest one that exists, which
// `default_runtime_folder` found to be ours.
std::optional<std::string> prepare_folder(const fs::path& folder) {
  const fs::path base = existing_parent(folder);
  fs::path made = base;
  for (const fs::path& part : folder.lexically_relative(base)) {
    made /= part;
    if (made == folder) break;
    if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST)
      return "cannot create " + made.string() + ": " + std::strerror(errno);
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return "cannot create " + folder.string() + ": " + std::strerror(errno);
  }
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return "cannot inspect " + folder.string() + ": " + std::strerror(errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return folder.string() + " is not a folder owned by this user";
  }
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    return "cannot restrict " + folder.string() + ": " + std::strerror(errno);
  }
  return std::nullopt;
}

// Whether the process that listened on a socket is gone (ended, or ended and not yet reaped):
// then whatever still holds its socket is a child that inherited it and has not yet let go.
bool process_is_gone(pid_t pid) {
  if (pid <= 0) return false;
  std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!stat_file || !std::getline(stat_file, line)) return ::kill(pid, 0) != 0 && errno == ESRCH;
  const auto name_end = line.rfind(')');
  if (name_end == std::string::npos || name_end + 2 >= line.size()) return false;
  const char state = line[name_end + 2];
  return state == 'Z' || state == 'X';
}

std::optional<Forwarded> read_message(int fd, Clock::time_point deadline) {
  char header[8];
  if (!read_exact(fd, header, sizeof(header), deadline)) return std::nullopt;
  if (std::memcmp(header, kMagic, 4) != 0) return std::nullopt;
  std::string_view len_view(header + 4, 4);
  std::uint32_t len;
  get_u32(len_view, len);
  if (len > kMaxMessageBytes) return std::nullopt;
  std::string payload(len, '\0');
  if (!read_exact(fd, payload.data(), len, deadline)) return std::nullopt;
  return decode_payload(payload);
}

}  // namespace

struct Guard::Impl {
  int lock_fd = -1;
  int listen_fd = -1;
  int stop_fd = -1;
  std::thread thread;
  std::function<void(Forwarded)> callback;
  std::chrono::milliseconds peer_timeout{1000};
  std::atomic<bool> ending{false};

  void serve() {
    pthread_setname_np(pthread_self(), "orvak-instance");
    for (;;) {
      pollfd fds[2] = {{listen_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) continue;
      handle(fd);
      ::close(fd);
    }
  }

  void handle(int fd) {
    if (!utils::peer_is_same_user(fd)) {
      log::warn(kTarget, "Ignored a second-launch connection from another user");
      return;
    }
    auto deadline = Clock::now() + peer_timeout;
    auto message = read_message(fd, deadline);
    if (!message) {
      log::warn(kTarget, "Dropped a malformed or stalled second-launch message");
      return;
    }
    // An instance that is ending would drop what it is asked: the launch is told to wait and
    // start on its own.
    const char answer = ending.load() ? kEnding : kAccepted;
    if (answer == kAccepted) callback(std::move(*message));
    write_all(fd, &answer, 1, Clock::now() + peer_timeout);
  }
};

void Guard::begin_ending() {
  if (impl_) impl_->ending.store(true);
}

Guard::~Guard() {
  if (!impl_) return;
  impl_->ending.store(true);
  if (impl_->stop_fd >= 0) {
    std::uint64_t one = 1;
    ssize_t ignored = ::write(impl_->stop_fd, &one, sizeof(one));
    (void)ignored;
  }
  if (impl_->thread.joinable()) impl_->thread.join();
  // Unlink before unlocking, so a successor never loses its fresh socket to us.
  if (impl_->listen_fd >= 0) {
    ::unlink(socket_path_.c_str());
    ::close(impl_->listen_fd);
  }
  if (impl_->stop_fd >= 0) ::close(impl_->stop_fd);
  if (impl_->lock_fd >= 0) ::close(impl_->lock_fd);
}

namespace {

constexpr const char* kAppName = "co.kalvorend.orvak";

Result<fs::path> state_folder(const std::string& runtime_problem) {
  std::optional<fs::path> state;
  if (const char* v = std::getenv("XDG_STATE_HOME"); v && *v && fs::path(v).is_absolute()) state = fs::path(v);
  else if (const char* home = std::getenv("HOME"); home && *home && fs::path(home).is_absolute())
    state = fs::path(home) / ".local" / "state";
  const std::string before = runtime_problem.empty() ? "" : runtime_problem + ", and ";
  if (!state) return fail(before + "neither XDG_STATE_HOME nor HOME gives a folder of this user");
  const fs::path folder = *state / kAppName / "instance";
  if (auto problem = not_private(existing_parent(folder))) return fail(before + *problem);
  return folder;
}

}  // namespace

Result<fs::path> default_runtime_folder() {
  std::string runtime_problem = "XDG_RUNTIME_DIR is not set";
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime && fs::path(runtime).is_absolute()) {
    auto problem = not_private(runtime);
    if (!problem) return fs::path(runtime) / kAppName;
    runtime_problem = "XDG_RUNTIME_DIR is not usable (" + *problem + ")";
  }
  return state_folder(runtime_problem);
}

Result<fs::path> state_runtime_folder() { return state_folder(""); }

bool carries_forwarded_action(const std::vector<std::string>& args) {
  for (const std::string& a : args)
    if (a == "--toggle-transcription" || a == "--toggle-post-process" || a == "--cancel" || a == "--quit") return true;
  return false;
}

std::string_view display(Role role) {
  switch (role) {
    case Role::primary: return "primary";
    case Role::forwarded: return "forwarded";
    case Role::failed: return "failed";
    case Role::unanswered: return "unanswered";
  }
  return "failed";
}

std::string encode(const Forwarded& message) {
  std::string payload;
  put_u32(payload, static_cast<std::uint32_t>(message.args.size()));
  for (const std::string& a : message.args) {
    put_u32(payload, static_cast<std::uint32_t>(a.size()));
    payload += a;
  }
  put_u32(payload, static_cast<std::uint32_t>(message.cwd.size()));
  payload += message.cwd;
  std::string out(kMagic, 4);
  put_u32(out, static_cast<std::uint32_t>(payload.size()));
  return out + payload;
}

std::optional<Forwarded> decode_payload(std::string_view payload) {
  Forwarded m;
  std::uint32_t count;
  if (!get_u32(payload, count) || count > kMaxArgs) return std::nullopt;
  m.args.resize(count);
  for (auto& a : m.args)
    if (!get_bytes(payload, a)) return std::nullopt;
  if (!get_bytes(payload, m.cwd) || !payload.empty()) return std::nullopt;
  return m;
}

namespace {

StartResult failed(std::string error, Role role = Role::failed) {
  StartResult r;
  r.role = role;
  r.error = std::move(error);
  return r;
}

// Whether the guard's lock is free at this moment (taken and released again at once).
bool lock_is_free(const fs::path& lock_path) {
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno == ENOENT;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

enum class Answer { accepted, ending, gone, silent };

// One hand-over on a connected socket. A listener whose process has ended (its socket still
// held for a moment by a child that inherited it) never answers: that is seen from the
// listener's process id rather than waited out.
Answer exchange(int fd, const std::string& wire, Clock::time_point answer_deadline) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  const pid_t listener = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 ? cred.pid : 0;
  if (!write_all(fd, wire.data(), wire.size(), answer_deadline))
    return process_is_gone(listener) ? Answer::gone : Answer::silent;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, std::min(remaining_ms(answer_deadline), 50));
    if (r < 0 && errno == EINTR) continue;
    if (r > 0) {
      char answer = 0;
      ssize_t got = ::recv(fd, &answer, 1, 0);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got == 1 && answer == kAccepted) return Answer::accepted;
      if (got == 1 && answer == kEnding) return Answer::ending;
      return Answer::gone;  // closed without an answer: the listener has let go of its socket
    }
    if (process_is_gone(listener)) return Answer::gone;
    if (Clock::now() >= answer_deadline) return Answer::silent;
  }
}

enum class Handover { forwarded, released, unanswered };

struct HandoverResult {
  Handover kind = Handover::unanswered;
  std::string error;
};

// A launch that found the guard held: hands `self` to the instance that holds it, or, when that
// instance is ending (quitting, or killed with a child still holding its socket for a moment),
// waits for the guard to be released so that this launch can take it.
HandoverResult hand_over_to_holder(const fs::path& folder, const Forwarded& self, const Options& options) {
  const fs::path socket_path = folder / kSocketName;
  const fs::path lock_path = folder / kLockName;
  const std::string wire = encode(self);
  if (wire.size() - 8 > kMaxMessageBytes)
    return {Handover::unanswered, "the command line is too long to hand to the running instance"};
  bool ok;
  sockaddr_un addr = address_of(socket_path, ok);
  if (!ok) return {Handover::unanswered, "the runtime folder path is too long: " + socket_path.string()};
  const auto started = Clock::now();
  const auto answer_deadline = started + options.forward_timeout;
  const auto ending_deadline = started + std::max(options.forward_timeout, options.ending_timeout);
  bool ending = false;
  // While an instance ends, each try leaves a connection that a holder which never accepts keeps
  // in its queue: the tries are spaced out, and a full queue is waited out rather than joined.
  auto next_try = started;
  for (;;) {
    if (lock_is_free(lock_path)) return {Handover::released, ""};
    const auto now = Clock::now();
    if (ending && now >= ending_deadline) {
      const auto waited = std::chrono::duration_cast<std::chrono::seconds>(options.ending_timeout).count();
      return {Handover::unanswered, "the running instance is still ending after " + std::to_string(waited) + " s"};
    }
    if (now >= next_try) {
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (fd < 0) return {Handover::unanswered, std::string("cannot create a socket: ") + std::strerror(errno)};
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
        const Answer answer = exchange(fd, wire, ending ? ending_deadline : answer_deadline);
        ::close(fd);
        if (answer == Answer::accepted) return {Handover::forwarded, ""};
        if (answer == Answer::silent && !ending)
          return {Handover::unanswered, "the running instance did not accept the command line"};
        ending = true;
        next_try = Clock::now() + std::chrono::milliseconds(100);
      } else {
        // The primary may still be binding its socket, or has just closed it on its way out.
        const int err = errno;
        ::close(fd);
        if (!ending && now >= answer_deadline) {
          return {Handover::unanswered,
                  "the running instance does not answer on " + socket_path.string() + ": " + std::strerror(err)};
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ending ? 20 : 5));
  }
}

StartResult from_handover(HandoverResult handed) {
  if (handed.kind == Handover::forwarded) {
    StartResult r;
    r.role = Role::forwarded;
    return r;
  }
  return failed(std::move(handed.error), Role::unanswered);
}

}  // namespace

std::optional<StartResult> forward_if_running(const Forwarded& self, Options options) {
  if (!options.runtime_folder) return std::nullopt;
  const fs::path folder = *options.runtime_folder;
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0)
    return std::nullopt;
  fs::path lock_path = folder / kLockName;
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (lock_fd < 0) return std::nullopt;
  const bool held = ::flock(lock_fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(lock_fd);  // also releases the lock when this launch took it
  if (!held) return std::nullopt;
  HandoverResult handed = hand_over_to_holder(folder, self, options);
  if (handed.kind == Handover::released) return std::nullopt;  // the desktop's own start takes the guard
  return from_handover(std::move(handed));
}

StartResult start(std::function<void(Forwarded)> on_second_instance, const Forwarded& self, Options options) {
  if (!options.runtime_folder) return failed(options.runtime_folder.error());
  const fs::path folder = *options.runtime_folder;
  if (auto err = prepare_folder(folder)) return failed(*err);
  fs::path lock_path = folder / kLockName;
  fs::path socket_path = folder / kSocketName;

  // Each round takes the lock, hands over, or finds the lock released by an instance that
  // ended; another launch may take it first, so the rounds are bounded.
  int lock_fd = -1;
  for (int round = 0;; ++round) {
    lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0) return failed("cannot open " + lock_path.string() + ": " + std::strerror(errno));
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) break;
    int err = errno;
    ::close(lock_fd);
    if (err != EWOULDBLOCK) return failed("cannot lock " + lock_path.string() + ": " + std::strerror(err));
    HandoverResult handed = hand_over_to_holder(folder, self, options);
    if (handed.kind != Handover::released) return from_handover(std::move(handed));
    if (round >= 16) return failed("other launches keep taking the guard", Role::unanswered);
  }

  // We hold the lock: any socket file left is from an instance that has ended.
  std::unique_ptr<Guard> guard(new Guard());
  guard->impl_ = std::make_unique<Guard::Impl>();
  guard->impl_->lock_fd = lock_fd;
  guard->socket_path_ = socket_path;
  ::unlink(socket_path.c_str());
  bool ok;
  sockaddr_un addr = address_of(socket_path, ok);
  if (!ok) return failed("the runtime folder path is too long: " + socket_path.string());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return failed(std::string("cannot create a socket: ") + std::strerror(errno));
  guard->impl_->listen_fd = fd;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::chmod(socket_path.c_str(), 0600) != 0 ||
      ::listen(fd, 16) != 0) {
    return failed("cannot listen on " + socket_path.string() + ": " + std::strerror(errno));
  }
  guard->impl_->stop_fd = ::eventfd(0, EFD_CLOEXEC);
  if (guard->impl_->stop_fd < 0) return failed(std::string("cannot create an eventfd: ") + std::strerror(errno));
  guard->impl_->callback = std::move(on_second_instance);
  guard->impl_->peer_timeout = options.peer_timeout;
  guard->impl_->thread = std::thread([impl = guard->impl_.get()] { impl->serve(); });

  StartResult r;
  r.role = Role::primary;
  r.guard = std::move(guard);
  return r;
}

namespace {

// The data folder's lock records where its holder's guard listens: "guard <folder>\n", or
// "guard\n" for a desktop without a guard. It is written after the lock is taken, so a reader
// may meet it unwritten for a moment.
constexpr std::string_view kRecordTag = "guard";

struct HolderRecord {
  bool complete = false;
  std::optional<fs::path> guard_folder;
};

HolderRecord read_holder_record(int fd) {
  char buf[4096 + 16];
  const ssize_t n = ::pread(fd, buf, sizeof(buf), 0);
  HolderRecord record;
  if (n <= 0) return record;
  std::string_view text(buf, static_cast<std::size_t>(n));
  const auto end = text.find('\n');
  if (end == std::string_view::npos) return record;
  text = text.substr(0, end);
  record.complete = true;
  if (text.starts_with(kRecordTag) && text.size() > kRecordTag.size() + 1 && text[kRecordTag.size()] == ' ')
    record.guard_folder = fs::path(std::string(text.substr(kRecordTag.size() + 1)));
  return record;
}

std::string holder_record(const std::optional<fs::path>& guard_folder) {
  // Appended piece by piece: GCC 12 at -O3 misreads " " + folder as an overlapping copy.
  std::string record(kRecordTag);
  if (guard_folder) {
    record += ' ';
    record += guard_folder->string();
  }
  record += '\n';
  return record;
}

}  // namespace

DataFolderLock::~DataFolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

void DataFolderLock::record_guard(const std::optional<fs::path>& guard_folder) {
  const std::string record = holder_record(guard_folder);
  if (::pwrite(fd_, record.data(), record.size(), 0) != static_cast<ssize_t>(record.size()))
    log::warn(kTarget, "Could not record where this instance answers second launches in {}", path_.string());
}

std::optional<StartResult> forward_to_data_folder_holder(const fs::path& data_dir, const Forwarded& self,
                                                         Options options) {
  const fs::path lock_path = data_dir / kDataLockName;
  const auto started = Clock::now();
  const auto record_deadline = started + options.forward_timeout;
  const auto ending_deadline = started + std::max(options.forward_timeout, options.ending_timeout);
  const std::string held_by = "another Orvak runs on the data folder " + data_dir.string();
  for (;;) {
    const int fd = ::open(lock_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;  // no desktop has run on it; a lock that cannot be read is the claim's to report
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    const HolderRecord record = held ? read_holder_record(fd) : HolderRecord{};
    ::close(fd);  // also drops the shared lock this look may have taken
    if (!held) return std::nullopt;
    const auto now = Clock::now();
    if (record.complete && !record.guard_folder)
      return failed(held_by + " and takes no second launches: its single-instance guard is unavailable (see its log)",
                    Role::unanswered);
    if (record.complete) {
      if (auto problem = not_private(*record.guard_folder))
        return failed(held_by + ", and its single-instance guard cannot be trusted: " + *problem, Role::unanswered);
      Options at = options;
      at.runtime_folder = *record.guard_folder;
      if (auto handed = forward_if_running(self, at)) return handed;
      // Its guard is released: it is ending, and lets go of the data folder in a moment.
      if (now >= ending_deadline) {
        const auto waited = std::chrono::duration_cast<std::chrono::seconds>(options.ending_timeout).count();
        return failed("the running instance is still ending after " + std::to_string(waited) + " s", Role::unanswered);
      }
    } else if (now >= record_deadline) {
      return failed(held_by + " and has not said where it takes second launches", Role::unanswered);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

DataFolderClaim claim_data_folder(const fs::path& data_dir, const Forwarded& self, Options options) {
  DataFolderClaim claim;
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  const fs::path lock_path = data_dir / kDataLockName;
  for (int round = 0;; ++round) {
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      claim.error = "cannot open " + lock_path.string() + ": " + std::strerror(errno);
      return claim;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // The last holder's record is stale: launches wait for this one's.
      if (::ftruncate(fd, 0) != 0)
        log::warn(kTarget, "Could not clear {}: {}", lock_path.string(), std::strerror(errno));
      claim.role = Role::primary;
      claim.lock = std::make_unique<DataFolderLock>(fd, lock_path);
      return claim;
    }
    const int err = errno;
    ::close(fd);
    if (err != EWOULDBLOCK) {
      claim.error = "cannot lock " + lock_path.string() + ": " + std::strerror(err);
      return claim;
    }
    if (auto handed = forward_to_data_folder_holder(data_dir, self, options)) {
      claim.role = handed->role;
      claim.error = std::move(handed->error);
      return claim;
    }
    if (round >= 16) {
      claim.role = Role::unanswered;
      claim.error = "other launches keep taking the data folder " + data_dir.string();
      return claim;
    }
  }
}

}  // namespace orvak::single_instance
