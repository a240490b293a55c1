#pragma once
// One desktop instance per user: the first launch holds a lock in our runtime folder and
// listens on a Unix socket there; a later launch hands its argument list and working
// directory to it and ends.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvak::single_instance {

struct Forwarded {
  std::vector<std::string> args;  // the second launch's arguments, program path first
  std::string cwd;
};

// Limits on what a second launch may send; anything larger is dropped.
constexpr std::size_t kMaxMessageBytes = 64 * 1024;
constexpr std::size_t kMaxArgs = 1024;
constexpr const char* kSocketName = "instance.sock";
constexpr const char* kLockName = "instance.lock";

// $XDG_RUNTIME_DIR/co.kalvorend.orvak, or /tmp/co.kalvorend.orvak-<uid> without a runtime dir.
std::filesystem::path default_runtime_folder();

class Guard;

// failed: no guard could be set up (this launch may run unguarded); unanswered: another
// instance holds the guard but did not take the command line.
enum class Role { primary, forwarded, failed, unanswered };
std::string_view display(Role role);

struct StartResult {
  Role role = Role::failed;
  std::unique_ptr<Guard> guard;  // set for the primary
  std::string error;             // set for failed
};

struct Options {
  std::filesystem::path runtime_folder = default_runtime_folder();
  std::chrono::milliseconds peer_timeout{1000};    // a peer that stalls longer is dropped
  std::chrono::milliseconds forward_timeout{5000}; // how long a second launch tries
};

// Becomes the primary instance (callback runs on the guard's thread for each valid second
// launch) or forwards `self` to the running one.
StartResult start(std::function<void(Forwarded)> on_second_instance, const Forwarded& self, Options options = {});

// For a launch that has not started anything yet: when another instance holds the guard, hands
// `self` to it (forwarded, or unanswered when it does not take it); none when no instance holds
// the guard or the runtime folder is not one of ours, so that `start` decides. Creates nothing.
std::optional<StartResult> forward_if_running(const Forwarded& self, Options options = {});

class Guard {
public:
  ~Guard();
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  const std::filesystem::path& socket_path() const { return socket_path_; }

private:
  friend StartResult start(std::function<void(Forwarded)>, const Forwarded&, Options);
  Guard() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::filesystem::path socket_path_;
};

// The wire form: "ORVK", u32 payload length, then u32 count, each argument as u32 length and
// bytes, and the working directory the same way (little-endian).
std::string encode(const Forwarded& message);
std::optional<Forwarded> decode_payload(std::string_view payload);

}  // namespace orvak::single_instance
