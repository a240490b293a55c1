/*
 * Speaks a line protocol over a Unix socket: one JSON object per line out, one line back. The
 * named operations build their object and go through request() to request_line(), which does the
 * sending, receiving and parsing and reports both a broken exchange and the application's refusal
 * as an answer with ok false. Bytes received beyond one answer stay in buffer_ for the next call.
 * Two helpers repeat an operation until it succeeds or their deadline has passed.
 */
#include "tests/support/test_control.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace orvak::test {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Stops at 0 because poll takes a negative timeout as "wait forever"; with 0 it only reports what
// has already arrived.
int remaining_ms(Clock::time_point end) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

ControlAnswer failed(std::string why) {
  ControlAnswer a;
  a.error = std::move(why);
  return a;
}

}  // namespace

std::unique_ptr<TestControl> TestControl::connect(const std::filesystem::path& path, std::chrono::milliseconds deadline) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path needs room for its final null: with Linux's 108-byte sun_path, 107 bytes fit and 108
  // give null at once, without waiting.
  if (path.native().size() >= sizeof(addr.sun_path)) return nullptr;
  std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
  const auto end = Clock::now() + deadline;
  for (;;) {
    // Each try takes a new socket, since POSIX leaves a socket's state unspecified after a failed
    // connect.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0)
      return std::unique_ptr<TestControl>(new TestControl(fd));
    ::close(fd);
    // Checked after the try, so even a zero deadline gets one attempt.
    if (Clock::now() >= end) return nullptr;
    // The application has not opened its socket yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

TestControl::~TestControl() { ::close(fd_); }

ControlAnswer TestControl::request(const json& request, std::chrono::milliseconds deadline) {
  // dump() without an indent adds no line breaks and escapes those inside strings, so a script of
  // several lines still travels as one line.
  return request_line(request.dump(), deadline);
}

ControlAnswer TestControl::request_line(const std::string& line, std::chrono::milliseconds deadline) {
  const auto end = Clock::now() + deadline;
  std::string out = line + "\n";
  std::size_t sent = 0;
  while (sent < out.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the test program. send may take only part of the data, so the loop goes on from `sent`.
    ssize_t n = ::send(fd_, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return failed(std::string("the request could not be sent: ") + std::strerror(errno));
    sent += static_cast<std::size_t>(n);
  }
  std::size_t newline;
  // The buffer is searched before the socket is polled, so a line that has already arrived whole
  // needs no further read.
  while ((newline = buffer_.find('\n')) == std::string::npos) {
    pollfd p{fd_, POLLIN, 0};
    // The time left is counted from the fixed end, so an answer that comes in pieces does not
    // extend the wait.
    int r = ::poll(&p, 1, remaining_ms(end));
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) return failed("no answer before the deadline");
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof(chunk), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return failed("the application closed the connection");
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
  std::string answer_line = buffer_.substr(0, newline);
  // Drops the newline too: for {"ok":true} it is at index 11, so 11 characters are the answer and
  // 12 are erased.
  buffer_.erase(0, newline + 1);
  // With exceptions off, malformed text gives a discarded value, which the is_object() test below
  // turns away.
  json answer = json::parse(answer_line, nullptr, false);
  if (!answer.is_object() || !answer.contains("ok") || !answer["ok"].is_boolean())
    return failed("the answer is not {ok, ...}: " + answer_line);
  ControlAnswer a;
  a.ok = answer["ok"].get<bool>();
  // A missing value becomes JSON null. An error that is not a string is kept as its JSON text, so
  // a missing one reads "null".
  if (a.ok) a.value = answer.value("value", json());
  else a.error = answer.contains("error") && answer["error"].is_string() ? answer["error"].get<std::string>()
                                                                         : answer.value("error", json()).dump();
  return a;
}

ControlAnswer TestControl::windows() { return request({{"op", "windows"}}); }

ControlAnswer TestControl::eval(const std::string& label, const std::string& body) {
  return request({{"op", "eval"}, {"label", label}, {"body", body}});
}

ControlAnswer TestControl::invoke(const std::string& label, const std::string& name, const json& args) {
  return request({{"op", "invoke"}, {"label", label}, {"name", name}, {"args", args}});
}

ControlAnswer TestControl::snapshot(const std::string& label, const std::filesystem::path& path) {
  return request({{"op", "snapshot"}, {"label", label}, {"path", path.string()}});
}

ControlAnswer TestControl::init_script(const std::string& label, const std::string& js) {
  return request({{"op", "init_script"}, {"label", label}, {"js", js}});
}

ControlAnswer TestControl::hold(const std::string& name, bool held) {
  return request({{"op", "hold"}, {"name", name}, {"held", held}});
}

ControlAnswer TestControl::open_window(const std::string& label, const std::string& page) {
  return request({{"op", "open_window"}, {"label", label}, {"page", page}});
}

ControlAnswer TestControl::end_web_process(const std::string& label) {
  return request({{"op", "end_web_process"}, {"label", label}});
}

ControlAnswer TestControl::answer_dialog(const json& answer) {
  json r = answer;
  // Set after the copy, so it replaces any "op" in the caller's object.
  r["op"] = "answer_dialog";
  return request(r);
}

ControlAnswer TestControl::answer_dialog_when_open(const json& answer, std::chrono::milliseconds deadline) {
  const auto end = Clock::now() + deadline;
  for (;;) {
    ControlAnswer a = answer_dialog(answer);
    // Only this exact text means "try again" and must match what the application sends; any other
    // error is returned at once.
    if (a.ok || a.error != "no dialog is open" || Clock::now() >= end) return a;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool TestControl::wait_for_page(const std::string& label, std::chrono::milliseconds deadline) {
  const auto end = Clock::now() + deadline;
  for (;;) {
    ControlAnswer a = eval(label, "return typeof window.orvak === 'object' && document.readyState === 'complete';");
    // A failed eval, as for a window that is not there yet, is retried just like a page that is
    // not ready.
    if (a.ok && a.value == true) return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace orvak::test
