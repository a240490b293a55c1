// The desktop a test program runs on. Tests that map windows, move the focus or send keys take
// the x11_input resource: one of the test run's seats (an X display with an audio server, a
// session bus and private folders of its own), for themselves alone. ctest names the seat it
// gave in CTEST_RESOURCE_GROUP_0_X11_INPUT ("id:seat1,slots:1"), and scripts/test wrote each
// seat's environment to <ORVAK_SEATS_DIR>/<id>.env, one NAME=value a line. The first seat is
// the run's own services and has no file; a program given no seat keeps its environment.
//
// This runs before any static initializer of the program, so that nothing has read DISPLAY or
// the bus address yet.

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

std::string granted_seat() {
  const char* group = std::getenv("CTEST_RESOURCE_GROUP_0_X11_INPUT");
  if (!group) return {};
  std::string text = group;
  const std::string key = "id:";
  auto at = text.find(key);
  if (at == std::string::npos) return {};
  auto end = text.find(',', at);
  return text.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
}

__attribute__((constructor(101))) void take_granted_seat() {
  const char* dir = std::getenv("ORVAK_SEATS_DIR");
  std::string seat = granted_seat();
  if (!dir || seat.empty()) return;
  std::ifstream in(std::string(dir) + "/" + seat + ".env");
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
  }
}

}  // namespace
