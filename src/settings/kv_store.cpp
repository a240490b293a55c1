#include "settings/kv_store.h"

#include <pthread.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "log/log.h"
#include "utils/atomic_file.h"

namespace orvak::settings {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "tilvo_app_lib::store";
constexpr auto kSaveDelay = std::chrono::milliseconds(100);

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

void keep_damaged_copy(const fs::path& path) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  fs::path copy = path.string() + ".corrupt-" + std::to_string(secs);
  std::error_code ec;
  fs::copy_file(path, copy, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    log::warn(kTarget, "Store file {} is damaged and could not be copied ({}); it will be replaced", path.string(),
              ec.message());
    return;
  }
  fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write, ec);
  log::warn(kTarget, "Store file {} is not a JSON object; kept it as {} before replacing it", path.string(),
            copy.string());
}

json load_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return json::object();
  std::ifstream in(path, std::ios::binary);
  std::stringstream buf;
  if (in) buf << in.rdbuf();
  if (!in || in.bad()) {
    log::warn(kTarget, "Store file {} cannot be read ({}); starting with an empty store", path.string(),
              std::strerror(errno));
    return json::object();
  }
  json parsed = json::parse(buf.str(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    keep_damaged_copy(path);
    return json::object();
  }
  return parsed;
}

}  // namespace

struct KeyValueStore::State {
  fs::path path;
  // The deepest folder towards the file's that existed at open. Saves create the missing
  // folders below it, but a folder that existed and was removed since (a reset data folder, a
  // test's finished temporary folder) is not brought back.
  fs::path anchor;
  std::uint64_t id = 0;
  mutable std::mutex mutex;
  std::condition_variable cv;
  json data;
  bool dirty = false;
  bool stopping = false;
  std::chrono::steady_clock::time_point save_at;
  std::thread saver;

  std::mutex write_mutex;  // keeps two saves from landing out of order

  // Saves once the store has been quiet for kSaveDelay.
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
        (void)save_now();  // a failed write is dropped
        lock.lock();
      }
    }
  }

  // The file is written outside the data lock so that readers never wait for the disk.
  Status<> save_now() {
    std::lock_guard writing(write_mutex);
    std::string text;
    {
      std::lock_guard lock(mutex);
      if (!dirty) return done;
      text = data.dump(2, ' ', false, json::error_handler_t::replace);
      dirty = false;
    }
    // A failed write is dropped: the in-memory values stay for later reads.
    utils::AtomicWriteOptions options;
    options.create_folders = true;
    options.create_below = anchor;
    options.folder_mode = 0700;
    auto written = utils::write_file_atomically(path, text, options);
    if (!written) return fail(written.error().text());
    return done;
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
  state_->anchor = existing_ancestor(state_->path.parent_path());
  state_->data = load_file(state_->path);
  state_->saver = std::thread([s = state_.get()] { s->run_saver(); });
}

KeyValueStore::~KeyValueStore() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->cv.notify_all();
  if (state_->saver.joinable()) state_->saver.join();
  (void)state_->save_now();  // a failed write is dropped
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
    state_->save_at = std::chrono::steady_clock::now() + kSaveDelay;
  }
  state_->cv.notify_all();
}

Status<> KeyValueStore::save() { return state_->save_now(); }

const fs::path& KeyValueStore::path() const { return state_->path; }
std::uint64_t KeyValueStore::resource_id() const { return state_->id; }

void save_all_stores() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  for (auto& [path, store] : r.stores) (void)store->save();
}

}  // namespace orvak::settings
