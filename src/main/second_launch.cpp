#include "main/second_launch.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "log/log.h"
#include "log/outputs.h"
#include "portable/portable.h"
#include "single_instance/single_instance.h"

namespace orvak::second_launch {
namespace {

constexpr const char* kTarget = "tilvo_app_lib";

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> out;
  std::string arg;
  while (std::getline(in, arg, '\0')) out.push_back(arg);
  return out;
}

// The failure goes to the log file as well, as the desktop's own start would write it.
void report_unanswered(const std::string& error) {
  portable::init();
  auto log_dir = portable::log_dir();
  if (log_dir) {
    log::OutputsConfig outputs;
    outputs.console = log::console_filter_from_env();
    outputs.log_dir = *log_dir;
    if (!log::start_outputs(std::move(outputs))) log::error(kTarget, "Could not reach the running instance: {}", error);
  }
  std::fprintf(stderr, "orvak: could not reach the running instance: %s\n", error.c_str());
}

Outcome outcome_of(const single_instance::StartResult& result) {
  if (result.role == single_instance::Role::forwarded) return Outcome::forwarded;
  if (result.role == single_instance::Role::unanswered) {
    report_unanswered(result.error);
    return Outcome::unanswered;
  }
  return Outcome::none;  // the desktop's own guard reports what failed
}

}  // namespace

Outcome hand_over() {
  single_instance::Forwarded self;
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (!ec) self.cwd = cwd.string();
  self.args = own_arguments();
  auto folder = single_instance::default_runtime_folder();
  const bool have_folder = static_cast<bool>(folder);
  std::string folder_problem = have_folder ? "" : folder.error();
  if (have_folder) {
    single_instance::Options options;
    options.runtime_folder = std::move(folder);
    if (auto result = single_instance::forward_if_running(self, std::move(options))) return outcome_of(*result);
  }
  // The running desktop's guard may be elsewhere (a stale file where its folder belongs, a
  // launch without the desktop's runtime dir): the data folder's lock says where. Portable mode
  // is the desktop's own decision, so the user's folder is the one looked at here; the desktop's
  // start checks its own data folder the same way before it opens anything.
  if (auto data = portable::user_data_dir())
    if (auto result = single_instance::forward_to_data_folder_holder(*data, self)) return outcome_of(*result);
  if (!have_folder && single_instance::carries_forwarded_action(self.args)) {
    // Without a folder of our own no running instance can be found; a launch meant for one must
    // not start a whole second desktop instead.
    report_unanswered("no folder that only this user can change holds the single-instance guard: " + folder_problem);
    return Outcome::unanswered;
  }
  return Outcome::none;
}

}  // namespace orvak::second_launch
