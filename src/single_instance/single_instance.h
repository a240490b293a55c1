#pragma once
// One desktop instance per user: the first launch holds a lock in our runtime folder and
// listens on a Unix socket there; a later launch hands its argument list and working
// directory to it and ends. A second lock in the data folder itself keeps two desktops off
// one data folder whatever became of the runtime folder, and records where the desktop's
// guard listens for launches that look for it elsewhere.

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
constexpr const char* kDataLockName = ".instance.lock";  // in the data folder

// $XDG_RUNTIME_DIR/co.kalvorend.orvak when the runtime dir is one only this user can change,
// else $XDG_STATE_HOME/co.kalvorend.orvak/instance (~/.local/state without the variable): a
// folder another account could create first would decide whether the guard works. An error
// when neither is such a place. Creates nothing.
Result<std::filesystem::path> default_runtime_folder();
// The second choice, $XDG_STATE_HOME/co.kalvorend.orvak/instance, for a desktop whose first
// choice cannot hold the guard (a stale file in its place): an error when it is not a place
// only this user can change. Creates nothing.
Result<std::filesystem::path> state_runtime_folder();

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

// The desktop's hold on its data folder, from before anything in it is opened until the
// process ends.
class DataFolderLock {
public:
  DataFolderLock(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  ~DataFolderLock();
  // Records where this desktop's guard listens (none: it has none), for launches that look for
  // the guard elsewhere. Until then they wait a moment for it.
  void record_guard(const std::optional<std::filesystem::path>& guard_folder);
  DataFolderLock(const DataFolderLock&) = delete;
  DataFolderLock& operator=(const DataFolderLock&) = delete;

private:
  int fd_;
  std::filesystem::path path_;
};

struct DataFolderClaim {
  Role role = Role::failed;               // primary: the lock is ours; forwarded, unanswered: another
                                          // desktop holds it; failed: the lock cannot be made
  std::unique_ptr<DataFolderLock> lock;   // set for the primary
  std::string error;                      // set for unanswered and failed
};

// Takes the data folder's lock (making the folder when it is missing). When another desktop
// holds it, hands `self` to that desktop through the guard it recorded instead.
DataFolderClaim claim_data_folder(const std::filesystem::path& data_dir, const Forwarded& self, Options options = {});

// For a launch: when a desktop holds the data folder's lock, hands `self` to it through the
// guard it recorded (forwarded, or unanswered with the reason); none when no desktop holds it.
std::optional<StartResult> forward_to_data_folder_holder(const std::filesystem::path& data_dir, const Forwarded& self,
                                                         Options options = {});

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
  std::filesystem::path folder() const { return socket_path_.parent_path(); }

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
