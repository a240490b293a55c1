/*
 * Holds the process's current log backend and passes records to it. enabled and write each take
 * their own reference to the backend under a mutex and call it after the lock is released, so
 * install_backend can swap it while other threads log; a replaced backend lives until the last
 * call using it returns. write does not ask enabled itself, so that check belongs to the caller.
 */
#include "log/log.h"

#include <cstdio>
#include <memory>
#include <mutex>

namespace orvak::log {

const char* level_name(Level level) {
  switch (level) {
    case Level::trace: return "TRACE";
    case Level::debug: return "DEBUG";
    case Level::info: return "INFO";
    case Level::warn: return "WARN";
    case Level::error: return "ERROR";
  }
  return "?";
}

namespace {

Backend stderr_backend() {
  return Backend{
      [](std::string_view, Level level) { return level >= Level::info; },
      [](const Record& r) {
        // The views need not end in a zero, hence the explicit lengths.
        std::fprintf(stderr, "[%s %.*s] %.*s\n", level_name(r.level), static_cast<int>(r.target.size()),
                     r.target.data(), static_cast<int>(r.message.size()), r.message.data());
      }};
}

// Never destroyed: detached threads (the engine thread, a worker's output readers) may still
// log while the process runs its exit-time destructors.
std::mutex& backend_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::shared_ptr<const Backend>& backend_slot() {
  static auto* slot = new std::shared_ptr<const Backend>(std::make_shared<const Backend>(stderr_backend()));
  return *slot;
}
std::shared_ptr<const Backend> current() {
  std::lock_guard lock(backend_mutex());
  return backend_slot();
}

}  // namespace

bool enabled(std::string_view target, Level level) {
  auto b = current();
  return b->enabled(target, level);
}

void write(std::string_view target, Level level, std::string_view message) {
  auto b = current();
  b->write(Record{target, level, message});
}

void install_backend(Backend backend) {
  auto next = std::make_shared<const Backend>(std::move(backend));
  std::lock_guard lock(backend_mutex());
  backend_slot() = std::move(next);
}

void reset_backend() { install_backend(stderr_backend()); }

}  // namespace orvak::log
