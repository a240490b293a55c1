// From outside: the official MCP client (Node, @modelcontextprotocol/sdk) starts `orvak mcp`
// on a fixture data folder, lists the tools, pings and calls every tool.
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "tests/mcp/data_fixture.h"
#include "tests/mcp/mcp_test_util.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace orvak::test {
namespace {

namespace fs = std::filesystem;

// Tries the PATH entries in order, so the first match wins as it does in a shell. An unset PATH
// gives no result, and an empty entry is skipped, so the current directory is never searched
// through one.
std::optional<fs::path> on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    fs::path candidate = fs::path(dir) / program;
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

class SdkClientTest : public McpTest {};

TEST_F(SdkClientTest, OfficialClientUsesEveryTool) {
  const fs::path client_dir = fs::path(ORVAK_SOURCE_ROOT) / "third_party" / "mcp-sdk-client";
  ASSERT_TRUE(fs::exists(client_dir / "node_modules" / "@modelcontextprotocol" / "sdk"))
      << "the MCP client is missing: scripts/setup.d/40-mcp-sdk-client.sh installs it";
  auto node = on_path("node");
  ASSERT_TRUE(node) << "node is not on PATH";

  // Rounded down to a whole minute by integer division: 1'773'133'259'999 becomes
  // 1'773'133'200'000.
  const std::int64_t now = (now_ms() / 60'000) * 60'000;
  // The event starts an hour after that minute and ends an hour later, so it is still ahead when
  // the tools are called.
  FeedServer feeds{{{"/team.ics", feed({{"UID:sync", "SUMMARY:Team sync", "DTSTART:" + ics_utc(now + 3'600'000),
                                         "DTEND:" + ics_utc(now + 7'200'000)}})}}};
  // The second address has no entry in the feed server, so the meetings are asked for with one
  // calendar served and one not.
  write_calendar_settings(data(), {feeds.url("/team.ics"), feeds.url("/gone.ics")});
  // History times are in seconds and note times in milliseconds: the first dictation and the note
  // below carry the same instant.
  write_history(data(), {{1'773'133'200, "The budget grew", "The budget grew."}, {1'773'136'800, "second note"}});
  write_notes(data(), {Note{.id = "n1", .title = "Budget review", .started_at = 1'773'133'200'000,
                            .duration_ms = 600'000, .attendees = {"Mirel Dunca"}, .summary = "Agreed.",
                            .folder = "Work", .segments = {{"me", 1000, 2000, "Hello"}}}});

  // The order matters: the checks at the end pick results by index, 4 for the meetings, 6 for the
  // unknown tool and 7 for a 30 February. New calls belong at the end.
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"search_notes", "{}"},
      {"get_note", R"({"id":"n1"})"},
      {"list_people", "{}"},
      {"list_folders", "{}"},
      {"upcoming_meetings", "{}"},
      {"search_dictations", R"({"query":"budget"})"},
      {"no_such_tool", "{}"},
      {"search_dictations", R"({"from":"2026-02-30"})"},
  };
  // The arguments are JSON already and go in unquoted, giving
  // [{"name":"search_notes","arguments":{}},... with a comma before each entry but the first.
  std::string calls_json = "[";
  for (std::size_t i = 0; i < calls.size(); ++i)
    calls_json += (i ? "," : "") + std::string("{\"name\":\"") + calls[i].first + "\",\"arguments\":" + calls[i].second + "}";
  write_file(dir / "calls.json", calls_json + "]");

  ChildProcess driver(*node,
                      {(fs::path(ORVAK_SOURCE_ROOT) / "tests" / "mcp" / "sdk_client" / "drive_server.mjs").string(),
                       client_dir.string(), orvak_executable().string(), data().string(), "UTC",
                       (dir / "calls.json").string()},
                      {}, dir.path());
  // Checked before parsing, because a failed driver may leave output that is not JSON, and the
  // parser would throw instead of showing its stderr.
  ASSERT_EQ(driver.wait(std::chrono::seconds(120)), 0) << driver.err();
  auto seen = nlohmann::json::parse(driver.out());

  EXPECT_EQ(seen["serverVersion"], nlohmann::json({{"name", "orvak"}, {"version", "0.1.6"}}));
  // Pins the length in bytes, so an edit that changes it must update this number too.
  EXPECT_EQ(seen["instructions"].get<std::string>().size(), 288u);
  std::vector<std::string> names;
  for (const auto& t : seen["tools"]) names.push_back(t["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"search_notes", "get_note", "list_people", "list_folders",
                                             "upcoming_meetings", "search_dictations"}));
  EXPECT_EQ(seen["ping"], nlohmann::json::object());
  EXPECT_EQ(seen["exitCode"], 0);
  EXPECT_EQ(seen["stderr"], "");

  // Every call reached the client as the same tool result the server gives on its own pipe.
  auto server = start();
  // Must stop the test on a mismatch, since the loop indexes both lists by the same i.
  ASSERT_EQ(seen["calls"].size(), calls.size());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(calls[i].first + " " + calls[i].second);
    const auto& got = seen["calls"][i];
    ToolReply direct = call(*server, calls[i].first, calls[i].second);
    EXPECT_EQ(got["isError"], direct.is_error);
    ASSERT_EQ(got["content"].size(), 1u);
    EXPECT_EQ(got["content"][0]["type"], "text");
    EXPECT_EQ(got["content"][0]["text"], direct.text);
  }
  // The loop only proves that both routes agree, which they would also do on a shared wrong
  // answer, so these three texts are checked against fixed values.
  EXPECT_NE(seen["calls"][4]["content"][0]["text"].get<std::string>().find("\"title\":\"Team sync\""), std::string::npos);
  EXPECT_EQ(seen["calls"][6]["content"][0]["text"], "Unknown tool: no_such_tool");
  EXPECT_EQ(seen["calls"][7]["content"][0]["text"], "from must be a date like 2026-11-03.");
}

}  // namespace
}  // namespace orvak::test
