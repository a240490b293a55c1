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

#include "utils/result.h"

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

// $XDG_RUNTIME_DIR/co.kalvorend.orvak when the runtime dir is one only this user can change,
// else $XDG_STATE_HOME/co.kalvorend.orvak/instance (~/.local/state without the variable): a
// folder another account could create first would decide whether the guard works. An error
// when neither is such a place. Creates nothing.
Result<std::filesystem::path> default_runtime_folder();

// Whether the command line carries one of the options meant for the running instance
// ("--toggle-transcription", "--toggle-post-process", "--cancel", "--quit", each a whole argument).
bool carries_forwarded_action(const std::vector<std::string>& args);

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
  Result<std::filesystem::path> runtime_folder = default_runtime_folder();
  std::chrono::milliseconds peer_timeout{1000};    // a peer that stalls longer is dropped
  std::chrono::milliseconds forward_timeout{5000}; // how long a running instance has to answer
  // How long a launch waits for an instance that is ending (after a quit, or one killed whose
  // socket and lock a child still holds for a moment) before it takes over.
  std::chrono::milliseconds ending_timeout{30000};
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
  // From now on second launches are told that this instance is ending: they wait for it to
  // release the guard and start on their own instead of handing over to an instance that
  // would drop what they ask.
  void begin_ending();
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
// bytes, and the working directory the same way (little-endian). The instance answers one
// byte: kAccepted, or kEnding when it is ending and has not taken the command line.
constexpr char kAccepted = 1;
constexpr char kEnding = 2;
std::string encode(const Forwarded& message);
std::optional<Forwarded> decode_payload(std::string_view payload);

}  // namespace orvak::single_instance
