/*
 * Builds a map of environment overrides for private folders, and applies such a map to the current
 * process for the lifetime of a scope. Building the map changes no variable; ScopedEnv does that
 * and undoes it.
 */
#include "tests/support/private_env.h"

#include <cstdlib>

namespace orvak::test {

namespace {

void set_or_remove(const std::string& name, const std::optional<std::string>& value) {
  if (value) ::setenv(name.c_str(), value->c_str(), 1);
  else ::unsetenv(name.c_str());
}

}  // namespace

EnvOverrides private_env(const std::filesystem::path& dir, const EnvOverrides& extra) {
  namespace fs = std::filesystem;
  // Only the runtime folder is created here; the others are just named.
  fs::create_directories(dir / "run");
  fs::permissions(dir / "run", fs::perms::owner_all);
  EnvOverrides env = {
      {"HOME", (dir / "home").string()},
      {"XDG_DATA_HOME", (dir / "data").string()},
      {"XDG_STATE_HOME", (dir / "state").string()},
      {"XDG_CONFIG_HOME", (dir / "config").string()},
      {"XDG_CACHE_HOME", (dir / "cache").string()},
      {"XDG_RUNTIME_DIR", (dir / "run").string()},
      {"ORVAK_DATA_DIR", std::nullopt},
      {"HF_HOME", std::nullopt},
  };
  // Assignment replaces an entry already there, so a caller can set HF_HOME again despite its
  // removal above.
  for (const auto& [name, value] : extra) env[name] = value;
  return env;
}

ScopedEnv::ScopedEnv(const EnvOverrides& values) {
  for (const auto& [name, value] : values) {
    const char* old = std::getenv(name.c_str());
    // Copied before the change, since setenv may invalidate the pointer from getenv. An unset
    // variable is saved as nullopt, so the destructor removes it again, whereas an empty one
    // returns as empty.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    set_or_remove(name, value);
  }
}

ScopedEnv::~ScopedEnv() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) set_or_remove(it->first, it->second);
}

}  // namespace orvak::test
