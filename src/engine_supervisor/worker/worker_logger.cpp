/*
 * Sends the worker's log records to file descriptor 2 as marked text lines. The level text is
 * first parsed to a number, then install_worker_logger stores it and registers a filter and a
 * writer. The filter compares a record's code with the stored maximum, and the writer formats the
 * record and writes it under a lock.
 */
#include "engine_supervisor/worker/worker_logger.h"

#include "engine_supervisor/protocol/codec.h"
#include "log/log.h"

#include <mutex>
#include <strings.h>

namespace orvak::engine_supervisor::worker {
namespace {

int g_max_level = 3;

// Severe levels have low codes, in the same order as the names in parse_worker_log_level, so the
// filter's test is a plain <=.
int code_of(log::Level level) {
  switch (level) {
    case log::Level::error: return 1;
    case log::Level::warn: return 2;
    case log::Level::info: return 3;
    case log::Level::debug: return 4;
    case log::Level::trace: return 5;
  }
  return 5;
}

const char* name_of(log::Level level) {
  switch (level) {
    case log::Level::error: return "ERROR";
    case log::Level::warn: return "WARN";
    case log::Level::info: return "INFO";
    case log::Level::debug: return "DEBUG";
    case log::Level::trace: return "TRACE";
  }
  return "TRACE";
}

std::mutex& stderr_lock() {
  static std::mutex m;
  return m;
}

}  // namespace

int parse_worker_log_level(const char* value) {
  if (!value) return 3;
  static const char* const names[] = {"off", "error", "warn", "info", "debug", "trace"};
  for (int i = 0; i < 6; ++i)
    if (strcasecmp(value, names[i]) == 0) return i;
  // An unknown name counts as info, like an unset variable.
  return 3;
}

std::string format_log_record(std::string_view level, std::string_view target, std::string_view text) {
  std::string out;
  size_t start = 0;
  // Empty text gives no lines, and "a\r\nb\n" gives two, "a" and "b", with no empty third.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    out += '\x01';
    out += level;
    out += '\t';
    out += target;
    out += '\t';
    out += line;
    out += '\n';
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

void install_worker_logger(int max_level) {
  g_max_level = max_level;
  log::install_backend(log::Backend{
      [](std::string_view, log::Level level) { return code_of(level) <= g_max_level; },
      [](const log::Record& r) {
        std::string lines = format_log_record(name_of(r.level), r.target, r.message);
        // Formatting is done before the lock, which keeps the lines of records from different
        // threads apart.
        std::lock_guard lock(stderr_lock());
        (void)protocol::write_all(2, lines.data(), lines.size());
      }});
}

int worker_log_level() { return g_max_level; }

}  // namespace orvak::engine_supervisor::worker
