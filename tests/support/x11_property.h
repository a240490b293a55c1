#pragma once
// Reads a property of an X window the way another client (a window manager) sees it.

#include <optional>
#include <string>

namespace orvak::test {

// The property's bytes; none when the window has no such property or cannot be read.
std::optional<std::string> x11_window_property(unsigned long window, const char* name);

// Whether the window is mapped and viewable, as another client sees it.
bool x11_window_viewable(unsigned long window);

}  // namespace orvak::test
