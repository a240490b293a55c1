#include "main/desktop.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "logging/log.h"
#include "logging/outputs.h"
#include "portable/portable.h"
#include "settings/settings.h"
#include "shell/headless_app.h"
#include "signal_handle/signal_handle.h"
#include "single_instance/single_instance.h"
#include "utils/env_flag.h"

namespace orvak::desktop {
namespace {

constexpr const char* kTarget = "tilvo_app_lib";

// Work handed to the main thread (second launches arrive on the guard's thread).
class MainQueue {
public:
  MainQueue() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~MainQueue() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }
  void post(std::function<void()> work) {
    {
      std::lock_guard lock(mutex_);
      work_.push_back(std::move(work));
    }
    std::uint64_t one = 1;
    ssize_t ignored = ::write(fd_, &one, sizeof(one));
    (void)ignored;
  }
  void run_pending() {
    std::uint64_t count;
    ssize_t ignored = ::read(fd_, &count, sizeof(count));
    (void)ignored;
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(mutex_);
      batch.swap(work_);
    }
    for (auto& w : batch) w();
  }

private:
  int fd_;
  std::mutex mutex_;
  std::deque<std::function<void()>> work_;
};

// The debug form of an optional text: None, or Some("...") with quotes and backslashes escaped.
std::string debug_form(const char* value) {
  if (value == nullptr) return "None";
  std::string out = "Some(\"";
  for (const char* p = value; *p; ++p) {
    if (*p == '"' || *p == '\\') out += '\\';
    out += *p;
  }
  return out + "\")";
}

// The raw argument list as the kernel holds it (program path first).
std::vector<std::string> args_for_forwarding() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> out;
  std::string arg;
  while (std::getline(in, arg, '\0')) out.push_back(arg);
  return out;
}

std::string current_dir() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : cwd.string();
}

}  // namespace

int run(cli::CliArgs args) {
  portable::init();
  log::ConsoleFilter console = log::console_filter_from_env();
  const bool headless = args.transcribe_file || args.list_devices || args.list_models;

  auto data_dir = portable::app_data_dir();
  auto log_dir = portable::log_dir();
  if (!data_dir || !log_dir) {
    std::fputs("orvak: cannot find the data folder (set HOME or XDG_DATA_HOME and XDG_STATE_HOME)\n", stderr);
    return 1;
  }
  log::OutputsConfig outputs;
  outputs.console = std::move(console);
  outputs.console_to_stderr = headless;
  outputs.log_dir = *log_dir;
  // No web view exists yet, so there is no front-end output to feed.
  if (auto failure = log::start_outputs(std::move(outputs))) {
    std::fprintf(stderr, "orvak: error while building the application: %s (%s)\n",
                 std::string(log::display(failure->kind)).c_str(), failure->detail.c_str());
    return 1;
  }

  if (headless) {
    std::fputs("orvak: headless transcription is not built yet\n", stderr);
    return 1;
  }

  // Signals become readable events of the main loop; blocked before any thread starts so
  // that every thread inherits the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  int signal_fd = ::signalfd(-1, &stop_signals, SFD_CLOEXEC);

  auto app = std::make_shared<shell::HeadlessApp>(*data_dir);
  app->manage(std::make_shared<signal_handle::MainWindow>(signal_handle::MainWindow{[] {
    log::info("tilvo_app_lib::signal_handle", "There is no main window to show yet");
  }}));
  MainQueue queue;

  single_instance::Forwarded self;
  self.cwd = current_dir();
  self.args = args_for_forwarding();
  auto guard = single_instance::start(
      [&queue, app](single_instance::Forwarded f) {
        queue.post([app, f = std::move(f)] { signal_handle::handle_second_instance(*app, f.args, f.cwd); });
      },
      self);
  if (guard.role == single_instance::Role::forwarded) return 0;
  if (guard.role == single_instance::Role::unanswered) {
    // Another instance is running: starting a second desktop next to it would fight over
    // the microphone and shortcuts, so this launch ends instead.
    log::error(kTarget, "Could not reach the running instance: {}", guard.error);
    std::fprintf(stderr, "orvak: could not reach the running instance: %s\n", guard.error.c_str());
    return 1;
  }
  if (guard.role == single_instance::Role::failed) {
    log::error(kTarget, "Single-instance guard unavailable, second launches will start their own instance: {}",
               guard.error);
  }

  settings::AppSettings settings = settings::get_settings(*app);
  log::apply_startup_levels(static_cast<int>(settings.log_level), settings.debug_mode, args.debug);
  if (log::enabled(kTarget, log::Level::info)) {
    log::info(kTarget, "Vulkan layer policy: VK_LOADER_LAYERS_DISABLE={}, TILVO_KEEP_VULKAN_IMPLICIT_LAYERS={}",
              debug_form(std::getenv("VK_LOADER_LAYERS_DISABLE")),
              utils::env_flag("TILVO_KEEP_VULKAN_IMPLICIT_LAYERS"));
  }
  std::printf("orvak: the desktop application is not built yet; this instance answers second launches until it "
              "is stopped\n");
  std::fflush(stdout);

  for (;;) {
    pollfd fds[2] = {{queue.fd(), POLLIN, 0}, {signal_fd, POLLIN, 0}};
    if (::poll(fds, signal_fd >= 0 ? 2 : 1, -1) < 0) continue;
    if (fds[0].revents & POLLIN) queue.run_pending();
    if (signal_fd >= 0 && (fds[1].revents & POLLIN)) break;
  }
  log::info(kTarget, "Stopping");
  guard.guard.reset();
  if (signal_fd >= 0) ::close(signal_fd);
  return 0;
}

}  // namespace orvak::desktop
