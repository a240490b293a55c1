// Which display system a session is, from its environment.

#include <gtest/gtest.h>

#include "platform/session/session.h"

namespace {

using orvak::platform::SessionKind;
using orvak::platform::session_kind_from;

// "wayland" or "x11" as session type wins over the display variable. With no type set, a non-empty
// display name means Wayland, and an empty or unset one means X11; "tty" does not stop a display
// name from deciding.
TEST(SessionKind, TheSessionTypeDecidesAndAWaylandDisplayOtherwise) {
  struct Case {
    // Optional, because unset and empty are separate inputs, although both end in the same
    // fallback.
    std::optional<std::string_view> session_type;
    std::optional<std::string_view> wayland_display;
    SessionKind expected;
  } cases[] = {
      {"wayland", std::nullopt, SessionKind::wayland},
      {"wayland", "wayland-0", SessionKind::wayland},
      {"x11", "wayland-0", SessionKind::x11},  // a nested compositor in an X session
      {"x11", std::nullopt, SessionKind::x11},
      {"tty", "wayland-1", SessionKind::wayland},
      {std::nullopt, "/run/user/1000/wayland-0", SessionKind::wayland},
      {std::nullopt, "", SessionKind::x11},
      {std::nullopt, std::nullopt, SessionKind::x11},
      {"", std::nullopt, SessionKind::x11},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(session_kind_from(c.session_type, c.wayland_display), c.expected)
        << c.session_type.value_or("(unset)") << " / " << c.wayland_display.value_or("(unset)");
  }
}

}  // namespace
