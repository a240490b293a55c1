#pragma once
// The updater's state. There is no Linux release channel (updates come through the system's
// package manager), so a check always answers that no update is available.
#include <string>

namespace orvak::shell_services {

struct Updater {
  bool available = false;
  std::string reason = "updates are installed through the system's package manager";
};

}  // namespace orvak::shell_services
