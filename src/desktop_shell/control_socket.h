#pragma once
// The transport of the test control channel: a Unix stream socket at a path the test chooses,
// mode 0600, serving only peers of this user (others are refused when they connect). Every
// client has a thread of its own; it reads one request per line, hands it to the handler and
// writes the handler's answer as one line before it reads the next request. Several clients may
// be connected at once.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "utils/result.h"

namespace orvak::desktop_shell {

// Longest request line; a longer one ends its connection.
constexpr std::size_t kMaxControlLineBytes = 16 * 1024 * 1024;

// Takes one request line and answers it once, from any thread, through `answer` (one line of
// JSON without its line feed).
using ControlHandler = std::function<void(std::string line, std::function<void(std::string answer)> answer)>;

class ControlSocket {
public:
  // Binds and listens; a socket file left at `path` by an earlier run is replaced.
  static Result<std::unique_ptr<ControlSocket>> open(const std::filesystem::path& path, ControlHandler handler,
                                                     std::string unanswered_text);
  // Stops accepting, ends every connection (a request still waiting is answered with the
  // unanswered text), joins the threads and removes the socket file.
  ~ControlSocket();
  ControlSocket(const ControlSocket&) = delete;
  ControlSocket& operator=(const ControlSocket&) = delete;

  const std::filesystem::path& path() const;

  struct Impl;

private:
  explicit ControlSocket(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvak::desktop_shell
