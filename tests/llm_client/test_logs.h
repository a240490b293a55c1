#pragma once
// Captures every log record of the test (all levels) so tests can check what reached the log.

#include <mutex>
#include <string>
#include <vector>

#include "logging/log.h"

namespace orvak::test {

class LogCapture {
public:
  LogCapture() {
    log::install_backend({[](std::string_view, log::Level) { return true; },
                          [this](const log::Record& r) {
                            std::lock_guard lock(mutex_);
                            lines_.push_back(std::string(r.target) + " " + std::string(r.message));
                          }});
  }
  ~LogCapture() { log::reset_backend(); }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  bool contains(const std::string& needle) const {
    for (const auto& l : lines()) {
      if (l.find(needle) != std::string::npos) return true;
    }
    return false;
  }

private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace orvak::test
