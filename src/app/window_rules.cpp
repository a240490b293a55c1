/*
 * Pure decisions about the main window, computed from their arguments alone: its starting size,
 * and whether it shows at start given consent, tray and settings.
 */
#include "app/window_rules.h"

#include <algorithm>
#include <cmath>

#include "utils/text.h"

namespace orvak::app {

LogicalSize main_window_size(const MonitorInfo& monitor) {
  const double scale = std::isfinite(monitor.scale) && monitor.scale > 0 ? monitor.scale : 1.0;
  double width = monitor.physical_width / scale * 0.85;
  double height = monitor.physical_height / scale * 0.85;
  // The minimum is applied last and wins on small screens: 1920 x 1080 at scale 1 gives 1200 x
  // 820, at scale 2 it gives 816 x 570.
  width = std::max(std::min(width, 1200.0), kMainWindowMinimum.width);
  height = std::max(std::min(height, 820.0), kMainWindowMinimum.height);
  return {width, height};
}

Consent parse_consent(std::optional<std::string_view> value) {
  if (!value) return Consent::absent;
  std::string text = utils::ascii_lower(*value);
  if (text == "allow") return Consent::allowed;
  if (text == "deny") return Consent::denied;
  return Consent::absent;
}

bool microphone_access_denied(Consent machine, Consent user, Consent desktop_apps) {
  if (machine == Consent::denied || desktop_apps == Consent::denied) return true;
  // The user's denial counts only when the desktop-apps value is absent; an explicit allow there
  // overrides it.
  return desktop_apps == Consent::absent && user == Consent::denied;
}

VisibilityDecision decide_visibility(const VisibilityInputs& in) {
  VisibilityDecision out;
  const bool hide_wanted = in.cli_start_hidden || in.setting_start_hidden;
  if (in.any_model_downloaded) {
    out.consent_read = true;
    if (microphone_access_denied(in.machine, in.user, in.desktop_apps)) {
      out.show = true;
      out.forced_for_onboarding = true;
      return out;
    }
  }
  // Hiding needs a request and a usable tray icon, through which the window can be reopened.
  out.show = !(hide_wanted && in.show_tray_icon && !in.no_tray && in.tray_host_present);
  return out;
}

}  // namespace orvak::app
