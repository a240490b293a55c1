#pragma once
// The one logging facade. Every record has a target (the module path, such as
// "tilvo_app_lib::settings") and a level. Where records go (console filter, log file, front
// end) is decided by the installed backend; until one is installed they go to standard error
// at info and above.
//
// Transcript text and secrets never go into a record: write "[REDACTED]" in their place.

#include <fmt/format.h>

#include <functional>
#include <string>
#include <string_view>

namespace orvak::log {

enum class Level { trace = 0, debug = 1, info = 2, warn = 3, error = 4 };

struct Record {
  std::string_view target;
  Level level;
  std::string_view message;
};

// The upper-case name used in log lines: "TRACE", "DEBUG", "INFO", "WARN", "ERROR".
const char* level_name(Level level);

// Whether a record of this target and level would be written anywhere (cheap; lets callers
// skip formatting).
bool enabled(std::string_view target, Level level);
void write(std::string_view target, Level level, std::string_view message);

// The backend receives every record that passes `enabled`.
struct Backend {
  std::function<bool(std::string_view target, Level level)> enabled;
  std::function<void(const Record&)> write;
};
void install_backend(Backend backend);
void reset_backend();

template <class... Args>
void at(Level level, std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (!enabled(target, level)) return;
  write(target, level, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  at(Level::trace, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  at(Level::debug, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  at(Level::info, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  at(Level::warn, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  at(Level::error, target, f, std::forward<Args>(args)...);
}

}  // namespace orvak::log
