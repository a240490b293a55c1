#pragma once
// The worker's log: every record becomes lines "\x01LEVEL\ttarget\tline\n" on standard error,
// which the supervisor parses and logs again.

#include <string>
#include <string_view>

namespace orvak::engine_supervisor::worker {

// Level codes: 0 off, 1 error, 2 warn, 3 info, 4 debug, 5 trace.
int parse_worker_log_level(const char* value);
void install_worker_logger(int max_level);
int worker_log_level();
// The standard-error lines of one record (exposed for tests).
std::string format_log_record(std::string_view level, std::string_view target, std::string_view text);

inline constexpr const char* kWorkerTarget = "tilvo_app_lib::engine_supervisor::worker";

}  // namespace orvak::engine_supervisor::worker
