#pragma once
// The shell's key-value store: one JSON object file, one shared in-memory copy per path in the
// process, saved by itself 100 ms after the last change and once more when the process ends;
// a save that fails (a full disk) is tried again until it lands.
// The file is private to the user: written atomically with mode 0600; folders the store creates
// get mode 0700.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace orvak::settings {

class KeyValueStore {
public:
  // The store of this path; the file is read on the first open in the process only. A missing
  // or unreadable file, or one that is not a regular file, opens as an empty store. Damage keeps
  // what can still be read: the keys and nested object members complete before the damage
  // point; a container nested more than 127 levels deep, a number out of range and the earlier
  // of two equal keys are left out. Whenever something stored is left out, the file is first
  // kept as "<file>.corrupt-<unix seconds>" so that the next save does not destroy it, and the
  // log names what was left out (by its keys, never its value).
  static std::shared_ptr<KeyValueStore> open(const std::filesystem::path& path);

  ~KeyValueStore();
  KeyValueStore(const KeyValueStore&) = delete;
  KeyValueStore& operator=(const KeyValueStore&) = delete;

  std::optional<nlohmann::json> get(const std::string& key) const;
  // Visible to every later get at once; the file follows 100 ms after the last set.
  void set(const std::string& key, const nlohmann::json& value);
  // Writes the file now if anything changed since the last save. Missing folders are created,
  // the file's own folder always, one above it only when it did not exist when the store was
  // opened (a folder above that has been removed since is not brought back). A write that
  // fails keeps the changes pending: the store tries again by itself every few seconds and once
  // more when it closes; the first failure is logged, and the save observer hears of each.
  Status<> save();
  // For a reader that drops a stored value it cannot use: keeps the file as it is on disk as
  // "<file>.corrupt-<unix seconds>" (once until the next save) and logs `why` with the copy.
  void keep_file_aside(std::string_view why);

  const std::filesystem::path& path() const;
  // A number that names this open store in change events.
  std::uint64_t resource_id() const;

  struct State;

private:
  friend void save_all_stores();
  friend bool pending_changes_lost_at_end();
  explicit KeyValueStore(std::filesystem::path path, std::uint64_t id);
  std::unique_ptr<State> state_;
};

// Saves every open store that has unsaved changes (the shell calls it when the application exits).
// Each store holds a little room back beside its file (".<file>.reserve"): a save here, or the
// one when a store closes, that finds the disk full uses that room, so that what was answered
// as saved is on the disk when the program ends.
void save_all_stores();

// Whether some store holds changes that could not be written and that the room held back does
// not take: an end now would lose them (a quit asks first).
bool pending_changes_lost_at_end();

// What a store's save came to: `saved` false while its changes cannot be written (they stay
// pending and are tried again), `disk_full` when the disk had no room, `kept` when the room held
// back is enough for them, so that they reach the disk when the program ends at the latest
// (otherwise they are lost if it ends before the file can be written).
struct SaveState {
  bool saved = true;
  bool disk_full = false;
  bool kept = false;
};
// Told of every failed save and of the first one that succeeds after failures, on the thread
// that saved. One observer for the process; an empty function removes it.
using SaveObserver = std::function<void(const std::filesystem::path& path, const SaveState& state)>;
void set_save_observer(SaveObserver observer);

}  // namespace orvak::settings
