#pragma once
// The shell's key-value store: one JSON object file, one shared in-memory copy per path in the
// process, saved by itself 100 ms after the last change and once more when the process ends.
// The file is private to the user: written atomically with mode 0600; folders the store creates
// get mode 0700.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "utils/result.h"

namespace orvak::settings {

class KeyValueStore {
public:
  // The store of this path; the file is read on the first open in the process only. A missing,
  // unreadable or damaged file opens as an empty store (a damaged one is first kept as
  // "<file>.corrupt-<unix seconds>" so that the next save does not destroy it).
  static std::shared_ptr<KeyValueStore> open(const std::filesystem::path& path);

  ~KeyValueStore();
  KeyValueStore(const KeyValueStore&) = delete;
  KeyValueStore& operator=(const KeyValueStore&) = delete;

  std::optional<nlohmann::json> get(const std::string& key) const;
  // Visible to every later get at once; the file follows 100 ms after the last set.
  void set(const std::string& key, const nlohmann::json& value);
  // Writes the file now if anything changed since the last save. Missing folders are created,
  // except one that existed when the store was opened and has been removed since.
  Status<> save();

  const std::filesystem::path& path() const;
  // A number that names this open store in change events.
  std::uint64_t resource_id() const;

  struct State;

private:
  explicit KeyValueStore(std::filesystem::path path, std::uint64_t id);
  std::unique_ptr<State> state_;
};

// Saves every open store that has unsaved changes (the shell calls it when the application exits).
void save_all_stores();

}  // namespace orvak::settings
