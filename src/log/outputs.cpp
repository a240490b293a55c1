/*
 * Starts the console, file and front-end outputs and joins them into one backend for the logging
 * facade. A record first meets the backend's enabled, which says yes if at least one output wants
 * it; write then wraps it in an spdlog message and hands it to each sink, which applies its own
 * filter again before formatting the line. The file and the front end share LOG_LEVEL, which can
 * change while the program runs, whereas the console's directives are fixed at start. Each sink
 * serialises its writes with the mutex of spdlog's base_sink.
 */
#include "log/outputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink.h>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace orvak::log {

std::atomic<std::uint8_t> LOG_LEVEL{4};
std::atomic<bool> DEBUG_LOGGING{false};

namespace {

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::trace: return spdlog::level::trace;
    case Level::debug: return spdlog::level::debug;
    case Level::info: return spdlog::level::info;
    case Level::warn: return spdlog::level::warn;
    case Level::error: return spdlog::level::err;
  }
  return spdlog::level::info;
}

// The default also takes in spdlog's critical and off, which to_spdlog does not produce.
Level from_spdlog(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return Level::trace;
    case spdlog::level::debug: return Level::debug;
    case spdlog::level::info: return Level::info;
    case spdlog::level::warn: return Level::warn;
    default: return Level::error;
  }
}

// Relaxed loads are enough: each atomic is a value of its own and guards no other data.
bool file_passes(Level level) { return level_number(level) <= LOG_LEVEL.load(std::memory_order_relaxed); }
// The front end needs the switch and the file's level together: with LOG_LEVEL 4 and the switch
// on, debug (4) passes and trace (5) does not.
bool frontend_passes(Level level) { return DEBUG_LOGGING.load(std::memory_order_relaxed) && file_passes(level); }

// The logger name field of the spdlog message carries the record's target.
std::string_view target_of(const spdlog::details::log_msg& msg) {
  return std::string_view(msg.logger_name.data(), msg.logger_name.size());
}
std::string line_of(const spdlog::details::log_msg& msg) {
  return format_line(msg.time, target_of(msg), from_spdlog(msg.level),
                     std::string_view(msg.payload.data(), msg.payload.size()));
}

class ConsoleSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
  ConsoleSink(std::vector<Directive> directives, bool to_stderr)
      : directives_(std::move(directives)), stream_(to_stderr ? stderr : stdout) {}
  // Takes no lock: directives_ is const, so the backend's enabled may call this from several
  // threads at once.
  bool passes(std::string_view target, Level level) const { return console_passes(directives_, target, level); }

protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // The record may have been let through for the sake of another output, so this sink checks
    // again.
    if (!passes(target_of(msg), from_spdlog(msg.level))) return;
    std::string line = line_of(msg);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stream_);
    // Standard output is block-buffered when redirected; the flush makes each line appear at once.
    std::fflush(stream_);
  }
  void flush_() override { std::fflush(stream_); }

private:
  const std::vector<Directive> directives_;
  std::FILE* stream_;
};

// One file at a time: when a write would take a non-empty file past the limit, the file is
// deleted and started again, so the log never grows without bound and never needs a reader
// to follow renamed files.
class LimitedFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
  LimitedFileSink(fs::path path, std::uintmax_t limit) : path_(std::move(path)), limit_(limit) {}
  ~LimitedFileSink() override {
    if (fd_ >= 0) ::close(fd_);
  }

  // Must succeed before the sink is used. It returns the error text, or nothing on success, and
  // starts afresh a file already at the limit. It locks mutex_ itself because base_sink does so
  // just for its own entry points.
  std::optional<std::string> open() {
    std::lock_guard lock(mutex_);
    if (!open_file()) return std::string(std::strerror(errno));
    if (size_ >= limit_ && !restart()) return std::string(std::strerror(errno));
    return std::nullopt;
  }

protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (!file_passes(from_spdlog(msg.level))) return;
    // A file that could not be opened again after a restart (its folder gone for a moment, no
    // inode left) is tried again now and then rather than given up for the run.
    if (fd_ < 0 && !reopen_due()) return;
    std::string line = line_of(msg);
    line += '\n';
    // With a limit of 500,000 and 499,950 bytes in the file, an 80-byte line would make 500,030,
    // so the file is restarted first. The size_ > 0 test lets a line longer than the limit go
    // whole into an empty file.
    if (size_ > 0 && size_ + line.size() > limit_ && !restart()) return;
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
      // write may take just part of the line, so the loop goes on from where it stopped, and size_
      // counts the bytes that really arrived.
      ssize_t n = ::write(fd_, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // a full disk loses the record, never the application
      p += n;
      left -= static_cast<std::size_t>(n);
      size_ += static_cast<std::uintmax_t>(n);
    }
  }
  void flush_() override {}

private:
  // Appends to what an earlier run left, so size_ starts from the existing length. Sets fd_ to -1
  // on failure, with errno still telling why.
  bool open_file() {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd_ < 0) return false;
    struct stat st {};
    size_ = ::fstat(fd_, &st) == 0 ? static_cast<std::uintmax_t>(st.st_size) : 0;
    return true;
  }
  bool restart() {
    if (fd_ >= 0) ::close(fd_);
    // Marks the file as closed, so a failed reopening neither closes the descriptor twice nor
    // writes to it.
    fd_ = -1;
    ::unlink(path_.c_str());
    if (open_file()) {
      reopen_failed_ = false;
      return true;
    }
    // Saved at once, since the calls that follow may overwrite errno.
    const int error_number = errno;
    next_reopen_ = std::chrono::steady_clock::now() + kReopenEvery;
    if (!reopen_failed_) {
      // Said once per outage, on the console: the file itself cannot carry it.
      std::fprintf(stderr, "orvak: the log file %s could not be opened again (%s); it is tried again every few seconds\n",
                   path_.c_str(), std::strerror(error_number));
      std::fflush(stderr);
      reopen_failed_ = true;
    }
    return false;
  }
  // Called with no file open; true means there is one again and the record can be written.
  // Attempts are spaced by kReopenEvery on the steady clock, which changes to the system time do
  // not disturb.
  bool reopen_due() {
    if (std::chrono::steady_clock::now() < next_reopen_) return false;
    if (!open_file()) {
      next_reopen_ = std::chrono::steady_clock::now() + kReopenEvery;
      return false;
    }
    reopen_failed_ = false;
    // The file found at the path may already be full, for example if it was put back by someone
    // else.
    if (size_ >= limit_) return restart();
    return true;
  }

  static constexpr auto kReopenEvery = std::chrono::seconds(2);

  fs::path path_;
  std::uintmax_t limit_;
  int fd_ = -1;
  std::uintmax_t size_ = 0;
  bool reopen_failed_ = false;
  std::chrono::steady_clock::time_point next_reopen_{};
};

class FrontendSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
  explicit FrontendSink(std::function<void(std::string)> emit) : emit_(std::move(emit)) {}

protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    Level level = from_spdlog(msg.level);
    if (!frontend_passes(level)) return;
    nlohmann::json payload{{"message", line_of(msg)}, {"level", frontend_level(level)}};
    // The replace handler swaps invalid UTF-8 for the replacement character; by default dump would
    // throw out of the logging call. emit_ runs with this sink's mutex held, so it must not log a
    // record that reaches this sink again.
    emit_(payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  void flush_() override {}

private:
  std::function<void(std::string)> emit_;
};

// Owned jointly by the backend's two functions, so the sinks live as long as the backend does.
struct Outputs {
  std::shared_ptr<ConsoleSink> console;
  std::shared_ptr<LimitedFileSink> file;
  std::shared_ptr<FrontendSink> frontend;  // may be null
};

}  // namespace

std::uint8_t log_level_for_position(int position) {
  // Out-of-range positions are clamped: -3 counts as 0 and gives 5 (trace), 9 counts as 4 and
  // gives 1 (error).
  if (position < 0) position = 0;
  if (position > 4) position = 4;
  return static_cast<std::uint8_t>(5 - position);
}

void apply_startup_levels(int log_level_position, bool debug_mode, bool cli_debug) {
  LOG_LEVEL.store(cli_debug ? 5 : log_level_for_position(log_level_position));
  DEBUG_LOGGING.store(cli_debug || debug_mode);
}

std::string format_line(std::chrono::system_clock::time_point when, std::string_view target, Level level,
                        std::string_view message) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char stamp[64];
  // tm_year counts from 1900 and tm_mon from 0.
  std::snprintf(stamp, sizeof(stamp), "[%04d-%02d-%02d][%02d:%02d:%02d]", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string line(stamp);
  // The 12 covers the brackets and the space (5 characters) and the longest level name (5).
  line.reserve(line.size() + target.size() + message.size() + 12);
  line += '[';
  line += target;
  line += "][";
  line += level_name(level);
  line += "] ";
  line += message;
  return line;
}

// Runs opposite to level_number: error is 5 here and 1 there, so the two must not be mixed.
int frontend_level(Level level) {
  switch (level) {
    case Level::trace: return 1;
    case Level::debug: return 2;
    case Level::info: return 3;
    case Level::warn: return 4;
    case Level::error: return 5;
  }
  return 3;
}

std::string_view display(OutputsError e) {
  switch (e) {
    case OutputsError::log_dir: return "The log folder could not be created";
    case OutputsError::log_file: return "The log file could not be opened";
  }
  return "The log outputs could not be started";
}

// Every failure returns before install_backend, so the previous backend stays in place and the
// caller can still report the problem.
std::optional<OutputsFailure> start_outputs(OutputsConfig config) {
  std::error_code ec;
  fs::create_directories(config.log_dir, ec);
  if (ec) return OutputsFailure{OutputsError::log_dir, config.log_dir.string() + ": " + ec.message()};

  auto outputs = std::make_shared<Outputs>();
  outputs->console = std::make_shared<ConsoleSink>(config.console.directives, config.console_to_stderr);
  outputs->file = std::make_shared<LimitedFileSink>(config.log_dir / kLogFileName, config.file_limit);
  if (auto err = outputs->file->open()) {
    return OutputsFailure{OutputsError::log_file, (config.log_dir / kLogFileName).string() + ": " + *err};
  }
  if (config.emit_frontend) outputs->frontend = std::make_shared<FrontendSink>(std::move(config.emit_frontend));

  Backend backend;
  backend.enabled = [outputs](std::string_view target, Level level) {
    return outputs->console->passes(target, level) || file_passes(level) ||
           (outputs->frontend && frontend_passes(level));
  };
  backend.write = [outputs](const Record& r) {
    // The message borrows the record's text. That holds because the sinks finish with it before
    // this function returns. Its time is taken once here, so all outputs show the same stamp.
    spdlog::details::log_msg msg(spdlog::string_view_t(r.target.data(), r.target.size()), to_spdlog(r.level),
                                 spdlog::string_view_t(r.message.data(), r.message.size()));
    outputs->console->log(msg);
    outputs->file->log(msg);
    if (outputs->frontend) outputs->frontend->log(msg);
  };
  install_backend(std::move(backend));

  // Has to follow install_backend, or the warning would go to the previous backend.
  if (config.console.warning) warn("tilvo_app_lib", "{}", *config.console.warning);
  return std::nullopt;
}

}  // namespace orvak::log
