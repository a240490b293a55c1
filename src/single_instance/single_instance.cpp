#include "single_instance/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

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

// Our runtime folder must be a real folder of ours that nobody else can enter.
std::optional<std::string> prepare_folder(const fs::path& folder) {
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
    callback(std::move(*message));
    const char ack = 1;
    write_all(fd, &ack, 1, Clock::now() + peer_timeout);
  }
};

Guard::~Guard() {
  if (!impl_) return;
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

fs::path default_runtime_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime && fs::path(runtime).is_absolute()) return fs::path(runtime) / "co.kalvorend.orvak";
  return fs::path("/tmp") / ("co.kalvorend.orvak-" + std::to_string(::geteuid()));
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

// The second launch: the primary may still be binding its socket, so connecting is retried
// until the deadline.
StartResult forward(const fs::path& socket_path, const Forwarded& self, std::chrono::milliseconds timeout) {
  std::string wire = encode(self);
  if (wire.size() - 8 > kMaxMessageBytes) return failed("the command line is too long to hand to the running instance");
  bool ok;
  sockaddr_un addr = address_of(socket_path, ok);
  if (!ok) return failed("the runtime folder path is too long: " + socket_path.string());
  auto deadline = Clock::now() + timeout;
  for (;;) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return failed(std::string("cannot create a socket: ") + std::strerror(errno));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
      ::fcntl(fd, F_SETFL, O_NONBLOCK);
      char ack = 0;
      bool done = write_all(fd, wire.data(), wire.size(), deadline) && read_exact(fd, &ack, 1, deadline) && ack == 1;
      ::close(fd);
      if (done) {
        StartResult r;
        r.role = Role::forwarded;
        return r;
      }
      return failed("the running instance did not accept the command line", Role::unanswered);
    }
    int err = errno;
    ::close(fd);
    if (Clock::now() >= deadline) {
      return failed("the running instance does not answer on " + socket_path.string() + ": " + std::strerror(err),
                    Role::unanswered);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

std::optional<StartResult> forward_if_running(const Forwarded& self, Options options) {
  struct stat st {};
  if (::lstat(options.runtime_folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0)
    return std::nullopt;
  fs::path lock_path = options.runtime_folder / kLockName;
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (lock_fd < 0) return std::nullopt;
  const bool held = ::flock(lock_fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(lock_fd);  // also releases the lock when this launch took it
  if (!held) return std::nullopt;
  return forward(options.runtime_folder / kSocketName, self, options.forward_timeout);
}

StartResult start(std::function<void(Forwarded)> on_second_instance, const Forwarded& self, Options options) {
  if (auto err = prepare_folder(options.runtime_folder)) return failed(*err);
  fs::path lock_path = options.runtime_folder / kLockName;
  fs::path socket_path = options.runtime_folder / kSocketName;

  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return failed("cannot open " + lock_path.string() + ": " + std::strerror(errno));
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(lock_fd);
    if (err != EWOULDBLOCK) return failed("cannot lock " + lock_path.string() + ": " + std::strerror(err));
    return forward(socket_path, self, options.forward_timeout);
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

}  // namespace orvak::single_instance
