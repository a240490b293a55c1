/*
 * Opens a compositor connection, keeps a list of the globals it announces and binds them on
 * request. The registry listener fills and trims that list whenever events are dispatched, first
 * during the round trip in open(). A pointer from find() therefore holds only until the next
 * dispatch that changes the list.
 */
#include "platform/wayland/connection.h"

#include <wayland-client.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace orvak::platform::wayland {

struct RegistryEvents {
  static void global(void* data, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t version) {
    static_cast<Connection*>(data)->globals_.push_back({name, interface, version});
  }
  static void global_remove(void* data, wl_registry*, std::uint32_t name) {
    auto& globals = static_cast<Connection*>(data)->globals_;
    // A removal carries only the numeric name, which tells apart two globals of the same
    // interface.
    std::erase_if(globals, [name](const Global& g) { return g.name == name; });
  }
};

namespace {

const wl_registry_listener kRegistryListener = {RegistryEvents::global, RegistryEvents::global_remove};

}  // namespace

std::string connection_error(wl_display* display) {
  if (!display) return "no Wayland compositor to connect to";
  // A protocol error shows up as EPROTO, and only then do the interface and its error code mean
  // something; other codes are plain errno values.
  int code = wl_display_get_error(display);
  if (code == 0) return "the Wayland connection failed";
  const wl_interface* interface = nullptr;
  std::uint32_t id = 0;
  std::uint32_t protocol_code = wl_display_get_protocol_error(display, &interface, &id);
  if (code == EPROTO && interface)
    return std::string("the compositor refused a request (") + interface->name + " error " +
           std::to_string(protocol_code) + ")";
  return std::string("the Wayland connection failed: ") + std::strerror(code);
}

Result<std::unique_ptr<Connection>> Connection::open() {
  std::unique_ptr<Connection> connection(new Connection());
  connection->display_ = wl_display_connect(nullptr);
  if (!connection->display_) {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    return fail(std::string("Cannot connect to the Wayland compositor") + (name && *name ? std::string(" at ") + name : "") +
                ": " + std::strerror(errno));
  }
  connection->registry_ = wl_display_get_registry(connection->display_);
  // The listener keeps the raw address, which stays good when the unique_ptr is moved to the
  // caller.
  wl_registry_add_listener(connection->registry_, &kRegistryListener, connection.get());
  // The globals are announced before the round trip ends, so find() works as soon as open()
  // returns.
  if (wl_display_roundtrip(connection->display_) < 0) return fail(connection_error(connection->display_));
  return connection;
}

Connection::~Connection() {
  // The proxies belong to the display, so they go before it is disconnected. Each may be null
  // after a failed open().
  if (seat_) wl_seat_destroy(seat_);
  if (registry_) wl_registry_destroy(registry_);
  if (display_) wl_display_disconnect(display_);
}

const Global* Connection::find(std::string_view interface) const {
  for (const auto& global : globals_)
    if (global.interface == interface) return &global;
  return nullptr;
}

void* Connection::bind(const Global& global, const wl_interface* interface, std::uint32_t version) {
  // Binding above the announced version is a protocol error that ends the connection: asking for 5
  // where the compositor has 3 binds 3.
  return wl_registry_bind(registry_, global.name, interface, std::min(version, global.version));
}

wl_seat* Connection::seat() {
  if (seat_) return seat_;
  const Global* global = find(wl_seat_interface.name);
  if (!global) return nullptr;
  seat_ = static_cast<wl_seat*>(bind(*global, &wl_seat_interface, 1));
  return seat_;
}

Status<> Connection::sync() {
  if (wl_display_roundtrip(display_) < 0) return fail(connection_error(display_));
  return done;
}

}  // namespace orvak::platform::wayland
