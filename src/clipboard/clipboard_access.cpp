#include "clipboard/clipboard_access.h"

#include <pthread.h>

#include <thread>

#include "log/log.h"
#include "platform/x11/selection_reader.h"

namespace orvak::clipboard {
namespace {

constexpr std::string_view kTarget = "tilvo_app_lib::clipboard";
namespace x11 = platform::x11;

std::optional<std::string> image_target(const std::string& selection) {
  auto targets = x11::read_selection_targets(selection);
  for (const auto& target : targets)
    if (target == "image/png") return target;
  for (const auto& target : targets)
    if (target.rfind("image/", 0) == 0) return target;
  return std::nullopt;
}

}  // namespace

std::atomic<std::uint64_t> PASTE_GENERATION{0};

SavedClipboard save_clipboard(const std::string& selection) {
  SavedClipboard saved;
  if (auto text = x11::read_selection_text(selection); text && !text->empty()) {
    saved.kind = SavedClipboard::Kind::Text;
    saved.text = std::move(*text);
  } else if (auto target = image_target(selection)) {
    if (auto image = x11::read_selection_target(selection, *target); image && !image->bytes.empty()) {
      saved.kind = SavedClipboard::Kind::Image;
      saved.image = std::move(*image);
    }
  }
  return saved;
}

Result<std::uint64_t> write_selection_text(x11::SelectionOwner& owner, const std::string& selection,
                                           const std::string& text) {
  return owner.own(selection, x11::text_contents(text));
}

void restore_clipboard(const SavedClipboard& saved, x11::SelectionOwner& owner, const std::string& selection) {
  switch (saved.kind) {
    case SavedClipboard::Kind::Text: (void)write_selection_text(owner, selection, saved.text); break;
    case SavedClipboard::Kind::Image:
      log::info(kTarget, "Restoring image to clipboard");
      (void)owner.own(selection, {saved.image});
      break;
    case SavedClipboard::Kind::Empty: (void)owner.clear(selection); break;
  }
}

void restore_clipboard_later(std::shared_ptr<x11::SelectionOwner> owner, std::vector<SavedSelection> saved,
                             std::chrono::milliseconds delay, std::uint64_t generation) {
  pthread_setname_np(pthread_self(), "orvak-clip-rest");
  std::this_thread::sleep_for(delay);
  if (PASTE_GENERATION.load() != generation) {
    log::info(kTarget, "Skipping clipboard restore: a newer paste is in progress");
    return;
  }
  for (const auto& item : saved) {
    if (owner->generation(item.selection) != item.written) {
      log::info(kTarget, "Skipping clipboard restore: the clipboard changed since the paste");
      continue;
    }
    restore_clipboard(item.saved, *owner, item.selection);
  }
}

}  // namespace orvak::clipboard
