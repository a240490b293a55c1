// Files in the data folder that no Orvak wrote, and queries no person types, still get an answer
// from `orvak mcp` within the calls' time limit, and the next request is answered too: random
// bytes in the databases' WAL side files, a settings file that is a FIFO, a device or a folder,
// and a search of two megabytes.

#include <sys/stat.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "tests/mcp/endless_databases.h"
#include "tests/mcp/mcp_test_util.h"

namespace orvak::test {
namespace {

const std::string kAskPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
const std::string kPingAnswer = R"({"id":1,"jsonrpc":"2.0","result":{}})";
const std::string kStoppedAtTheLimit = "The database did not answer within 4 s; the query was stopped.";

using HostileFilesTest = McpTest;

// Each tool reads what SQLite can make of the damage or stops at the limit; none waits on in
// SQLite's lock retries, none answers "locking protocol".
TEST_F(HostileFilesTest, RandomBytesInTheWalSideFilesEndWithinTheLimit) {
  ASSERT_NO_THROW(write_damaged_wal_databases(data()));
  auto server = start();
  for (const char* tool : {"search_notes", "get_note", "list_people", "list_folders", "search_dictations"}) {
    SCOPED_TRACE(tool);
    ToolReply reply = call(*server, tool, R"({"id":"kept","query":"kept"})");
    if (reply.is_error) {
      EXPECT_EQ(reply.text, kStoppedAtTheLimit);
    }
  }
  EXPECT_EQ(server->ask(kAskPing), kPingAnswer);
}

// What stands in the settings file's place is taken for settings without calendars.
TEST_F(HostileFilesTest, ASettingsFileThatIsNoSmallRegularFileMeansNoCalendars) {
  const std::pair<const char*, std::function<void(const std::filesystem::path&)>> cases[] = {
      {"FIFO", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"endless device", [](const std::filesystem::path& p) { std::filesystem::create_symlink("/dev/zero", p); }},
      {"folder", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); }},
  };
  for (const auto& [name, make] : cases) {
    SCOPED_TRACE(name);
    std::filesystem::remove_all(data());
    std::filesystem::create_directories(data() / "notetaker");
    make(data() / "notetaker" / "settings.json");
    auto server = start();
    ToolReply reply = call(*server, "upcoming_meetings");
    EXPECT_TRUE(reply.is_error);
    EXPECT_EQ(reply.text, "No calendar is connected in Orvak (Settings > Calendars).");
    EXPECT_EQ(server->ask(kAskPing), kPingAnswer);
  }
}

// A search far past the words a match may hold is refused with the limits, at once; one within
// them is answered.
TEST_F(HostileFilesTest, ASearchPastTheLimitsIsRefusedWithThem) {
  ASSERT_NO_THROW(write_damaged_wal_databases(data()));
  std::filesystem::remove(data() / "notetaker" / "notes.db-wal");
  std::filesystem::remove(data() / "notetaker" / "notes.db-shm");
  auto server = start();
  std::string words;
  while (words.size() < (2u << 20)) words += "kept ";
  ToolReply refused = call(*server, "search_notes", nlohmann::json({{"query", words}}).dump());
  EXPECT_TRUE(refused.is_error);
  EXPECT_EQ(refused.text, "The query is too long: search with at most 32 words and 1024 bytes.");
  ToolReply found = call(*server, "search_notes", R"({"query":"kept"})");
  ASSERT_FALSE(found.is_error) << found.text;
  EXPECT_EQ(nlohmann::json::parse(found.text)["total"], 1);
}

}  // namespace
}  // namespace orvak::test
