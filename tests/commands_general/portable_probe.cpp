// A program that starts as the application does (portable-mode detection, then the log file),
// answers three general commands and changes the log level, for the test that runs it from a
// folder with or without the portable marker beside it. Usage: portable_probe <log level>.
// Prints one JSON object: {"is_portable", "app_dir", "log_dir"}.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "commands/general/general.h"
#include "log/log.h"
#include "log/outputs.h"
#include "portable/portable.h"
#include "settings/enums.h"
#include "settings/kv_store.h"
#include "shell/headless_app.h"

using namespace orvak;

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const auto& names = settings::EnumTraits<settings::LogLevel>::written;
  std::optional<settings::LogLevel> level;
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == argv[1]) level = static_cast<settings::LogLevel>(i);
  if (!level) return 2;
  portable::init();
  auto data_dir = portable::app_data_dir();
  auto log_dir = portable::log_dir();
  if (!data_dir || !log_dir) return 3;
  log::OutputsConfig outputs;
  outputs.log_dir = *log_dir;
  outputs.console_to_stderr = true;  // standard output carries the answers
  if (log::start_outputs(std::move(outputs))) return 4;
  shell::HeadlessApp app(*data_dir);

  nlohmann::json answers;
  answers["is_portable"] = commands::general::is_portable();
  answers["app_dir"] = commands::general::get_app_dir_path(app).value();
  answers["log_dir"] = commands::general::get_log_dir_path(app).value();

  log::debug("portable_probe", "debug record before the change");
  if (!commands::general::set_log_level(app, *level)) return 5;
  log::debug("portable_probe", "debug record after the change");
  log::warn("portable_probe", "warn record after the change");
  settings::save_all_stores();
  std::puts(answers.dump().c_str());
  return 0;
}
