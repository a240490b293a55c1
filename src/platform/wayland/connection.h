#pragma once
// One connection to the Wayland compositor per user of it, as with the X display: the clipboard
// keeps its own on its own thread, the virtual keyboard its own. Callers outside this folder
// never see libwayland types.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.h"

struct wl_display;
struct wl_interface;
struct wl_registry;
struct wl_seat;

namespace orvak::platform::wayland {

struct Global {
  std::uint32_t name = 0;
  std::string interface;
  std::uint32_t version = 0;
};

class Connection {
public:
  // Connects to the compositor named by $WAYLAND_DISPLAY (libwayland's default when unset) and
  // learns its globals; a readable text when it cannot.
  static Result<std::unique_ptr<Connection>> open();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  wl_display* display() const { return display_; }
  const Global* find(std::string_view interface) const;
  // Binds the global at the lower of `version` and what the compositor offers.
  void* bind(const Global& global, const wl_interface* interface, std::uint32_t version);
  // The compositor's first seat, bound once; null when it has none.
  wl_seat* seat();
  // A round trip: every request sent so far has been handled. Fails with the protocol error
  // when the compositor ended the connection.
  Status<> sync();

private:
  Connection() = default;
  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  std::vector<Global> globals_;
  friend struct RegistryEvents;
};

// The compositor's text for a connection it ended, or for one that never came.
std::string connection_error(wl_display* display);

}  // namespace orvak::platform::wayland
