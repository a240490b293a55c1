#pragma once
// A PulseAudio server of one test program's own, so a test may change the defaults, suspend
// sinks or leave no default sink without disturbing the shared daemon that other tests play
// into. Unlike the shared one it loads no module-always-sink. While it runs, PULSE_SERVER
// points this process (and the pactl and PulseMic it runs) at it; the old value comes back
// when it stops.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace orvak::test {

class ChildProcess;

class PrivatePulse {
public:
  PrivatePulse();
  ~PrivatePulse();
  PrivatePulse(const PrivatePulse&) = delete;
  PrivatePulse& operator=(const PrivatePulse&) = delete;

  // Starts the server and waits until it answers; false when it did not come up.
  bool start();
  // Ends the server and waits for it to be gone.
  void stop();
  const std::string& server() const { return server_; }

  // `pactl <args>`; its exit code, its standard output in *out.
  int pactl(const std::vector<std::string>& args, std::string* out = nullptr) const;
  // Loads a module and returns its index (none when loading failed).
  std::optional<std::string> load_module(const std::vector<std::string>& args) const;
  bool unload_module(const std::string& index) const;

private:
  TempDir dir_;
  std::string server_;
  std::optional<std::string> old_server_;
  std::unique_ptr<ChildProcess> daemon_;
};

}  // namespace orvak::test
