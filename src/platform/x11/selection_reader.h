#pragma once
// Reading X selections from whoever owns them, on a short-lived connection of the caller's.
// Every target is asked for at once (each into a property of its own) and the whole read has
// one time limit, so an owner that never answers one target costs that target only, and the
// read ends on time.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/x11/selection.h"
#include "utils/result.h"

namespace orvak::platform::x11 {

using platform::kMaxSelectionEntryBytes;
using platform::ReadOptions;
using platform::SelectionRead;

// Every entry each selection's owner offers (TARGETS, TIMESTAMP and the like aside), all
// selections read together within `options.timeout`. A selection without an owner reads as
// empty. Fails only when the display cannot be opened.
Result<std::vector<SelectionRead>> read_selections(const std::vector<std::string>& selections,
                                                   ReadOptions options = {});
Result<SelectionRead> read_selection(const std::string& selection, ReadOptions options = {});
// One target only; none when the owner refuses it, there is no owner or the read fails.
std::optional<SelectionEntry> read_selection_target(const std::string& selection, const std::string& target,
                                                    ReadOptions options = {});
// The names of the targets the owner offers (TARGETS and the like left out).
std::vector<std::string> read_selection_targets(const std::string& selection, ReadOptions options = {});
// The selection's text (UTF8_STRING, else STRING), none when it has none.
std::optional<std::string> read_selection_text(const std::string& selection, ReadOptions options = {});

}  // namespace orvak::platform::x11
