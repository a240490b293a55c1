#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "log/filter.h"
#include "log/log.h"
#include "log/outputs.h"
#include "shell/headless_app.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace fs = std::filesystem;
using namespace orvak::log;
using orvak::test::TempDir;
using namespace std::chrono_literals;

namespace {

struct FilterCase {
  const char* value;  // nullptr: unset
  // (target, level, passes)
  std::vector<std::tuple<const char*, Level, bool>> records;
  bool warning;
};

TEST(ConsoleDirectives, Table) {
  const std::vector<FilterCase> cases = {
      {nullptr, {{"x", Level::info, true}, {"x", Level::debug, false}}, false},
      {"  \t", {{"x", Level::info, true}, {"x", Level::debug, false}}, false},
      {"debug", {{"any", Level::debug, true}, {"any", Level::trace, false}}, false},
      {"warn,tilvo_app_lib=trace",
       {{"tilvo_app_lib::tray", Level::trace, true}, {"vocalith", Level::info, false}, {"vocalith", Level::warn, true}},
       false},
      {"info,info=debug", {{"information", Level::debug, true}, {"tilvo", Level::debug, false}}, false},
      {"error,warn", {{"x", Level::warn, true}, {"x", Level::info, false}}, false},
      {"tilvo_app_lib::tray",
       {{"tilvo_app_lib::tray", Level::trace, true}, {"tilvo_app_lib", Level::error, false}},
       false},
      {"tilvo_app=debug", {{"tilvo_app_lib::tray", Level::debug, true}}, false},
      {"xyz=verbose", {{"x", Level::info, true}, {"xyz", Level::debug, false}}, true},
      {"a/b/c", {{"x", Level::info, true}, {"a", Level::debug, false}}, true},
      {"debug/[unclosed", {{"x", Level::info, true}, {"x", Level::debug, false}}, true},
      {"a=b=c", {{"x", Level::info, true}}, true},
      {",", {{"x", Level::error, true}, {"x", Level::warn, false}}, false},
      {"/^valid$", {{"x", Level::error, true}, {"x", Level::warn, false}}, false},
      {"debug/^only this$", {{"x", Level::debug, true}}, false},
      {"INFO", {{"x", Level::info, true}, {"x", Level::debug, false}}, false},
      {"off", {{"x", Level::error, false}}, false},
      {"a=, b= DEBUG ", {{"a1", Level::trace, true}, {"b1", Level::debug, true}, {"b1", Level::trace, false}}, false},
      {"a=trace,a=warn", {{"a", Level::info, false}, {"a", Level::warn, true}}, false},
      {"\xff", {{"x", Level::info, true}, {"x", Level::debug, false}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    ConsoleFilter f = parse_console_filter(c.value);
    EXPECT_EQ(f.warning.has_value(), c.warning);
    for (const auto& [target, level, passes] : c.records) {
      EXPECT_EQ(console_passes(f.directives, target, level), passes) << target << " " << level_number(level);
    }
  }
}

TEST(ConsoleDirectives, SortedByTargetLengthAndWarningQuotesTheValue) {
  ConsoleFilter f = parse_console_filter("abc=info,warn,a=debug");
  ASSERT_EQ(f.directives.size(), 3u);
  EXPECT_EQ(f.directives[0], (Directive{std::nullopt, 2}));
  EXPECT_EQ(f.directives[1], (Directive{"a", 4}));
  EXPECT_EQ(f.directives[2], (Directive{"abc", 3}));

  ConsoleFilter bad = parse_console_filter(" xyz=verbose ");
  ASSERT_TRUE(bad.warning);
  EXPECT_NE(bad.warning->find("' xyz=verbose '"), std::string::npos) << *bad.warning;
  EXPECT_NE(bad.warning->find("invalid logging spec 'verbose'"), std::string::npos) << *bad.warning;
  EXPECT_NE(bad.warning->find("info"), std::string::npos);
  auto slashes = parse_console_filter("a/b/c");
  EXPECT_NE(slashes.warning->find("invalid logging spec 'a/b/c' (too many '/'s)"), std::string::npos);
  auto regex = parse_console_filter("x/(");
  EXPECT_NE(regex.warning->find("invalid regex filter - "), std::string::npos);
}

TEST(LineFormat, UtcWithUpperCaseLevel) {
  // 2025-01-31 14:05:09 UTC
  auto when = std::chrono::system_clock::from_time_t(1738332309);
  EXPECT_EQ(format_line(when, "tilvo_app_lib", Level::info, "hello"), "[2025-01-31][14:05:09][tilvo_app_lib][INFO] hello");
  EXPECT_EQ(format_line(when, "t", Level::warn, ""), "[2025-01-31][14:05:09][t][WARN] ");
}

class Outputs : public ::testing::Test {
protected:
  void TearDown() override {
    reset_backend();
    LOG_LEVEL = 4;
    DEBUG_LOGGING = false;
  }
  fs::path start(std::uintmax_t limit = kLogFileLimit, orvak::shell::HeadlessApp* app = nullptr,
                 const char* filter = "off") {
    OutputsConfig config;
    config.console = parse_console_filter(filter);
    config.log_dir = dir / "state" / "logs";
    config.file_limit = limit;
    if (app) config.emit_frontend = [app](std::string p) { app->emit(kFrontendLogEvent, std::move(p)); };
    EXPECT_FALSE(start_outputs(std::move(config)));
    return dir / "state" / "logs" / kLogFileName;
  }
  TempDir dir;
};

TEST_F(Outputs, FileFollowsLogLevel) {
  fs::path file = start();
  debug("m", "kept at the initial debug level");
  trace("m", "dropped");
  apply_startup_levels(/*error*/ 4, false, false);
  warn("m", "dropped at error");
  error("m", "kept at error");
  std::string text = orvak::test::read_file(file);
  EXPECT_NE(text.find("[m][DEBUG] kept at the initial debug level\n"), std::string::npos);
  EXPECT_EQ(text.find("dropped"), std::string::npos);
  EXPECT_NE(text.find("[m][ERROR] kept at error\n"), std::string::npos);
}

TEST_F(Outputs, FrontendOnlyWhileDebugLogging) {
  orvak::shell::HeadlessApp app(dir.path());
  start(kLogFileLimit, &app);
  info("m", "before");
  apply_startup_levels(2, true, false);  // info, debug mode on
  info("m", "during");
  debug("m", "below the level");
  apply_startup_levels(4, false, /*--debug*/ true);
  trace("m", "trace with --debug");
  auto events = app.events_named("log://log");
  ASSERT_EQ(events.size(), 2u);
  auto first = nlohmann::json::parse(events[0].payload_json);
  EXPECT_NE(first["message"].get<std::string>().find("[m][INFO] during"), std::string::npos);
  EXPECT_EQ(first["level"], frontend_level(Level::info));
  EXPECT_NE(events[1].payload_json.find("trace with --debug"), std::string::npos);
}

TEST_F(Outputs, InvalidFilterWarnsThroughTheOutputs) {
  TempDir out;
  fs::path file = start(kLogFileLimit, nullptr, "xyz=verbose");
  std::string text = orvak::test::read_file(file);
  EXPECT_NE(text.find("[tilvo_app_lib][WARN] Ignoring the log filter ORVAK_LOG='xyz=verbose'"), std::string::npos);
}

struct LimitCase {
  const char* name;
  std::size_t existing;  // bytes already in the file
  std::size_t line;      // bytes of the line to write, line feed included
  bool restarted;
};

TEST_F(Outputs, FileLimitDeletesAndRestarts) {
  const std::size_t header = format_line({}, "t", Level::error, "").size() + 1;
  const std::vector<LimitCase> cases = {
      {"600,000 bytes at start", 600'000, 100, true},
      {"exactly full at start", 500'000, 100, true},
      {"499,990 and 40 more", 499'990, 40, true},
      {"fits exactly", 499'900, 100, false},
      {"empty and one huge line", 0, 600'000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    fs::remove_all(dir / "state");
    fs::create_directories(dir / "state" / "logs");
    fs::path file = dir / "state" / "logs" / kLogFileName;
    { std::ofstream(file, std::ios::binary) << std::string(c.existing, 'o'); }
    start();
    std::string message(c.line - header, 'x');
    error("t", "{}", message);
    auto size = fs::file_size(file);
    std::string text = orvak::test::read_file(file);
    if (c.restarted) {
      EXPECT_EQ(size, c.line);
      EXPECT_EQ(text.find('o'), std::string::npos);
    } else {
      EXPECT_EQ(size, c.existing + c.line);
    }
  }
}

// A restart whose new file cannot be made (here: the log folder is gone for a while) says so
// once on the console, and the file is written again once it can be made.
TEST_F(Outputs, FileThatCannotBeReopenedIsTriedAgainAndSaidOnce) {
  fs::path file = start(200);
  error("t", "first record");
  fs::remove_all(dir / "state" / "logs");
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 5; ++i) error("t", "{}", std::string(250, 'x'));  // each one past the limit
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("could not be opened again"), std::string::npos) << said;
  EXPECT_EQ(said.find("could not be opened again"), said.rfind("could not be opened again")) << said;

  fs::create_directories(dir / "state" / "logs");
  EXPECT_TRUE(orvak::test::wait_until(
      [&] {
        error("t", "after the folder is back");
        std::error_code ec;
        return fs::exists(file, ec) && orvak::test::read_file(file).find("after the folder is back") != std::string::npos;
      },
      30s));
}

TEST_F(Outputs, LogFolderThatCannotBeMadeFails) {
  { std::ofstream(dir / "state") << "a file where the folder should be"; }
  OutputsConfig config;
  config.log_dir = dir / "state" / "logs";
  auto failure = start_outputs(std::move(config));
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, OutputsError::log_dir);
}

}  // namespace
