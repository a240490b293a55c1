#pragma once
// The application context the shell is built from: the identity, the windows whose pages hold
// the application's permissions, and the pages themselves (the front end compiled into the
// executable, decoded once at start-up into the shell's asset table).

#include <array>
#include <string_view>

#include "desktop_shell/gtk_app.h"

namespace orvak::app {

struct AppIdentity {
  std::string_view name;
  std::string_view version;
  std::string_view identifier;
};
AppIdentity app_identity();

// The six windows. A page in any other window holds no permission: its calls are refused.
inline constexpr std::array<std::string_view, 6> kPermittedWindows = {
    "dictation_card", "main", "notetaker_panel", "notetaker_popup", "notetaker_widget", "recording_overlay"};
bool window_may_call(std::string_view window_label);

// Throws when an entry of the compiled-in table does not decode (a broken build).
desktop_shell::AssetTable generate_app_context();

}  // namespace orvak::app
