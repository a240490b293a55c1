#pragma once
#include <atomic>

namespace orvak::app {
// True while the recording overlay is in use (the overlay_style setting is not none).
inline std::atomic<bool> OVERLAY_ENABLED{false};
}  // namespace orvak::app
