#pragma once
// Which display system the desktop session runs on, from the environment: the clipboard, synthetic keys and shortcuts each have one implementation per
// display system, and a Wayland session needs the native one (X clients there reach only other
// XWayland clients).

#include <optional>
#include <string_view>

namespace orvak::platform {

enum class SessionKind { x11, wayland };

// XDG_SESSION_TYPE says it when it names one of the two; otherwise a Wayland compositor to
// connect to (WAYLAND_DISPLAY) makes it Wayland, and X11 is the rest.
SessionKind session_kind_from(std::optional<std::string_view> xdg_session_type, std::optional<std::string_view> wayland_display);

// This process's session. Each facility asks once, when it first opens its implementation.
SessionKind session_kind();
inline bool wayland_session() { return session_kind() == SessionKind::wayland; }

std::string_view session_kind_name(SessionKind kind);

}  // namespace orvak::platform
