#pragma once
// The updater's state. Orvak runs from a clone of its repository and has no release channel
// (it is updated with git pull and scripts/run), so a check always answers that no update is
// available.
#include <string>

namespace orvak::shell_services {

struct Updater {
  bool available = false;
  std::string reason = "Orvak is updated in its clone with git pull and scripts/run";
};

}  // namespace orvak::shell_services
