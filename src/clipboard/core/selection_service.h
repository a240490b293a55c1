#pragma once
// The process's one clipboard owner, registered with the shell and created on first use: our
// own X selection owner in an X11 session, the data-control client or the desktop portal's
// clipboard in a Wayland one (see wayland_methods.h). Both
// paste paths and the clipboard helpers go through it, so that "who owns the clipboard" and
// its generation are known in one place.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clipboard/core/paste_settings.h"
#include "platform/selection/selection.h"
#include "shell/app_handle.h"

namespace orvak::clipboard::core {

inline constexpr const char* kClipboardSelection = "CLIPBOARD";
inline constexpr const char* kPrimarySelection = "PRIMARY";

// The owner, or the reason it cannot run (no display, a compositor without the protocol).
Result<std::shared_ptr<platform::Selections>> selection_owner(shell::AppHandle& app);

// The selections a paste method reads from: Shift+Insert pastes PRIMARY in X terminals and
// CLIPBOARD elsewhere, so it gets both.
std::vector<std::string> selections_for(PasteMethod method);

// Held by each of our own later writes of the clipboard (a paste's restore of what was there
// before, a copy left for the user) from its check that the clipboard is still as it left it
// through the write itself: a restore that found the clipboard unchanged must not land over a
// copy made a moment later, and lose the words in it.
std::mutex& clipboard_writes_mutex();

}  // namespace orvak::clipboard::core
