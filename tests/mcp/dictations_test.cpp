// search_dictations over a history.db written by the real history manager.

#include "tests/mcp/data_fixture.h"
#include "tests/mcp/mcp_test_util.h"
#include "utils/sqlite/sqlite.h"

namespace orvak::test {
namespace {

// The expected form of one answer, for a server running in UTC. The text is pasted in as it
// stands, so a caller must pass it already escaped for JSON.
std::string at(const char* when, const char* text) {
  return std::string("{\"at\":\"") + when + " +00:00\",\"text\":\"" + text + "\"}";
}

// Keeps the order given, which the tests compare exactly; no items gives an empty array.
std::string list(const std::vector<std::string>& items) {
  std::string joined;
  for (std::size_t i = 0; i < items.size(); ++i) joined += (i ? "," : "") + items[i];
  return "{\"dictations\":[" + joined + "]}";
}

// The eight answers expected for the rows of SetUp, numbered from oldest to newest, so a full
// answer lists them backwards.
const std::string d1 = at("2026-03-10 08:00", "The budget grew 50% this year");
const std::string d2 = at("2026-03-10 09:00", "The budget grew 50 dollars");
const std::string d3 = at("2026-03-11 10:00", "rename snake_case var");
const std::string d4 = at("2026-03-11 11:00", "rename snakeXcase var");
// The doubled backslashes are JSON escapes; the stored text has single ones.
const std::string d5 = at("2026-03-12 12:00", R"(path C:\\Users\\me)");
const std::string d6 = at("2026-03-12 13:00", "path C:Users");
const std::string d7 = at("2026-03-13 14:00", "Hello world.");
// The stored text ends in the lone byte E9, which is not valid UTF-8. The answer carries the
// replacement character U+FFFD, whose bytes are EF BF BD.
const std::string d8 = at("2026-03-14 15:00", "caf\xEF\xBF\xBD");

class DictationsTest : public McpTest {
protected:
  // Some rows also have a processed text. Where it is blank or empty, as for the two paths, the
  // answer shows the original text; "Hello world." replaces its original.
  void SetUp() override {
    write_history(data(), {{utc_seconds(2026, 3, 10, 8), "The budget grew 50% this year"},
                           {utc_seconds(2026, 3, 10, 9), "The budget grew 50 dollars"},
                           {utc_seconds(2026, 3, 11, 10), "rename snake_case var"},
                           {utc_seconds(2026, 3, 11, 11), "rename snakeXcase var"},
                           {utc_seconds(2026, 3, 12, 12), R"(path C:\Users\me)", "  \t "},
                           {utc_seconds(2026, 3, 12, 13), "path C:Users", ""},
                           {utc_seconds(2026, 3, 13, 14), "um hello wrld", "Hello world."},
                           {utc_seconds(2026, 3, 14, 15), "caf\xE9"}});
  }
};

TEST_F(DictationsTest, QueriesDatesAndLimits) {
  struct Case {
    const char* args;
    bool is_error;
    std::string text;
  };
  // Percent and underscore are ordinary characters: "50%" must not find "50 dollars", nor "e_c"
  // find "eXc". "wrld" occurs only in the original text, yet the answer shows the processed one.
  // Both dates include their whole day, and a limit of 0 is raised to 1. With two bad dates the
  // error names from, and 2026-02-29 is refused because 2026 is not a leap year.
  const std::vector<Case> cases = {
      {"{}", false, list({d8, d7, d6, d5, d4, d3, d2, d1})},
      {R"({"query":"50%"})", false, list({d1})},
      {R"({"query":"e_c"})", false, list({d3})},
      {R"({"query":"C:\\Users"})", false, list({d5})},
      {R"({"query":"wrld"})", false, list({d7})},
      {R"({"query":"HELLO"})", false, list({d7})},
      {R"({"query":"nothing like it"})", false, list({})},
      {R"({"from":"2026-03-11","to":"2026-03-11"})", false, list({d4, d3})},
      {R"({"from":"2026-03-13"})", false, list({d8, d7})},
      {R"({"to":"2026-03-10"})", false, list({d2, d1})},
      {R"({"limit":0})", false, list({d8})},
      {R"({"limit":2,"query":"budget"})", false, list({d2, d1})},
      {R"({"from":"x","to":"y"})", true, "from must be a date like 2026-11-03."},
      {R"({"query":"x","to":"2026-02-29"})", true, "to must be a date like 2026-11-03."},
  };
  auto server = start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    ToolReply reply = call(*server, "search_dictations", c.args);
    EXPECT_EQ(reply.is_error, c.is_error);
    EXPECT_EQ(reply.text, c.text);
  }
}

// Dictations of one second come newest first too: the one saved later.
class DictationsOfOneSecond : public McpTest {};
// This fixture derives straight from McpTest, so the history holds only these three rows. The
// limit of 1 shows that ties are settled before the list is cut.
TEST_F(DictationsOfOneSecond, ComeInTheOrderTheyWereSaved) {
  write_history(data(), {{utc_seconds(2026, 3, 10, 8), "first of the second"},
                         {utc_seconds(2026, 3, 10, 8), "second of the second"},
                         {utc_seconds(2026, 3, 10, 8), "third of the second"}});
  auto server = start();
  const std::string third = at("2026-03-10 08:00", "third of the second");
  EXPECT_EQ(call(*server, "search_dictations", R"({"limit":1})").text, list({third}));
  EXPECT_EQ(call(*server, "search_dictations", "{}").text,
            list({third, at("2026-03-10 08:00", "second of the second"), at("2026-03-10 08:00", "first of the second")}));
}

TEST_F(DictationsTest, DefaultIsThirtyAndTheCapIsTwoHundred) {
  {
    // Rows are inserted directly, in one transaction, to spare 200 separate commits. With the
    // eight from SetUp there are 208, more than the cap. The block closes the connection before
    // the server starts.
    auto db = utils::sqlite::Connection::open((data() / "history.db").string(), {});
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("BEGIN"));
    for (int i = 0; i < 200; ++i)
      ASSERT_TRUE(db->run("INSERT INTO transcription_history (file_name, timestamp, saved, title, transcription_text) "
                          "VALUES ('x.wav', ?1, 0, 't', 'later')",
                          {utc_seconds(2026, 4, 1) + i}));
    ASSERT_TRUE(db->exec("COMMIT"));
  }
  auto server = start();
  auto count = [&](const char* args) {
    return nlohmann::json::parse(call(*server, "search_dictations", args).text)["dictations"].size();
  };
  EXPECT_EQ(count("{}"), 30u);
  EXPECT_EQ(count(R"({"limit":1000})"), 200u);
  // A limit given as a string is not converted; the default applies.
  EXPECT_EQ(count(R"({"limit":"1000"})"), 30u);
}

// A query of any length, over repetitive text: SQLite's LIKE refused a pattern past 50,000
// bytes ("LIKE or GLOB pattern too complex") and compared it again at every position.
TEST_F(DictationsTest, ALongQueryOverRepetitiveTextAnswers) {
  // The million-letter text never holds the final b. Comparing afresh at each position would match
  // 60,000 letters before failing, at 988,576 positions, or about 59 billion steps. The second
  // text does contain the query, between two x's.
  const std::string near_miss = std::string(60'000, 'a') + "b";
  write_history(data(), {{utc_seconds(2026, 3, 10, 8), std::string(1u << 20, 'a')},
                         {utc_seconds(2026, 3, 10, 9), "x" + near_miss + "x"}});
  auto server = start();
  ToolReply found = call(*server, "search_dictations", R"({"query":")" + near_miss + R"("})");
  // The message is cut because the text may run to tens of thousands of characters.
  ASSERT_FALSE(found.is_error) << found.text.substr(0, 200);
  const auto dictations = nlohmann::json::parse(found.text)["dictations"];
  ASSERT_EQ(dictations.size(), 1u);
  EXPECT_EQ(dictations[0]["text"].get<std::string>().substr(0, 3), "xaa");
  // One letter more and nothing matches, since an x follows the b in the only candidate.
  ToolReply none = call(*server, "search_dictations", R"({"query":")" + near_miss + R"(c"})");
  EXPECT_EQ(none.text, R"({"dictations":[]})");
}

// Goes through three states of the data folder: absent, with a folder named history.db, and with a
// database that lacks the table. The first step clears what SetUp wrote.
TEST_F(DictationsTest, MissingAndBrokenHistories) {
  std::filesystem::remove_all(data());
  EXPECT_EQ(call_once("search_dictations").text, "No dictations yet on this computer.");
  std::filesystem::create_directories(data() / "history.db");
  // A folder in the file's place cannot be opened as a database.
  EXPECT_EQ(call_once("search_dictations").text.rfind("Could not open the dictation history: ", 0), 0u);
  std::filesystem::remove_all(data() / "history.db");
  {
    // A valid database without the expected table opens normally, so the error comes from the
    // query and is passed on in SQLite's own words.
    auto db = utils::sqlite::Connection::open((data() / "history.db").string(), {});
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("CREATE TABLE other (x)"));
  }
  ToolReply reply = call_once("search_dictations", R"({"query":"a"})");
  EXPECT_TRUE(reply.is_error);
  EXPECT_EQ(reply.text, "no such table: transcription_history");
}

// Chile-like rules: clocks jump from 00:00 to 01:00 on 13 September 2026 and fall back from
// 01:00 to 00:00 on 5 April 2026.
constexpr const char* kMidnightZone = "<-03>3<-02>,M9.2.0/0,M4.1.0/1";

TEST_F(DictationsTest, MidnightThatIsSkippedOrRepeatedInTheLocalZone) {
  // The rows of SetUp go first, so that a search without bounds finds exactly the four written
  // here.
  std::filesystem::remove_all(data());
  write_history(data(), {{utc_seconds(2026, 4, 5, 1, 30), "before the first midnight"},
                         {utc_seconds(2026, 4, 5, 2, 30), "between the two midnights"},
                         {utc_seconds(2026, 9, 12, 12), "the day before the jump"},
                         {utc_seconds(2026, 9, 13, 12), "the day of the jump"}});
  // On 5 April midnight comes at 02:00 UTC and, after the clocks fall back, again at 03:00 UTC.
  // The first two rows, at 01:30 and 02:30 UTC, therefore read 23:30 on the 4th and 00:30 on the
  // 5th, both at -02:00.
  auto server = start({{"TZ", std::string(kMidnightZone)}});
  auto texts = [&](const char* args) {
    ToolReply reply = call(*server, "search_dictations", args);
    EXPECT_FALSE(reply.is_error) << reply.text;
    std::vector<std::string> out;
    const auto answer = nlohmann::json::parse(reply.text);
    for (const auto& d : answer["dictations"]) out.push_back(d["at"].get<std::string>() + " " + d["text"].get<std::string>());
    return out;
  };
  // A skipped midnight gives no bound at all.
  EXPECT_EQ(texts(R"({"from":"2026-09-13"})").size(), 4u);
  // A repeated midnight bounds at its earlier instant.
  EXPECT_EQ(texts(R"({"from":"2026-04-05","to":"2026-04-05"})"),
            std::vector<std::string>{"2026-04-05 00:30 -02:00 between the two midnights"});
  // The end of the 4th is also the earlier midnight, so the row at 02:30 UTC stays out.
  EXPECT_EQ(texts(R"({"to":"2026-04-04"})"),
            std::vector<std::string>{"2026-04-04 23:30 -02:00 before the first midnight"});
  // The upper bound holds although the midnight that follows this day is skipped: the row of the
  // 13th is left out.
  EXPECT_EQ(texts(R"({"from":"2026-09-12","to":"2026-09-12"})"),
            std::vector<std::string>{"2026-09-12 09:00 -03:00 the day before the jump"});
}

// POSIX zone strings count west as positive, so -0:19:32 lies ahead of UTC. The newest row,
// 15:00:00 UTC, becomes 15:19:32; the time is shown to the minute, but the offset keeps its
// seconds.
TEST_F(DictationsTest, OffsetsWithSecondsShowThem) {
  auto server = start({{"TZ", std::string("<+001932>-0:19:32")}});
  auto answer = nlohmann::json::parse(call(*server, "search_dictations", R"({"limit":1})").text);
  EXPECT_EQ(answer["dictations"][0]["at"], "2026-03-14 15:19 +00:19:32");
}

}  // namespace
}  // namespace orvak::test
