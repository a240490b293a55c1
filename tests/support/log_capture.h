#pragma once
// Captures log records for a test while it lives, and restores the default backend after.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "log/log.h"

namespace orvak::test {

struct CapturedRecord {
  std::string target;
  log::Level level;
  std::string message;
};

class LogCapture {
public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<CapturedRecord> records() const;
  // The records of one target (all levels), in order.
  std::vector<CapturedRecord> of(const std::string& target) const;
  void clear();
  // How many records hold `text` in their message (any target).
  int count(std::string_view text) const;
  bool contains(std::string_view text) const { return count(text) > 0; }

private:
  struct State {
    mutable std::mutex mu;
    std::vector<CapturedRecord> records;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace orvak::test
