#pragma once
// The history screen's command handlers that do more than one HistoryManager call (the
// command table binds them by name): the two retention settings and the re-transcription of a
// stored recording. Each answers the history's error text.

#include <cstdint>
#include <memory>
#include <string>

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

// Stores `history_limit`, then applies the retention rules.
Status<> update_history_limit(shell::AppHandle& app, managers::history::HistoryManager& history, std::size_t limit);
// "never", "preserve_limit", "days3", "weeks2" or "months3" exactly (else "Invalid retention
// period: {text}" and nothing is stored); stored, then the retention rules are applied.
Status<> update_recording_retention_period(shell::AppHandle& app, managers::history::HistoryManager& history,
                                           const std::string& period);

// Transcribes an entry's recording again and replaces its texts. The transcription runs on a
// thread of its own, awaited here.
Status<> retry_history_entry_transcription(shell::AppHandle& app, managers::history::HistoryManager& history,
                                           const std::shared_ptr<managers::transcription::TranscriptionManager>& transcription,
                                           std::int64_t id);

}  // namespace orvak::commands::history
