// search_notes, get_note, list_people and list_folders over a notes.db written by the real
// notes store, through a real `orvak mcp` process.

#include "notetaker/store/note_store.h"
#include "tests/mcp/data_fixture.h"
#include "tests/mcp/mcp_test_util.h"
#include "tests/support/temp_dir.h"
#include "utils/utf8.h"

namespace orvak::test {
namespace {

using notetaker::store::TranscriptSegment;

// Months count from 1. The result is in milliseconds, the unit of started_at, while utc_seconds
// gives seconds.
std::int64_t utc(int y, int mo, int d, int h = 0, int mi = 0) { return utc_seconds(y, mo, d, h, mi) * 1000; }

// The notes are given oldest first while the searches expect them newest first, so an unsorted
// reply would fail. Two attendees share a first name, one is known only by an address, and one
// note has no summary while another has an empty one, so that the tools' rules for each can be
// told apart.
std::vector<Note> three_notes() {
  Note budget{.id = "n1", .title = "Budget review", .started_at = utc(2026, 3, 10, 9), .duration_ms = 1'800'000,
              .attendees = {"Mirel Dunca <mirel@example.com>", "ana.lee@example.com"},
              .summary = "Agreed on the new budget.", .folder = "Work"};
  // The segments cover the rules for transcript lines. Only the exact speaker "me" becomes "Me",
  // so "ME" stays as it is. Spaces around the text go, and 900 ms is cut to 00:00. Minutes run
  // past the hour: 4'503'000 ms is 4503 s, or 75 * 60 + 3, shown as 75:03.
  budget.segments = {{"ME", 900, 1500, "Loud"},
                     {"me", 7000, 9000, "  Can you hear me? "},
                     {"them", 4'503'000, 4'505'000, "See you next week."}};
  Note standup{.id = "n2", .title = "Standup", .started_at = utc(2026, 3, 11, 8), .duration_ms = 89'999,
               .attendees = {"Mirel Popescu"}, .source = "wispr"};
  Note planning{.id = "n3", .title = "Planning", .started_at = utc(2026, 3, 12, 23, 30), .duration_ms = 90'000,
                .status = "recording", .attendees = {"Mirel Dunca"}, .summary = "",
                .notice = "Only the microphone was recorded.", .join_url = "https://meet.example.com/abc"};
  return {budget, standup, planning};
}

// The expected results are exact text, with the keys in alphabetical order as the server writes
// them. The match is null because these serve for searches that show no snippet.
const std::string kN1 =
    R"({"has_summary":true,"id":"n1","match":null,"minutes":30,"people":["Mirel Dunca <mirel@example.com>","ana.lee@example.com"],"source":"orvak","started":"2026-03-10 09:00 +00:00","title":"Budget review"})";
// Minutes are rounded to the nearest one: 89'999 ms is just under 1.5 and gives 1.
const std::string kN2 =
    R"({"has_summary":false,"id":"n2","match":null,"minutes":1,"people":["Mirel Popescu"],"source":"wispr","started":"2026-03-11 08:00 +00:00","title":"Standup"})";
// One millisecond more than the note before, 90'000 ms is exactly 1.5 and rounds up to 2. Its
// summary is stored but empty, which counts as having none.
const std::string kN3 =
    R"({"has_summary":false,"id":"n3","match":null,"minutes":2,"people":["Mirel Dunca"],"source":"orvak","started":"2026-03-12 23:30 +00:00","title":"Planning"})";

// Joins results that are already JSON text, with a comma before each but the first. The total
// counts all notes that pass the filters, not just those on this page, so it can be larger than
// the list.
std::string page(const std::vector<std::string>& notes, std::int64_t offset, int total) {
  std::string joined;
  for (std::size_t i = 0; i < notes.size(); ++i) joined += (i ? "," : "") + notes[i];
  return "{\"notes\":[" + joined + "],\"offset\":" + std::to_string(offset) + ",\"total\":" + std::to_string(total) +
         "}";
}

// The three notes are written before each test. A test that needs a folder without them removes it
// first.
class NotesToolsTest : public McpTest {
protected:
  void SetUp() override { write_notes(data(), three_notes()); }
};

struct Case {
  const char* tool;
  const char* args;
  bool is_error;
  std::string text;
};

// All cases go to the same process, so an error reply must also leave the server able to answer
// the next call. The expectations do not stop the loop, and the trace names the call that failed.
void check_cases(McpTest& test, McpProcess& server, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.args);
    ToolReply reply = test.call(server, c.tool, c.args);
    EXPECT_EQ(reply.is_error, c.is_error);
    EXPECT_EQ(reply.text, c.text);
  }
}

// A person filter settles on one person. A first name shared by two finds the notes of the one who
// appears in two, and not those of the other. Letter case and repeated spaces do not matter, and
// part of a name is enough. When a name comes with an address, the name decides: the address given
// with the surname search belongs to no note. A blank person filters nothing.
TEST_F(NotesToolsTest, SearchNotesArgumentsAndPersonResolution) {
  // An unknown person is an ordinary answer and not an error. It has a note in place of the
  // offset, and quotes the name without the spaces around it.
  const std::string nobody = R"({"note":"Nobody called \"Zed Null\" appears in a note. Try list_people.","notes":[],"total":0})";
  auto server = start();
  // Arguments that are no object count as none, and a limit that is text, negative or fractional
  // is ignored. A limit of 0 is raised to 1, and an offset too large to hold becomes 4294967295,
  // past every note. Both dates include their whole day: the note of 23:30 on the 12th is found
  // from the 12th. Blank dates and dates that are not text are ignored, but text that is no real
  // day, such as February 30, is an error, and from is checked before to.
  check_cases(*this, *server, {
      {"search_notes", "{}", false, page({kN3, kN2, kN1}, 0, 3)},
      {"search_notes", "null", false, page({kN3, kN2, kN1}, 0, 3)},
      {"search_notes", "[1,2]", false, page({kN3, kN2, kN1}, 0, 3)},
      {"search_notes", R"({"limit":0})", false, page({kN3}, 0, 3)},
      {"search_notes", R"({"limit":"1"})", false, page({kN3, kN2, kN1}, 0, 3)},
      {"search_notes", R"({"limit":-5})", false, page({kN3, kN2, kN1}, 0, 3)},
      {"search_notes", R"({"limit":2.5})", false, page({kN3, kN2, kN1}, 0, 3)},
      {"search_notes", R"({"limit":1.0e1})", false, page({kN3, kN2, kN1}, 0, 3)},
      {"search_notes", R"({"limit":10000,"offset":1})", false, page({kN2, kN1}, 1, 3)},
      {"search_notes", R"({"offset":99999999999999999999})", false, page({}, 4294967295, 3)},
      {"search_notes", R"({"limit":1,"offset":2})", false, page({kN1}, 2, 3)},
      {"search_notes", R"({"from":"2026-03-11","to":"2026-03-11"})", false, page({kN2}, 0, 1)},
      {"search_notes", R"({"from":" 2026-03-12 "})", false, page({kN3}, 0, 1)},
      {"search_notes", R"({"to":"2026-03-10"})", false, page({kN1}, 0, 1)},
      {"search_notes", R"({"from":"   ","to":20260310})", false, page({kN3, kN2, kN1}, 0, 3)},
      {"search_notes", R"({"from":"2026-13-01"})", true, "from must be a date like 2026-11-03."},
      {"search_notes", R"({"from":"2026-02-30"})", true, "from must be a date like 2026-11-03."},
      {"search_notes", R"({"to":"tomorrow"})", true, "to must be a date like 2026-11-03."},
      {"search_notes", R"({"from":"2026-03-10x","to":"no"})", true, "from must be a date like 2026-11-03."},
      {"search_notes", R"({"person":"MIREL"})", false, page({kN3, kN1}, 0, 2)},
      {"search_notes", R"({"person":"mirel"})", false, page({kN3, kN1}, 0, 2)},
      {"search_notes", R"({"person":"Mirel  Popescu <other@example.com>"})", false, page({kN2}, 0, 1)},
      {"search_notes", R"({"person":"Ana.Lee@Example.com"})", false, page({kN1}, 0, 1)},
      {"search_notes", R"({"person":"popescu"})", false, page({kN2}, 0, 1)},
      {"search_notes", R"({"person":"  "})", false, page({kN3, kN2, kN1}, 0, 3)},
      {"search_notes", R"({"person":"  Zed Null "})", false, nobody},
      {"search_notes", R"({"person":"<>"})", false,
       R"({"note":"Nobody called \"<>\" appears in a note. Try list_people.","notes":[],"total":0})"},
  });
}

TEST_F(NotesToolsTest, SearchNotesWordsShowTheirHitsInBold) {
  auto server = start();
  ToolReply agreed = call(*server, "search_notes", R"({"query":"agreed"})");
  ASSERT_FALSE(agreed.is_error) << agreed.text;
  auto answer = nlohmann::json::parse(agreed.text);
  // Checked before the first note is read: with no hit, its match would be null and the conversion
  // to a string would throw.
  ASSERT_EQ(answer["total"], 1);
  const std::string match = answer["notes"][0]["match"];
  // The query is in lower case, the summary has a capital. The hit is found all the same and keeps
  // the spelling of the note.
  EXPECT_NE(match.find("**Agreed**"), std::string::npos) << match;
  // The control characters 2 and 3 must not reach the reply next to the bold marks.
  EXPECT_EQ(match.find_first_of("\x02\x03"), std::string::npos);
  // Every word already shows in the title: no snippet.
  ToolReply title = call(*server, "search_notes", R"({"query":"budget review"})");
  EXPECT_EQ(title.text, page({kN1}, 0, 1));
  // A query without a letter or digit filters nothing.
  EXPECT_EQ(call(*server, "search_notes", R"({"query":"\"!?\""})").text, page({kN3, kN2, kN1}, 0, 3));
}

TEST_F(NotesToolsTest, GetNoteGivesTheNoteAndItsTranscriptLines) {
  // The object is left open on purpose: each case adds the keys that sort after the title, and the
  // closing brace.
  const std::string head =
      R"({"id":"n1","join_url":null,"minutes":30,"notice":null,"people":["Mirel Dunca <mirel@example.com>","ana.lee@example.com"],"source":"orvak","started":"2026-03-10 09:00 +00:00","status":"ready","summary":"Agreed on the new budget.","title":"Budget review")";
  auto server = start();
  // The count of lines is that of the whole transcript, whatever part is sent. Lines are numbered
  // from 0, so from_line 2 gives the third one and 3 gives an empty text without an error. Only a
  // true JSON false leaves the transcript out; the text "false" does not. A missing summary is
  // null while an empty one stays an empty text. Spaces around an id are dropped, and an id that
  // is blank or not text is refused.
  check_cases(*this, *server, {
      {"get_note", R"({"id":" n1 "})", false,
       head + R"(,"transcript":"[00:00] ME: Loud\n[00:07] Me: Can you hear me?\n[75:03] Them: See you next week.\n","transcript_lines":3})"},
      {"get_note", R"({"id":"n1","include_transcript":false})", false, head + R"(,"transcript_lines":3})"},
      {"get_note", R"({"id":"n1","include_transcript":"false","from_line":2})", false,
       head + R"(,"transcript":"[75:03] Them: See you next week.\n","transcript_lines":3})"},
      {"get_note", R"({"id":"n1","from_line":3})", false, head + R"(,"transcript":"","transcript_lines":3})"},
      {"get_note", R"({"id":"n2"})", false,
       R"({"id":"n2","join_url":null,"minutes":1,"notice":null,"people":["Mirel Popescu"],"source":"wispr","started":"2026-03-11 08:00 +00:00","status":"ready","summary":null,"title":"Standup","transcript":"","transcript_lines":0})"},
      {"get_note", R"({"id":"n3"})", false,
       R"({"id":"n3","join_url":"https://meet.example.com/abc","minutes":2,"notice":"Only the microphone was recorded.","people":["Mirel Dunca"],"source":"orvak","started":"2026-03-12 23:30 +00:00","status":"recording","summary":"","title":"Planning","transcript":"","transcript_lines":0})"},
      {"get_note", R"({"id":"nope"})", true, "No note with id nope."},
      {"get_note", R"({"id":"  "})", true, "get_note needs an id from search_notes."},
      {"get_note", R"({"id":5})", true, "get_note needs an id from search_notes."},
      {"get_note", R"(["n1"])", true, "get_note needs an id from search_notes."},
  });
}

// Lines of "[00:00] Me: " (12 bytes) + text + line feed.
TranscriptSegment segment_of_line_size(std::size_t bytes, std::int64_t start_ms = 0) {
  // Takes off 13 bytes, the 12 of the prefix and the line feed, so a line of 20 has 7 letters. The
  // size must be at least 13, since the unsigned subtraction would otherwise wrap to a huge
  // length.
  return {"me", start_ms, start_ms + 1, std::string(bytes - 13, 'x')};
}

// A page holds whole lines up to and including 60'000 bytes. The three notes lie exactly on the
// limit, one byte above it, and above it with the first line alone.
TEST_F(NotesToolsTest, TranscriptPagesCutAtSixtyThousandBytes) {
  write_notes(data(), {Note{.id = "exact", .segments = {segment_of_line_size(30'000), segment_of_line_size(30'000)}},
                       Note{.id = "over", .segments = {segment_of_line_size(30'000), segment_of_line_size(30'001)}},
                       Note{.id = "huge", .segments = {segment_of_line_size(70'000), segment_of_line_size(20)}}});
  auto server = start();
  auto transcript = [&](const std::string& args) {
    ToolReply reply = call(*server, "get_note", args);
    EXPECT_FALSE(reply.is_error) << reply.text;
    return nlohmann::json::parse(reply.text);
  };
  auto exact = transcript(R"({"id":"exact"})");
  // Two lines of 30'000 bytes fill the page exactly and nothing is cut, so no hint to continue
  // appears.
  EXPECT_EQ(exact["transcript"].get<std::string>().size(), 60'000u);
  EXPECT_FALSE(exact.contains("more"));

  auto over = transcript(R"({"id":"over"})");
  EXPECT_EQ(over["transcript"].get<std::string>().size(), 30'000u);
  // The second line would bring the page to 60'001 bytes and is left out whole. The 1 is both the
  // count of lines sent and, as numbering begins at 0, the number of the next line to ask for.
  EXPECT_EQ(over["more"], "Transcript cut at line 1 of 2. Call get_note again with from_line=1 for the rest.");
  auto rest = transcript(R"({"id":"over","from_line":1})");
  EXPECT_EQ(rest["transcript"].get<std::string>().size(), 30'001u);
  EXPECT_FALSE(rest.contains("more"));

  auto huge = transcript(R"({"id":"huge"})");
  // The first line of a page is sent even when it is larger than the limit. Otherwise from_line
  // could never move past it.
  EXPECT_EQ(huge["transcript"].get<std::string>().size(), 70'000u);
  EXPECT_EQ(huge["more"], "Transcript cut at line 1 of 2. Call get_note again with from_line=1 for the rest.");
  auto after = transcript(R"({"id":"huge","from_line":1})");
  EXPECT_EQ(after["transcript"], "[00:00] Me: xxxxxxx\n");
  EXPECT_EQ(after["transcript_lines"], 2);
}

// People are sorted by their count of notes, then by name. Someone known only by an address gets a
// name made from it. A search for the domain finds just that person, although a named attendee has
// an address there too. A limit of 0 again gives one entry. The count of all notes includes those
// in no folder, and list_folders ignores whatever arguments it is given.
TEST_F(NotesToolsTest, PeopleAndFolders) {
  auto server = start();
  check_cases(*this, *server, {
      {"list_people", "{}", false,
       R"({"people":[{"name":"Mirel Dunca","notes":2},{"name":"Ana Lee","notes":1},{"name":"Mirel Popescu","notes":1}]})"},
      {"list_people", R"({"name":"MIREL"})", false,
       R"({"people":[{"name":"Mirel Dunca","notes":2},{"name":"Mirel Popescu","notes":1}]})"},
      {"list_people", R"({"name":"popescu"})", false, R"({"people":[{"name":"Mirel Popescu","notes":1}]})"},
      {"list_people", R"({"name":"example.com"})", false, R"({"people":[{"name":"Ana Lee","notes":1}]})"},
      {"list_people", R"({"name":" "})", false,
       R"({"people":[{"name":"Mirel Dunca","notes":2},{"name":"Ana Lee","notes":1},{"name":"Mirel Popescu","notes":1}]})"},
      {"list_people", R"({"limit":0})", false, R"({"people":[{"name":"Mirel Dunca","notes":2}]})"},
      {"list_people", R"({"name":"zed"})", false, R"({"people":[]})"},
      {"list_folders", "{}", false, R"({"all_notes":3,"folders":[{"count":1,"id":"f1700000000001","name":"Work"}]})"},
      {"list_folders", R"({"anything":[1,2,3]})", false,
       R"({"all_notes":3,"folders":[{"count":1,"id":"f1700000000001","name":"Work"}]})"},
  });
}

TEST_F(NotesToolsTest, NotesWithoutPeopleListNobody) {
  // SetUp has already stored three notes with people, which would otherwise be counted too.
  std::filesystem::remove_all(data());
  write_notes(data(), {Note{.id = "lonely"}});
  EXPECT_EQ(call_once("list_people").text, R"({"people":[]})");
  EXPECT_EQ(call_once("list_folders").text, R"({"all_notes":1,"folders":[]})");
}

TEST_F(NotesToolsTest, InvalidUtf8InTheDatabaseArrivesAsReplacementCharacters) {
  // Byte E9 opens a longer sequence that the space after it breaks off, and FF never occurs in
  // UTF-8, so the title and the transcript each hold one invalid byte.
  write_notes(data(), {Note{.id = "bad", .title = "Caf\xE9 talk", .started_at = utc(2027, 1, 1),
                            .segments = {{"them", 0, 1, "na\xFFve"}}}});
  auto server = start();
  // Asks for the raw line instead of using call, so that the encoding is checked on the bytes
  // sent, before anything parses them.
  std::string line = server->ask(R"({"id":1,"method":"tools/call","params":{"name":"get_note","arguments":{"id":"bad"}}})");
  EXPECT_TRUE(utils::utf8::is_valid(line));
  ToolReply reply = reply_of(line);
  // EF BF BD is the replacement character U+FFFD. It stands for the one bad byte, and the text
  // around it is unchanged.
  EXPECT_NE(reply.text.find("\"title\":\"Caf\xEF\xBF\xBD talk\""), std::string::npos) << reply.text;
  EXPECT_NE(reply.text.find("Them: na\xEF\xBF\xBDve"), std::string::npos) << reply.text;
}

TEST_F(NotesToolsTest, ReadsWhileTheApplicationHoldsTheStoreOpen) {
  // This handle stays open to the end of the test, so that both calls of the server read beside
  // another user of the file.
  auto app_store = notetaker::store::NoteStore::open(data() / "notetaker" / "notes.db");
  ASSERT_TRUE(app_store) << app_store.error();
  auto server = start();
  EXPECT_EQ(nlohmann::json::parse(call(*server, "list_folders").text)["all_notes"], 3);
  (*app_store)->with_connection([](utils::sqlite::Connection& db) {
    // The insert has to succeed although the server has just read the same file, so its call must
    // leave no lock behind that blocks a writer.
    auto r = db.run("INSERT INTO meetings (id, title, started_at, status) VALUES ('n4', 'Late', 1, 'ready')");
    EXPECT_TRUE(r) << r.error();
    return 0;
  });
  // The same process sees the new row, so it must not answer from what it read for the first call.
  EXPECT_EQ(nlohmann::json::parse(call(*server, "list_folders").text)["all_notes"], 4);
}

// The order of the checks shows here. A bad date is not reported because the missing database
// comes first, while a missing id is reported before the database is looked for.
TEST_F(NotesToolsTest, NoNotesDatabaseFailsEveryNotesTool) {
  std::filesystem::remove_all(data());
  const std::string missing = "No meeting notes yet: Orvak has not recorded or imported a call on this computer.";
  auto server = start();
  check_cases(*this, *server, {
      {"search_notes", R"({"from":"not a date"})", true, missing},
      {"get_note", R"({"id":"n1"})", true, missing},
      {"get_note", "{}", true, "get_note needs an id from search_notes."},
      {"list_people", "{}", true, missing},
      {"list_folders", "{}", true, missing},
  });
}

// The tool passes on SQLite's own message for a file without its header, and does not claim that
// there are no notes yet.
TEST_F(NotesToolsTest, UnreadableNotesFileFailsWithTheDatabaseError) {
  std::filesystem::remove_all(data());
  write_file(data() / "notetaker" / "notes.db", "this is not a database, only text that is long enough to be read");
  ToolReply reply = call_once("list_folders");
  EXPECT_TRUE(reply.is_error);
  EXPECT_EQ(reply.text, "file is not a database");
}

TEST_F(NotesToolsTest, PatternFallbackWhenTheIndexIsIncomplete) {
  std::filesystem::remove_all(data());
  // The false at the end prepares the store with the incomplete index that these searches need.
  write_notes(data(),
              {Note{.id = "p1", .title = "Raise 50% now", .started_at = utc(2026, 1, 2)},
               Note{.id = "p2", .title = "Raise 50 later", .started_at = utc(2026, 1, 3)},
               Note{.id = "p3", .title = "snake_case", .started_at = utc(2026, 1, 4)},
               Note{.id = "p4", .title = "snakeXcase", .started_at = utc(2026, 1, 5)}},
              false);
  auto ids = [&](const std::string& args) {
    auto answer = nlohmann::json::parse(call_once("search_notes", args).text);
    std::vector<std::string> out;
    for (const auto& n : answer["notes"]) out.push_back(n["id"]);
    return out;
  };
  // In a LIKE pattern % stands for any run of characters. Taken that way, the query would also
  // find "Raise 50 later", so it has to be matched literally.
  EXPECT_EQ(ids(R"({"query":"50%"})"), std::vector<std::string>{"p1"});
  // Likewise _ would stand for any one character and find snakeXcase too.
  EXPECT_EQ(ids(R"({"query":"e_c"})"), std::vector<std::string>{"p3"});
}

}  // namespace
}  // namespace orvak::test
