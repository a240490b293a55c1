#include <thread>
#include <variant>

#include "clipboard/clipboard.h"
#include "clipboard/clipboard_access.h"
#include "clipboard/core/input_simulator.h"
#include "clipboard/core/key_chords.h"
#include "clipboard/core/selection_service.h"
#include "clipboard/external_script.h"
#include "logging/log.h"
#include "paste_tx/paste_tx.h"
#include "settings/settings.h"

namespace orvak::clipboard {
namespace {

constexpr std::string_view kTarget = "tilvo_app_lib::clipboard";
constexpr auto kAutoSubmitPause = std::chrono::milliseconds(50);
namespace x11 = platform::x11;
using Owner = std::shared_ptr<x11::SelectionOwner>;

std::variant<Owner, std::string> owner_or_error(shell::AppHandle& app) { return selection_owner(app); }

std::optional<std::string> paste_external(const PasteSettings& settings, const std::string& text) {
  if (!settings.external_script_path || settings.external_script_path->empty())
    return std::string("External script path is not configured");
  log::info(kTarget, "Pasting via external script: {}", *settings.external_script_path);
  return run_external_script(*settings.external_script_path, text);
}

std::optional<std::string> paste_direct(shell::AppHandle& app, const std::string& text) {
  auto acquired = acquire_input_simulator(app);
  if (auto* error = std::get_if<std::string>(&acquired)) return *error;
  auto& simulator = std::get<InputSimulatorState::Lock>(acquired);
  if (auto error = simulator->text(text)) return "Failed to send text directly: " + *error;
  return std::nullopt;
}

std::optional<std::string> send_chord(shell::AppHandle& app, PasteMethod method) {
  auto acquired = acquire_input_simulator(app);
  if (auto* error = std::get_if<std::string>(&acquired)) return *error;
  return send_paste_chord(*std::get<InputSimulatorState::Lock>(acquired), method);
}

std::optional<std::string> legacy_swap(shell::AppHandle& app, const std::string& text, const PasteSettings& settings) {
  bool copy_to_clipboard = settings.clipboard_handling == ClipboardHandling::copy_to_clipboard;
  std::uint64_t generation = PASTE_GENERATION.fetch_add(1) + 1;
  auto owner_result = owner_or_error(app);
  if (auto* error = std::get_if<std::string>(&owner_result)) return "Failed to write to clipboard: " + *error;
  Owner owner = std::get<Owner>(owner_result);
  auto selections = selections_for(settings.paste_method);

  std::vector<SavedSelection> saved;
  if (!copy_to_clipboard)
    for (const auto& selection : selections) saved.push_back({selection, save_clipboard(selection)});
  for (std::size_t i = 0; i < selections.size(); ++i) {
    std::uint64_t written = 0;
    if (auto error = write_selection_text(*owner, selections[i], text, &written))
      return "Failed to write to clipboard: " + *error;
    if (!copy_to_clipboard) saved[i].written = written;
  }

  std::this_thread::sleep_for(std::chrono::milliseconds(settings.paste_delay_ms));
  auto chord_error = send_chord(app, settings.paste_method);
  if (copy_to_clipboard) return chord_error;
  if (chord_error) {
    for (const auto& item : saved) restore_clipboard(item.saved, *owner, item.selection);
    return chord_error;
  }
  std::thread(restore_clipboard_later, owner, std::move(saved),
              std::chrono::milliseconds(settings.paste_delay_after_ms), generation)
      .detach();
  return std::nullopt;
}

std::optional<std::string> paste_with_chord(shell::AppHandle& app, const std::string& text,
                                            const PasteSettings& settings, bool* done) {
  if (settings.reliable_paste) {
    auto outcome = paste_tx::try_reliable_paste(app, text, settings.paste_method, settings);
    if (outcome.published) {
      *done = true;  // the transaction submits and leaves or restores the clipboard itself
      return std::nullopt;
    }
    log::warn(kTarget, "Reliable paste unavailable ({}); falling back to legacy paste", outcome.failure);
  }
  return legacy_swap(app, text, settings);
}

void auto_submit(shell::AppHandle& app, AutoSubmitKey key) {
  std::this_thread::sleep_for(kAutoSubmitPause);
  auto acquired = acquire_input_simulator(app);
  std::optional<std::string> error;
  if (auto* failure = std::get_if<std::string>(&acquired))
    error = *failure;
  else
    error = send_auto_submit_key(*std::get<InputSimulatorState::Lock>(acquired), key);
  if (error) log::warn(kTarget, "Paste succeeded, but auto-submit failed: {}", *error);
}

}  // namespace

std::optional<std::string> write_clipboard_text(shell::AppHandle& app, const std::string& text) {
  auto owner = owner_or_error(app);
  if (auto* error = std::get_if<std::string>(&owner)) return "Failed to write to clipboard: " + *error;
  if (auto error = write_selection_text(*std::get<Owner>(owner), kClipboardSelection, text))
    return "Failed to write to clipboard: " + *error;
  return std::nullopt;
}

std::optional<std::string> clipboard_paste(shell::AppHandle& app, std::string text, const PasteSettings& settings) {
  if (settings.append_trailing_space) text += ' ';
  log::info(kTarget, "Using paste method: {}, delay before: {}ms, delay after: {}ms",
            paste_method_log_name(settings.paste_method), settings.paste_delay_ms, settings.paste_delay_after_ms);

  std::optional<std::string> error;
  switch (settings.paste_method) {
    case PasteMethod::none: log::info(kTarget, "PasteMethod::None selected - skipping paste action"); break;
    case PasteMethod::external_script: error = paste_external(settings, text); break;
    case PasteMethod::direct: error = paste_direct(app, text); break;
    case PasteMethod::ctrl_v:
    case PasteMethod::shift_insert:
    case PasteMethod::ctrl_shift_v: {
      bool done = false;
      error = paste_with_chord(app, text, settings, &done);
      if (!error && done) return std::nullopt;
      break;
    }
  }
  if (error) return error;

  if (settings.paste_method != PasteMethod::none && settings.auto_submit) auto_submit(app, settings.auto_submit_key);
  if (settings.clipboard_handling == ClipboardHandling::copy_to_clipboard) return write_clipboard_text(app, text);
  return std::nullopt;
}

std::optional<std::string> clipboard_paste(shell::AppHandle& app, std::string text) {
  return clipboard_paste(app, std::move(text), paste_settings_from(settings::get_settings(app)));
}

}  // namespace orvak::clipboard
