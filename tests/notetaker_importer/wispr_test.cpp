// The Wispr Flow import through the command table: a flow.sqlite built here (deleted and tour
// rows, a NULL-free row set, ended/recorded times, notes only) with ndjson files, in a folder
// whose path holds "%", "?" and "#"; imported twice, the pending count, the immutable
// fallback, hostile meeting ids, and the transcript rules from tiny line lists.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "notetaker/importer/wispr.h"
#include "notetaker/notetaker.h"
#include "shell/headless_app.h"
#include "tests/support/command_table.h"
#include "tests/support/private_env.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace orvak::notetaker;
using namespace orvak::notetaker::importer;
namespace sj = orvak::utils::strict_json;

namespace {

// Each text must be valid JSON, because the parse result is dereferenced without a check.
std::vector<sj::Node> lines(const std::vector<std::string>& texts) {
  std::vector<sj::Node> out;
  for (const auto& t : texts) out.push_back(*sj::parse(t));
  return out;
}

TEST(WisprTranscript, TimingAndSpeakerRules) {
  // An untimed line gets its start from its position in the list, 5000 ms apart, and ends 4000 ms
  // later. The textless line at position 1 gives no segment, so "c" at position 2 starts at 2 *
  // 5000 = 10000.
  auto untimed = parse_wispr_transcript(lines({R"({"text":"a"})", R"({"nope":1})", R"({"text":"c"})"}), {});
  ASSERT_EQ(untimed.size(), 2u);
  EXPECT_EQ(untimed[0].start_ms, 0);
  EXPECT_EQ(untimed[0].end_ms, 4000);
  EXPECT_EQ(untimed[1].start_ms, 10000) << "a line without text keeps its position";
  EXPECT_EQ(untimed[0].speaker, "them");

  // Epoch times count from the first line's, here 1000, not from the smallest. "c" would land at
  // 500 - 1000 = -500 and is raised to 0, "b" lands at 3000 - 1000 = 2000. The result is ordered
  // by start, and the tie at 0 keeps the file's order, so "a" stays before "c".
  auto epoch = parse_wispr_transcript(
      lines({R"({"text":"a","epochMs":1000})", R"({"text":"b","epochMs":3000})", R"({"text":"c","epochMs":500})"}), {});
  ASSERT_EQ(epoch.size(), 3u);
  EXPECT_EQ(epoch[0].text, "a");
  EXPECT_EQ(epoch[1].text, "c");
  EXPECT_EQ(epoch[1].start_ms, 0);
  EXPECT_EQ(epoch[2].start_ms, 2000);

  // An end before its start is raised to the start, so the segment has length zero and not a
  // negative one.
  auto recorded = parse_wispr_transcript(lines({R"({"text":"x","startRecordingMs":5000,"endRecordingMs":4000})"}), {});
  EXPECT_EQ(recorded[0].start_ms, 5000);
  EXPECT_EQ(recorded[0].end_ms, 5000);

  // The names are added to the map passed in. A source holds either a plain string or an object
  // with a name. A blank one is passed over for the next, so the white-space "user" of s1 gives
  // way to "dom", whose name is trimmed.
  std::map<std::string, std::string> names;
  collect_speaker_names(names, *sj::parse(R"({"s1":{"user":"  ","dom":{"name":" Ana "}},"s2":{"llm":"Bo"}})"));
  EXPECT_EQ(names.at("s1"), "Ana");
  EXPECT_EQ(names.at("s2"), "Bo");
  // One line for each way to name a speaker: a numeric id becomes "Speaker 2", the microphone
  // source becomes "me", and a text id is looked up in the names collected above. A name that is
  // present but empty is kept empty and does not turn into the default "them".
  auto speakers = parse_wispr_transcript(lines({R"({"text":"1","speaker":{"id":2}})",
                                                R"({"text":"2","speaker":{"source":"mic"}})",
                                                R"({"text":"3","speaker":{"id":"s1"}})",
                                                R"({"text":"4","speaker":{"name":""}})"}),
                                         names);
  ASSERT_EQ(speakers.size(), 4u);
  EXPECT_EQ(speakers[0].speaker, "Speaker 2");
  EXPECT_EQ(speakers[1].speaker, "me");
  EXPECT_EQ(speakers[2].speaker, "Ana");
  EXPECT_EQ(speakers[3].speaker, "");
}

TEST(WisprTime, Formats) {
  // The first four whole-second forms are one instant: 00:13:20 at +02:00 is 22:13:20 UTC on the
  // day before. A time without a zone is read as UTC when a space parts date and time, but refused
  // when a "T" does. A day the calendar lacks, such as 30 February, is refused and not rolled over
  // into March.
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"2023-11-14T22:13:20Z", 1'700'000'000'000},
      {" 2023-11-14T22:13:20.5+00:00 ", 1'700'000'000'500},
      {"2023-11-15 00:13:20+02:00", 1'700'000'000'000},
      {"2023-11-15 00:13:20 +02:00", 1'700'000'000'000},
      {"2023-11-15 00:13:20 +0200", 1'700'000'000'000},
      {"2023-11-14 22:13:20.123", 1'700'000'000'123},
      {"2023-11-14T22:13:20", std::nullopt},
      {"yesterday", std::nullopt},
      {"2023-02-30 00:00:00", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_wispr_time_ms(text), want) << text;
}

class WisprImport : public ::testing::Test {
protected:
  // The commands are called by name through the app, so the notetaker must be managed by it and
  // the command table installed before a test makes its first call.
  void SetUp() override {
    auto created = Notetaker::create(app, dir / "data");
    ASSERT_TRUE(created) << created.error();
    n = *created;
    app.manage_once(n);
    orvak::test::install_command_table(app);
  }
  // Returns void because the ASSERT macros need that. WithoutWisprFlow... does not call it, so
  // there the folder stays absent.
  void build_wispr() {
    fs::create_directories(wispr);
    auto db = orvak::utils::sqlite::Connection::open((wispr / "flow.sqlite").string(), {});
    ASSERT_TRUE(db) << db.error();
    // Of the five rows the deleted one and the tour are left out, which leaves three. The
    // createdAt of m1 is months away from its endedAt, so a test can tell which of the two its
    // start was taken from.
    ASSERT_TRUE(db->exec(
        "CREATE TABLE Meetings (id TEXT, title TEXT, createdAt TEXT, endedAt INTEGER, recordedMs INTEGER, summary TEXT, "
        "notes TEXT, participantNames TEXT, speakerAssignments TEXT, speakerMap TEXT, isDeleted INTEGER, isTourDemo "
        "INTEGER);"
        "INSERT INTO Meetings VALUES ('gone', 'Deleted', '2023-01-01 00:00:00', NULL, NULL, NULL, NULL, NULL, NULL, NULL, 1, 0);"
        "INSERT INTO Meetings VALUES ('tour', 'Tour', '2023-01-02 00:00:00', NULL, NULL, NULL, NULL, NULL, NULL, NULL, 0, 1);"
        "INSERT INTO Meetings VALUES ('m1', '  Planning  ', '2023-01-03 00:00:00', 1700000600000, 600000, ' Sum ', ' mine ', "
        "'[\"Ana\",\"Bo\"]', '{\"s1\":{\"user\":\"Bo\"}}', NULL, 0, 0);"
        "INSERT INTO Meetings VALUES ('m2', '   ', '2023-11-14T22:13:20Z', NULL, 0, NULL, 'only notes', NULL, NULL, NULL, 0, 0);"
        "INSERT INTO Meetings VALUES ('..', 'Hostile', '2023-11-15 00:00:00', NULL, NULL, NULL, 'x', NULL, NULL, NULL, 0, 0);"));
    fs::create_directories(wispr / "meetings" / "m1");
    // The first line has no text and only marks Ana as the user's own name. The second ends in CR
    // LF, the third is the one to be skipped and counted, and the last has no line feed. Speaker
    // s1 gets its name from the row's speakerAssignments.
    std::ofstream(wispr / "meetings" / "m1" / "refined.ndjson")
        << R"({"participant":{"self":true,"name":"Ana"}})" "\n"
        << R"({"text":"hello","speaker":{"name":"Ana"},"startRecordingMs":0,"endRecordingMs":900})" "\r\n"
        << "not json\n"
        << R"({"text":"hi","speaker":{"id":"s1"},"startRecordingMs":1000,"endRecordingMs":2000})";
    fs::create_directories(wispr / "meetings" / "m2");
    std::ofstream(wispr / "meetings" / "m2" / "live.ndjson") << R"({"text":"live line"})" "\n";
    // ".." names the meetings folder's parent: its files must not be read from there.
    std::ofstream(wispr / "refined.ndjson") << R"({"text":"must not be read"})" "\n";
  }
  // The reply is JSON text, so an error message arrives with its quotes and an empty answer as
  // null.
  orvak::shell::CommandResult call(const std::string& name) { return app.invoke_command(name, "{}"); }
  // A query that fails gives -1, which matches none of the counts the tests expect, so a broken
  // query cannot pass for an empty table.
  std::int64_t count(const std::string& sql) {
    return n->store().with_connection([&](orvak::utils::sqlite::Connection& db) {
      auto r = db.query_integer(sql);
      return r ? *r : -1;
    });
  }

  // Members are built from top to bottom: the paths need dir, env needs config, and the
  // environment is set before the app is made. They are torn down in reverse, so the notetaker is
  // let go before the app, and the folder goes last.
  orvak::test::TempDir dir;
  // In an SQLite "file:" URI "?" starts the parameters, "#" the fragment and "%" an escape, so a
  // path pasted in unescaped would name another file.
  fs::path config = dir / "conf %?# dir";
  fs::path wispr = config / "Wispr Flow";
  orvak::test::ScopedEnv env{orvak::test::EnvOverrides{{"XDG_CONFIG_HOME", config.string()}}};
  orvak::shell::HeadlessApp app{dir / "data"};
  std::shared_ptr<Notetaker> n;
};

// With no database the import fails with a message, while the pending count answers null and not
// 0; 0 is the answer once everything has been imported.
TEST_F(WisprImport, WithoutWisprFlowNothingIsImportedAndNothingPending) {
  auto r = call("notetaker_import_wispr");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.json, R"("Wispr Flow isn't installed on this computer.")");
  EXPECT_EQ(call("notetaker_wispr_pending").json, "null");
  fs::create_directories(wispr / "flow.sqlite");
  EXPECT_EQ(call("notetaker_wispr_pending").json, "null") << "a folder named flow.sqlite is no database";
}

TEST_F(WisprImport, ImportsNewMeetingsOnceWithTheirTranscripts) {
  build_wispr();
  EXPECT_EQ(call("notetaker_wispr_pending").json, "3");
  // Drops earlier events, so the count after the import covers that call alone: one event for all
  // three meetings, not one per meeting.
  app.clear_events();
  auto first = call("notetaker_import_wispr");
  ASSERT_TRUE(first.ok) << first.json;
  // Its "not json" line is left out and said so, under the meeting's title.
  EXPECT_EQ(first.json,
            R"({"imported":3,"failed":[],"skipped":[{"file":"Planning","reason":"unreadable_line","count":1}]})");
  EXPECT_EQ(app.events_named("notetaker-meetings-changed").size(), 1u);

  auto m1 = n->store().get_meeting("wispr-m1");
  ASSERT_TRUE(m1 && *m1);
  EXPECT_EQ((*m1)->title, "Planning");
  // The start is the end less the recorded time: 1700000600000 - 600000 = 1700000000000. The
  // createdAt of January is not used here.
  EXPECT_EQ((*m1)->started_at, 1'700'000'000'000);
  EXPECT_EQ((*m1)->duration_ms, 600'000);
  EXPECT_EQ((*m1)->notice, "Imported from Wispr Flow");
  // Both parts are trimmed, and the user's own notes follow the summary under a heading. Without a
  // summary the heading comes first, as m2 shows.
  EXPECT_EQ((*m1)->summary, "Sum\n\n## Your notes\n\nmine");
  EXPECT_EQ((*m1)->attendees, (std::vector<std::string>{"Ana", "Bo"}));
  ASSERT_EQ((*m1)->segments.size(), 2u);
  EXPECT_EQ((*m1)->segments[0].speaker, "me") << "the self name becomes me";
  EXPECT_EQ((*m1)->segments[1].speaker, "Bo");
  EXPECT_EQ(count("SELECT COUNT(*) FROM note_people WHERE meeting_id = 'wispr-m1'"), 2);

  auto m2 = n->store().get_meeting("wispr-m2");
  ASSERT_TRUE(m2 && *m2);
  EXPECT_EQ((*m2)->title, "Untitled meeting");
  // This row has no endedAt, so the start comes from createdAt.
  EXPECT_EQ((*m2)->started_at, 1'700'000'000'000);
  EXPECT_EQ((*m2)->summary, "## Your notes\n\nonly notes");
  ASSERT_EQ((*m2)->segments.size(), 1u) << "the live file stands in for a missing refined one";
  // The recorded time is 0, so the length comes from the transcript: its one untimed line ends at
  // 4000.
  EXPECT_EQ((*m2)->duration_ms, 4000);

  // The row itself is imported and is one of the three; just the file lookup is denied to it.
  auto hostile = n->store().get_meeting("wispr-..");
  ASSERT_TRUE(hostile && *hostile);
  EXPECT_TRUE((*hostile)->segments.empty()) << "an id that names no folder has no files";

  app.clear_events();
  // The second run finds all three already stored. It reads nothing anew, so the bad line of
  // "Planning" is not reported again, and no change event is sent.
  auto second = call("notetaker_import_wispr");
  EXPECT_EQ(second.json, R"({"imported":0,"failed":[],"skipped":[]})");
  EXPECT_TRUE(app.events_named("notetaker-meetings-changed").empty());
  EXPECT_EQ(call("notetaker_wispr_pending").json, "0");
  EXPECT_EQ(count("SELECT COUNT(*) FROM meetings WHERE source = 'wispr'"), 3);
}

// A generated export past the limits: a meeting with one outsized line and one with an outsized
// transcript are refused naming the limit they pass, the others are imported; a file with a
// line that is not UTF-8 counts as empty, as a whole file read would.
TEST_F(WisprImport, MeetingsPastTheLimitsAreRefusedNamingThem) {
  fs::create_directories(wispr);
  {
    auto db = orvak::utils::sqlite::Connection::open((wispr / "flow.sqlite").string(), {});
    ASSERT_TRUE(db) << db.error();
    // "fine" and "utf8" are the two meant to be imported. Each of the other rows goes past one
    // limit, through its files or its columns.
    ASSERT_TRUE(db->exec(
        "CREATE TABLE Meetings (id TEXT, title TEXT, createdAt TEXT, endedAt INTEGER, recordedMs INTEGER, summary TEXT, "
        "notes TEXT, participantNames TEXT, speakerAssignments TEXT, speakerMap TEXT, isDeleted INTEGER, isTourDemo "
        "INTEGER);"
        "INSERT INTO Meetings VALUES ('line', 'Long line', '2023-01-01 00:00:00', NULL, NULL, NULL, NULL, NULL, NULL, NULL, 0, 0);"
        "INSERT INTO Meetings VALUES ('note', 'Long note', '2023-01-02 00:00:00', NULL, NULL, NULL, NULL, NULL, NULL, NULL, 0, 0);"
        "INSERT INTO Meetings VALUES ('fine', 'Fine', '2023-01-03 00:00:00', NULL, NULL, NULL, NULL, NULL, NULL, NULL, 0, 0);"
        "INSERT INTO Meetings VALUES ('utf8', 'Bad bytes', '2023-01-04 00:00:00', NULL, NULL, NULL, NULL, NULL, NULL, NULL, 0, 0);"
        "INSERT INTO Meetings VALUES ('blank', 'Blank lines', '2023-01-07 00:00:00', NULL, NULL, NULL, NULL, NULL, NULL, NULL, 0, 0);"
        "INSERT INTO Meetings VALUES ('seen', 'Long speakers file', '2023-01-08 00:00:00', NULL, NULL, NULL, NULL, NULL, NULL, "
        "NULL, 0, 0);"));
    // Columns past their limits: a list of people, and a summary with the user's notes.
    std::string people = "[";
    while (people.size() < kMaxWisprLineBytes) people += "\"Ana\",";
    // The loop stops at or just past the limit. This last entry puts the list over it in either
    // case and closes it as valid JSON, so that its length is the reason for the refusal.
    people += "\"Bo\"]";
    ASSERT_TRUE(db->run("INSERT INTO Meetings VALUES ('people', 'Many people', '2023-01-05 00:00:00', NULL, NULL, NULL, NULL,"
                        " ?1, NULL, NULL, 0, 0)", {people}));
    // The same text is bound to both summary and notes. Each is half the limit plus one byte and
    // would fit alone; their sum does not.
    ASSERT_TRUE(db->run("INSERT INTO Meetings VALUES ('summary', 'Long summary', '2023-01-06 00:00:00', NULL, NULL, ?1, ?1,"
                        " NULL, NULL, NULL, 0, 0)", {std::string(kMaxWisprNoteBytes / 2 + 1, 's')}));
  }
  // Binary mode writes the CR LF pairs and the stray byte exactly as given.
  auto write = [&](const std::string& id, const char* file, const std::string& text) {
    fs::create_directories(wispr / "meetings" / id);
    std::ofstream(wispr / "meetings" / id / file, std::ios::binary) << text;
  };
  // The letters alone fill the limit and the JSON around them takes the line over it. The short
  // line before it does not save the meeting: it is refused whole.
  write("line", "refined.ndjson",
        R"({"text":"short"})" "\n" R"({"text":")" + std::string(kMaxWisprLineBytes, 'x') + "\"}\n");
  std::string many;
  const std::string line = R"({"text":")" + std::string(4000, 'w') + "\"}\n";
  // Counts the letters alone, so the text passes the limit even without its JSON. At 16 MiB that
  // makes 4195 lines with 16,780,000 letters, while each line stays far below the line limit.
  for (std::size_t text = 0; text <= kMaxWisprNoteBytes; text += 4000) many += line;
  write("note", "live.ndjson", many);
  // Lines over many reads of the file, the last without its line feed.
  std::string fine;
  // The letter changes from line to line and starts again at "a" after 26, so joined or shifted
  // reads would show up in the text.
  for (int i = 0; i < 40; ++i) fine += R"({"text":")" + std::string(3000, 'a' + i % 26) + "\"}\r\n";
  write("fine", "refined.ndjson", fine + R"({"text":"last"})");
  // The good first line must vanish with the bad second one. The refined file then counts as empty
  // and the live file is read in its place.
  write("utf8", "refined.ndjson", R"({"text":"dropped"})" "\n" "{\"text\":\"\xff\"}\n");
  write("utf8", "live.ndjson", R"({"text":"from live"})" "\n");
  // Lines without text count too, in every file the import reads, the speakers' file included.
  std::string textless;
  // The "<=" makes one line more than the limit allows. "{}" is valid JSON, so these lines are
  // refused for their number and not as unreadable.
  for (std::size_t i = 0; i <= kMaxWisprFileLines; ++i) textless += "{}\n";
  write("blank", "refined.ndjson", textless);
  write("seen", "refined.ndjson", R"({"text":"kept"})" "\n");
  write("seen", "speakers.observations.ndjson", textless);

  auto r = call("notetaker_import_wispr");
  ASSERT_TRUE(r.ok) << r.json.substr(0, 300);
  // Refusals are listed by createdAt and not in the order of the inserts: "Many people" was
  // inserted last but one, yet comes before "Blank lines". The call still succeeds, and the file
  // with the bad byte is not reported as skipped.
  EXPECT_EQ(r.json, R"({"imported":2,"failed":["Long line: a line of refined.ndjson is longer than 1 MiB, so it was not )"
                    R"(imported.","Long note: its transcript is larger than 16 MiB, so it was not imported.",)"
                    R"("Many people: its list of people or speakers is longer than 1 MiB, so it was not imported.",)"
                    R"("Long summary: its summary and notes are larger than 16 MiB, so it was not imported.",)"
                    R"("Blank lines: refined.ndjson has more than 1000000 lines, so it was not imported.",)"
                    R"("Long speakers file: speakers.observations.ndjson has more than 1000000 lines, so it was not )"
                    R"(imported."],"skipped":[]})");
  auto fine_note = n->store().get_meeting("wispr-fine");
  ASSERT_TRUE(fine_note && *fine_note);
  ASSERT_EQ((*fine_note)->segments.size(), 41u);
  EXPECT_EQ((*fine_note)->segments[0].text, std::string(3000, 'a'));
  EXPECT_EQ((*fine_note)->segments[40].text, "last");
  auto bad = n->store().get_meeting("wispr-utf8");
  ASSERT_TRUE(bad && *bad);
  ASSERT_EQ((*bad)->segments.size(), 1u);
  EXPECT_EQ((*bad)->segments[0].text, "from live");
  // A refused meeting leaves no row behind, not even one without its transcript.
  EXPECT_EQ(count("SELECT COUNT(*) FROM meetings WHERE id IN ('wispr-line', 'wispr-note', 'wispr-people', 'wispr-summary',"
                  " 'wispr-blank', 'wispr-seen')"),
            0);
}

TEST_F(WisprImport, ADatabaseTheReadOnlyOpenRefusesFallsBackToTheImmutableOpen) {
  build_wispr();
  // A WAL database whose shared-memory file cannot be made (a folder stands in its place):
  // the read-only open cannot read it, the immutable open needs no such file.
  {
    auto db = orvak::utils::sqlite::Connection::open((wispr / "flow.sqlite").string(), {});
    ASSERT_TRUE(db);
    // The journal mode is stored in the database file and outlives this connection. Closing it at
    // the end of the block removes SQLite's own side files, which frees their names for the
    // folders made next.
    ASSERT_TRUE(db->exec("PRAGMA journal_mode=WAL"));
  }
  fs::create_directories(wispr / "flow.sqlite-shm");
  fs::create_directories(wispr / "flow.sqlite-wal");
  orvak::utils::sqlite::OpenOptions ro;
  ro.read_only = true;
  ro.uri = true;
  std::string escaped;
  // Goes character by character, so the "%" that an escape brings in is not escaped again.
  for (char c : (wispr / "flow.sqlite").string())
    escaped += c == '%' ? std::string("%25") : c == '?' ? std::string("%3f") : c == '#' ? std::string("%23") : std::string(1, c);
  auto plain = orvak::utils::sqlite::Connection::open("file:" + escaped + "?mode=ro", ro);
  // SQLite may put off reading the file until the first query, so a failure of either the open or
  // the query shows that the fixture works.
  ASSERT_FALSE(plain && plain->query_integer("SELECT COUNT(*) FROM Meetings")) << "the fixture must refuse the plain open";
  auto r = call("notetaker_import_wispr");
  ASSERT_TRUE(r.ok) << r.json;
  // The same answer as from a plain open: the fallback reads all three meetings and still counts
  // the bad line.
  EXPECT_EQ(r.json, R"({"imported":3,"failed":[],"skipped":[{"file":"Planning","reason":"unreadable_line","count":1}]})");
}

TEST_F(WisprImport, ANullTitleEndsTheImportBeforeAnythingIsStored) {
  build_wispr();
  {
    auto db = orvak::utils::sqlite::Connection::open((wispr / "flow.sqlite").string(), {});
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("INSERT INTO Meetings VALUES ('m9', NULL, '2024-01-01 00:00:00', NULL, NULL, NULL, NULL, NULL, "
                         "NULL, NULL, 0, 0)"));
  }
  // Unlike a meeting past a limit, which is listed under "failed" while others go in, a null title
  // fails the whole call. The three good meetings of the fixture are not stored either.
  auto r = call("notetaker_import_wispr");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(count("SELECT COUNT(*) FROM meetings"), 0);
}

}  // namespace
