#pragma once
// The notetaker's window port on the GTK shell: the application handle's windows, with the
// content size as GTK knows it (the panel remembers its inner size, not its frame's).

#include <memory>

#include "notetaker/windows/windows.h"

namespace orvak::desktop_shell {
class GtkApp;
}

namespace orvak::app {

std::shared_ptr<notetaker::windows::WindowPort> make_gtk_notetaker_window_port(desktop_shell::GtkApp& app);

}  // namespace orvak::app
