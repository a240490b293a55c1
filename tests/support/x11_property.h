#pragma once
// Reads a property of an X window the way another client (a window manager) sees it.

#include <optional>
#include <string>

namespace orvak::test {

// The property's bytes; none when the window has no such property or cannot be read.
std::optional<std::string> x11_window_property(unsigned long window, const char* name);

}  // namespace orvak::test
