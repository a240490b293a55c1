// Outside data cannot make `orvak mcp` hold or send without bound, nor wait forever: an
// outsized request line is refused as it streams in, outsized fields are cut in the answers
// with a note saying so, and a database whose reads never end stops at the call's time limit.

#include <nlohmann/json.hpp>

#include "mcp/server.h"
#include "mcp/tools/tool_rules.h"
#include "tests/mcp/data_fixture.h"
#include "tests/mcp/endless_databases.h"
#include "tests/mcp/mcp_test_util.h"
#include "utils/utf8.h"

namespace orvak::test {
namespace {

const std::string kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
const std::string kPong = R"({"id":1,"jsonrpc":"2.0","result":{}})";
const std::string kTooLarge =
    R"({"error":{"code":-32600,"message":"Request too large: a line may hold at most 4 MiB"},"id":null,"jsonrpc":"2.0"})";

// A ping whose params carry padding, `bytes` long in all.
std::string padded_ping(std::size_t bytes) {
  const std::string head = R"({"jsonrpc":"2.0","id":2,"method":"ping","params":{"pad":")";
  const std::string tail = R"("}})";
  return head + std::string(bytes - head.size() - tail.size(), 'x') + tail;
}

using LimitsTest = McpTest;

TEST_F(LimitsTest, ALineOverTheLimitIsRefusedAndTheNextOneAnswered) {
  auto server = start();
  // At the limit (and with a carriage return after it) the line is read as usual.
  EXPECT_EQ(server->ask(padded_ping(mcp::kMaxLineBytes)), R"({"id":2,"jsonrpc":"2.0","result":{}})");
  ASSERT_TRUE(server->send(padded_ping(mcp::kMaxLineBytes) + "\r\n"));
  EXPECT_EQ(server->read_line().value_or("<none>"), R"({"id":2,"jsonrpc":"2.0","result":{}})");
  // One byte more, many times more, and not even JSON: the same error, then the next line.
  for (std::size_t size : {mcp::kMaxLineBytes + 1, 5 * mcp::kMaxLineBytes}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(server->ask(padded_ping(size)), kTooLarge);
    EXPECT_EQ(server->ask(kPing), kPong);
  }
  ASSERT_TRUE(server->send(std::string(mcp::kMaxLineBytes + 100, '\xff') + "\n" + kPing + "\n"));
  EXPECT_EQ(server->read_line().value_or("<none>"), kTooLarge);
  EXPECT_EQ(server->read_line().value_or("<none>"), kPong);
  // An outsized last line without its line feed is answered before the end.
  ASSERT_TRUE(server->send(padded_ping(mcp::kMaxLineBytes * 2)));
  server->close_input();
  EXPECT_EQ(server->read_line().value_or("<none>"), kTooLarge);
  EXPECT_TRUE(server->output_ended());
  EXPECT_EQ(server->wait(), 0);
}

// "é" is two bytes, so a cut at an even byte count would split one if it were not moved.
std::string long_text(const std::string& start, std::size_t bytes) {
  std::string out = start;
  while (out.size() < bytes) out += "é";
  return out;
}

void expect_cut(const nlohmann::json& value, const std::string& start, std::size_t full, std::size_t limit) {
  ASSERT_TRUE(value.is_string()) << value;
  const std::string text = value.get<std::string>();
  EXPECT_TRUE(utils::utf8::is_valid(text));
  EXPECT_EQ(text.rfind(start, 0), 0u) << text.substr(0, 80);
  const std::string note = " of " + std::to_string(full) + " bytes]";
  ASSERT_GE(text.size(), note.size());
  EXPECT_EQ(text.substr(text.size() - note.size()), note);
  EXPECT_NE(text.find("… [cut: the first "), std::string::npos);
  EXPECT_LE(text.size(), limit + 64);
}

TEST_F(LimitsTest, LongFieldsAreCutWithANote) {
  const std::string title = long_text("Budget ", 3 * mcp::kTitleBytes + 1);
  const std::string summary = long_text("Summary ", mcp::kTextBytes + 1001);
  const std::string line = long_text("Line ", 2 * mcp::kLineBytes + 1);
  const std::string dictation = long_text("Dictated ", mcp::kDictationBytes + 501);
  Note n{.id = "big", .title = title, .started_at = 1'760'000'000'000, .summary = summary,
         .segments = {{"me", 0, 1000, line}, {"them", 2000, 3000, "Short line."}}};
  for (int i = 0; i < 60; ++i) n.attendees.push_back("Person " + std::to_string(i));
  n.attendees[0] = long_text("Mirel ", 3 * mcp::kNameBytes);
  const std::string link = "https://meet.example.com/j/123?pwd=" + std::string(3 * mcp::kNameBytes, 'p');
  n.join_url = link;
  write_notes(data(), {n});
  write_history(data(), {{1'760'000'000, dictation}});
  auto server = start();

  for (const char* args : {"{}", R"({"query":"budget"})"}) {
    SCOPED_TRACE(args);
    ToolReply found = call(*server, "search_notes", args);
    ASSERT_FALSE(found.is_error) << found.text.substr(0, 200);
    auto note = nlohmann::json::parse(found.text)["notes"][0];
    expect_cut(note["title"], "Budget é", title.size(), mcp::kTitleBytes);
    ASSERT_EQ(note["people"].size(), mcp::kMaxPeople + 1);
    expect_cut(note["people"][0], "Mirel é", n.attendees[0].size(), mcp::kNameBytes);
    EXPECT_EQ(note["people"][1], "Person 1");
    EXPECT_EQ(note["people"][mcp::kMaxPeople], "… [cut: 10 more people]");
  }

  ToolReply got = call(*server, "get_note", R"({"id":"big"})");
  ASSERT_FALSE(got.is_error) << got.text.substr(0, 200);
  auto detail = nlohmann::json::parse(got.text);
  expect_cut(detail["title"], "Budget é", title.size(), mcp::kTitleBytes);
  expect_cut(detail["summary"], "Summary é", summary.size(), mcp::kTextBytes);
  EXPECT_EQ(detail["join_url"], link);  // a link is never cut
  // The long line is cut on its own page; the next page starts after it.
  const std::string page = detail["transcript"].get<std::string>();
  EXPECT_TRUE(utils::utf8::is_valid(page));
  EXPECT_EQ(page.rfind("[00:00] Me: Line é", 0), 0u);
  EXPECT_NE(page.find(" of " + std::to_string(line.size()) + " bytes]\n"), std::string::npos);
  EXPECT_EQ(detail["more"], "Transcript cut at line 1 of 2. Call get_note again with from_line=1 for the rest.");
  ToolReply next = call(*server, "get_note", R"({"id":"big","from_line":1})");
  EXPECT_EQ(nlohmann::json::parse(next.text)["transcript"], "[00:02] Them: Short line.\n");

  ToolReply dictations = call(*server, "search_dictations");
  ASSERT_FALSE(dictations.is_error) << dictations.text.substr(0, 200);
  expect_cut(nlohmann::json::parse(dictations.text)["dictations"][0]["text"], "Dictated é", dictation.size(),
             mcp::kDictationBytes);
}

// A calendar feed is outside data as much as a database is.
TEST_F(LimitsTest, LongFieldsOfACalendarFeedAreCutWithANote) {
  const std::int64_t begins = (now_ms() / 60'000) * 60'000 + 3'600'000;
  const std::string title = long_text("Budget ", 3 * mcp::kTitleBytes + 1);
  const std::string person = long_text("Mirel ", 3 * mcp::kNameBytes);
  // A link is never cut: one past the link limit is left out whole, a long one within it is
  // kept whole (a cut link opens nothing).
  const std::string link = "https://meet.google.com/abc-defg-hij?pwd=" + std::string(mcp::kLinkBytes, 'x');
  const std::string long_link = "https://meet.google.com/abc-defg-hij?pwd=" + std::string(3 * mcp::kNameBytes, 'y');
  std::vector<std::string> event{"UID:big", "SUMMARY:" + title, "DTSTART:" + ics_utc(begins),
                                 "DTEND:" + ics_utc(begins + 3'600'000), "LOCATION:" + link,
                                 "ATTENDEE;CN=" + person + ":mailto:mirel@example.com"};
  for (int i = 1; i < 10; ++i)
    event.push_back("ATTENDEE;CN=Person " + std::to_string(i) + ":mailto:p" + std::to_string(i) + "@example.com");
  std::vector<std::string> second{"UID:second", "SUMMARY:Second", "DTSTART:" + ics_utc(begins + 7'200'000),
                                  "DTEND:" + ics_utc(begins + 9'000'000), "LOCATION:" + long_link};
  FeedServer feeds{{{"/big.ics", feed({event, second})}}};
  write_calendar_settings(data(), {feeds.url("/big.ics")});
  auto server = start();

  ToolReply reply = call(*server, "upcoming_meetings");
  ASSERT_FALSE(reply.is_error) << reply.text.substr(0, 200);
  const auto meetings = nlohmann::json::parse(reply.text)["meetings"];
  ASSERT_EQ(meetings.size(), 2u) << reply.text.substr(0, 200);
  expect_cut(meetings[0]["title"], "Budget é", title.size(), mcp::kTitleBytes);
  EXPECT_TRUE(meetings[0]["join_url"].is_null()) << meetings[0]["join_url"].dump().substr(0, 80);
  EXPECT_EQ(meetings[1]["join_url"], long_link);
  // The feed's reader keeps the first attendees only; each that reaches the answer is cut.
  ASSERT_GE(meetings[0]["people"].size(), 2u);
  EXPECT_LE(meetings[0]["people"].size(), mcp::kMaxPeople + 1);
  expect_cut(meetings[0]["people"][0], "Mirel é", person.size(), mcp::kNameBytes);
  EXPECT_EQ(meetings[0]["people"][1], "Person 1");
  EXPECT_LT(reply.text.size(), 64u << 10);
}

TEST_F(LimitsTest, ADatabaseWhoseReadsNeverEndStopsAtTheCallsTimeLimit) {
  ASSERT_NO_THROW(write_endless_databases(data()));
  auto server = start();
  const std::string stopped = "The database did not answer within 4 s; the query was stopped.";
  for (const char* tool : {"search_notes", "get_note", "search_dictations"}) {
    SCOPED_TRACE(tool);
    ToolReply reply = call(*server, tool, R"({"id":"n1","query":"kept"})");
    EXPECT_TRUE(reply.is_error);
    EXPECT_EQ(reply.text, stopped);
  }
  // Every other notes tool answers too, whatever it is able to read.
  for (const char* tool : {"list_people", "list_folders"}) {
    SCOPED_TRACE(tool);
    ToolReply reply = call(*server, tool);
    if (reply.is_error) {
      EXPECT_EQ(reply.text, stopped);
    }
  }
  EXPECT_EQ(server->ask(kPing), kPong);
}

// A common word in a long note: the search answers with its snippet (the index's own snippet()
// walked every hit for every hit, minutes past the call's limit, where no limit is asked).
TEST_F(LimitsTest, ASearchForACommonWordInALongNoteAnswers) {
  std::string transcript;
  while (transcript.size() < (2u << 20)) transcript += "the cat and the dog. ";
  write_notes(data(), {Note{.id = "long", .title = "Long", .started_at = 1'760'000'000'000,
                            .segments = {{"me", 0, 1000, transcript}}}});
  auto server = start();
  ToolReply reply = call(*server, "search_notes", R"({"query":"the"})");
  ASSERT_FALSE(reply.is_error) << reply.text.substr(0, 200);
  auto note = nlohmann::json::parse(reply.text)["notes"][0];
  EXPECT_EQ(note["match"], "**the** cat and **the** dog. **the** cat and **the** dog. **the** cat and **the**…");
}

}  // namespace
}  // namespace orvak::test
