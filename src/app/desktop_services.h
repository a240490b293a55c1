#pragma once
// The shell's services of the window mode, registered with the application in their fixed
// order, and what the running system offers the settings commands and the dictation card.

#include <filesystem>

namespace orvak::desktop_shell {
class GtkApp;
}

namespace orvak::app {

// Dialogs, file access, process, updater, OS information, clipboard, permissions, opener,
// global shortcuts, launch at login; then the card window host, the settings follow-ups and
// the services' page commands. `exe` is this program (the launch-at-login entry starts it).
void register_shell_services(desktop_shell::GtkApp& app, const std::filesystem::path& exe);

// Stops what runs threads of its own before the shell goes away.
void release_shell_services(desktop_shell::GtkApp& app);

// True when a page asked for a restart; the caller starts the new instance once the
// single-instance guard is released.
bool restart_requested(desktop_shell::GtkApp& app);

}  // namespace orvak::app
