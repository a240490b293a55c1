#pragma once
// How a Wayland session types and uses the clipboard: the one place that chooses among the
// desktop's ways (see wayland_methods.cpp for the order).

#include <memory>

#include "clipboard/core/input_simulator.h"
#include "platform/selection/selection.h"
#include "shell/app_handle.h"

namespace orvak::clipboard::core {

// The first way the desktop offers; a refusal that names what is missing otherwise.
Result<std::unique_ptr<InputSimulator>> open_wayland_simulator(shell::AppHandle& app);
Result<std::shared_ptr<platform::Selections>> open_wayland_clipboard(shell::AppHandle& app);

}  // namespace orvak::clipboard::core
