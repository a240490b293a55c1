#pragma once
// The notes of a heavy user for the notes benchmarks: 10,000 ready meetings ("m00000" to
// "m09999", titled "Weekly sync N", one hour apart, a third with a summary) holding 200
// transcript lines each (2,000,000 in all; every 5,003rd line says "budget roadmap"), with
// their search rows. Written into the notes.db at `db_path` (made when missing), which is
// closed again so that the next open finds a full search index.

#include <filesystem>

#include "notetaker/store/note_store.h"

namespace orvak::bench {

inline constexpr int kCorpusNotes = 10000;

// False when the database could not be opened or written.
inline bool write_notes_corpus(const std::filesystem::path& db_path) {
  auto opened = notetaker::store::NoteStore::open(db_path);
  if (!opened) return false;
  return (*opened)->with_connection([](utils::sqlite::Connection& db) {
    return static_cast<bool>(db.exec(R"(
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 9999)
INSERT INTO meetings (id, title, started_at, duration_ms, status, attendees, summary)
  SELECT printf('m%05d', i), 'Weekly sync ' || i, 1700000000000 + i * 3600000, (i % 90) * 60000, 'ready',
         '["Ann Lee <ann@x.io>", "Bob"]', CASE WHEN i % 3 = 0 THEN 'Summary of call ' || i ELSE NULL END FROM n;
WITH RECURSIVE s(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM s WHERE i < 1999999)
INSERT INTO segments (meeting_id, speaker, start_ms, end_ms, text)
  SELECT printf('m%05d', i / 200), CASE WHEN i % 2 THEN 'me' ELSE 'them' END, (i % 200) * 4000, (i % 200) * 4000 + 3500,
         'we looked at the numbers for item ' || (i % 977) || ' and the plan ' ||
         CASE WHEN i % 5003 = 0 THEN 'budget roadmap' ELSE 'next steps' END FROM s;
INSERT INTO notes_fts (meeting_id, title, people, summary, transcript)
  SELECT m.id, m.title, 'Ann Lee Bob', COALESCE(m.summary, ''),
         COALESCE((SELECT group_concat(text, ' ') FROM (SELECT text FROM segments WHERE meeting_id = m.id ORDER BY start_ms, id)), '')
  FROM meetings m;
COMMIT;
)"));
  });
}

}  // namespace orvak::bench
