/*
 * Decides between Wayland and X11 from two environment variables, with the decision kept apart
 * from reading them.
 */
#include "platform/session/session.h"

#include <cstdlib>

namespace orvak::platform {
namespace {

std::optional<std::string_view> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string_view(value);
}

}  // namespace

SessionKind session_kind_from(std::optional<std::string_view> xdg_session_type, std::optional<std::string_view> wayland_display) {
  // An unset variable equals neither name. A session type of "tty" with WAYLAND_DISPLAY set to
  // "wayland-0" gives Wayland; an empty WAYLAND_DISPLAY counts as unset.
  if (xdg_session_type == "wayland") return SessionKind::wayland;
  if (xdg_session_type == "x11") return SessionKind::x11;
  if (wayland_display && !wayland_display->empty()) return SessionKind::wayland;
  return SessionKind::x11;
}

SessionKind session_kind() { return session_kind_from(env("XDG_SESSION_TYPE"), env("WAYLAND_DISPLAY")); }

std::string_view session_kind_name(SessionKind kind) { return kind == SessionKind::wayland ? "wayland" : "x11"; }

}  // namespace orvak::platform
