#pragma once
// The target application of the Wayland tests: a native Wayland GTK window with one text
// entry (wayland_entry.py), on a PrivateSway, which reports what it shows.

#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/private_sway.h"
#include "tests/support/process.h"

namespace orvak::test {

class WaylandEntry {
public:
  WaylandEntry(const PrivateSway& sway, const std::filesystem::path& dir);
  // The window is shown (its keyboard focus comes once the seat has a keyboard).
  bool wait_ready();
  bool focused() const;
  // The entry's text as last reported.
  std::string text() const;
  std::string output() const;

private:
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace orvak::test
