#pragma once
// The notes pages' command handlers (the command table binds them by name): the meeting list
// and one meeting, the notes list, people and folders. Each answers the record's JSON text or
// the store's error text; a change is announced through Notetaker::notify_meetings_changed
// once the store lock is released, and a failure announces nothing.

#include <optional>
#include <string>

#include "notetaker/store/records.h"
#include "utils/result.h"

namespace orvak::notetaker {

class Notetaker;

Result<std::string> notetaker_list(Notetaker& notetaker, const std::optional<std::string>& query);
// The meeting, or null when no meeting has that id.
Result<std::string> notetaker_get(Notetaker& notetaker, const std::string& id);
Result<std::string> notetaker_list_notes(Notetaker& notetaker, const store::NoteQuery& query);
Result<std::string> notetaker_people(Notetaker& notetaker);
Result<std::string> notetaker_folders(Notetaker& notetaker);
Result<std::string> notetaker_create_folder(Notetaker& notetaker, const std::string& name);
Status<> notetaker_rename_folder(Notetaker& notetaker, const std::string& id, const std::string& name);
Status<> notetaker_delete_folder(Notetaker& notetaker, const std::string& id);
Status<> notetaker_move_note(Notetaker& notetaker, const std::string& id, const std::optional<std::string>& folder_id);

}  // namespace orvak::notetaker
