#pragma once
// A Wayland compositor of one test's own: sway on its headless back end (no GPU, no input
// devices, no XWayland), in a folder of its own. Native Wayland clients of the test connect to
// it through socket(). sway will not run as root, so under root it runs as "nobody".

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/private_env.h"

namespace orvak::test {

class ChildProcess;

// What the compositor shows on its output: 8-bit RGB, row after row.
struct Screenshot {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  std::array<unsigned char, 3> at(int x, int y) const {
    const auto i = (static_cast<std::size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

class PrivateSway {
public:
  explicit PrivateSway(std::filesystem::path log_dir);
  ~PrivateSway();
  PrivateSway(const PrivateSway&) = delete;
  PrivateSway& operator=(const PrivateSway&) = delete;

  // One more line of sway's configuration, for the next start.
  void add_config(const std::string& line);
  // Starts the compositor and waits until it accepts clients; false when it did not come up.
  bool start();
  void stop();
  // The compositor's socket, a full path (what WAYLAND_DISPLAY is set to).
  const std::string& socket() const { return socket_; }
  // What a process needs to be a native Wayland client of this compositor in a Wayland
  // session: WAYLAND_DISPLAY and XDG_SESSION_TYPE set, no X display.
  EnvOverrides session_env() const;
  // The output as the compositor composed it, read back through its screen-copy protocol by
  // Debian's grim; nothing when that failed.
  std::optional<Screenshot> screenshot() const;
  // sway's own output (its log).
  std::string log() const;

private:
  std::filesystem::path log_dir_;
  std::filesystem::path root_;
  std::string socket_;
  std::unique_ptr<ChildProcess> server_;
};

}  // namespace orvak::test
