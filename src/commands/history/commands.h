#pragma once
// The history screen's commands, registered with the shell by name: paging, the keep mark,
// deletion, the recording's path, the two retention settings, the Home page's statistics and
// the re-transcription of a stored recording. Each reads its arguments first and answers the
// history's error text; the HistoryManager service is looked up per call.

#include <cstdint>
#include <memory>

#include "utils/result.h"

namespace orvak::shell {
class AppHandle;
}
namespace orvak::managers::history {
class HistoryManager;
}
namespace orvak::managers::transcription {
class TranscriptionManager;
}

namespace orvak::commands::history {

// get_history_entries, toggle_history_entry_saved, delete_history_entry, get_audio_file_path,
// update_recording_retention_period, update_history_limit, get_dictation_stats and
// retry_history_entry_transcription.
void register_history_commands(shell::AppHandle& app);

// Transcribes an entry's recording again and replaces its texts. The transcription runs on a
// thread of its own, awaited here.
Status<> retry_history_entry_transcription(shell::AppHandle& app, managers::history::HistoryManager& history,
                                           const std::shared_ptr<managers::transcription::TranscriptionManager>& transcription,
                                           std::int64_t id);

}  // namespace orvak::commands::history
