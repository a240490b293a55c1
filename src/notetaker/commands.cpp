#include "notetaker/commands.h"

#include <chrono>

#include "notetaker/notetaker.h"

namespace orvak::notetaker {
namespace {

template <class T>
Result<std::string> as_json(const Result<T>& value) {
  if (!value) return fail(value.error());
  return store::to_json(*value);
}

// The change is told only after the store call returned, so the store lock is free again.
Status<> changed(Notetaker& notetaker, Status<> status) {
  if (status) notetaker.notify_meetings_changed();
  return status;
}

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

Result<std::string> notetaker_list(Notetaker& n, const std::optional<std::string>& query) {
  return as_json(n.store().list_meetings(query));
}

Result<std::string> notetaker_get(Notetaker& n, const std::string& id) {
  auto meeting = n.store().get_meeting(id);
  if (!meeting) return fail(meeting.error());
  if (!*meeting) return std::string("null");
  return store::to_json(**meeting);
}

Result<std::string> notetaker_list_notes(Notetaker& n, const store::NoteQuery& query) {
  return as_json(n.store().query_notes(query));
}

Result<std::string> notetaker_people(Notetaker& n) { return as_json(n.store().people()); }
Result<std::string> notetaker_folders(Notetaker& n) { return as_json(n.store().folders()); }

Result<std::string> notetaker_create_folder(Notetaker& n, const std::string& name) {
  auto folder = n.store().create_folder(name, now_ms());
  if (folder) n.notify_meetings_changed();
  return as_json(folder);
}

Status<> notetaker_rename_folder(Notetaker& n, const std::string& id, const std::string& name) {
  return changed(n, n.store().rename_folder(id, name));
}

Status<> notetaker_delete_folder(Notetaker& n, const std::string& id) { return changed(n, n.store().delete_folder(id)); }

Status<> notetaker_move_note(Notetaker& n, const std::string& id, const std::optional<std::string>& folder_id) {
  return changed(n, n.store().move_note(id, folder_id));
}

}  // namespace orvak::notetaker
