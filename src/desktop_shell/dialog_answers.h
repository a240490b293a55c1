#pragma once
// What the shell's dialogs share with the test control channel, which answers them as a user
// would. Main thread only.

#include <gtk/gtk.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace orvak::desktop_shell {

// Marks a dialog as shown now: of the dialogs open at once, the test control channel answers
// the newest. 0 for a dialog that was never marked.
void mark_dialog_shown(GtkWidget* dialog);
std::uint64_t dialog_order(GtkWidget* dialog);

// A file dialog answered with files by the test control channel: the files are set on the
// dialog and it responds with this id, which the file chooser lets through without checking
// its own selection (it loads its folder in the background and would refuse an early answer).
constexpr int kAnsweredWithFiles = 1001;

// The files a test answered a file dialog with; none when the choice was made in the dialog.
std::optional<std::vector<std::filesystem::path>> answered_files(GtkWidget* dialog);
void set_answered_files(GtkWidget* dialog, std::vector<std::filesystem::path> files);

}  // namespace orvak::desktop_shell
