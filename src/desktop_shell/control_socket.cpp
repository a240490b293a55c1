/*
 * Serves line-based requests over a Unix stream socket with one accept thread and one thread per
 * connection. A connection thread cuts the received bytes into lines, passes each to the handler
 * and blocks on a shared Pending until some thread sets the answer, which it then writes back. An
 * eventfd polled beside each socket wakes these threads when the owner is destroyed, and they are
 * joined before the state they share is freed.
 */
#include "desktop_shell/control_socket.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include "desktop_shell/log_target.h"
#include "log/log.h"
#include "utils/peer_credentials.h"

namespace orvak::desktop_shell {
namespace fs = std::filesystem;

namespace {

// One request's answer, shared with whoever answers it: that may happen after the socket is
// gone (a script still running in a page), so it holds nothing of the socket's.
struct Pending {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<std::string> answer;
  bool abandoned = false;

  void set(std::string text) {
    {
      std::lock_guard lock(mutex);
      // The first answer stands; later ones are ignored.
      if (answer) return;
      answer = std::move(text);
    }
    cv.notify_all();
  }
  void abandon() {
    {
      std::lock_guard lock(mutex);
      abandoned = true;
    }
    cv.notify_all();
  }
  // The answer, or none when the socket closed first.
  std::optional<std::string> wait() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return answer.has_value() || abandoned; });
    // An answer set before the abandoning still counts.
    return answer;
  }
};

struct Client {
  int fd = -1;
  std::thread thread;
  // Set by the serving thread as its last step, under Impl's mutex; the entry may be joined and
  // erased from then on.
  bool finished = false;
  std::shared_ptr<Pending> pending;  // the request being answered, if any
};

std::string errno_text() { return std::strerror(errno); }

}  // namespace

struct ControlSocket::Impl {
  fs::path path;
  int listen_fd = -1;
  int stop_fd = -1;
  ControlHandler handler;
  std::string unanswered_text;
  std::thread accept_thread;

  std::mutex mutex;
  bool closing = false;
  // A list, because each serving thread holds a reference to its element, which must stay in place
  // while others are added and erased.
  std::list<Client> clients;

  // Also cleans up when open() fails halfway; -1 marks a descriptor that was never created.
  ~Impl() {
    if (listen_fd >= 0) ::close(listen_fd);
    if (stop_fd >= 0) ::close(stop_fd);
  }

  void accept_loop() {
    pthread_setname_np(pthread_self(), "orvak-control");
    while (wait_for(listen_fd, POLLIN)) {
      int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      auto uid = utils::peer_uid(fd);
      // A peer whose user id cannot be read is refused as well.
      if (!uid || *uid != ::geteuid()) {
        log::warn(kLogTarget, "Refused a test control connection from uid {}", uid ? std::to_string(*uid) : "unknown");
        ::close(fd);
        continue;
      }
      std::lock_guard lock(mutex);
      // Ended connections are collected only here and in stop(), so one keeps its descriptor until
      // the next client is accepted.
      reap_finished();
      Client& client = clients.emplace_back();
      client.fd = fd;
      client.thread = std::thread([this, &client] { serve(client); });
    }
  }

  // Joins the threads of connections that have ended; under the lock.
  void reap_finished() {
    for (auto it = clients.begin(); it != clients.end();) {
      if (!it->finished) {
        ++it;
        continue;
      }
      // Cannot deadlock although the lock is held: a thread marked finished no longer needs it.
      it->thread.join();
      ::close(it->fd);
      it = clients.erase(it);
    }
  }

  // Waits until `fd` is readable (or writable); false when the socket is closing.
  bool wait_for(int fd, short events) {
    for (;;) {
      // There is no timeout, so an idle thread sleeps until its descriptor is ready or stop()
      // signals `stop_fd`.
      pollfd fds[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        log::error(kLogTarget, "The test control socket stopped waiting: {}", errno_text());
        return false;
      }
      if (fds[1].revents) return false;
      if (fds[0].revents) return true;
    }
  }

  bool write_line(int fd, std::string text) {
    text += '\n';
    std::size_t sent = 0;
    while (sent < text.size()) {
      if (!wait_for(fd, POLLOUT)) return false;
      // MSG_NOSIGNAL keeps a vanished peer from killing the process with SIGPIPE. MSG_DONTWAIT
      // sends a full buffer back to wait_for, where a stop is noticed; a blocking send would not
      // see it.
      ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  std::optional<std::string> answer(Client& client, std::string line) {
    auto pending = std::make_shared<Pending>();
    {
      // Testing `closing` and registering the request under one lock leaves no gap: either stop()
      // finds the request and abandons it, or this call sees that the socket is closing. Otherwise
      // the wait below could last forever and hold up the join.
      std::lock_guard lock(mutex);
      if (closing) return unanswered_text;
      client.pending = pending;
    }
    // Called without the lock, so the handler may take its time, or answer at once, without
    // blocking other clients.
    handler(std::move(line), [pending](std::string text) { pending->set(std::move(text)); });
    auto text = pending->wait();
    std::lock_guard lock(mutex);
    client.pending = nullptr;
    return text ? text : unanswered_text;
  }

  void serve(Client& client) {
    pthread_setname_np(pthread_self(), "orvak-control-c");
    std::string buffer;
    char chunk[4096];
    bool open = true;
    while (open) {
      if (!wait_for(client.fd, POLLIN)) break;
      ssize_t n = ::recv(client.fd, chunk, sizeof(chunk), MSG_DONTWAIT);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // Zero means the peer closed its side; an unfinished line is dropped.
      if (n <= 0) break;
      buffer.append(chunk, static_cast<std::size_t>(n));
      std::size_t end;
      // One read may hold several requests or part of one: "a\nb\nc" serves "a", then "b", and
      // keeps "c" until its line feed arrives.
      while (open && (end = buffer.find('\n')) != std::string::npos) {
        std::string line = buffer.substr(0, end);
        buffer.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Blank lines get no answer at all.
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        auto text = answer(client, std::move(line));
        open = text && write_line(client.fd, *text);
      }
      // Measured after complete lines were taken out, so many short requests sent together do not
      // add up; an unfinished one may hold 16777216 bytes.
      if (buffer.size() > kMaxControlLineBytes) {
        log::warn(kLogTarget, "Closed a test control connection whose request exceeded {} bytes", kMaxControlLineBytes);
        break;
      }
    }
    ::shutdown(client.fd, SHUT_RDWR);
    std::lock_guard lock(mutex);
    // The descriptor was only shut down; whoever joins this thread closes it.
    client.finished = true;
  }

  void stop() {
    // An eventfd takes an eight-byte value. Nothing reads it back, so it stays readable and wakes
    // every thread that polls it, however late.
    std::uint64_t one = 1;
    ssize_t ignored = ::write(stop_fd, &one, sizeof(one));
    (void)ignored;
    if (accept_thread.joinable()) accept_thread.join();
    {
      std::lock_guard lock(mutex);
      closing = true;
      // A thread waiting for an answer polls no descriptor, so the stop event alone would not wake
      // it.
      for (auto& c : clients)
        if (c.pending) c.pending->abandon();
    }
    // No new client can appear now; the threads end on the stop event.
    for (auto& c : clients) {
      // Joined without the lock, which each serving thread takes once more before it ends.
      c.thread.join();
      ::close(c.fd);
    }
    clients.clear();
    ::unlink(path.c_str());
  }
};

ControlSocket::ControlSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The threads use the Impl through plain pointers, so they must have ended before `impl_` is
// released.
ControlSocket::~ControlSocket() { impl_->stop(); }

const fs::path& ControlSocket::path() const { return impl_->path; }

Result<std::unique_ptr<ControlSocket>> ControlSocket::open(const fs::path& path, ControlHandler handler,
                                                            std::string unanswered_text) {
  // The socket is bound under a name of its own and moved to `path` once it listens, so that a
  // client that sees the path never meets a socket that refuses it.
  const fs::path bound = path.string() + ".new";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // On Linux `sun_path` holds 108 bytes with the terminator; ".new" takes four, so `path` may have
  // at most 103.
  if (path.empty() || bound.native().size() >= sizeof(addr.sun_path))
    return fail("the test control socket path is empty or too long: " + path.string());
  std::memcpy(addr.sun_path, bound.c_str(), bound.native().size() + 1);
  struct stat st {};
  for (const fs::path& p : {path, bound}) {
    // lstat does not follow links, so a symbolic link is refused like any other file that is not a
    // socket.
    if (::lstat(p.c_str(), &st) == 0) {
      if (!S_ISSOCK(st.st_mode)) return fail(p.string() + " exists and is not a socket");
      ::unlink(p.c_str());
    }
  }
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  impl->handler = std::move(handler);
  impl->unanswered_text = std::move(unanswered_text);
  impl->listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (impl->listen_fd < 0) return fail("cannot create the test control socket: " + errno_text());
  // A peer that connects before the mode is narrowed is still refused by its user id.
  if (::bind(impl->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
    return fail("cannot bind the test control socket " + path.string() + ": " + errno_text());
  // The order matters: the mode is narrowed before the socket listens, and the final name appears
  // last.
  if (::chmod(bound.c_str(), 0600) != 0 || ::listen(impl->listen_fd, 16) != 0 ||
      ::rename(bound.c_str(), path.c_str()) != 0) {
    // Taken before the unlink, which may overwrite errno.
    std::string why = errno_text();
    ::unlink(bound.c_str());
    return fail("cannot listen on the test control socket " + path.string() + ": " + why);
  }
  // The socket file bears its final name by now, so a failure from here on removes `path` instead
  // of `bound`.
  impl->stop_fd = ::eventfd(0, EFD_CLOEXEC);
  if (impl->stop_fd < 0) {
    ::unlink(path.c_str());
    return fail("cannot create an eventfd: " + errno_text());
  }
  // The Impl stays at its heap address when the unique_ptr moves into the ControlSocket, so the
  // thread's pointer remains valid.
  Impl* raw = impl.get();
  impl->accept_thread = std::thread([raw] { raw->accept_loop(); });
  return std::unique_ptr<ControlSocket>(new ControlSocket(std::move(impl)));
}

}  // namespace orvak::desktop_shell
