#pragma once
// Reading an X selection from whoever owns it, on a short-lived connection of the caller's.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/x11/selection.h"

namespace orvak::platform::x11 {

constexpr std::size_t kMaxSelectionEntryBytes = 64u * 1024u * 1024u;

struct ReadOptions {
  std::size_t max_entry_bytes = kMaxSelectionEntryBytes;  // larger entries are left out
  std::chrono::milliseconds timeout{2000};                // per entry
};

// Every entry the owner offers (TARGETS, TIMESTAMP and the like aside). Empty when the
// selection has no owner; none when the display cannot be opened (`error` says why).
std::optional<SelectionContents> read_selection(const std::string& selection, ReadOptions options = {},
                                                std::string* error = nullptr);
// One target only; none when the owner refuses it, there is no owner or the read fails.
std::optional<SelectionEntry> read_selection_target(const std::string& selection, const std::string& target,
                                                    ReadOptions options = {});
// The names of the targets the owner offers (TARGETS and the like left out).
std::vector<std::string> read_selection_targets(const std::string& selection, ReadOptions options = {});
// The selection's text (UTF8_STRING, else STRING), none when it has none.
std::optional<std::string> read_selection_text(const std::string& selection, ReadOptions options = {});

}  // namespace orvak::platform::x11
