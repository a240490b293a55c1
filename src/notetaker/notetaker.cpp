#include "notetaker/notetaker.h"

#include <pthread.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "shell/app_handle.h"

namespace orvak::notetaker {
namespace {

// Meeting audio and notes are private: folders this creates are for the user alone.
Status<> make_private_dir(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0) return done;
  int err = errno;
  std::error_code ec;
  if (err == EEXIST && std::filesystem::is_directory(dir, ec)) return done;
  return fail("Failed to create " + dir.string() + ": " + std::strerror(err));
}

}  // namespace

Notetaker::Notetaker(shell::AppHandle& app, std::filesystem::path data_dir, std::unique_ptr<store::NoteStore> store)
    : app_(app), data_dir_(std::move(data_dir)), store_(std::move(store)) {}

Result<std::shared_ptr<Notetaker>> Notetaker::create(shell::AppHandle& app, const std::filesystem::path& app_data_dir) {
  const std::filesystem::path data_dir = app_data_dir / "notetaker";
  std::error_code ec;
  std::filesystem::create_directories(app_data_dir, ec);
  if (ec) return fail("Failed to create " + app_data_dir.string() + ": " + ec.message());
  if (auto made = make_private_dir(data_dir); !made) return fail(made.error());
  if (auto made = make_private_dir(data_dir / "recordings"); !made) return fail(made.error());
  auto store = store::NoteStore::open(data_dir / "notes.db");
  if (!store) return fail(store.error());
  return std::make_shared<Notetaker>(app, data_dir, std::move(*store));
}

NotetakerStatus Notetaker::status() const { return NotetakerStatus{}; }

void Notetaker::notify_meetings_changed() {
  app_.emit("notetaker-status", serialize_notetaker_status(status()));
  app_.emit("notetaker-meetings-changed", "null");
}

void Notetaker::start_search_index_backfill(std::shared_ptr<Notetaker> notetaker) {
  std::thread([notetaker = std::move(notetaker)] {
    // Linux keeps 15 bytes of the name "orvak-notetaker-index".
    pthread_setname_np(pthread_self(), "orvak-notetaker");
    notetaker->store().backfill_search_index();
  }).detach();
}

}  // namespace orvak::notetaker
