#pragma once
// Putting a finished text into the application that has the keyboard focus: by nothing, by an
// external program, by typing it, or by the clipboard and a paste chord; then optionally a
// submit key and a copy left on the clipboard.

#include <string>

#include "clipboard/core/paste_settings.h"
#include "shell/app_handle.h"
#include "utils/result.h"

namespace orvak::clipboard {

// Runs the configured paste method on the caller's (main) thread, with a fresh copy of the
// settings. Fails with the readable error text; emits no event of its own.
Status<> clipboard_paste(shell::AppHandle& app, std::string text);
// The same with the paste settings given.
Status<> clipboard_paste(shell::AppHandle& app, std::string text, const core::PasteSettings& settings);

// Writes plain text to the clipboard: "Failed to write to clipboard: {}" on failure.
Status<> write_clipboard_text(shell::AppHandle& app, const std::string& text);

}  // namespace orvak::clipboard
