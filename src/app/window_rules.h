#pragma once
// The plain rules of the main window: its size on the primary monitor and whether it is
// shown at start.

#include <optional>
#include <string_view>

namespace orvak::app {

struct MonitorInfo {
  double physical_width = 0;
  double physical_height = 0;
  double scale = 1;  // positive and finite; anything else counts as 1
};

struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};

constexpr LogicalSize kMainWindowMinimum{680, 570};

// 85 % of the monitor's logical size, capped at 1200 x 820, then raised to 680 x 570.
LogicalSize main_window_size(const MonitorInfo& monitor);

enum class Consent { allowed, denied, absent };
// Case does not matter; any text but allow or deny is absent.
Consent parse_consent(std::optional<std::string_view> value);
bool microphone_access_denied(Consent machine, Consent user, Consent desktop_apps);

struct VisibilityInputs {
  bool cli_start_hidden = false;
  bool setting_start_hidden = false;
  bool show_tray_icon = true;
  bool no_tray = false;
  // A StatusNotifierWatcher owns its name on the session bus: without one no tray icon shows.
  bool tray_host_present = true;
  bool any_model_downloaded = false;
  Consent machine = Consent::absent;
  Consent user = Consent::absent;
  Consent desktop_apps = Consent::absent;
};

struct VisibilityDecision {
  bool show = false;
  bool consent_read = false;        // only when a model is installed
  bool forced_for_onboarding = false;  // microphone access denied: shown whatever else holds
  bool operator==(const VisibilityDecision&) const = default;
};

VisibilityDecision decide_visibility(const VisibilityInputs& in);

}  // namespace orvak::app
