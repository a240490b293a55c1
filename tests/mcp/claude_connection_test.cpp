// Connecting to Claude Desktop: its configuration file in a private XDG_CONFIG_HOME, over a
// table of starting files, and the Claude Code command line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>

#include "mcp/claude_connection.h"
#include "shell/headless_app.h"
#include "tests/support/command_table.h"
#include "tests/support/log_capture.h"
#include "tests/support/private_env.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace orvak::test {
namespace {

namespace fs = std::filesystem;

// The mask keeps the setuid, setgid and sticky bits along with the permissions. A failed stat
// gives 0, which matches no mode these tests expect, so a missing file fails the comparison.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::string exe() { return mcp::current_exe_string().value(); }

// Escapes only quotes and backslashes, so the text passed in must hold no control characters.
std::string json_text(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The entry as the connection writes it: keys in alphabetical order, two spaces for each level,
// starting at the given indent. It ends without a newline so that a caller can add either a comma
// or the end of the object.
std::string entry_lines(const std::string& indent) {
  return indent + "\"orvak\": {\n" + indent + "  \"args\": [\n" + indent + "    \"mcp\"\n" + indent + "  ],\n" + indent +
         "  \"command\": " + json_text(exe()) + "\n" + indent + "}";
}

std::string only_entry() { return "{\n  \"mcpServers\": {\n" + entry_lines("    ") + "\n  }\n}\n"; }

// Members are built in declared order, so dir has to come before env, whose two values are paths
// inside it.
class ClaudeConnectionTest : public ::testing::Test {
protected:
  fs::path config_dir() const { return dir / "config" / "Claude"; }
  fs::path config() const { return config_dir() / "claude_desktop_config.json"; }
  std::string suffix() const { return " File: " + config().string(); }

  TempDir dir;
  ScopedEnv env{{{"XDG_CONFIG_HOME", (dir / "config").string()}, {"HOME", (dir / "home").string()}}};
  LogCapture logs;
};

// One row of the table. The mode is set on the starting file and expected unchanged afterwards, on
// success and on failure; in the row without a file it is the mode expected of the newly created
// one.
struct StartingFile {
  const char* name;
  std::optional<std::string> bytes;  // none: no file
  unsigned mode;
  std::string error;                  // empty: connect succeeds; else the text before " File: …"
  std::function<std::string()> after;  // the file's bytes after a successful connect
};

TEST_F(ClaudeConnectionTest, ConnectOverStartingFiles) {
  // The length is given because the text holds zero bytes; without it the string would end after
  // the opening brace.
  const std::string utf16("\xFF\xFE{\0}\0", 6);
  const std::vector<StartingFile> cases = {
      {"no file", std::nullopt, 0600, "", only_entry},
      {"blanks", " \n\t \n", 0600, "", only_entry},
      {"empty object", "{}", 0600, "", only_entry},
      {"other servers and settings",
       R"({"zeta":{"b":[1,{}],"a":[]},"mcpServers":{"other":{"env":{"API_KEY":"k"},"command":"/bin/x"}},"alpha":true})",
       0600, "",
       [] {
         // Keys come out sorted at each level, not in their starting order: alpha, mcpServers,
         // zeta, and "a" before "b" inside zeta. The other server keeps its values, and orvak
         // sorts ahead of it.
         return "{\n  \"alpha\": true,\n  \"mcpServers\": {\n" + entry_lines("    ") +
                ",\n    \"other\": {\n      \"command\": \"/bin/x\",\n      \"env\": {\n        \"API_KEY\": \"k\"\n      }\n"
                "    }\n  },\n  \"zeta\": {\n    \"a\": [],\n    \"b\": [\n      1,\n      {}\n    ]\n  }\n}\n";
       }},
      {"servers not an object", R"({"mcpServers":[1]})", 0600, "", only_entry},
      {"an entry in other case, kept readable by the group",
       R"({"mcpServers":{"orvak":{"command":"/SOMEWHERE/ORVAK","args":["x"]}}})", 0640, "", only_entry},
      {"a 30-digit integer and a fraction", R"({"big":123456789012345678901234567890,"f":1.50,"e":-2E+3})", 0600,
       "",
       [] {
         // Numbers must keep their spelling. The 30-digit integer does not fit 64 bits, and 1.50
         // or -2E+3 read into a double and printed again would lose their form.
         return "{\n  \"big\": 123456789012345678901234567890,\n  \"e\": -2E+3,\n  \"f\": 1.50,\n  \"mcpServers\": {\n" +
                entry_lines("    ") + "\n  }\n}\n";
       }},
      {"an array", "[1,2]", 0600, "Claude Desktop's config file is not a JSON object, so Orvak left it alone.", {}},
      {"a trailing comma", "{\"a\":1,}", 0600, "Claude Desktop's config file is not valid JSON, so Orvak left it alone.",
       {}},
      {"UTF-16", utf16, 0600, "The file is not UTF-8 text.", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without the folder, so a file written by the case before cannot pass for
    // this one's result.
    fs::remove_all(dir / "config");
    if (c.bytes) {
      // An existing folder gets 0755, which differs from the 0700 expected of a folder that
      // connecting creates, so the check below can tell a kept mode from a new one. The modes are
      // set with chmod because the umask could alter those given at creation.
      fs::create_directories(config_dir());
      ::chmod(config_dir().c_str(), 0755);
      write_file(config(), *c.bytes);
      ::chmod(config().c_str(), c.mode);
    }
    // Status must succeed for the unreadable files too; only connecting reports them as errors.
    auto before = mcp::claude_connection_status();
    ASSERT_TRUE(before) << before.error();
    EXPECT_EQ(before->desktop_installed, c.bytes.has_value());
    // This holds even for the row that already has an orvak entry, since its command is not this
    // program's path.
    EXPECT_FALSE(before->desktop_connected);

    auto connected = mcp::connect_claude_desktop();
    if (c.error.empty()) {
      ASSERT_TRUE(connected) << connected.error();
      // The function is called on this branch only: the error rows leave it empty, and calling an
      // empty std::function throws.
      EXPECT_EQ(read_file(config()), c.after());
      EXPECT_EQ(mode_of(config()), c.mode);
      EXPECT_EQ(mode_of(config_dir()), c.bytes ? 0755u : 0700u);
      // The new text goes through a temporary file beside the real one, which must be gone after
      // success.
      EXPECT_FALSE(fs::exists(config_dir() / "claude_desktop_config.json.orvak-tmp"));
      auto after = mcp::claude_connection_status();
      ASSERT_TRUE(after);
      EXPECT_TRUE(after->desktop_installed);
      EXPECT_TRUE(after->desktop_connected);
      EXPECT_TRUE(logs.contains("Connected Orvak to Claude Desktop (" + config().string() + ")"));
    } else {
      ASSERT_FALSE(connected);
      EXPECT_EQ(connected.error(), c.error + suffix());
      // Every error row has starting bytes, so the dereference is valid. The refused file must
      // keep them exactly.
      EXPECT_EQ(read_file(config()), *c.bytes);
      EXPECT_EQ(mode_of(config()), c.mode);
    }
  }
}

// A folder occupies the temporary file's name, so opening it for writing fails. Unlike a read-only
// folder, this also stops a test run as root.
TEST_F(ClaudeConnectionTest, FailedTemporaryWriteLeavesTheFileAsItWas) {
  fs::create_directories(config_dir() / "claude_desktop_config.json.orvak-tmp");
  write_file(config(), "{\"keep\":1}");
  auto connected = mcp::connect_claude_desktop();
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error(), "Could not write the file (Is a directory)." + suffix());
  EXPECT_EQ(read_file(config()), "{\"keep\":1}");
}

// The inner environment unsets both variables over the fixture's values. Status still answers,
// with a null path, while connecting fails; that error has no " File: " part because there is no
// path to name.
TEST_F(ClaudeConnectionTest, StatusWithoutAnyConfigurationFolder) {
  ScopedEnv unset{{{"XDG_CONFIG_HOME", std::nullopt}, {"HOME", std::nullopt}}};
  auto status = mcp::claude_connection_status();
  ASSERT_TRUE(status);
  EXPECT_EQ(mcp::to_json(*status), "{\"desktop_installed\":false,\"desktop_connected\":false,\"code_command\":" +
                                       json_text(mcp::code_command(exe())) +
                                       ",\"blocked\":null,\"config_path\":null,\"can_reopen\":false}");
  auto connected = mcp::connect_claude_desktop();
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error(), "Could not find Claude Desktop's settings folder.");
}

// HOME still points at the fixture's home folder, which does not exist on disk: the path is worked
// out without looking for it.
TEST_F(ClaudeConnectionTest, HomeConfigFolderWhenTheVariableIsUnset) {
  ScopedEnv unset{{{"XDG_CONFIG_HOME", std::nullopt}}};
  EXPECT_EQ(mcp::claude_desktop_config_path(), dir / "home" / ".config" / "Claude" / "claude_desktop_config.json");
}

TEST_F(ClaudeConnectionTest, ReopenAlwaysAnswersItsOneText) {
  auto reopened = mcp::reopen_claude_desktop();
  ASSERT_FALSE(reopened);
  EXPECT_EQ(reopened.error(), "Quit and reopen Claude Desktop yourself.");
}

// The same calls through the command table: success without a value answers null, and an error
// answers ok false with its text as a JSON string, hence the escaped quotes at the end.
TEST_F(ClaudeConnectionTest, CommandsAnswerThroughTheCommandTable) {
  shell::HeadlessApp app(dir / "data");
  install_command_table(app);
  auto status = app.invoke_command("claude_connection_status", "{}");
  ASSERT_TRUE(status.ok) << status.json;
  // The path is reported before any file exists there.
  EXPECT_EQ(nlohmann::json::parse(status.json)["config_path"], config().string());
  auto connected = app.invoke_command("connect_claude_desktop", "{}");
  EXPECT_TRUE(connected.ok) << connected.json;
  EXPECT_EQ(connected.json, "null");
  EXPECT_TRUE(nlohmann::json::parse(app.invoke_command("claude_connection_status", "{}").json)["desktop_connected"]);
  auto reopened = app.invoke_command("reopen_claude_desktop", "{}");
  EXPECT_FALSE(reopened.ok);
  EXPECT_EQ(reopened.json, "\"Quit and reopen Claude Desktop yourself.\"");
}

// A package upgrade renames a new program file over the running one. The assistant is told the
// installed path, which the new program fills, never the "(deleted)" name of the running file.
// The case runs twice: here it starts a copy of this test program, which replaces its own file
// and then connects.
TEST(ClaudeConnectionAfterUpgrade, WritesTheInstalledPath) {
  // Only the parent run below sets this variable, so finding it means this process is the child
  // copy.
  if (const char* own = std::getenv("ORVAK_TEST_REPLACE_OWN_FILE")) {
    const fs::path program = own;
    // The new file is written beside the program because rename works only within one file system.
    // Once it is renamed over the running file, Linux reports this process's /proc/self/exe with "
    // (deleted)" added.
    std::ofstream(program.string() + ".new") << "new program\n";
    fs::rename(program.string() + ".new", program);
    auto connected = mcp::connect_claude_desktop();
    ASSERT_TRUE(connected) << connected.error();
    auto status = mcp::claude_connection_status();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->desktop_connected);
    EXPECT_EQ(status->code_command, mcp::code_command(program.string()));
    // Without this return the child would go on to start a child of its own.
    return;
  }
  TempDir dir;
  fs::create_directories(dir / "bin");
  const fs::path program = dir / "bin" / "mcp_test";
  std::error_code ec;
  // A hard link avoids copying the whole program but cannot cross file systems, so a copy is the
  // fallback. The child's rename replaces only this name, leaving the real test program in place.
  fs::create_hard_link(fs::read_symlink("/proc/self/exe"), program, ec);
  if (ec) fs::copy_file(fs::read_symlink("/proc/self/exe"), program);
  fs::create_directories(dir / "out");
  // The filter limits the child to this one test, and the variable sends it into the first branch.
  ChildProcess child(program, {"--gtest_filter=ClaudeConnectionAfterUpgrade.WritesTheInstalledPath"},
                     private_env(dir.path(), {{"ORVAK_TEST_REPLACE_OWN_FILE", program.string()}}), dir / "out");
  // A failed check in the child makes its exit code non-zero, so its output is printed here to
  // show which one it was.
  auto code = child.wait(std::chrono::seconds(60));
  ASSERT_EQ(code, 0) << child.out() << child.err();
  auto written = nlohmann::json::parse(read_file(dir / "config" / "Claude" / "claude_desktop_config.json"));
  EXPECT_EQ(written["mcpServers"]["orvak"]["command"], program.string());
}

// Double quotes serve until the path holds a character that is special inside them: a dollar sign,
// backquote, backslash or double quote. Then single quotes are used, where an apostrophe must
// close the quotes, appear escaped and open them again, so it's becomes it'\''s in the last row.
TEST(ClaudeCodeCommand, QuotesThePathSoAShellKeepsIt) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/opt/My Apps/orvak", R"(claude mcp add --scope user orvak -- "/opt/My Apps/orvak" mcp)"},
      {"/home/o'neil/orvak", R"(claude mcp add --scope user orvak -- "/home/o'neil/orvak" mcp)"},
      {"/opt/$HOME/orvak", R"(claude mcp add --scope user orvak -- '/opt/$HOME/orvak' mcp)"},
      {"/opt/`id`/orvak", R"(claude mcp add --scope user orvak -- '/opt/`id`/orvak' mcp)"},
      {R"(/opt/a\b/orvak)", R"(claude mcp add --scope user orvak -- '/opt/a\b/orvak' mcp)"},
      {R"(/opt/say "hi"/orvak)", R"(claude mcp add --scope user orvak -- '/opt/say "hi"/orvak' mcp)"},
      {"/opt/it's $x/orvak", R"(claude mcp add --scope user orvak -- '/opt/it'\''s $x/orvak' mcp)"},
  };
  for (const auto& [path, line] : cases) EXPECT_EQ(mcp::code_command(path), line) << path;
}

}  // namespace
}  // namespace orvak::test
