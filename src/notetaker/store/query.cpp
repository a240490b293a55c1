// The notes list: filters, full-text or substring search, sort, page and snippets.
#include <fmt/format.h>

#include "notetaker/store/note_store.h"
#include "notetaker/store/rows.h"
#include "notetaker/store/search_text.h"
#include "notetaker/store/snippet.h"
#include "notetaker/store/substring.h"
#include "utils/text.h"
#include "utils/unicode_text/unicode.h"

namespace orvak::notetaker::store {
namespace {

using utils::sqlite::Connection;
using utils::sqlite::Statement;
using utils::sqlite::Value;

const char* order_by(NoteSort sort) {
  switch (sort) {
    case NoteSort::oldest: return "m.started_at ASC";
    case NoteSort::longest: return "m.duration_ms DESC, m.started_at DESC";
    case NoteSort::title: return "m.title COLLATE NOCASE ASC, m.started_at DESC";
    case NoteSort::newest: break;
  }
  return "m.started_at DESC";
}

Result<Statement> prepared(Connection& db, const std::string& sql, const std::vector<Value>& values) {
  auto stmt = db.prepare(sql);
  if (!stmt) return fail(stmt.error());
  // bind_all refuses a placeholder count that differs from the values'.
  if (auto b = stmt->bind_all(values); !b) return fail(b.error());
  return std::move(*stmt);
}

Result<NoteRow> note_row(const Statement& s) {
  NoteRow r;
  if (auto read = read_list_entry(s, r); !read) return fail(read.error());
  auto folder = s.optional_text(7);
  if (!folder) return fail(folder.error());
  auto source = s.text(8);
  if (!source) return fail(source.error());
  r.folder_id = std::move(*folder);
  r.source = source_from_stored(*source);
  return r;
}

// What the title and the people show is judged on their first few kilobytes: a reader sees no
// more of an outsized field, and folding all of it would cost many times its size.
constexpr std::size_t kShownBytes = 4096;

std::string_view shown_part(std::string_view text) {
  if (text.size() <= kShownBytes) return text;
  std::size_t end = kShownBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

bool needs_snippet(const NoteRow& row, const std::vector<std::string>& words) {
  std::string people;
  for (const auto& a : row.attendees) {
    if (people.size() >= kShownBytes) break;
    people += ' ';
    people += shown_part(a);
  }
  std::string haystack = fold_search_text(fmt::format("{}{}", shown_part(row.title), shown_part(people)));
  for (const auto& w : words)
    if (haystack.find(w) == std::string::npos) return true;
  return false;
}

// The text one search reads to make its snippets: two notes of the largest size imported. The
// rows of a page past it get none, so that a page of outsized notes still answers in bounded
// time; an ordinary page reads a small part of it.
constexpr std::size_t kSnippetBudgetBytes = 32u << 20;

// The notes list on one connection; `ready` tells whether the search index is complete.
Result<NotePage> query_on(Connection& db, const NoteQuery& q, const bool ready) {

  std::vector<std::string> conditions;
  // Each value is built in place as its own alternative: copied in as a variant, GCC 12 warns
  // (wrongly) of an uninitialised string when the list grows.
  std::vector<Value> values;
  if (q.folder && !q.folder->empty()) {
    conditions.push_back("m.folder_id = ?");
    values.emplace_back(std::in_place_index<2>, *q.folder);
  }
  if (q.person && !q.person->empty()) {
    conditions.push_back("EXISTS (SELECT 1 FROM note_people p WHERE p.meeting_id = m.id AND p.person_key = ?)");
    values.emplace_back(std::in_place_index<2>, *q.person);
  }
  if (q.has_summary)
    conditions.push_back(*q.has_summary ? "(m.summary IS NOT NULL AND m.summary != '')"
                                        : "(m.summary IS NULL OR m.summary = '')");
  if (q.source) {
    conditions.push_back("m.source = ?");
    values.emplace_back(std::in_place_index<2>, source_text(*q.source));
  }
  if (q.date_from) {
    conditions.push_back("m.started_at >= ?");
    values.emplace_back(std::in_place_index<1>, *q.date_from);
  }
  if (q.date_to) {
    conditions.push_back("m.started_at < ?");
    values.emplace_back(std::in_place_index<1>, *q.date_to);
  }

  std::string source = "meetings m";
  std::string match;
  std::vector<std::string> words;
  std::vector<std::string> phrases;  // the words of the match expression
  std::string_view trimmed = q.search ? bounded_search(utils::trim_unicode_whitespace(*q.search)) : std::string_view();
  if (q.search) words = search_words(trimmed);
  if (!words.empty()) {
    if (ready) {
      auto bounded = bounded_phrases(db, match_words(trimmed), kMaxPhraseTokens, kMaxSearchTokens);
      if (!bounded) return fail(bounded.error());
      phrases = std::move(*bounded);
      match = match_expression_of(phrases);
    }
    if (!match.empty()) {
      conditions.insert(conditions.begin(), "notes_fts MATCH ?");
      values.insert(values.begin(), match);
      source = "notes_fts JOIN meetings m ON m.id = notes_fts.meeting_id";
    } else {
      // The whole text as one substring, letters A to Z in either case, as LIKE '%text%' would
      // match it, but in linear time (see substring.h).
      conditions.push_back(
          "(orvak_contains(m.title, ?) OR orvak_contains(m.summary, ?) OR orvak_contains(m.attendees, ?)\n"
          "                      OR EXISTS (SELECT 1 FROM segments s WHERE s.meeting_id = m.id AND orvak_contains(s.text, ?)))");
      for (int i = 0; i < 4; ++i) values.emplace_back(std::in_place_index<2>, std::string(trimmed));
    }
  }
  const std::string where = conditions.empty() ? std::string() : "WHERE " + utils::join(conditions, " AND ");

  NotePage page;
  {
    auto total = prepared(db, fmt::format("SELECT COUNT(*) FROM {} {}", source, where), values);
    if (!total) return fail(total.error());
    auto row = total->step();
    if (!row) return fail(row.error());
    auto count = total->u32(0);
    if (!count) return fail(count.error());
    page.total = *count;
  }

  const std::uint32_t size = q.limit == 0 ? 100 : std::min<std::uint32_t>(q.limit, 500);
  auto rows = prepared(db,
                       fmt::format("SELECT m.id, m.title, m.started_at, m.duration_ms, m.status,\n"
                                   "                    (m.summary IS NOT NULL AND m.summary != ''), m.attendees, m.folder_id, m.source\n"
                                   "             FROM {} {}\n"
                                   "             ORDER BY {}\n"
                                   "             LIMIT {} OFFSET {}",
                                   source, where, order_by(q.sort), size, q.offset),
                       values);
  if (!rows) return fail(rows.error());
  for (;;) {
    auto row = rows->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    auto r = note_row(*rows);
    if (!r) return fail(r.error());
    page.rows.push_back(std::move(*r));
  }

  if (match.empty() || page.rows.empty()) return page;
  std::vector<Value> snippet_values{match};
  std::vector<std::string> marks;
  for (const auto& r : page.rows)
    if (needs_snippet(r, words)) {
      snippet_values.push_back(r.id);
      marks.push_back("?");
    }
  if (marks.empty()) return page;
  auto maker = SnippetMaker::create(db, phrases);
  if (!maker) return fail(maker.error());
  auto snippets = prepared(db,
                           fmt::format("SELECT meeting_id, title, people, summary, transcript\n"
                                       "                     FROM notes_fts WHERE notes_fts MATCH ? AND meeting_id IN ({})",
                                       utils::join(marks, ",")),
                           snippet_values);
  if (!snippets) return fail(snippets.error());
  while (maker->bytes_read() < kSnippetBudgetBytes) {
    auto row = snippets->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    auto id = snippets->text(0);
    if (!id) return fail(id.error());
    std::vector<std::string> texts;
    for (int column = 1; column <= 4; ++column) {
      auto text = snippets->optional_text(column);
      if (!text) return fail(text.error());
      texts.push_back(text->value_or(std::string()));
    }
    std::string snippet = maker->make({texts[0], texts[1], texts[2], texts[3]});
    for (auto& r : page.rows)
      if (r.id == *id) {
        r.snippet = std::move(snippet);
        break;
      }
  }
  return page;
}

}  // namespace

Result<NotePage> NoteStore::query_notes(const NoteQuery& q) {
  if (path_.empty()) {
    std::lock_guard lock(mutex_);
    return query_on(connection_, q, search_ready_.load());
  }
  // A search runs on a reader connection of its own, within its time limit, so that the rest
  // of the store (folders, writes, other lists) answers meanwhile. One read transaction gives
  // the total, the page and the snippets from one state of the database.
  auto reader = take_reader();
  if (!reader) return fail(reader.error());
  reader->restart_time_limit(kSearchTimeLimit);
  Result<NotePage> page = fail(std::string());
  if (auto begun = reader->exec("BEGIN"); !begun) page = fail(begun.error());
  else page = query_on(*reader, q, search_ready_.load());
  // The limit may have run out: the end of the read gets its own.
  reader->restart_time_limit(kSearchTimeLimit);
  if (reader->in_transaction()) (void)reader->exec("ROLLBACK");
  give_back_reader(std::move(*reader));
  return page;
}

Result<utils::sqlite::Connection> NoteStore::take_reader() {
  {
    std::lock_guard lock(readers_mutex_);
    if (!readers_.empty()) {
      Connection reader = std::move(readers_.back());
      readers_.pop_back();
      return reader;
    }
  }
  utils::sqlite::OpenOptions options;
  options.uri = true;
  options.read_only = true;
  options.no_mutex = true;
  options.busy_timeout_ms = 5000;
  options.time_limit = kSearchTimeLimit;
  auto reader = Connection::open(path_.string(), options);
  if (!reader) return fail(reader.error());
  if (auto added = add_substring_function(*reader); !added) return fail(added.error());
  return std::move(*reader);
}

void NoteStore::give_back_reader(utils::sqlite::Connection reader) {
  if (reader.in_transaction()) return;  // closed rather than kept in an unknown state
  std::lock_guard lock(readers_mutex_);
  if (readers_.size() < kKeptReaders) readers_.push_back(std::move(reader));
}

}  // namespace orvak::notetaker::store
