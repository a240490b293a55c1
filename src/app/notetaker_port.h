#pragma once
// The notetaker's window port on the GTK shell: the application handle's windows, with the
// outer frame as the X server has it (the window manager's frame included, through GTK's
// frame extents) and the content size as GTK knows it; the panel remembers the frame's
// position and the content's size.

#include <memory>

#include "notetaker/windows/windows.h"

namespace orvak::desktop_shell {
class GtkApp;
}

namespace orvak::app {

std::shared_ptr<notetaker::windows::WindowPort> make_gtk_notetaker_window_port(desktop_shell::GtkApp& app);

}  // namespace orvak::app
