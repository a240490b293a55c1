#pragma once
// A test's own HOME, XDG base folders and data folder inside its TempDir, so that neither the
// test nor a program it starts ever touches the real user's folders.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvak::test {

// Variables to set (or, as std::nullopt, to remove), in the form ChildProcess takes.
using EnvOverrides = std::map<std::string, std::optional<std::string>>;

// The environment of a child process with private folders inside `dir`: HOME (dir/home) and
// XDG_DATA_HOME, XDG_STATE_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME and XDG_RUNTIME_DIR
// (dir/data, state, config, cache, run; the runtime folder is created with mode 0700, as a
// runtime folder must be), with no ORVAK_DATA_DIR or HF_HOME inherited from the caller.
// `extra` is applied last: it adds variables or replaces or removes any of the above.
EnvOverrides private_env(const std::filesystem::path& dir, const EnvOverrides& extra = {});

// Sets (or removes) variables of this process for as long as it lives and puts the earlier
// values back at the end. Tests that point the process itself at folders in their TempDir
// use it, so that nothing of theirs leaks into the next test of the same process.
class ScopedEnv {
public:
  explicit ScopedEnv(const EnvOverrides& values);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace orvak::test
