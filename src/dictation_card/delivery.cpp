#include "dictation_card/delivery.h"

#include "clipboard/clipboard.h"
#include "dictation_card/dictation_card.h"
#include "log/log.h"
#include "platform/session/session.h"
#include "settings/settings.h"

namespace orvak::dictation_card {
namespace {

constexpr std::string_view kTarget = "tilvo_app_lib::managers::transcription";
namespace x11 = platform::x11;

void paste(shell::AppHandle& app, const std::string& text, DeliveryOutcome& outcome) {
  outcome.paste_attempted = true;
  if (auto pasted = clipboard::clipboard_paste(app, text); !pasted) outcome.paste_error = pasted.error();
  if (outcome.paste_error) {
    log::error(kTarget, "Failed to paste transcription: {}", *outcome.paste_error);
    app.emit("paste-error", "null");
  }
}

}  // namespace

FocusTarget focus_target(const std::optional<x11::ActiveWindow>& active) {
  if (!active) return FocusTarget::Unknown;
  return active->kind == x11::WindowKind::Normal ? FocusTarget::Text : FocusTarget::Other;
}

std::optional<x11::ActiveWindow> session_active_window() {
  if (platform::wayland_session()) return std::nullopt;
  return x11::active_window();
}

std::optional<std::int32_t> foreground_app_id(const std::optional<x11::ActiveWindow>& active) {
  if (!active) return std::nullopt;
  return active->pid;
}

bool focus_moved_from(const std::optional<x11::ActiveWindow>& start, const std::optional<x11::ActiveWindow>& now) {
  if (!start || !now) return false;
  if (start->pid && now->pid && *start->pid != *now->pid) return true;
  return start->window != 0 && now->window != 0 && start->window != now->window;
}

bool keys_miss_start(const std::optional<x11::ActiveWindow>& start) {
  if (!start || start->window == 0 || platform::wayland_session()) return false;
  return !x11::keys_reach(start->window);
}

DeliveryOutcome deliver_dictation_text(shell::AppHandle& app, const std::string& text, bool interrupted,
                                       const std::optional<x11::ActiveWindow>& start) {
  DeliveryOutcome outcome;
  auto active = session_active_window();
  FocusTarget target = focus_target(active);
  // Whatever the window manager names, keys typed now must reach the window the dictation
  // started in: its own window may hold them (a move it runs) or none may (a focus it dropped).
  // Without a paste method nothing is typed, so nothing can land in the wrong window, and the
  // user's clipboard is not taken on that account either.
  const bool types = settings::get_settings(app).paste_method != settings::PasteMethod::none;
  const bool moved = types && (focus_moved_from(start, active) || keys_miss_start(start));
  if (interrupted) {
    if (target == FocusTarget::Text && !moved) {
      paste(app, text, outcome);
      return outcome;
    }
    log::info(kTarget, "Interrupted dictation copied, not pasted");
    if (auto copied = clipboard::write_clipboard_text(app, text); !copied)
      log::error(kTarget, "Failed to copy interrupted dictation: {}", copied.error());
    show_dictation_card(app, text);
    outcome.card_shown = true;
    return outcome;
  }
  if (moved) {
    // A late text (a slow AI answer) must not land in whatever took the focus meanwhile: a
    // password field or a chat would get words never meant for it.
    log::info(kTarget, "The focus moved to another window since the dictation started: its text is copied, not typed");
    if (auto copied = clipboard::write_clipboard_text(app, text); !copied)
      log::error(kTarget, "Failed to copy the dictation: {}", copied.error());
    outcome.focus_moved = true;
    return outcome;
  }
  switch (target) {
    case FocusTarget::Text: paste(app, text, outcome); break;
    case FocusTarget::Other:
      show_dictation_card(app, text);
      outcome.card_shown = true;
      break;
    case FocusTarget::Unknown:
      show_dictation_card(app, text);
      outcome.card_shown = true;
      paste(app, text, outcome);
      break;
  }
  return outcome;
}

}  // namespace orvak::dictation_card
