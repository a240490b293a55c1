/*
 * Delivers a text to the focused application by the configured method, then handles the submit key
 * and the copy left on the clipboard. Chord methods try the transactional paste first if it is
 * enabled and otherwise swap the clipboard: save it, write the text, send the chord, and let a
 * detached thread restore it. Clipboard saves and writes here run under a shared mutex, and a
 * generation counter cancels restores that a later write has overtaken. The waits block the
 * calling thread.
 */
#include <pthread.h>

#include <future>
#include <system_error>
#include <thread>

#include "clipboard/clipboard.h"
#include "clipboard/clipboard_access.h"
#include "clipboard/core/input_simulator.h"
#include "clipboard/core/key_chords.h"
#include "clipboard/core/selection_service.h"
#include "clipboard/external_script.h"
#include "clipboard/log_target.h"
#include "log/log.h"
#include "paste_tx/paste_tx.h"
#include "settings/settings.h"

namespace orvak::clipboard {
namespace {

constexpr auto kAutoSubmitPause = std::chrono::milliseconds(50);
using Owner = std::shared_ptr<platform::Selections>;

Status<> paste_external(const core::PasteSettings& settings, const std::string& text) {
  if (!settings.external_script_path || settings.external_script_path->empty())
    return fail("External script path is not configured");
  log::info(kLogTarget, "Pasting via external script: {}", *settings.external_script_path);
  return run_external_script(*settings.external_script_path, text);
}

Status<> paste_direct(shell::AppHandle& app, const std::string& text) {
  auto simulator = core::acquire_input_simulator(app);
  if (!simulator) return fail(simulator.error());
  if (auto typed = (*simulator)->text(text); !typed) return fail("Failed to send text directly: " + typed.error());
  return done;
}

Status<> send_chord(shell::AppHandle& app, core::PasteMethod method) {
  auto simulator = core::acquire_input_simulator(app);
  if (!simulator) return fail(simulator.error());
  return core::send_paste_chord(**simulator, method);
}

// Returns once the chord is sent; the restore follows later on its own thread. In
// copy_to_clipboard mode nothing is saved and no thread is started, as the text is meant to stay.
Status<> legacy_swap(shell::AppHandle& app, const std::string& text, const core::PasteSettings& settings) {
  bool copy_to_clipboard = settings.clipboard_handling == core::ClipboardHandling::copy_to_clipboard;
  // Adding 1 turns the old value that fetch_add returns into this swap's own number. Restores
  // still waiting with a lower number will give up.
  std::uint64_t generation = PASTE_GENERATION.fetch_add(1) + 1;
  auto found = core::selection_owner(app);
  if (!found) return fail("Failed to write to clipboard: " + found.error());
  Owner owner = *found;
  auto selections = core::selections_for(settings.paste_method);

  // The delayed restore runs on a thread of its own, started before the clipboard is touched:
  // when no thread can be had, the paste is refused with the user's clipboard as it was.
  std::promise<std::vector<SavedSelection>> restore;
  if (!copy_to_clipboard) {
    try {
      // The thread holds its own share of the owner, since it outlives this call, and is mutable
      // because get() consumes the future.
      std::thread([owner, pending = restore.get_future(), delay = std::chrono::milliseconds(settings.paste_delay_after_ms),
                   generation]() mutable {
        pthread_setname_np(pthread_self(), "orvak-clip-rest");
        std::vector<SavedSelection> saved;
        try {
          // Blocks until the paste hands over its saved state. If this function returns without
          // doing so, the promise is destroyed, get() throws a broken-promise error and the thread
          // ends without touching the clipboard.
          saved = pending.get();
        } catch (const std::future_error&) {
          return;  // the paste ended without leaving anything to restore
        }
        restore_clipboard_later(owner, std::move(saved), delay, generation);
      }).detach();
    } catch (const std::system_error& e) {
      return fail(std::string("Failed to start the clipboard restore: ") + e.what());
    }
  }

  std::vector<SavedSelection> saved;
  std::unique_lock lock(core::clipboard_writes_mutex());
  // Every selection is saved before the first write. The order matches selections, which lets the
  // write loop below address saved by the same index.
  if (!copy_to_clipboard)
    for (const auto& selection : selections) saved.push_back({selection, save_clipboard(*owner, selection)});
  for (std::size_t i = 0; i < selections.size(); ++i) {
    auto written = write_selection_text(*owner, selections[i], text);
    if (!written) return fail("Failed to write to clipboard: " + written.error());
    // Remembers the owner's generation after our own write, so that the restore can tell this text
    // from something copied later.
    if (!copy_to_clipboard) saved[i].written = *written;
  }
  // Released before the wait and the chord, so that other clipboard writers are not blocked for
  // the length of paste_delay_ms.
  lock.unlock();

  // Leaves time between the clipboard write and the keystroke that makes the application read it.
  std::this_thread::sleep_for(std::chrono::milliseconds(settings.paste_delay_ms));
  auto chord = send_chord(app, settings.paste_method);
  if (copy_to_clipboard) return chord;
  // With no chord sent there is no reader to wait for, so the old content goes back at once. The
  // promise stays unset, which ends the waiting thread.
  if (!chord) {
    std::lock_guard relock(core::clipboard_writes_mutex());
    for (const auto& item : saved) restore_clipboard(item.saved, *owner, item.selection);
    return chord;
  }
  // Starts the countdown: the thread sleeps for paste_delay_after_ms from here, after the chord,
  // and not from the start of the paste.
  restore.set_value(std::move(saved));
  return done;
}

// Tells the caller whether submitting and the final clipboard state are still its job.
enum class Delivered { by_swap, by_transaction };

Result<Delivered> paste_with_chord(shell::AppHandle& app, const std::string& text, const core::PasteSettings& settings) {
  if (settings.reliable_paste) {
    // The transaction submits and leaves or restores the clipboard itself.
    auto published = paste_tx::try_reliable_paste(app, text, settings.paste_method, settings);
    if (published) return Delivered::by_transaction;
    // A failed transaction is not an error for the user yet; only the legacy swap's failure is
    // returned.
    log::warn(kLogTarget, "Reliable paste unavailable ({}); falling back to legacy paste", published.error());
  }
  if (auto swapped = legacy_swap(app, text, settings); !swapped) return fail(swapped.error());
  return Delivered::by_swap;
}

// Returns nothing because the text has already been delivered: a failed submit key is logged and
// does not turn the paste into a failure.
void auto_submit(shell::AppHandle& app, core::AutoSubmitKey key) {
  std::this_thread::sleep_for(kAutoSubmitPause);
  auto simulator = core::acquire_input_simulator(app);
  auto submitted = simulator ? core::send_auto_submit_key(**simulator, key) : Status<>(fail(simulator.error()));
  if (!submitted) log::warn(kLogTarget, "Paste succeeded, but auto-submit failed: {}", submitted.error());
}

}  // namespace

Status<> write_clipboard_text(shell::AppHandle& app, const std::string& text) {
  auto owner = core::selection_owner(app);
  if (!owner) return fail("Failed to write to clipboard: " + owner.error());
  // A paste's restore still waiting would otherwise put the previous clipboard back over it.
  PASTE_GENERATION.fetch_add(1);
  // Locked after the counter has moved. A restore already past its check holds this mutex and
  // finishes before our write, and one that has not checked yet sees the new number and stops.
  std::lock_guard lock(core::clipboard_writes_mutex());
  if (auto written = write_selection_text(**owner, core::kClipboardSelection, text); !written)
    return fail("Failed to write to clipboard: " + written.error());
  return done;
}

Status<> clipboard_paste(shell::AppHandle& app, std::string text, const core::PasteSettings& settings) {
  // Done before the method is chosen, so the script, the typed text and the clipboard copy all
  // carry the space.
  if (settings.append_trailing_space) text += ' ';
  log::info(kLogTarget, "Using paste method: {}, delay before: {}ms, delay after: {}ms",
            core::paste_method_log_name(settings.paste_method), settings.paste_delay_ms, settings.paste_delay_after_ms);

  Status<> pasted = done;
  switch (settings.paste_method) {
    case core::PasteMethod::none: log::info(kLogTarget, "PasteMethod::None selected - skipping paste action"); break;
    case core::PasteMethod::external_script: pasted = paste_external(settings, text); break;
    case core::PasteMethod::direct: pasted = paste_direct(app, text); break;
    case core::PasteMethod::ctrl_v:
    case core::PasteMethod::shift_insert:
    case core::PasteMethod::ctrl_shift_v: {
      auto delivered = paste_with_chord(app, text, settings);
      if (!delivered) return fail(delivered.error());
      // Leaves before the submit and copy steps below, which would otherwise happen twice.
      if (*delivered == Delivered::by_transaction) return done;
      break;
    }
  }
  // After a failed paste there is neither a submit key nor a copy.
  if (!pasted) return pasted;

  // With method none there is nothing to submit, but the copy below still happens if it is
  // configured.
  if (settings.paste_method != core::PasteMethod::none && settings.auto_submit) auto_submit(app, settings.auto_submit_key);
  // Needed for the script and typing methods, which do not use the clipboard here. After a swap it
  // writes the same text again, and its failure is returned even though the paste went through.
  if (settings.clipboard_handling == core::ClipboardHandling::copy_to_clipboard) return write_clipboard_text(app, text);
  return done;
}

Status<> clipboard_paste(shell::AppHandle& app, std::string text) {
  return clipboard_paste(app, std::move(text), core::paste_settings_from(settings::get_settings(app)));
}

}  // namespace orvak::clipboard
