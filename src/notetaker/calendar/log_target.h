#pragma once

#include <string_view>

namespace orvak::notetaker::calendar {

// Calendar log lines name a feed by its host only; links and event data never appear.
inline constexpr std::string_view calendar_log_target = "tilvo_app_lib::notetaker::calendar";

}  // namespace orvak::notetaker::calendar
