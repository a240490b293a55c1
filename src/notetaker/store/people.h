#pragma once
// The people of a note, made from its attendee texts (names, addresses, "Name <address>").

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/result.h"
#include "utils/sqlite/sqlite.h"

namespace orvak::notetaker::store {

// The person of one attendee text: {key, display name}, or nothing for unusable text. The
// key is the lower-cased name, or the lower-cased address when there is no name.
std::optional<std::pair<std::string, std::string>> parse_person(std::string_view attendee);

// Rewrites the note's `note_people` rows from its attendee texts; the first text that gives a
// key names it. No transaction of its own: the caller holds the store lock.
Status<> set_note_people(utils::sqlite::Connection& db, const std::string& meeting_id,
                         const std::vector<std::string>& attendees);

// People rows for notes of older versions that have attendees but none yet; runs on every
// open, without a transaction.
Status<> backfill_note_people(utils::sqlite::Connection& db);

}  // namespace orvak::notetaker::store
