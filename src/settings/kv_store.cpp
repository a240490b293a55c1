#include "settings/kv_store.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "log/log.h"
#include "utils/atomic_file.h"
#include "utils/regular_file.h"
#include "utils/strict_json.h"

namespace orvak::settings {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "tilvo_app_lib::store";
constexpr auto kSaveDelay = std::chrono::milliseconds(100);
constexpr auto kRetryDelay = std::chrono::seconds(2);

std::mutex g_observer_mutex;
SaveObserver g_observer;

void report_save_state(const fs::path& path, const SaveState& state) {
  SaveObserver observer;
  {
    std::lock_guard lock(g_observer_mutex);
    observer = g_observer;
  }
  if (observer) observer(path, state);
}

// The deepest folder on the way to `dir` that exists now (`dir` itself when it exists).
fs::path existing_ancestor(const fs::path& dir) {
  std::error_code ec;
  fs::path p = dir;
  while (!p.empty() && !fs::is_directory(p, ec)) {
    if (p == p.parent_path()) break;
    p = p.parent_path();
  }
  return p;
}

namespace sj = utils::strict_json;

// The copy of a damaged file: "<file>.corrupt-<unix seconds>" (with "-<n>" after a copy of the
// same second), private to the user.
Result<fs::path> keep_copy(const fs::path& path, std::string_view text) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  fs::path copy = path.string() + ".corrupt-" + std::to_string(secs);
  // A copy kept earlier in the same second is not replaced.
  std::error_code ec;
  for (int n = 1; fs::exists(copy, ec) && n < 1000; ++n)
    copy = path.string() + ".corrupt-" + std::to_string(secs) + "-" + std::to_string(n);
  auto written = utils::write_file_atomically(copy, text);
  if (!written) return fail(written.error().text());
  return copy;
}

std::string copy_note(const fs::path& path, const Result<fs::path>& copy) {
  if (copy) return "kept it as " + copy->string();
  return fmt::format("could not keep a copy of {} ({})", path.string(), copy.error());
}

std::string dotted(const std::vector<std::string>& path) {
  std::string out;
  for (const auto& key : path) out += (out.empty() ? "" : ".") + key;
  return out;
}

// A stored value left out of the loaded store, named by its keys (never its value: the store
// holds API keys).
struct Reset {
  std::string path;
  std::string why;
};

// The salvaged text as values of the store. Numbers are read by the JSON library, as a clean
// file is; one it cannot hold, and the earlier of two members with the same key, are left out.
struct Converter {
  std::vector<Reset> resets;
  std::vector<std::string> path;

  std::optional<json> value(const sj::Node& n) {
    switch (n.kind) {
      case sj::Kind::Null: return json(nullptr);
      case sj::Kind::Bool: return json(n.boolean);
      case sj::Kind::String: return json(n.text);
      case sj::Kind::Int:
      case sj::Kind::Float: {
        json number = json::parse(n.text, nullptr, false);
        if (number.is_discarded()) return std::nullopt;
        return number;
      }
      case sj::Kind::Array: {
        json out = json::array();
        for (const auto& item : n.items) {
          auto v = value(item);
          if (!v) return std::nullopt;
          out.push_back(std::move(*v));
        }
        return out;
      }
      case sj::Kind::Object: {
        json out = json::object();
        for (std::size_t i = 0; i < n.items.size(); ++i) {
          path.push_back(n.keys[i]);
          auto v = value(n.items[i]);
          if (!v) {
            resets.push_back({dotted(path), "a number out of range"});
          } else {
            if (out.contains(n.keys[i])) resets.push_back({dotted(path), "a later member has the same key"});
            out[n.keys[i]] = std::move(*v);
          }
          path.pop_back();
        }
        return out;
      }
    }
    return std::nullopt;
  }
};

// Containers nested deeper than this are damage: the saver writes values recursively, and a
// value that its thread's stack cannot hold would crash every later start.
constexpr int kNestingLimit = sj::kDefaultNestingLimit;

json load_file(const fs::path& path, std::optional<fs::path>& kept) {
  // A FIFO or a device in place of the file is refused rather than waited on.
  auto read = utils::read_regular_file(path);
  if (!read) {
    if (read.error().error_number != ENOENT)
      log::warn(kTarget, "Store file {} cannot be read ({}); starting with an empty store", path.string(),
                read.error().text());
    return json::object();
  }
  const std::string& text = *read;
  // An editor may put a UTF-8 byte-order mark before the object; it is no damage.
  std::string_view json_text = text;
  if (json_text.substr(0, 3) == "\xEF\xBB\xBF") json_text.remove_prefix(3);
  sj::Salvaged salvaged = sj::salvage(json_text, kNestingLimit);
  if (salvaged.value.kind != sj::Kind::Object) {
    auto copy = keep_copy(path, text);
    if (copy) kept = *copy;
    log::warn(kTarget, "Store file {} is not a JSON object; {} before replacing it", path.string(), copy_note(path, copy));
    return json::object();
  }
  Converter convert;
  for (const auto& d : salvaged.dropped)
    convert.resets.push_back({dotted(d.path), d.reason == sj::DropReason::too_deep
                                                  ? fmt::format("nested more than {} levels deep", kNestingLimit - 1)
                                                  : std::string("cut short by the damage")});
  json data = convert.value(salvaged.value).value_or(json::object());
  if (!salvaged.damage && convert.resets.empty()) return data;

  // Something stored is lost: the file as it was stays beside the store, and the log says what
  // was reset and where reading stopped.
  auto copy = keep_copy(path, text);
  if (copy) kept = *copy;
  if (salvaged.damage) {
    log::warn(kTarget, "Store file {} is damaged ({}{}); {}; keeping the {} keys read before the damage",
              path.string(), salvaged.damage->message, sj::position_suffix(json_text, salvaged.damage->offset),
              copy_note(path, copy), data.size());
  } else {
    log::warn(kTarget, "Store file {} holds values that cannot be kept; {}", path.string(), copy_note(path, copy));
  }
  for (const auto& r : convert.resets) log::warn(kTarget, "Store file {}: reset '{}' ({})", path.string(), r.path, r.why);
  return data;
}

}  // namespace

struct KeyValueStore::State {
  fs::path path;
  // The deepest folder above the file's own that existed at open. Saves create the missing
  // folders below it: the store's own folder is made again when someone removed it while the
  // program runs (a reset data folder), but a folder above it that was removed since (a test's
  // finished temporary folder) is not brought back.
  fs::path anchor;
  std::uint64_t id = 0;
  mutable std::mutex mutex;
  std::condition_variable cv;
  json data;
  bool dirty = false;
  // Whether a value was set since the file was read: until then a save writes only what was
  // read, all of which the kept copy holds too.
  bool changed_since_read = false;
  bool stopping = false;
  std::chrono::steady_clock::time_point save_at;
  std::thread saver;

  std::mutex write_mutex;  // keeps two saves from landing out of order
  // Since the last save that failed (under write_mutex): the failure is logged once.
  bool failing = false;
  // Since that failure: the pending changes do not fit in the room held back, so an end before
  // the file can be written loses them.
  std::atomic<bool> lost_at_end{false};
  // The copy that holds the file as it was last read or saved, when one was kept since.
  std::optional<fs::path> kept_copy;
  // Room held back beside the file (under write_mutex): the last save, when the disk is full,
  // frees it and writes what is pending into it, so that a quit before the disk has room
  // again loses nothing. Made again after each save that lands while it is missing or small.
  std::uint64_t reserved = 0;

  fs::path reserve_path() const {
    // Appended piece by piece: GCC 12 at -O3 misreads "." + name as an overlapping copy.
    std::string name = ".";
    name += path.filename().string();
    name += ".reserve";
    return path.parent_path() / name;
  }

  // Whether the room held back on the disk takes a file of `text_size` bytes.
  bool reserve_holds(std::size_t text_size) const {
    struct stat st {};
    if (::lstat(reserve_path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return static_cast<std::uint64_t>(st.st_blocks) * 512 >= std::uint64_t{text_size} + 8192;
  }

  void keep_reserve(std::size_t text_size) {
    // The temporary copy of the next file is written before the old one goes: twice the text,
    // and some room for the folder's own growth.
    const std::uint64_t needed = ((2 * std::uint64_t{text_size} + 16384 + 4095) / 4096) * 4096;
    if (reserved >= needed) return;
    const int fd = ::open(reserve_path().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    const int made = fd < 0 ? errno : ::posix_fallocate(fd, 0, static_cast<off_t>(needed));
    if (fd >= 0) ::close(fd);
    if (made == 0) {
      reserved = needed;
      return;
    }
    std::error_code ec;
    fs::remove(reserve_path(), ec);
    reserved = 0;
  }

  // Saves once the store has been quiet for kSaveDelay; a save that failed is tried again
  // every kRetryDelay until it lands.
  void run_saver() {
    pthread_setname_np(pthread_self(), "orvak-store");
    std::unique_lock lock(mutex);
    while (!stopping) {
      if (!dirty) {
        cv.wait(lock);
        continue;
      }
      if (cv.wait_until(lock, save_at) == std::cv_status::timeout && std::chrono::steady_clock::now() >= save_at) {
        lock.unlock();
        (void)save_now();  // a failure keeps the changes pending and is reported there
        lock.lock();
      }
    }
  }

  // The file is written outside the data lock so that readers never wait for the disk.
  // `last`: the save at the end, which may use the room held back.
  Status<> save_now(bool last = false) {
    std::lock_guard writing(write_mutex);
    std::string text;
    bool changed = false;
    {
      std::lock_guard lock(mutex);
      if (!dirty) return done;
      text = data.dump(2, ' ', false, json::error_handler_t::replace);
      dirty = false;
      changed = changed_since_read;
    }
    utils::AtomicWriteOptions options;
    options.create_folders = true;
    options.create_below = anchor;
    options.folder_mode = 0700;
    auto written = utils::write_file_atomically(path, text, options);
    auto no_room = [&] {
      return !written && (written.error().error_number == ENOSPC || written.error().error_number == EDQUOT);
    };
    if (last && no_room()) {
      std::error_code ec;
      if (fs::remove(reserve_path(), ec)) {
        reserved = 0;
        written = utils::write_file_atomically(path, text, options);
        if (written) log::info(kTarget, "Store file {} is saved in the room held back for it", path.string());
      }
    }
    if (!written) {
      // What was answered as saved stays pending: written again later, at the latest at the end.
      {
        std::lock_guard lock(mutex);
        dirty = true;
        save_at = std::chrono::steady_clock::now() + kRetryDelay;
      }
      const bool disk_full = written.error().error_number == ENOSPC || written.error().error_number == EDQUOT;
      if (!failing) {
        log::error(kTarget, "Store file {} could not be saved ({}); the changes are kept and saved again once the disk allows",
                   path.string(), written.error().text());
        failing = true;
      }
      const bool kept = disk_full && reserve_holds(text.size());
      lost_at_end = !kept;
      report_save_state(path, SaveState{false, disk_full, kept});
      return fail(written.error().text());
    }
    keep_reserve(text.size());
    lost_at_end = false;
    if (failing) {
      failing = false;
      log::info(kTarget, "Store file {} is saved again", path.string());
      report_save_state(path, SaveState{true, false});
    }
    // The rewrite of what was read keeps the copy: a value dropped from it later is in the copy
    // already, and a second copy would only hold less.
    if (changed) kept_copy.reset();
    return done;
  }

  void keep_file_aside(std::string_view why) {
    std::lock_guard writing(write_mutex);
    if (kept_copy) {
      log::warn(kTarget, "Store file {} {}; it is kept as {}", path.string(), why, kept_copy->string());
      return;
    }
    auto read = utils::read_regular_file(path);
    if (!read) return;  // nothing on disk holds the values
    auto copy = keep_copy(path, *read);
    if (copy) kept_copy = *copy;
    log::warn(kTarget, "Store file {} {}; {}", path.string(), why, copy_note(path, copy));
  }
};

namespace {

struct Registry {
  std::mutex mutex;
  std::map<fs::path, std::shared_ptr<KeyValueStore>> stores;
  std::uint64_t next_id = 1;
  ~Registry() {
    std::lock_guard lock(mutex);
    stores.clear();  // each store saves and stops its thread
  }
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

KeyValueStore::KeyValueStore(fs::path path, std::uint64_t id) : state_(std::make_unique<State>()) {
  state_->path = std::move(path);
  state_->id = id;
  state_->anchor = existing_ancestor(state_->path.parent_path().parent_path());
  state_->data = load_file(state_->path, state_->kept_copy);
  // What was left out is safe in the copy: the file is rewritten with what was kept, so that
  // the next start reads it cleanly instead of keeping another copy.
  if (state_->kept_copy) {
    state_->dirty = true;
    state_->save_at = std::chrono::steady_clock::now() + kSaveDelay;
  }
  state_->saver = std::thread([s = state_.get()] { s->run_saver(); });
}

KeyValueStore::~KeyValueStore() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->cv.notify_all();
  if (state_->saver.joinable()) state_->saver.join();
  // The last chance for what is pending: a failure now loses it, and the log says so.
  if (auto saved = state_->save_now(true); !saved)
    log::error(kTarget, "Store file {}: changes made since the last save are lost ({})", state_->path.string(),
               saved.error());
}

std::shared_ptr<KeyValueStore> KeyValueStore::open(const fs::path& path) {
  fs::path key = fs::absolute(path).lexically_normal();
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.stores.find(key);
  if (it != r.stores.end()) return it->second;
  std::shared_ptr<KeyValueStore> store(new KeyValueStore(key, r.next_id++));
  r.stores.emplace(key, store);
  return store;
}

std::optional<json> KeyValueStore::get(const std::string& key) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->data.find(key);
  if (it == state_->data.end()) return std::nullopt;
  return *it;
}

void KeyValueStore::set(const std::string& key, const json& value) {
  {
    std::lock_guard lock(state_->mutex);
    state_->data[key] = value;
    state_->dirty = true;
    state_->changed_since_read = true;
    state_->save_at = std::chrono::steady_clock::now() + kSaveDelay;
  }
  state_->cv.notify_all();
}

Status<> KeyValueStore::save() { return state_->save_now(); }

void KeyValueStore::keep_file_aside(std::string_view why) { state_->keep_file_aside(why); }

const fs::path& KeyValueStore::path() const { return state_->path; }
std::uint64_t KeyValueStore::resource_id() const { return state_->id; }

void set_save_observer(SaveObserver observer) {
  std::lock_guard lock(g_observer_mutex);
  g_observer = std::move(observer);
}

void save_all_stores() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  for (auto& [path, store] : r.stores) (void)store->state_->save_now(true);
}

bool pending_changes_lost_at_end() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  for (auto& [path, store] : r.stores) {
    if (store->state_->lost_at_end) return true;
  }
  return false;
}

}  // namespace orvak::settings
