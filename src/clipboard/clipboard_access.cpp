/*
 * Saves what a selection holds before a paste and puts it back afterwards, either at once or after
 * a delay. A saved state is a text, one image or nothing, so other formats on the selection are
 * not kept. The delayed path relies on two counters: a process-wide one that moves with newer
 * clipboard work, and the owner's own per selection, which shows whether its content changed since
 * the paste.
 */
#include "clipboard/clipboard_access.h"

#include <pthread.h>

#include <thread>

#include "clipboard/core/selection_service.h"
#include "clipboard/log_target.h"
#include "log/log.h"

namespace orvak::clipboard {
namespace {

// Prefers PNG wherever it stands in the list, then takes the first image type offered.
std::optional<std::string> image_target(platform::Selections& owner, const std::string& selection) {
  auto targets = owner.read_targets(selection);
  for (const auto& target : targets)
    if (target == "image/png") return target;
  for (const auto& target : targets)
    if (target.rfind("image/", 0) == 0) return target;
  return std::nullopt;
}

}  // namespace

std::atomic<std::uint64_t> PASTE_GENERATION{0};

SavedClipboard save_clipboard(platform::Selections& owner, const std::string& selection) {
  SavedClipboard saved;
  // Text wins over an image when both are offered. An empty text counts as no text, so an image is
  // still looked for.
  if (auto text = owner.read_text(selection); text && !text->empty()) {
    saved.kind = SavedClipboard::Kind::Text;
    saved.text = std::move(*text);
  } else if (auto target = image_target(owner, selection)) {
    // The kind changes only once bytes have arrived; a failed or empty read stays Empty, and
    // restoring that clears the selection.
    if (auto image = owner.read_target(selection, *target); image && !image->bytes.empty()) {
      saved.kind = SavedClipboard::Kind::Image;
      saved.image = std::move(*image);
    }
  }
  return saved;
}

Result<std::uint64_t> write_selection_text(platform::Selections& owner, const std::string& selection,
                                           const std::string& text) {
  return owner.own(selection, platform::text_contents(text));
}

void restore_clipboard(const SavedClipboard& saved, platform::Selections& owner, const std::string& selection) {
  switch (saved.kind) {
    case SavedClipboard::Kind::Text: (void)write_selection_text(owner, selection, saved.text); break;
    case SavedClipboard::Kind::Image:
      log::info(kLogTarget, "Restoring image to clipboard");
      (void)owner.own(selection, {saved.image});
      break;
    case SavedClipboard::Kind::Empty: (void)owner.clear(selection); break;
  }
}

void restore_clipboard_later(std::shared_ptr<platform::Selections> owner, std::vector<SavedSelection> saved,
                             std::chrono::milliseconds delay, std::uint64_t generation) {
  pthread_setname_np(pthread_self(), "orvak-clip-rest");
  std::this_thread::sleep_for(delay);
  // Taken after the sleep so that other writers are not held up, and kept through the checks and
  // the writes so that no writer using this mutex can slip in between them.
  std::lock_guard lock(core::clipboard_writes_mutex());
  if (PASTE_GENERATION.load() != generation) {
    log::info(kLogTarget, "Skipping clipboard restore: a newer paste is in progress");
    return;
  }
  for (const auto& item : saved) {
    if (owner->generation(item.selection) != item.written) {
      log::info(kLogTarget, "Skipping clipboard restore: the clipboard changed since the paste");
      // Judged per selection: one that changed is skipped while the others are still restored.
      continue;
    }
    restore_clipboard(item.saved, *owner, item.selection);
  }
}

}  // namespace orvak::clipboard
