#pragma once
// The shell's clipboard service: plain text on the X CLIPBOARD selection, served by the
// process's own selection owner (so the text stays available while the program runs).
// Registered with the application handle as ClipboardService.

#include <optional>
#include <string>

#include "utils/result.h"

namespace orvak::shell {
class AppHandle;
}

namespace orvak::shell_services {

class ClipboardService {
public:
  explicit ClipboardService(shell::AppHandle& app) : app_(app) {}

  Status<> write_text(const std::string& text);
  // The clipboard's text, none when it holds no text (or has no owner).
  Result<std::optional<std::string>> read_text();
  Status<> clear();

private:
  shell::AppHandle& app_;
};

}  // namespace orvak::shell_services
