#pragma once
// The clipboard as the legacy swap sees it: text, an image or nothing, saved before a paste
// and put back after it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/selection/selection.h"

namespace orvak::clipboard {

struct SavedClipboard {
  enum class Kind { Text, Image, Empty };
  Kind kind = Kind::Empty;
  std::string text;                    // Kind::Text
  platform::SelectionEntry image;  // Kind::Image: its target ("image/png", ...) and bytes
};

// Grows with each legacy swap; a delayed restore runs only while it still holds its value.
extern std::atomic<std::uint64_t> PASTE_GENERATION;

SavedClipboard save_clipboard(platform::Selections& owner, const std::string& selection);
// The selection's generation right after the write.
Result<std::uint64_t> write_selection_text(platform::Selections& owner, const std::string& selection,
                                           const std::string& text);
// Puts a saved state back at once; errors are dropped.
void restore_clipboard(const SavedClipboard& saved, platform::Selections& owner, const std::string& selection);

struct SavedSelection {
  std::string selection;
  SavedClipboard saved;
  std::uint64_t written = 0;  // the owner's generation of the selection once the pasted text was on it
};
// Body of the delayed-restore thread. A selection that changed hands since the pasted text was
// written (someone copied meanwhile) is left alone: restoring would throw the newer copy away.
void restore_clipboard_later(std::shared_ptr<platform::Selections> owner, std::vector<SavedSelection> saved,
                             std::chrono::milliseconds delay, std::uint64_t generation);

}  // namespace orvak::clipboard
