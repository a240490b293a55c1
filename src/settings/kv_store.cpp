#include "settings/kv_store.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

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

#include "logging/log.h"

namespace orvak::settings {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "tilvo_app_lib::store";
constexpr auto kSaveDelay = std::chrono::milliseconds(100);

bool write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Temp file, fsync, rename, fsync of the folder: a crash leaves the old file or the new one.
bool write_file_atomically(const fs::path& path, const std::string& data) {
  std::error_code ec;
  const fs::path dir = path.parent_path();
  fs::create_directories(dir, ec);
  if (ec) return false;
  ::chmod(dir.c_str(), 0700);
  const fs::path tmp = path.string() + ".tmp-" + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, 0600) == 0 && write_all(fd, data) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(tmp.c_str());
    return false;
  }
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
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
        save_now();
        lock.lock();
      }
    }
  }

  // The file is written outside the data lock so that readers never wait for the disk.
  bool save_now() {
    std::lock_guard writing(write_mutex);
    std::string text;
    {
      std::lock_guard lock(mutex);
      if (!dirty) return true;
      text = data.dump(2, ' ', false, json::error_handler_t::replace);
      dirty = false;
    }
    // A failed write is dropped: the in-memory values stay for later reads.
    return write_file_atomically(path, text);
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
  state_->save_now();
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

bool KeyValueStore::save() { return state_->save_now(); }

const fs::path& KeyValueStore::path() const { return state_->path; }
std::uint64_t KeyValueStore::resource_id() const { return state_->id; }

void save_all_stores() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  for (auto& [path, store] : r.stores) store->save();
}

}  // namespace orvak::settings
