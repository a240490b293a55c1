#pragma once
// The log outputs of the desktop application: console, the file orvak.log and the front end.
// Each has its own filter; every record is formatted once into
// "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message" (UTC).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "log/filter.h"

namespace orvak::log {

// The highest level the file and the front end pass (1 error .. 5 trace); starts at debug.
extern std::atomic<std::uint8_t> LOG_LEVEL;
// While true, records also go to the front end.
extern std::atomic<bool> DEBUG_LOGGING;

// 5 minus the position of a `log_level` setting in trace, debug, info, warn, error.
std::uint8_t log_level_for_position(int position);
// The start-up rule: --debug forces trace and the front end on for this run.
void apply_startup_levels(int log_level_position, bool debug_mode, bool cli_debug);

constexpr std::uintmax_t kLogFileLimit = 500'000;
constexpr const char* kLogFileName = "orvak.log";
constexpr const char* kFrontendLogEvent = "log://log";

std::string format_line(std::chrono::system_clock::time_point when, std::string_view target, Level level,
                        std::string_view message);
// The "level" number of the front-end payload: trace 1, debug 2, info 3, warn 4, error 5.
int frontend_level(Level level);

struct OutputsConfig {
  ConsoleFilter console;
  bool console_to_stderr = false;     // the headless mode keeps standard output for results
  std::filesystem::path log_dir;      // created when missing
  std::uintmax_t file_limit = kLogFileLimit;
  // Receives the "log://log" payload (JSON text); unset: no front-end output.
  std::function<void(std::string payload_json)> emit_frontend;
};

enum class OutputsError { log_dir, log_file };
std::string_view display(OutputsError e);

struct OutputsFailure {
  OutputsError kind;
  std::string detail;
};

// Installs the outputs as the facade's backend, then writes the console filter's pending
// warning through them. Fails when the log folder or file cannot be made.
std::optional<OutputsFailure> start_outputs(OutputsConfig config);

}  // namespace orvak::log
