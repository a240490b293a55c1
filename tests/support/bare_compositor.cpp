/*
 * Runs a libwayland display on its own thread, advertising a single wl_seat global on a socket in
 * a fresh temporary directory. The constructor prepares directory, display, global and socket
 * before the thread starts, and returns early if the directory or the socket fails, which leaves
 * the socket path empty. The destructor undoes whatever part was reached.
 */
#include "tests/support/bare_compositor.h"

#include <stdlib.h>
#include <wayland-server.h>

#include <filesystem>
#include <thread>

namespace orvak::test {
namespace {

void bind_seat(wl_client* client, void*, std::uint32_t version, std::uint32_t id) {
  wl_resource* resource = wl_resource_create(client, &wl_seat_interface, static_cast<int>(version), id);
  if (!resource) wl_client_post_no_memory(client);
  // No requests of the seat are served: the refusals come before any.
}

}  // namespace

struct BareCompositor::Impl {
  std::filesystem::path dir;
  std::string socket;
  wl_display* display = nullptr;
  std::thread thread;
};

BareCompositor::BareCompositor() : impl_(std::make_unique<Impl>()) {
  std::string pattern = (std::filesystem::temp_directory_path() / "orvak-bare.XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return;
  impl_->dir = pattern;
  impl_->display = wl_display_create();
  wl_global_create(impl_->display, &wl_seat_interface, 1, nullptr, bind_seat);
  auto path = impl_->dir / "wayland-bare";
  if (wl_display_add_socket(impl_->display, path.c_str()) != 0) return;
  impl_->socket = path.string();
  wl_display* display = impl_->display;
  impl_->thread = std::thread([display] { wl_display_run(display); });
}

BareCompositor::~BareCompositor() {
  if (impl_->display) {
    // The thread uses the display until wl_display_run returns, so the loop is ended and joined
    // before anything is destroyed. After a failed socket there is no thread to join.
    wl_display_terminate(impl_->display);
    if (impl_->thread.joinable()) impl_->thread.join();
    wl_display_destroy_clients(impl_->display);
    wl_display_destroy(impl_->display);
  }
  std::error_code ec;
  if (!impl_->dir.empty()) std::filesystem::remove_all(impl_->dir, ec);
}

const std::string& BareCompositor::socket() const { return impl_->socket; }

}  // namespace orvak::test
