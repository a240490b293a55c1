#pragma once
// The notes pages' command handlers (the command table binds them by name): the meeting list
// and one meeting, the notes list, people and folders. Each answers the record's JSON text or
// the store's error text; a change is announced through Notetaker::notify_meetings_changed
// once the store lock is released, and a failure announces nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "notetaker/store/records.h"
#include "utils/result.h"

namespace orvak::notetaker {

class Notetaker;

Result<std::string> notetaker_list(Notetaker& notetaker, const std::optional<std::string>& query);
// The meeting, or null when no meeting has that id.
Result<std::string> notetaker_get(Notetaker& notetaker, const std::string& id);
Result<std::string> notetaker_list_notes(Notetaker& notetaker, const store::NoteQuery& query);
// Removes the meeting's recordings folder (its outcome ignored; an id that is no single folder
// name removes none), then its segments, people, index row and row, one statement after the
// other without a transaction: the first failing statement's text ends the series.
Status<> notetaker_delete(Notetaker& notetaker, const std::string& id);
// A failed note transcribed again from its recording (Notetaker::retranscribe).
Status<> notetaker_retranscribe(Notetaker& notetaker, const std::string& id);
// The title trimmed of white space (an empty one is kept), then the index row rebuilt. An id
// that matches nothing still succeeds.
Status<> notetaker_rename(Notetaker& notetaker, const std::string& id, const std::string& title);

// ---- recording control and the live state ----
// The stopped meeting's id; "Nothing is being recorded" when idle.
Result<std::string> notetaker_stop(Notetaker& notetaker);
// The answer to the "call ended?" countdown: silence counts from now, the countdown ends.
void notetaker_keep_recording(Notetaker& notetaker);
// True when this call paused (resumed) the recording.
bool notetaker_pause(Notetaker& notetaker);
bool notetaker_resume(Notetaker& notetaker);
bool notetaker_summary_available(Notetaker& notetaker);
// {"panel": the panel's state or null, "segments": the live transcript, else the panel
// meeting's stored one, else []}.
std::string notetaker_live_state(Notetaker& notetaker);
// The data folder in the system file manager (the shell's opener service).
Status<> notetaker_open_data_dir(Notetaker& notetaker);
// Writes and stores the meeting's summary; blocks while the language model answers.
Result<std::string> notetaker_summarize(Notetaker& notetaker, const std::string& id);
Result<std::string> notetaker_people(Notetaker& notetaker);
Result<std::string> notetaker_folders(Notetaker& notetaker);
Result<std::string> notetaker_create_folder(Notetaker& notetaker, const std::string& name);
Status<> notetaker_rename_folder(Notetaker& notetaker, const std::string& id, const std::string& name);
Status<> notetaker_delete_folder(Notetaker& notetaker, const std::string& id);
Status<> notetaker_move_note(Notetaker& notetaker, const std::string& id, const std::optional<std::string>& folder_id);

// ---- imports ----
// Lines of one file that an import left out, and why; the page words them.
enum class ImportSkipReason { unreadable_time, time_out_of_range, no_text, unreadable_line };
struct ImportSkip {
  std::string file;  // the display name, as in `failed`
  ImportSkipReason reason = ImportSkipReason::unreadable_time;
  std::uint32_t count = 0;
};
// The wire name: "unreadable_time", "time_out_of_range", "no_text", "unreadable_line".
const char* import_skip_reason_name(ImportSkipReason reason);

// Notes added by one import call, "name: reason" for every item that failed, and the lines
// each file had to leave out (also for a file that then held nothing to import).
struct ImportReport {
  std::uint32_t imported = 0;
  std::vector<std::string> failed;
  std::vector<ImportSkip> skipped;
};
// {"imported":n,"failed":[...],"skipped":[{"file","reason","count"}...]}
std::string serialize_import_report(const ImportReport& report);
// Each file parsed and stored as its own note (source "file", no duplicate check), started
// when it was last written less its length; "notetaker-meetings-changed" once when any was added.
ImportReport notetaker_import(Notetaker& notetaker, const std::vector<std::string>& paths);
// The report of an import with no notetaker to store the notes: every file listed as failed.
ImportReport import_without_notetaker(const std::vector<std::string>& paths);
// Wispr Flow's new meetings copied once each (blocking: run it off the command thread), or
// "Wispr Flow isn't installed on this computer." / why its notes could not be read.
Result<ImportReport> notetaker_import_wispr(Notetaker& notetaker);
// How many Wispr Flow meetings are not copied yet; none when Wispr Flow cannot be read.
std::optional<std::uint32_t> notetaker_wispr_pending(Notetaker& notetaker);

}  // namespace orvak::notetaker
