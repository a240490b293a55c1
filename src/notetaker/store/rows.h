#pragma once
// Reading `meetings` rows into records: the leading columns the lists and the detail share.
// Internal to the store.

#include <string>
#include <vector>

#include "notetaker/store/records.h"
#include "utils/sqlite/sqlite.h"

namespace orvak::notetaker::store {

// A stored attendee text that does not parse shows no attendees.
inline std::vector<std::string> attendees_or_empty(const std::string& text) {
  auto parsed = parse_attendees(text);
  return parsed ? std::move(*parsed) : std::vector<std::string>();
}

// Columns 0 to 4: id, title, started_at, duration_ms and the status text.
template <class Row>
Status<> read_head(const utils::sqlite::Statement& s, Row& row) {
  auto id = s.text(0);
  if (!id) return fail(id.error());
  auto title = s.text(1);
  if (!title) return fail(title.error());
  auto started = s.integer(2);
  if (!started) return fail(started.error());
  auto duration = s.integer(3);
  if (!duration) return fail(duration.error());
  auto status = s.text(4);
  if (!status) return fail(status.error());
  row.id = std::move(*id);
  row.title = std::move(*title);
  row.started_at = *started;
  row.duration_ms = *duration;
  row.status = status_from_stored(*status);
  return done;
}

// The head, then column 5 (the summary test, 0 or 1) and 6 (the attendees text).
template <class Row>
Status<> read_list_entry(const utils::sqlite::Statement& s, Row& row) {
  if (auto head = read_head(s, row); !head) return head;
  auto has_summary = s.integer(5);
  if (!has_summary) return fail(has_summary.error());
  auto attendees = s.text(6);
  if (!attendees) return fail(attendees.error());
  row.has_summary = *has_summary != 0;
  row.attendees = attendees_or_empty(*attendees);
  return done;
}

}  // namespace orvak::notetaker::store
