#pragma once
// The process's one X selection owner, registered with the shell and created on first use.
// Both paste paths and the clipboard helpers go through it, so that "who owns the clipboard"
// and its generation are known in one place.

#include <memory>
#include <string>
#include <vector>

#include "clipboard/core/paste_settings.h"
#include "platform/x11/selection_owner.h"
#include "shell/app_handle.h"

namespace orvak::clipboard::core {

inline constexpr const char* kClipboardSelection = "CLIPBOARD";
inline constexpr const char* kPrimarySelection = "PRIMARY";

// The owner, or the reason it cannot run (no display).
Result<std::shared_ptr<platform::x11::SelectionOwner>> selection_owner(shell::AppHandle& app);

// The selections a paste method reads from: Shift+Insert pastes PRIMARY in X terminals and
// CLIPBOARD elsewhere, so it gets both.
std::vector<std::string> selections_for(PasteMethod method);

}  // namespace orvak::clipboard::core
