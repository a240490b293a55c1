// The orvak executable as a user starts it: mode choice, exit codes, the Vulkan layer policy
// and portable mode beside a copied executable.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "tests/support/private_env.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace fs = std::filesystem;
using orvak::test::ChildProcess;
using orvak::test::TempDir;

namespace {

using Env = orvak::test::EnvOverrides;

// Private folders, the default log filter and no Vulkan layer choice taken from the caller.
Env private_env(const TempDir& dir) {
  return orvak::test::private_env(dir.path(), {{"ORVAK_LOG", std::nullopt},
                                               {"VK_LOADER_LAYERS_DISABLE", std::nullopt},
                                               {"TILVO_KEEP_VULKAN_IMPLICIT_LAYERS", std::nullopt}});
}

struct ModeCase {
  std::vector<std::string> args;
  int exit_code;
  std::string out_has;  // in standard output ("" = standard output stays empty)
  std::string err_has;
};

TEST(Modes, DispatchAndExitCodes) {
  const std::vector<ModeCase> cases = {
      {{"--help"}, 0, "Orvak - voice typing that understands Hinglish", ""},
      {{"-h"}, 0, "Usage: orvak [OPTIONS]", ""},
      {{"--version"}, 2, "", "unexpected argument '--version'"},
      // The MCP server: its input is empty, so it ends cleanly and writes nothing.
      {{"mcp"}, 0, "", ""},
      {{"mcp", "--debug"}, 2, "", "unexpected argument 'mcp'"},
      {{"--debug", "mcp"}, 2, "", "unexpected argument 'mcp'"},
      {{"Mcp"}, 2, "", "unexpected argument 'Mcp'"},
      // The engine worker: its input is empty, so it ends cleanly and writes no reply.
      {{"--transcribe-worker", "--cpu-only"}, 0, "", ""},
      {{"--start-hidden", "--transcribe-worker"}, 2, "", "unexpected argument '--transcribe-worker'"},
      {{"--repeat", "18446744073709551616"}, 2, "", "Usage: orvak [OPTIONS]"},
      {{"--list-models"}, 0, "Available models (✓ = installed):", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    TempDir dir;
    ChildProcess p(orvak::test::orvak_executable(), c.args, private_env(dir), dir.path());
    EXPECT_EQ(p.wait(), c.exit_code) << p.err();
    if (c.out_has.empty()) {
      EXPECT_EQ(p.out(), "");
    } else {
      EXPECT_NE(p.out().find(c.out_has), std::string::npos) << p.out();
    }
    if (!c.err_has.empty()) {
      EXPECT_NE(p.err().find(c.err_has), std::string::npos) << p.err();
    }
  }
}

// The modes that need no window load none of the desktop's libraries, and the MCP server
// neither a network library nor the tools' databases and text libraries until a tool call
// (its tools bring SQLite and ICU, its calendar fetch libcurl). No mode loads spdlog's shared
// library: the log module compiles its sinks in, as loading it cost every start some 1,100
// symbol bindings. The dynamic loader's own trace lists every file it opens, those the mode
// libraries bring in with them included.
TEST(Modes, OnlyTheDesktopLoadsTheDesktopLibraries) {
  const std::vector<std::string> desktop_only = {"libgtk-3", "libgdk-3", "libwebkit2gtk", "libjavascriptcoregtk",
                                                 "libayatana-appindicator", "libayatana-indicator", "libgtk-layer-shell"};
  struct Case {
    std::vector<std::string> args;
    std::string mode_library;  // "" for the executable alone
    std::vector<std::string> also_not;  // beyond the desktop's libraries
  };
  const std::vector<Case> cases = {
      {{"--help"}, "", {"libcurl", "libicuuc", "libspdlog"}},
      {{"mcp"}, "liborvak-mcp.so",
       {"libcurl", "liborvak-calendar.so", "liborvak-mcp-tools.so", "libsqlite3", "libicuuc", "libspdlog"}},
      {{"--transcribe-worker"}, "", {"libcurl", "libicuuc", "libspdlog"}},
      {{"--list-models"}, "liborvak-headless.so", {"libspdlog"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    TempDir dir;
    Env env = private_env(dir);
    env["LD_DEBUG"] = "files";
    ChildProcess p(orvak::test::orvak_executable(), c.args, env, dir.path());
    EXPECT_EQ(p.wait(), 0) << p.err();
    const std::string trace = p.err();
    ASSERT_NE(trace.find("file=libc.so.6"), std::string::npos) << "no loader trace:\n" << trace;
    if (!c.mode_library.empty()) {
      EXPECT_NE(trace.find("/" + c.mode_library), std::string::npos) << trace;
    }
    for (const std::string& library : desktop_only) EXPECT_EQ(trace.find("file=" + library), std::string::npos) << library;
    for (const std::string& library : c.also_not) EXPECT_EQ(trace.find(library), std::string::npos) << library;
  }
}

// A running instance that holds its lock but never answers: the second launch says so on
// standard error and leaves the same line in the log file that the desktop writes.
TEST(SecondLaunch, UnansweredInstanceIsReportedInTheLogFile) {
  TempDir dir;
  const fs::path runtime = dir.path() / "run" / "co.kalvorend.orvak";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  int lock = ::open((runtime / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);

  ChildProcess p(orvak::test::orvak_executable(), {"--cancel"}, private_env(dir), dir.path());
  EXPECT_EQ(p.wait(), 1) << p.err();
  ::close(lock);
  EXPECT_NE(p.err().find("orvak: could not reach the running instance: "), std::string::npos) << p.err();

  const fs::path log_file = dir.path() / "state" / "co.kalvorend.orvak" / "logs" / "orvak.log";
  std::ifstream in(log_file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("[tilvo_app_lib][ERROR] Could not reach the running instance: "), std::string::npos) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  struct stat st {};
  ASSERT_EQ(::stat(log_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Modes, McpWithoutAnyDataFolder) {
  TempDir dir;
  Env env = private_env(dir);
  env["HOME"] = std::nullopt;
  env["XDG_DATA_HOME"] = std::nullopt;
  ChildProcess p(orvak::test::orvak_executable(), {"mcp"}, env, dir.path());
  EXPECT_EQ(p.wait(), 1);
  EXPECT_EQ(p.err(), "orvak mcp: could not find the Orvak data folder\n");
  EXPECT_EQ(p.out(), "");
}

TEST(Modes, RejectedCommandLineTouchesNoFiles) {
  TempDir dir;
  ChildProcess p(orvak::test::orvak_executable(), {"--nope"}, private_env(dir), dir.path());
  EXPECT_EQ(p.wait(), 2);
  EXPECT_FALSE(fs::exists(dir / "state"));
  EXPECT_FALSE(fs::exists(dir / "run" / "co.kalvorend.orvak"));
}

TEST(VulkanPolicy, Table) {
  struct Case {
    std::optional<std::string> disable, keep;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, "VK_LOADER_LAYERS_DISABLE=Some(\"~implicit~\"), TILVO_KEEP_VULKAN_IMPLICIT_LAYERS=false"},
      {"", std::nullopt, "VK_LOADER_LAYERS_DISABLE=Some(\"\"),"},
      {"VK_LAYER_a:VK_LAYER_b", "1", "VK_LOADER_LAYERS_DISABLE=Some(\"VK_LAYER_a:VK_LAYER_b\"), TILVO_KEEP_VULKAN_IMPLICIT_LAYERS=true"},
      {std::nullopt, "yes", "VK_LOADER_LAYERS_DISABLE=None, TILVO_KEEP_VULKAN_IMPLICIT_LAYERS=true"},
      {std::nullopt, " OFF ", "VK_LOADER_LAYERS_DISABLE=Some(\"~implicit~\"), TILVO_KEEP_VULKAN_IMPLICIT_LAYERS=false"},
      {std::nullopt, "", "VK_LOADER_LAYERS_DISABLE=Some(\"~implicit~\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    TempDir dir;
    Env env = private_env(dir);
    env["VK_LOADER_LAYERS_DISABLE"] = c.disable;
    env["TILVO_KEEP_VULKAN_IMPLICIT_LAYERS"] = c.keep;
    ChildProcess p(orvak::test::orvak_executable(), {}, env, dir.path());
    EXPECT_TRUE(orvak::test::wait_until([&] { return p.out().find("answers second launches") != std::string::npos; },
                                           std::chrono::seconds(60)))
        << p.out() << p.err();
    EXPECT_NE(p.out().find("[tilvo_app_lib][INFO] Vulkan layer policy: " + c.expected), std::string::npos) << p.out();
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(std::chrono::seconds(60)), 0) << p.err();
  }
}

TEST(LogLevels, StoredLogLevelAndDebugFlagDecideTheFile) {
  for (bool debug : {false, true}) {
    SCOPED_TRACE(debug ? "--debug" : "stored level only");
    TempDir dir;
    fs::create_directories(dir / "data" / "co.kalvorend.orvak");
    { std::ofstream(dir / "data" / "co.kalvorend.orvak" / "settings_store.json") << R"({"settings":{"log_level":"error"}})"; }
    std::vector<std::string> args;
    if (debug) args.push_back("--debug");
    ChildProcess p(orvak::test::orvak_executable(), args, private_env(dir), dir.path());
    EXPECT_TRUE(orvak::test::wait_until([&] { return p.out().find("answers second launches") != std::string::npos; },
                                           std::chrono::seconds(60)));
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(std::chrono::seconds(60)), 0) << p.err();
    std::string file = orvak::test::read_file(dir / "state" / "co.kalvorend.orvak" / "logs" / "orvak.log");
    EXPECT_EQ(file.find("[tilvo_app_lib][INFO] Vulkan layer policy") != std::string::npos, debug) << file;
    EXPECT_NE(p.out().find("[tilvo_app_lib][INFO] Vulkan layer policy"), std::string::npos);  // console: info
  }
}

TEST(Portable, CopiedExecutableKeepsEverythingInData) {
  TempDir dir;
  orvak::test::copy_orvak_program(dir / "app");
  { std::ofstream(dir / "app" / "portable") << "Orvak Portable Mode\n"; }
  ChildProcess p(dir / "app" / "orvak", {"--list-models"}, private_env(dir), dir.path());
  EXPECT_EQ(p.wait(), 0);
  std::string err = p.err();
  EXPECT_NE(err.find("[portable] data dir: " + (dir / "app" / "Data").string() + "\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[portable] Hugging Face home: " + (dir / "app" / "Data" / "huggingface").string()),
            std::string::npos);
  EXPECT_TRUE(fs::exists(dir / "app" / "Data" / "logs" / "orvak.log"));
  EXPECT_FALSE(fs::exists(dir / "state"));
}

}  // namespace
