/*
 * Handlers that turn a request into calls on the Notetaker or its store and hand back text, a flag
 * or a status. Reads mostly go from a store query through as_json; most store writes end in
 * changed, which passes their status on after announcing a success. Get, delete and rename also
 * run their own SQL inside with_connection, where the rows are reached under the store lock.
 * Recording control is forwarded to the Notetaker, with the current time where silence is counted
 * anew.
 */
#include "notetaker/commands.h"

#include <chrono>
#include <system_error>

#include "notetaker/notetaker.h"
#include "shell/app_handle.h"
#include "shell_services/opener.h"
#include "utils/safe_path.h"
#include "utils/text.h"
#include "utils/utf8.h"

namespace orvak::notetaker {
namespace {

// The error text passes through untouched, so the value is read only after the check; T can be any
// record or list that store::to_json accepts.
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

// Wall-clock time since the Unix epoch, so it can jump when the system clock is set; one second
// after the epoch gives 1000.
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
  // An unknown id is a success whose JSON text is null, which lets the caller tell a missing
  // meeting from a failed read.
  if (!*meeting) return std::string("null");
  auto summary_error = n.store().with_connection([&](utils::sqlite::Connection& db) {
    return db.query_rows<std::optional<std::string>>("SELECT summary_error FROM meetings WHERE id = ?1", {id},
                                                     [](const utils::sqlite::Statement& row) { return row.optional_text(0); });
  });
  // Three cases meet here: a failed query or a row gone since the first read leaves the meeting as
  // it was loaded, while a NULL column arrives as an empty optional and leaves no error text.
  if (summary_error && !summary_error->empty()) (*meeting)->summary_error = summary_error->front();
  return store::to_json(**meeting);
}

Result<std::string> notetaker_list_notes(Notetaker& n, const store::NoteQuery& query) {
  return as_json(n.store().query_notes(query));
}

Status<> notetaker_retranscribe(Notetaker& n, const std::string& id) { return n.retranscribe(id); }

Status<> notetaker_delete(Notetaker& n, const std::string& id) {
  // A note still being recorded or transcribed has a thread that writes its folder and its
  // transcript: deleting it under that thread would leave audio and rows of a gone note.
  const NotetakerStatus now = n.status();
  if (now.meeting_id == id) return fail(kDeleteWhileRecording);
  for (const auto& p : now.processing)
    if (p.meeting_id == id) return fail(kDeleteWhileProcessing);
  // The meetings row goes last: when an earlier statement fails, the note is still listed and the
  // delete can be asked for again.
  static constexpr const char* kStatements[] = {
      "DELETE FROM segments WHERE meeting_id = ?1",
      "DELETE FROM note_people WHERE meeting_id = ?1",
      "DELETE FROM notes_fts WHERE meeting_id = ?1",
      "DELETE FROM meetings WHERE id = ?1",
  };
  Status<> deleted = n.store().with_connection([&](utils::sqlite::Connection& db) -> Status<> {
    // The stored status too, under the same hold of the store lock: between a stop and its
    // processing thread (and between a start's row and its recorder) the row says what runs.
    auto state = db.query_rows<std::string>("SELECT status FROM meetings WHERE id = ?1", {id},
                                            [](const utils::sqlite::Statement& row) { return row.text(0); });
    if (!state) return fail(state.error());
    // An id without a row gives an empty list and passes both checks; the deletes then match
    // nothing and still succeed.
    if (!state->empty() && state->front() == "recording") return fail(kDeleteWhileRecording);
    if (!state->empty() && state->front() == "processing") return fail(kDeleteWhileProcessing);
    for (const char* sql : kStatements)
      if (auto r = db.run(sql, {id}); !r) return fail(r.error());
    return done;
  });
  // The id names one folder inside "recordings" or none: never the folder itself or its parent.
  if (deleted && utils::is_safe_path_component(id)) {
    // With an error code remove_all reports a failure there instead of throwing, so a folder that
    // cannot be removed does not undo the answer.
    std::error_code ignored;
    std::filesystem::remove_all(n.data_dir() / "recordings" / id, ignored);
  }
  return changed(n, std::move(deleted));
}

Status<> notetaker_rename(Notetaker& n, const std::string& id, const std::string& title) {
  const std::string trimmed(utils::trim_unicode_whitespace(title));
  // Title and search row change under one hold of the connection, and a failed update returns
  // before the index is touched. The values bind by number, so id is ?1 although the title comes
  // first in the SQL.
  Status<> renamed = n.store().with_connection([&](utils::sqlite::Connection& db) -> Status<> {
    if (auto r = db.run("UPDATE meetings SET title = ?2 WHERE id = ?1", {id, trimmed}); !r) return fail(r.error());
    return store::refresh_search_row(db, id);
  });
  return changed(n, std::move(renamed));
}

Result<std::string> notetaker_stop(Notetaker& n) { return n.stop_meeting(); }

void notetaker_keep_recording(Notetaker& n) { n.reset_silence(now_ms()); }
bool notetaker_pause(Notetaker& n) { return n.pause_recording(); }
bool notetaker_resume(Notetaker& n) { return n.resume_recording(now_ms()); }
bool notetaker_summary_available(Notetaker& n) { return n.summaries_available(); }

// The panel is read once, so the state sent and the stored transcript looked up belong to the same
// meeting.
std::string notetaker_live_state(Notetaker& n) {
  const auto panel = n.panel();
  auto segments = n.live_segments();
  if (!segments) {
    // The empty list is set before the lookup, so with no panel, an unknown meeting or a failed
    // read the dereference below still has a value and gives [].
    segments.emplace();
    if (panel) {
      auto stored = n.store().get_meeting(panel->meeting_id);
      if (stored && *stored) segments = std::move((*stored)->segments);
    }
  }
  std::string out = "{\"panel\":";
  out += panel ? serialize_panel_state(*panel) : "null";
  out += ",\"segments\":";
  out += store::to_json(*segments);
  out += "}";
  return out;
}

Status<> notetaker_open_data_dir(Notetaker& n) {
  auto opener = n.app().try_state<shell_services::Opener>();
  if (!opener) return fail("No opener is available to show the folder");
  return opener->open_folder(utils::utf8::lossy(n.data_dir().native()));
}

Result<std::string> notetaker_summarize(Notetaker& n, const std::string& id) { return n.summarize(id); }

Result<std::string> notetaker_people(Notetaker& n) { return as_json(n.store().people()); }
Result<std::string> notetaker_folders(Notetaker& n) { return as_json(n.store().folders()); }

Result<std::string> notetaker_create_folder(Notetaker& n, const std::string& name) {
  // The new folder itself is the answer, so the success check and the announcement are made here
  // rather than through changed, which carries only a status.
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
