#pragma once
// The records of the dictation history: one stored dictation, one page of the list, and the
// payload of the "history-update-payload" event.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvak::managers::history {

struct HistoryEntry {
  std::int64_t id = 0;
  std::string file_name;
  std::int64_t timestamp = 0;
  bool saved = false;
  std::string title;
  std::string transcription_text;
  std::optional<std::string> post_processed_text;
  std::optional<std::string> post_process_prompt;
  bool post_process_requested = false;

  bool operator==(const HistoryEntry&) const = default;
};

struct PaginatedHistory {
  std::vector<HistoryEntry> entries;
  bool has_more = false;
};

// The JSON forms: an entry is one object of its nine fields in declaration order, absent texts
// as null; a page is {"entries": [...], "has_more": bool}.
std::string to_json(const HistoryEntry& entry);
std::string to_json(const PaginatedHistory& page);

// "history-update-payload": {"action": "added"|"updated", "entry": {...}} or
// {"action": "deleted"|"toggled", "id": n}.
std::string entry_payload(const char* action, const HistoryEntry& entry);
std::string id_payload(const char* action, std::int64_t id);

inline constexpr const char* kHistoryUpdateEvent = "history-update-payload";
// The exported type of that payload; the event is typed and sent only as such.
inline constexpr const char* kHistoryUpdatePayloadType = "HistoryUpdatePayload";

}  // namespace orvak::managers::history
