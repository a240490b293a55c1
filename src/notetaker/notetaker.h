#pragma once
// The notetaker service: its data folder and the notes store. Built once at start-up and
// shared through the application state.

#include <filesystem>
#include <memory>

#include "notetaker/status.h"
#include "notetaker/store/note_store.h"
#include "utils/result.h"

namespace orvak::shell {
class AppHandle;
}

namespace orvak::notetaker {

class Notetaker {
public:
  Notetaker(shell::AppHandle& app, std::filesystem::path data_dir, std::unique_ptr<store::NoteStore> store);

  // Creates "<app data>/notetaker" and its "recordings" folder (mode 0700 for the folders it
  // makes), opens and upgrades notes.db there and decides `search_ready`. Fails with the
  // error of the step that failed.
  static Result<std::shared_ptr<Notetaker>> create(shell::AppHandle& app, const std::filesystem::path& app_data_dir);

  const std::filesystem::path& data_dir() const { return data_dir_; }
  store::NoteStore& store() { return *store_; }

  // A snapshot of the recorder and processing state (idle: no recording side yet).
  NotetakerStatus status() const;
  // Tells the pages (and through the "notetaker-meetings-changed" listener the tray) that
  // the notes changed: "notetaker-status" first, then "notetaker-meetings-changed". Never
  // called while the store lock is held: the tray reads the store.
  void notify_meetings_changed();
  // Starts the one-shot thread "orvak-notetaker-index" that fills the missing index rows.
  static void start_search_index_backfill(std::shared_ptr<Notetaker> notetaker);

private:
  shell::AppHandle& app_;
  std::filesystem::path data_dir_;
  std::unique_ptr<store::NoteStore> store_;
};

}  // namespace orvak::notetaker
