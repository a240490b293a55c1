// What the shell gives every page besides commands: its window label and platform before any
// script of its own, events sent while it is still loading (delivered once it has), and the
// "orvak-file" scheme, which serves files of the data folder only.
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "desktop_shell/file_scheme.h"
#include "desktop_shell/gtk_app.h"
#include "tests/desktop_shell/give_up.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace orvak::desktop_shell;
using orvak::shell::CommandResult;
using orvak::test::TempDir;

namespace {

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

}  // namespace

TEST(FileScheme, ServesOnlyFilesWhoseRealPathLiesInTheDataFolder) {
  TempDir dir;
  const fs::path data = dir / "data";
  write(data / "recordings/a.wav", "RIFF");
  write(dir / "secret.txt", "no");
  write(dir / "data-other/x.txt", "sibling");
  fs::create_symlink(dir / "secret.txt", data / "recordings/out.wav");
  fs::create_symlink(data / "recordings/a.wav", data / "in.wav");
  fs::create_directory_symlink(dir.path(), data / "up");
  struct Case {
    std::string path;
    bool served;
  };
  const Case cases[] = {
      {(data / "recordings/a.wav").string(), true},
      {(data / "in.wav").string(), true},                          // a link that stays inside
      {(dir / "secret.txt").string(), false},                      // outside
      {(data / "recordings/out.wav").string(), false},             // a link leading out
      {(data / "up/secret.txt").string(), false},                  // a folder link leading out
      {(data / "recordings/../recordings/a.wav").string(), false},  // ".." even when it stays inside
      {(data / "../secret.txt").string(), false},
      {(dir / "data-other/x.txt").string(), false},  // a sibling whose name starts the same
      {(data / "recordings").string(), false},       // a folder
      {(data / "missing.wav").string(), false},
      {"recordings/a.wav", false},                   // not absolute
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_data_file(data, c.path).ok(), c.served) << c.path;
  EXPECT_EQ(file_content_type("/x/a.WAV"), "audio/wav");
  EXPECT_EQ(file_content_type("/x/a.bin"), "application/octet-stream");
}

namespace {

// Reports what the page knew at its start, the events that reached it, and what the file
// scheme answered for each path the test names.
const char* kPage = R"HTML(<!doctype html><html><body><script>
const start = { label: window.orvak.label, platform: window.orvak.platform };
const events = [];
window.orvak.listen('early', e => events.push(e.payload));
window.addEventListener('load', async () => {
  const paths = await window.orvak.invoke('paths');
  const files = {};
  for (const [name, path] of Object.entries(paths)) {
    try {
      const r = await fetch('orvak-file://localhost' + encodeURI(path));
      const body = await r.blob();
      files[name] = { text: await body.text(), type: body.type };
    } catch (e) {
      files[name] = { failed: true };
    }
  }
  // The queued event runs right after the load; give it its turn before reporting.
  setTimeout(() => window.orvak.invoke('report', { start, events, files }), 0);
});
</script></body></html>)HTML";

}  // namespace

TEST(PageServices, LabelPlatformEarlyEventsAndDataFiles) {
  TempDir dir;
  const fs::path data = dir / "data";
  write(data / "recordings/a.wav", "RIFF-bytes");
  write(dir / "secret.txt", "no");
  fs::create_symlink(dir / "secret.txt", data / "link-out.wav");
  auto created = GtkApp::create(data, {{"/index.html", {"text/html", kPage}}}, {data, dir / "cache"});
  ASSERT_TRUE(created) << created.error();
  auto app = std::move(created).value();
  const nlohmann::json paths = {{"inside", (data / "recordings/a.wav").string()},
                                {"outside", (dir / "secret.txt").string()},
                                {"up", (data / "recordings/../../secret.txt").string()},
                                {"link", (data / "link-out.wav").string()}};
  std::mutex mu;
  nlohmann::json report;
  app->register_command("paths", [&](const std::string&) { return CommandResult::success(paths.dump()); });
  app->register_command("report", [&](const std::string& args) {
    {
      std::lock_guard lock(mu);
      report = nlohmann::json::parse(args);
    }
    app->quit(0);
    return CommandResult::success("null");
  });
  orvak::test::GiveUp give_up(*app, 60);
  int code = app->run([&] {
    orvak::shell::WindowConfig config;
    config.label = "notetaker_popup";
    config.visible = false;
    ASSERT_TRUE(app->create_window(config));
    // Sent while the page is loading: it has no listener yet.
    ASSERT_TRUE(app->emit_to("notetaker_popup", "early", R"({"n":1})"));
    app->emit("early", R"({"n":2})");
  });
  ASSERT_EQ(code, 0) << "the page did not report back in time";
  std::lock_guard lock(mu);
  EXPECT_EQ(report["start"], nlohmann::json({{"label", "notetaker_popup"}, {"platform", "linux"}}));
  EXPECT_EQ(report["events"], nlohmann::json::parse(R"([{"n":1},{"n":2}])"));
  EXPECT_EQ(report["files"]["inside"], nlohmann::json({{"text", "RIFF-bytes"}, {"type", "audio/wav"}}));
  for (const char* refused : {"outside", "up", "link"}) EXPECT_TRUE(report["files"][refused].contains("failed")) << refused;
}

namespace {

// A page that starts listening only after its load and a command's answer, as a framework's
// first render may.
const char* kLateListenerPage = R"HTML(<!doctype html><html><body><script>
window.addEventListener('load', async () => {
  await window.orvak.invoke('ready');
  // The shell hands over what it queued during the load once it has seen the load end, which on
  // a busy machine can be after this handler ran: the page reports when all three are in (or
  // the test gives up).
  const events = [];
  const take = e => {
    events.push(e.payload);
    if (events.length === 3) window.orvak.invoke('report', { events });
  };
  window.orvak.listen('early', take);
  window.orvak.listen('other', take);
});
</script></body></html>)HTML";

}  // namespace

// What was sent while such a page loaded still reaches it once it listens, in the order sent.
TEST(PageServices, EventsSentBeforeThePageListensWaitForItsListeners) {
  TempDir dir;
  auto created =
      GtkApp::create(dir / "data", {{"/index.html", {"text/html", kLateListenerPage}}}, {dir / "data", dir / "cache"});
  ASSERT_TRUE(created) << created.error();
  auto app = std::move(created).value();
  std::mutex mu;
  nlohmann::json report;
  app->register_command("ready", [&](const std::string&) { return CommandResult::success("null"); });
  app->register_command("report", [&](const std::string& args) {
    {
      std::lock_guard lock(mu);
      report = nlohmann::json::parse(args);
    }
    app->quit(0);
    return CommandResult::success("null");
  });
  orvak::test::GiveUp give_up(*app, 60);
  int code = app->run([&] {
    orvak::shell::WindowConfig config;
    config.label = "recording_overlay";
    config.visible = false;
    ASSERT_TRUE(app->create_window(config));
    app->emit("early", R"({"n":1})");
    app->emit("other", R"({"n":2})");
    app->emit("early", R"({"n":3})");
  });
  ASSERT_EQ(code, 0) << "the page did not report back in time";
  std::lock_guard lock(mu);
  EXPECT_EQ(report["events"], nlohmann::json::parse(R"([{"n":1},{"n":2},{"n":3}])"));
}

namespace {

// A page with one listener from its start (as its translations' set-up has) whose other part
// starts listening only after the back end has sent that part's events; later it says it has
// drawn its first screen, and an event that nothing listens for then is not kept.
const char* kPartlyListeningPage = R"HTML(<!doctype html><html><body><script>
const got = { first: [], late: [], unheard: [] };
window.orvak.listen('first', e => got.first.push(e.payload));
window.addEventListener('load', async () => {
  // Answered only after the back end has sent 'late', 'first' and 'late' again.
  await window.orvak.invoke('send_late');
  await new Promise(done => window.orvak.listen('late', e => {
    got.late.push(e.payload);
    if (got.late.length === 2) done();
  }));
  window.orvak.rendered();
  await window.orvak.invoke('send_unheard', 1);
  window.orvak.listen('unheard', e => got.unheard.push(e.payload));
  window.orvak.listen('done', () => window.orvak.invoke('report', got));
  await window.orvak.invoke('send_unheard', 2);
});
</script></body></html>)HTML";

}  // namespace

// An event sent before anything in the page listens for its name reaches the page when a
// listener for it comes, even if the page listened to other events long before; once the page
// has drawn, an event without listeners is dropped.
TEST(PageServices, AnEventWaitsForTheFirstListenerOfItsName) {
  TempDir dir;
  auto created =
      GtkApp::create(dir / "data", {{"/index.html", {"text/html", kPartlyListeningPage}}}, {dir / "data", dir / "cache"});
  ASSERT_TRUE(created) << created.error();
  auto app = std::move(created).value();
  app->register_command("send_late", [&](const std::string&) {
    app->emit("late", "1");
    app->emit("first", "2");
    app->emit("late", "3");
    return CommandResult::success("null");
  });
  app->register_command("send_unheard", [&](const std::string& args) {
    app->emit("unheard", args);
    if (args == "2") app->emit("done", "null");
    return CommandResult::success("null");
  });
  std::mutex mu;
  nlohmann::json report;
  app->register_command("report", [&](const std::string& args) {
    {
      std::lock_guard lock(mu);
      report = nlohmann::json::parse(args);
    }
    app->quit(0);
    return CommandResult::success("null");
  });
  orvak::test::GiveUp give_up(*app, 60);
  int code = app->run([&] {
    orvak::shell::WindowConfig config;
    config.label = "recording_overlay";
    config.visible = false;
    ASSERT_TRUE(app->create_window(config));
    // Sent while the page loads: its listener exists from the page's start.
    app->emit("first", "0");
  });
  ASSERT_EQ(code, 0) << "the page did not report back in time";
  std::lock_guard lock(mu);
  EXPECT_EQ(report["first"], nlohmann::json::parse("[0, 2]"));
  EXPECT_EQ(report["late"], nlohmann::json::parse("[1, 3]"));
  EXPECT_EQ(report["unheard"], nlohmann::json::parse("[2]"));
}
