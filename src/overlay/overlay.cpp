#include "overlay/overlay.h"

#include <string>

#include <nlohmann/json.hpp>

#include "log/log.h"
#include "settings/settings.h"
#include "shell/app_handle.h"

namespace orvak::overlay {
namespace {

constexpr const char* kTarget = "tilvo_app_lib::overlay";

// Runs one window operation on the overlay when it exists (start-up may have found no monitor).
void overlay_op(shell::AppHandle& app, shell::WindowOp op) {
  if (!app.has_window(kOverlayLabel)) return;
  if (auto changed = app.window_op(kOverlayLabel, op); !changed)
    log::warn(kTarget, "Failed to {} the recording overlay: {}", shell::window_op_name(op), changed.error());
}

}  // namespace

std::atomic<bool> OVERLAY_ENABLED{false};

void show_recording_overlay(shell::AppHandle& app, std::string_view state) {
  if (settings::get_settings(app).overlay_style == settings::OverlayStyle::none) return;
  app.run_on_main_thread([&app, payload = nlohmann::json(std::string(state)).dump()] {
    overlay_op(app, shell::WindowOp::show);
    app.emit("show-overlay", payload);
  });
}

void hide_recording_overlay(shell::AppHandle& app) {
  app.run_on_main_thread([&app] {
    app.emit("hide-overlay", "null");
    overlay_op(app, shell::WindowOp::hide);
  });
}

}  // namespace orvak::overlay
