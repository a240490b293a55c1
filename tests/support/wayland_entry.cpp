/*
 * Starts a Python script as a child process in a sway session's environment, then learns the
 * window's state by searching the child's standard output for marker lines. Construction doesn't
 * wait, so a test calls wait_ready before it relies on the window.
 */
#include "tests/support/wayland_entry.h"

#include <filesystem>

#include "tests/support/wait.h"

namespace orvak::test {

WaylandEntry::WaylandEntry(const PrivateSway& sway, const std::filesystem::path& dir) {
  auto run = dir / "entry-run";
  std::filesystem::create_directories(run);
  std::filesystem::permissions(run, std::filesystem::perms(0700));
  EnvOverrides env = sway.session_env();
  env["XDG_RUNTIME_DIR"] = run.string();
  env["NO_AT_BRIDGE"] = "1";
  process_ = std::make_unique<ChildProcess>("/usr/bin/python3", std::vector<std::string>{ORVAK_WAYLAND_ENTRY_SCRIPT}, env, dir);
}

bool WaylandEntry::wait_ready() {
  return wait_until([&] { return process_->out().find("READY\n") != std::string::npos; }, std::chrono::seconds(30));
}

bool WaylandEntry::focused() const { return process_->out().find("FOCUS\n") != std::string::npos; }

std::string WaylandEntry::text() const {
  std::string out = process_->out();
  // Takes the last marker that begins a line: for "TEXT a TEXT b" the search first hits 7, steps
  // back to 0 and returns "a TEXT b".
  auto at = out.rfind("TEXT ");
  while (at != std::string::npos && at != 0 && out[at - 1] != '\n') at = out.rfind("TEXT ", at - 1);
  if (at == std::string::npos) return "";
  auto end = out.find('\n', at);
  return out.substr(at + 5, end == std::string::npos ? std::string::npos : end - at - 5);
}

std::string WaylandEntry::output() const { return process_->out() + process_->err(); }

}  // namespace orvak::test
