/*
 * Turns history entries, pages, update events and the statistics into JSON text. The public
 * functions build an ordered object, share entry_json for the entries inside it, and send the
 * result through dump, so that an entry has the same shape wherever it appears and bad UTF-8 is
 * handled in one place.
 */
#include "managers/history/entry.h"

#include <nlohmann/json.hpp>

#include "managers/dictation_stats/dictation_stats.h"
#include "managers/history/manager.h"

namespace orvak::managers::history {
namespace {

using ordered = nlohmann::ordered_json;

// An absent text becomes null, which keeps it distinct from an empty one; the key is present in
// both cases.
ordered optional_json(const std::optional<std::string>& text) { return text ? ordered(*text) : ordered(nullptr); }

// ordered_json keeps keys in the order they are inserted, so the order of these lines is the order
// in the output.
ordered entry_json(const HistoryEntry& e) {
  ordered j = ordered::object();
  j["id"] = e.id;
  j["file_name"] = e.file_name;
  j["timestamp"] = e.timestamp;
  j["saved"] = e.saved;
  j["title"] = e.title;
  j["transcription_text"] = e.transcription_text;
  j["post_processed_text"] = optional_json(e.post_processed_text);
  j["post_process_prompt"] = optional_json(e.post_process_prompt);
  j["post_process_requested"] = e.post_process_requested;
  return j;
}

ordered entries_json(const std::vector<HistoryEntry>& entries) {
  ordered list = ordered::array();
  for (const auto& e : entries) list.push_back(entry_json(e));
  return list;
}

// Transcripts are user text: invalid UTF-8 is replaced rather than failing the whole answer.
std::string dump(const ordered& j) { return j.dump(-1, ' ', false, ordered::error_handler_t::replace); }

}  // namespace

std::string to_json(const HistoryEntry& entry) { return dump(entry_json(entry)); }

std::string to_json(const PaginatedHistory& page) {
  ordered j = ordered::object();
  j["entries"] = entries_json(page.entries);
  j["has_more"] = page.has_more;
  return dump(j);
}

std::string entry_payload(const char* action, const HistoryEntry& entry) {
  ordered j = ordered::object();
  j["action"] = action;
  j["entry"] = entry_json(entry);
  return dump(j);
}

// Carries the id without the entry, which also suits a deletion, where no row is left to send.
std::string id_payload(const char* action, std::int64_t id) {
  ordered j = ordered::object();
  j["action"] = action;
  j["id"] = id;
  return dump(j);
}

std::string to_json(const dictation_stats::DictationStats& stats) {
  ordered j = ordered::object();
  j["total_words"] = stats.total_words;
  // Null stands for a pace that is not known yet, as opposed to a pace of 0.
  j["words_per_minute"] = stats.words_per_minute ? ordered(*stats.words_per_minute) : ordered(nullptr);
  j["day_streak"] = stats.day_streak;
  j["today"] = entries_json(stats.today);
  j["first_name"] = optional_json(stats.first_name);
  return dump(j);
}

}  // namespace orvak::managers::history
