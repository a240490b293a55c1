#pragma once
// The console's log-filter directives (from ORVAK_LOG) and the level numbers the filters use.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "log/log.h"

namespace orvak::log {

// error 1, warn 2, info 3, debug 4, trace 5; a filter level of 0 passes nothing.
std::uint8_t level_number(Level level);

struct Directive {
  std::optional<std::string> target;  // absent: every target
  std::uint8_t level = 3;

  bool operator==(const Directive&) const = default;
};

struct ConsoleFilter {
  // Sorted by target length, shortest first (stable).
  std::vector<Directive> directives;
  // For an invalid value: the warning to write once the outputs exist.
  std::optional<std::string> warning;
};

constexpr const char* kLogFilterVariable = "ORVAK_LOG";

// `value` is the variable's raw value, nullptr when it is unset.
ConsoleFilter parse_console_filter(const char* value);
ConsoleFilter console_filter_from_env();

// The longest matching target prefix decides; no match drops the record.
bool console_passes(const std::vector<Directive>& directives, std::string_view target, Level level);

}  // namespace orvak::log
