#include "tests/support/private_x_server.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <system_error>

#include "tests/support/process.h"
#include "tests/support/wait.h"

namespace orvak::test {
namespace {

// A display number is taken while its lock file or socket exists.
bool lock_exists(int n) {
  std::error_code ec;
  return std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock", ec) ||
         std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n), ec);
}

bool accepts_clients(const std::string& name) {
  Display* d = XOpenDisplay(name.c_str());
  if (!d) return false;
  XCloseDisplay(d);
  return true;
}

}  // namespace

PrivateXServer::PrivateXServer(std::filesystem::path log_dir, std::vector<std::string> server_args)
    : log_dir_(std::move(log_dir)), server_args_(std::move(server_args)) {
  const int base = 400 + static_cast<int>(::getpid() % 500);
  for (int i = 0; i < 500 && number_ < 0; ++i) {
    int n = base + i;
    if (!lock_exists(n)) number_ = n;
  }
  // Filled and appended: ":" + ... (and assigning the literal) had GCC 12 at -O3 warn of an
  // overlapping copy.
  name_.assign(1, ':');
  name_ += std::to_string(number_);
}

PrivateXServer::~PrivateXServer() { stop(); }

bool PrivateXServer::start() {
  if (number_ < 0) return false;
  stop();
  std::vector<std::string> args{name_, "-screen", "0", "640x480x24", "-nolisten", "tcp", "-noreset"};
  args.insert(args.end(), server_args_.begin(), server_args_.end());
  server_ = std::make_unique<ChildProcess>("/usr/bin/Xvfb", args, std::map<std::string, std::optional<std::string>>{},
                                           log_dir_);
  return wait_until([&] { return accepts_clients(name_); }, std::chrono::seconds(20));
}

void PrivateXServer::stop() {
  if (!server_) return;
  server_->terminate();
  server_.reset();
  // The server removes its socket and lock on the way out; a killed one leaves them.
  std::error_code ec;
  std::filesystem::remove("/tmp/.X11-unix/X" + std::to_string(number_), ec);
  std::filesystem::remove("/tmp/.X" + std::to_string(number_) + "-lock", ec);
}

}  // namespace orvak::test
