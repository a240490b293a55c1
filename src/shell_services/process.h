#pragma once
// Ending and restarting the application on a page's request. A restart ends the event loop
// first; the new instance is started once this one has let go of its single-instance socket,
// so that the new one does not hand its launch back to the instance that is going away.

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "utils/result.h"

namespace orvak::shell_services {

class ProcessService {
public:
  using Quit = std::function<void(int code)>;
  explicit ProcessService(Quit quit) : quit_(std::move(quit)) {}

  void exit(int code) { quit_(code); }
  void restart() {
    restart_requested_ = true;
    quit_(0);
  }
  bool restart_requested() const { return restart_requested_; }

private:
  Quit quit_;
  std::atomic<bool> restart_requested_{false};
};

// Starts `exe` with `args` (args[0] is the program name it sees) in a session of its own, not
// through a shell, and does not wait for it; its process id. Standard streams are shared
// with this process.
Result<int> relaunch(const std::filesystem::path& exe, const std::vector<std::string>& args);

}  // namespace orvak::shell_services
