// The JSON-RPC frame of `orvak mcp`: lines in, lines out, exit codes.
#include <sys/stat.h>

#include "tests/mcp/data_fixture.h"
#include "tests/mcp/mcp_test_util.h"
#include "utils/utf8.h"

namespace orvak::test {
namespace {

constexpr const char* kNoReply = "";
// Sent after a case to show where its output ends. It has no line feed of its own, so a direct
// send has to add one.
constexpr const char* kMarkerPing = R"({"id":"marker","method":"ping"})";
constexpr const char* kMarkerReply = R"({"id":"marker","jsonrpc":"2.0","result":{}})";

// One input line and what it must give. The name appears in the failure message, since many inputs
// look alike.
struct LineCase {
  const char* name;
  std::string input;  // sent as it is, its line ending included
  std::string reply;  // the one reply line, or kNoReply
};

// The id is null because text that cannot be parsed offers none to repeat.
const std::string kParseError = R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})";
// The id is inserted as raw JSON, so a text id would have to bring its own quotes. The default is
// for requests whose id is absent or of a type that is not allowed.
std::string invalid_request(const std::string& id = "null") {
  return R"({"error":{"code":-32600,"message":"Invalid Request"},"id":)" + id + R"(,"jsonrpc":"2.0"})";
}

// Here too id is raw JSON, while version is plain text that gets its quotes here. The instructions
// and the server's own version are part of the expected bytes, so changing either in the server
// means changing it here.
std::string initialize_reply(const std::string& id, const std::string& version) {
  return "{\"id\":" + id +
         ",\"jsonrpc\":\"2.0\",\"result\":{\"capabilities\":{\"tools\":{}},\"instructions\":\"Orvak is the user's "
         "dictation and meeting-notes app. Its notes are calls Orvak recorded plus notes imported from Wispr Flow and "
         "Granola. Use search_notes to find a call (by words, person or date), then get_note for its summary and "
         "full transcript. Times are in the user's local time zone.\",\"protocolVersion\":\"" +
         version + "\",\"serverInfo\":{\"name\":\"orvak\",\"version\":\"0.1.6\"}}}";
}

class ProtocolTest : public McpTest {};

// One process takes all the lines in turn, so no malformed line may end it or disturb the reply to
// the next. A line without an id is a notification and gets no reply, but an id of null makes it a
// request. A batch gives its replies in order in one line, leaves out its notifications, and gives
// no line at all if it held nothing else.
TEST_F(ProtocolTest, EachLineGivesItsOneReplyOrNone) {
  // A protocol version the server knows is repeated; an unknown, empty or non-text one gets
  // 2025-06-18. Params of a simple type make the request invalid, while an array passes that check
  // and is refused by tools/call as invalid params. A number id comes back digit for digit, which
  // a conversion to double would not manage for 30 digits. A text id is written anew: the escaped
  // letter returns as UTF-8, the line feed stays escaped.
  const std::vector<LineCase> cases = {
      {"initialize with an older version", R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})" "\n",
       initialize_reply("1", "2024-11-05")},
      {"initialize without params", R"({"id":2,"method":"initialize"})" "\n", initialize_reply("2", "2025-06-18")},
      {"initialize with a number as version", R"({"id":3,"method":"initialize","params":{"protocolVersion":5}})" "\n",
       initialize_reply("3", "2025-06-18")},
      {"initialize with an empty version", R"({"id":4,"method":"initialize","params":{"protocolVersion":""}})" "\n",
       initialize_reply("4", "2025-06-18")},
      {"initialize with a version this server does not speak",
       R"({"id":40,"method":"initialize","params":{"protocolVersion":"2099-01-01"}})" "\n",
       initialize_reply("40", "2025-06-18")},
      {"initialize with the version before", R"({"id":41,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})" "\n",
       initialize_reply("41", "2025-03-26")},
      {"ping", R"({"jsonrpc":"2.0","id":"a","method":"ping"})" "\n", R"({"id":"a","jsonrpc":"2.0","result":{}})"},
      {"initialized notification", R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n", kNoReply},
      {"the same with a null id", R"({"jsonrpc":"2.0","id":null,"method":"notifications/initialized"})" "\n",
       R"({"error":{"code":-32601,"message":"Method not found"},"id":null,"jsonrpc":"2.0"})"},
      {"empty line", "\n", kNoReply},
      {"spaces", "    \n", kNoReply},
      {"ideographic space and tab", "\xE3\x80\x80\t\n", kNoReply},
      {"empty array", "[]\n", invalid_request()},
      {"batch", R"([{"id":1,"method":"ping"},{"method":"notifications/initialized"},7,{"id":"b","method":"nope"}])" "\n",
       "[" R"({"id":1,"jsonrpc":"2.0","result":{}})" "," + invalid_request() + "," +
           R"({"error":{"code":-32601,"message":"Method not found"},"id":"b","jsonrpc":"2.0"})" "]"},
      {"batch of notifications", R"([{"method":"notifications/initialized"}])" "\n", kNoReply},
      {"bare number", "42\n", invalid_request()},
      {"null", "null\n", invalid_request()},
      {"empty object", "{}\n", invalid_request()},
      {"notification whose method is not text", R"({"method":3})" "\n", invalid_request()},
      {"id true", R"({"id":true,"method":"ping"})" "\n", invalid_request()},
      {"id an object", R"({"id":{},"method":"ping"})" "\n", invalid_request()},
      {"id an array", R"({"id":[1],"method":"ping"})" "\n", invalid_request()},
      {"params a text", R"({"id":14,"method":"tools/call","params":"list_folders"})" "\n", invalid_request("14")},
      {"params a number on ping", R"({"id":15,"method":"ping","params":1})" "\n", invalid_request("15")},
      {"tools/call with params by position", R"({"id":16,"method":"tools/call","params":["list_folders"]})" "\n",
       R"({"error":{"code":-32602,"message":"Invalid params"},"id":16,"jsonrpc":"2.0"})"},
      {"null params count as none", R"({"id":17,"method":"ping","params":null})" "\n",
       R"({"id":17,"jsonrpc":"2.0","result":{}})"},
      {"cut-off object", R"({"id":1,"method":"pi)" "\n", kParseError},
      {"text after the value", R"({"id":1,"method":"ping"} x)" "\n", kParseError},
      {"white space around the value", "  {\"id\":5,\"method\":\"ping\"}\t\n", R"({"id":5,"jsonrpc":"2.0","result":{}})"},
      {"id without method", R"({"id":6})" "\n", invalid_request("6")},
      {"method of another type", R"({"id":7,"method":["ping"]})" "\n", invalid_request("7")},
      {"method in other case", R"({"id":8,"method":"Ping"})" "\n",
       R"({"error":{"code":-32601,"message":"Method not found"},"id":8,"jsonrpc":"2.0"})"},
      {"escaped method name", R"({"id":9,"method":"p\u0069ng"})" "\n", R"({"id":9,"jsonrpc":"2.0","result":{}})"},
      {"carriage return and line feed", "{\"id\":10,\"method\":\"ping\"}\r\n", R"({"id":10,"jsonrpc":"2.0","result":{}})"},
      {"a number id kept as written", R"({"method":"ping","id":123456789012345678901234567890.50})" "\n",
       R"({"id":123456789012345678901234567890.50,"jsonrpc":"2.0","result":{}})"},
      {"a text id with solidus and escapes", R"({"method":"ping","id":"x/y\u00e9\n"})" "\n",
       "{\"id\":\"x/y\xC3\xA9\\n\",\"jsonrpc\":\"2.0\",\"result\":{}}"},
      {"tools/call without params", R"({"id":11,"method":"tools/call"})" "\n",
       R"({"id":11,"jsonrpc":"2.0","result":{"content":[{"text":"Unknown tool: ","type":"text"}],"isError":true}})"},
      {"tool name in other case", R"({"id":12,"method":"tools/call","params":{"name":"List_folders"}})" "\n",
       R"({"id":12,"jsonrpc":"2.0","result":{"content":[{"text":"Unknown tool: List_folders","type":"text"}],"isError":true}})"},
      {"a tool on an empty data folder", R"({"id":13,"method":"tools/call","params":{"name":"search_dictations"}})" "\n",
       R"({"id":13,"jsonrpc":"2.0","result":{"content":[{"text":"No dictations yet on this computer.","type":"text"}],"isError":true}})"},
  };
  // The last case calls a tool, and its expected answer is that of a data folder that exists and
  // is empty.
  std::filesystem::create_directories(data());
  auto server = start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(server->send(c.input));
    // Reading is skipped where no reply is due, as the read would have nothing to return.
    if (!c.reply.empty()) {
      EXPECT_EQ(server->read_line().value_or("<none>"), c.reply);
    }
    // What follows a line without a reply is the marker's reply itself.
    EXPECT_EQ(server->ask(kMarkerPing), kMarkerReply);
  }
  // The last line may lack its line feed.
  ASSERT_TRUE(server->send(R"({"id":"last","method":"ping"})"));
  // The end of the input has to count as the end of the line, or the request just sent would stay
  // unanswered.
  server->close_input();
  EXPECT_EQ(server->read_line().value_or("<none>"), R"({"id":"last","jsonrpc":"2.0","result":{}})");
  // Nothing may follow the last reply, so a second answer to any earlier line would show here at
  // the latest.
  EXPECT_TRUE(server->output_ended());
  EXPECT_EQ(server->wait(), 0);
  EXPECT_EQ(server->err(), "");
}

TEST_F(ProtocolTest, ToolListMatchesTheGoldenBytesAndNeverChanges) {
  auto server = start();
  const std::string golden = read_file(std::filesystem::path(ORVAK_MCP_GOLDEN_DIR) / "tools_list.jsonl");
  // Stops with a clear cause when the golden file gave no content, before the long comparison.
  ASSERT_FALSE(golden.empty());
  const std::string first = server->ask(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  // The line read from the server comes without its line feed, which the golden file has.
  EXPECT_EQ(first + "\n", golden);
  // The same id is used again so that the whole line can be compared. Empty params must give the
  // same bytes as none.
  EXPECT_EQ(server->ask(R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{}})"), first);
}

TEST_F(ProtocolTest, ToolValueTravelsAsEscapedCompactTextWithoutIsError) {
  write_notes(data(), {}, true, {"Say \"hi\""});
  auto server = start();
  // The tool's value is JSON held as text inside the JSON reply, so it is escaped twice: the quote
  // in the folder's name is \" in the value and \\\" on the wire. A successful result has no
  // isError key at all.
  EXPECT_EQ(server->ask(R"({"id":1,"method":"tools/call","params":{"name":"list_folders","arguments":{}}})"),
            R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"{\"all_notes\":0,\"folders\":[{\"count\":0,\"id\":\"f1700000000001\",\"name\":\"Say \\\"hi\\\"\"}]}","type":"text"}]}})");
}

// The tools, and SQLite and ICU with them, load with the first tool call, not with the server:
// the dynamic loader's trace on standard error names them only after that call.
TEST_F(ProtocolTest, TheToolsLoadWithTheFirstToolCall) {
  write_notes(data(), {}, true, {"Inbox"});
  auto server = start({{"LD_DEBUG", std::string("files")}});
  EXPECT_NE(server->ask(R"({"jsonrpc":"2.0","id":1,"method":"initialize"})").find("\"serverInfo\""), std::string::npos);
  // The list of tools has to be answered without loading the library that runs them.
  EXPECT_NE(server->ask(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})").find("\"search_notes\""),
            std::string::npos);
  // An assertion and not an expectation, because the searches for absent names that follow mean
  // nothing without a trace.
  ASSERT_NE(server->err().find("/liborvak-mcp.so"), std::string::npos) << "no loader trace:\n" << server->err();
  for (const char* library : {"liborvak-mcp-tools.so", "libsqlite3", "libicuuc"})
    EXPECT_EQ(server->err().find(library), std::string::npos) << library;
  // The first call that needs the tools. Its answer names the stored folder, so the libraries were
  // not just loaded but used.
  ToolReply reply = call(*server, "list_folders");
  EXPECT_FALSE(reply.is_error) << reply.text;
  EXPECT_NE(reply.text.find("\"Inbox\""), std::string::npos) << reply.text;
  for (const char* library : {"/liborvak-mcp-tools.so", "file=libsqlite3", "file=libicuuc"})
    EXPECT_NE(server->err().find(library), std::string::npos) << library;
}

TEST_F(ProtocolTest, LineThatIsNotUtf8EndsTheServerWithoutReply) {
  auto server = start();
  // Shows that the server is up and answering, so that its end below is due to the line that
  // follows.
  EXPECT_EQ(server->ask(kMarkerPing), kMarkerReply);
  ASSERT_TRUE(server->send("{\"id\":1,\"method\":\"ping\",\"x\":\"\xFF\"}\n"));
  // The result is not checked, since the server may already have ended. If it has not, it must
  // still not answer this ping.
  server->send(std::string(kMarkerPing) + "\n");
  EXPECT_TRUE(server->output_ended());
  EXPECT_EQ(server->wait(), 0);
  EXPECT_EQ(server->err(), "");
}

// Once its reader is gone the server has to stop by itself with code 0. A process that leaves
// SIGPIPE at its default would be killed by the signal at the first write instead.
TEST_F(ProtocolTest, ClosedOutputEndsTheServerWithCodeZero) {
  auto server = start();
  EXPECT_EQ(server->ask(kMarkerPing), kMarkerReply);
  // A single ping might be accepted before the server notices, so up to 100 are sent, and the loop
  // stops early when sending itself fails.
  server->close_output();
  // Replies now fail to write; the first failed write ends the loop.
  for (int i = 0; i < 100 && server->send(std::string(kMarkerPing) + "\n"); ++i) {
  }
  server->close_input();
  EXPECT_EQ(server->wait(), 0);
  EXPECT_EQ(server->err(), "");
}

TEST_F(ProtocolTest, NoDataFolderExitsWithOneAndTheMessage) {
  // All three variables that could lead to a data folder are removed. The server then has to end
  // before it answers anything, with its message on standard error, as standard output is kept for
  // replies.
  auto server = start({{"ORVAK_DATA_DIR", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}, {"HOME", std::nullopt}});
  EXPECT_TRUE(server->output_ended());
  EXPECT_EQ(server->wait(), 1);
  EXPECT_EQ(server->err(), "orvak mcp: could not find the Orvak data folder\n");
}

TEST_F(ProtocolTest, PerUserDataFolderServesWhenNoVariableNamesOne) {
  // The time is in seconds, unlike the milliseconds of the notes: 1'770'000'000 is 02:40 UTC on 2
  // February 2026, which the reply below shows.
  write_history(dir / "data" / "co.kalvorend.orvak", {{1'770'000'000, "from the user's own folder"}});
  // Only the variable that names the data folder directly is removed, so the server has to find
  // the per-user one through those that remain.
  auto server = start({{"ORVAK_DATA_DIR", std::nullopt}});
  ToolReply reply = call(*server, "search_dictations");
  EXPECT_FALSE(reply.is_error) << reply.text;
  EXPECT_EQ(reply.text, R"({"dictations":[{"at":"2026-02-02 02:40 +00:00","text":"from the user's own folder"}]})");
}

}  // namespace
}  // namespace orvak::test
