#pragma once
// The title of a meeting started without one: "Meeting" and the local date and time, both in
// the interface language ("Meeting Mar 14, 09:15", "Réunion 14 mars, 09:15").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvak::notetaker {

// `language` is the interface language's tag (the `app_language` setting: "fr", "pt-BR",
// "zh_TW"); an empty or unknown one counts as English. `unix_ms` is the start; the time is
// shown in the time zone `zone` (an IANA name), the system's when none. Any thread.
std::string default_meeting_title(std::string_view language, std::int64_t unix_ms,
                                  std::optional<std::string_view> zone = std::nullopt);

}  // namespace orvak::notetaker
