#include "tests/support/private_pulse.h"


#include <cstdlib>

#include "tests/support/process.h"
#include "tests/support/pulse_mic.h"
#include "tests/support/wait.h"

namespace orvak::test {
PrivatePulse::PrivatePulse() { server_ = "unix:" + (dir_ / "pulse.sock").string(); }

PrivatePulse::~PrivatePulse() { stop(); }

bool PrivatePulse::start() {
  stop();
  std::filesystem::create_directories(dir_ / "home");
  std::filesystem::create_directories(dir_ / "run");
  // The daemon keeps its cookie and state below HOME and XDG_RUNTIME_DIR: both private. It
  // also claims a well-known name on the session bus and ends when another daemon holds it,
  // so it is kept off every bus (without DISPLAY too, or it would start one and leave its
  // address on the X display for the next daemon): private daemons of test programs running
  // side by side would otherwise stop each other.
  std::map<std::string, std::optional<std::string>> env{{"HOME", (dir_ / "home").string()},
                                                        {"XDG_RUNTIME_DIR", (dir_ / "run").string()},
                                                        {"PULSE_SERVER", std::nullopt},
                                                        {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                                                        {"DISPLAY", std::nullopt}};
  daemon_ = std::make_unique<ChildProcess>(
      "/usr/bin/pulseaudio",
      std::vector<std::string>{"-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no",
                               "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + (dir_ / "pulse.sock").string()},
      env, dir_.path());
  if (const char* old = std::getenv("PULSE_SERVER")) old_server_ = old;
  ::setenv("PULSE_SERVER", server_.c_str(), 1);
  return wait_until([&] { return pactl({"info"}) == 0; }, std::chrono::seconds(20));
}

void PrivatePulse::stop() {
  if (!daemon_) return;
  daemon_->terminate();
  daemon_.reset();
  if (old_server_) {
    ::setenv("PULSE_SERVER", old_server_->c_str(), 1);
  } else {
    ::unsetenv("PULSE_SERVER");
  }
  old_server_.reset();
}

int PrivatePulse::pactl(const std::vector<std::string>& args, std::string* out) const {
  std::vector<std::string> argv{"pactl", "--server=" + server_};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, out);
}

std::optional<std::string> PrivatePulse::load_module(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"load-module"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out;
  if (pactl(argv, &out) != 0) return std::nullopt;
  return trimmed_output(out);
}

bool PrivatePulse::unload_module(const std::string& index) const { return pactl({"unload-module", index}) == 0; }

}  // namespace orvak::test
