#pragma once
// What the dictation pipeline is doing, as the tray icon shows it.

#include <cstdint>

namespace orvak::tray {

enum class TrayIconState : std::uint8_t { idle = 0, recording = 1, transcribing = 2 };

}  // namespace orvak::tray
