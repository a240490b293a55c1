#pragma once
// A library beside the program (a mode's library, or one it opens on first use) holds its own
// copy of this module. Its opener hands it the opener's `enabled` and `write`; forwarding
// installs them as this copy's backend, once, so its records reach the opener's log.

#include <string_view>

#include "log/log.h"

namespace orvak::log {

using EnabledFunction = bool (*)(std::string_view target, Level level);
using WriteFunction = void (*)(std::string_view target, Level level, std::string_view message);

// Installs the opener's functions as the backend on the first call; later calls change nothing.
void forward_once(EnabledFunction enabled, WriteFunction write);

}  // namespace orvak::log
