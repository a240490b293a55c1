#pragma once
// Captured records as "target message" lines, for checks on what reached the log.

#include <string>
#include <vector>

#include "tests/support/log_capture.h"

namespace orvak::test {

inline std::vector<std::string> log_lines(const LogCapture& logs) {
  std::vector<std::string> lines;
  for (const auto& r : logs.records()) lines.push_back(r.target + " " + r.message);
  return lines;
}

inline bool logged(const LogCapture& logs, const std::string& needle) {
  for (const auto& line : log_lines(logs)) {
    if (line.find(needle) != std::string::npos) return true;
  }
  return false;
}

}  // namespace orvak::test
