#pragma once
// The notes pages' folder and people commands, registered with the shell by name. Each reads
// its arguments first; a change is announced through Notetaker::notify_meetings_changed once
// the store lock is released, and a failure announces nothing.

namespace orvak::shell {
class AppHandle;
}

namespace orvak::notetaker {

// notetaker_people, notetaker_folders, notetaker_create_folder, notetaker_rename_folder,
// notetaker_delete_folder and notetaker_move_note.
void register_notes_commands(shell::AppHandle& app);

}  // namespace orvak::notetaker
