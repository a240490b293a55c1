// The GTK shell with a real WebKitGTK view under Xvfb: a page calls commands, gets their
// answers and errors by promise, receives events; the application's commands run off the main
// thread on one command thread, in order, whatever window calls them, while the shell's own
// commands run beside it; a throwing handler rejects only its call; an answer may come later
// from any thread; pages outside the application's origin are refused; closing goes to the
// window-event handler and never destroys the window.
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <future>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "desktop_shell/gtk_app.h"
#include "desktop_shell/page_bridge.h"
#include "desktop_shell/page_restarts.h"
#include "tests/desktop_shell/give_up.h"
#include "tests/support/log_capture.h"
#include "tests/support/private_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_control.h"
#include "tests/support/wait.h"
#include "tests/support/x11_property.h"

using namespace orvak::desktop_shell;
using orvak::shell::CommandResult;
using orvak::shell::Invoke;
using orvak::shell::WindowOp;
using orvak::test::TempDir;
using orvak::test::wait_until;

namespace {

const char* kPage = R"HTML(<!doctype html><html><body><script>
orvak.listen('pong', e => orvak.invoke('report', { event: e.payload }));
(async () => {
  const reply = await orvak.invoke('ping', { n: 41 });
  let error = null;
  try { await orvak.invoke('no_such_command'); } catch (e) { error = e; }
  let refused = null;
  try { await orvak.invoke('fails'); } catch (e) { refused = e; }
  const order = await Promise.all([1, 2, 3, 4, 5].map(i => orvak.invoke('seq', i)));
  orvak.invoke('report', { reply, error, refused, order });
})();
</script></body></html>)HTML";

struct Recorder {
  std::mutex mu;
  std::vector<nlohmann::json> reports;
  std::vector<int> seq;
  std::atomic<bool> ran_on_main{false};
  size_t size() {
    std::lock_guard lock(mu);
    return reports.size();
  }
};

// The application's side as the tests install it: named handlers that get the whole call, so
// that they may answer at once or keep the responder and answer later.
class Dispatcher {
public:
  using Handler = std::function<void(Invoke&)>;
  void add(const std::string& name, Handler handler) { handlers_[name] = std::move(handler); }
  // A handler that answers at once with its result.
  void add_sync(const std::string& name, std::function<CommandResult(const std::string& args)> body) {
    add(name, [body = std::move(body)](Invoke& call) { call.respond(body(call.args_json)); });
  }
  void install(GtkApp& app) {
    app.set_invoke_handler([this](Invoke& call) {
      auto it = handlers_.find(call.name);
      if (it == handlers_.end()) return false;
      it->second(call);
      return true;
    });
  }

private:
  std::map<std::string, Handler> handlers_;
};

std::unique_ptr<GtkApp> make_app(const TempDir& dir, AssetTable assets) {
  auto created = GtkApp::create(dir / "data", std::move(assets), {dir / "data", dir / "cache"});
  EXPECT_TRUE(created) << created.error();
  return created ? std::move(created).value() : nullptr;
}

void open(GtkApp& app, const std::string& label, const std::string& page = "/") {
  orvak::shell::WindowConfig config;
  config.label = label;
  config.page = page;
  config.visible = false;
  ASSERT_TRUE(app.create_window(config));
}

}  // namespace

TEST(GtkShell, PageCallsCommandsAndReceivesEvents) {
  TempDir dir;
  auto created = GtkApp::create(dir / "data", {{"/index.html", {"text/html", kPage}}}, {dir / "data", dir / "cache"});
  ASSERT_TRUE(created) << created.error();
  auto app = std::move(created).value();
  Recorder rec;
  const auto main_id = std::this_thread::get_id();
  GtkApp* shell = app.get();
  Dispatcher dispatcher;
  dispatcher.add_sync("ping", [&](const std::string& args) {
    if (std::this_thread::get_id() == main_id) rec.ran_on_main = true;
    shell->emit("pong", R"({"from":"back end"})");
    return CommandResult::success(nlohmann::json{{"n", nlohmann::json::parse(args)["n"].get<int>() + 1}}.dump());
  });
  dispatcher.add_sync("fails", [](const std::string&) { return CommandResult::failure("refused \u2028 here"); });
  dispatcher.add_sync("seq", [&](const std::string& args) {
    std::lock_guard lock(rec.mu);
    rec.seq.push_back(std::stoi(args));
    return CommandResult::success(args);
  });
  dispatcher.install(*app);
  // A shell command answers too (it runs on a thread of its own).
  app->register_command("report", [&](const std::string& args) {
    std::lock_guard lock(rec.mu);
    rec.reports.push_back(nlohmann::json::parse(args));
    if (rec.reports.size() == 2) shell->quit(0);
    return CommandResult::success("null");
  });
  std::vector<std::string> closes;
  app->set_window_event_handler([&](const std::string& label, const WindowEvent& e) {
    if (e.kind == WindowEventKind::close_requested) closes.push_back(label);
  });
  orvak::test::GiveUp give_up(*app, 60);
  int code = app->run([&] {
    orvak::shell::WindowConfig config;
    config.label = "main";
    config.title = "Shell test";
    config.visible = true;
    ASSERT_TRUE(app->create_window(config));
    EXPECT_EQ(app->create_window(config).error(), "a window labelled \"main\" already exists");
    app->request_close("main");
    EXPECT_TRUE(app->window_visible("main"));  // the close was prevented
    EXPECT_TRUE(app->window_op("main", orvak::shell::WindowOp::hide));
    EXPECT_FALSE(app->window_visible("main"));
    EXPECT_FALSE(app->window_op("nope", orvak::shell::WindowOp::show));
    // The page keeps working while its window is hidden.
  });
  ASSERT_EQ(code, 0) << "the page did not report back in time";
  EXPECT_EQ(closes, std::vector<std::string>{"main"});
  EXPECT_FALSE(rec.ran_on_main);
  EXPECT_EQ(app->window_labels(), std::vector<std::string>{"main"});

  nlohmann::json results, event;
  for (auto& r : rec.reports) (r.contains("event") ? event : results) = r;
  EXPECT_EQ(event["event"], nlohmann::json({{"from", "back end"}}));
  EXPECT_EQ(results["reply"], nlohmann::json({{"n", 42}}));
  EXPECT_EQ(results["error"], "Command no_such_command not found");
  EXPECT_EQ(results["refused"], "refused \u2028 here");
  EXPECT_EQ(results["order"], nlohmann::json({1, 2, 3, 4, 5}));
  EXPECT_EQ(rec.seq, (std::vector<int>{1, 2, 3, 4, 5}));  // synchronous commands run in arrival order
}

// The dictation and the card drive windows from their own threads: every window operation
// runs on the main thread for them and answers, and a nested call from the main thread does
// not wait for itself.
TEST(GtkShell, WindowOperationsFromAnotherThread) {
  TempDir dir;
  auto created = GtkApp::create(dir / "data", {{"/index.html", {"text/html", "<p>w</p>"}}}, {dir / "data", dir / "cache"});
  ASSERT_TRUE(created) << created.error();
  auto app = std::move(created).value();
  struct Seen {
    bool created = false, shown = false, mapped = false, hidden = false, unmapped = false, nested = false;
    unsigned long xid = 0;
    std::string missing;
  } seen;
  std::thread worker;
  orvak::test::GiveUp give_up(*app, 60);
  int code = app->run([&] {
    worker = std::thread([&] {
      orvak::shell::WindowConfig config;
      config.label = "overlay";
      config.visible = false;
      seen.created = app->create_window(config).ok();
      seen.xid = app->x_window_id("overlay");
      seen.shown = app->window_op("overlay", WindowOp::show).ok() && app->window_visible("overlay");
      seen.mapped = wait_until([&] { return orvak::test::x11_window_viewable(seen.xid); });
      seen.hidden = app->window_op("overlay", WindowOp::hide).ok() && !app->window_visible("overlay");
      seen.unmapped = wait_until([&] { return !orvak::test::x11_window_viewable(seen.xid); });
      app->call_on_main([&] { seen.nested = app->set_window_size("overlay", 200, 40).ok(); });
      auto missing = app->window_op("nope", WindowOp::show);
      seen.missing = missing ? "" : missing.error();
      app->quit(0);
    });
  });
  worker.join();
  ASSERT_EQ(code, 0);
  EXPECT_TRUE(seen.created);
  EXPECT_NE(seen.xid, 0u);
  EXPECT_TRUE(seen.shown);
  EXPECT_TRUE(seen.mapped);
  EXPECT_TRUE(seen.hidden);
  EXPECT_TRUE(seen.unmapped);
  EXPECT_TRUE(seen.nested);
  EXPECT_EQ(seen.missing, "window \"nope\" not found");
}

// A command still running when its shell goes: the shell waits for it, its window operations
// fail at once instead of waiting for a loop that no longer runs, and its reply never reaches
// the destroyed window, not even when the main loop runs again for a later shell.
TEST(GtkShell, ACommandInFlightOutlivesItsShell) {
  TempDir dir;
  const char* page = "<!doctype html><script>orvak.invoke('slow');</script>";
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::optional<orvak::Status<>> late;
  {
    auto created = GtkApp::create(dir / "data", {{"/index.html", {"text/html", page}}}, {dir / "data", dir / "cache"});
    ASSERT_TRUE(created) << created.error();
    auto app = std::move(created).value();
    GtkApp* shell = app.get();
    app->register_command("slow", [&, shell, released](const std::string&) {
      shell->quit(0);
      released.wait();
      late = shell->window_op("main", WindowOp::hide);
      return CommandResult::success("null");
    });
    int code = 0;
    {
      orvak::test::GiveUp give_up(*app, 60);
      code = app->run([&] {
        orvak::shell::WindowConfig config;
        config.label = "main";
        ASSERT_TRUE(app->create_window(config));
      });
    }
    ASSERT_EQ(code, 0) << "the page did not call its command";
    release.set_value();
  }
  ASSERT_TRUE(late);
  EXPECT_FALSE(*late);
  if (!*late) {
    EXPECT_EQ(late->error(), "the shell is shutting down");
  }
  // What the first shell left queued (the command's reply) runs now, or is dropped.
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  auto created = GtkApp::create(dir / "data", {{"/index.html", {"text/html", "<p>next</p>"}}}, {dir / "data", dir / "cache"});
  ASSERT_TRUE(created) << created.error();
  auto next = std::move(created).value();
  EXPECT_EQ(next->run([&] { next->quit(0); }), 0);
}

// Two windows call at once: the call of the second waits until the first one's handler has
// returned, and both run on the same thread. Window b's page tells through a shell command
// (which never waits for the command thread) that its call has been made.
TEST(GtkShell, OneCommandThreadServesEveryWindow) {
  TempDir dir;
  const char* page_a = "<!doctype html><script>orvak.invoke('hold').then(v => orvak.invoke('report', 'a'));</script>";
  const char* page_b = R"HTML(<!doctype html><script>
    orvak.listen('go', () => {
      const probed = orvak.invoke('probe');
      orvak.invoke('probe_sent');
      probed.then(() => orvak.invoke('report', 'b'));
    });
    orvak.invoke('b_ready');
  </script>)HTML";
  auto app = make_app(dir, {{"/a.html", {"text/html", page_a}}, {"/b.html", {"text/html", page_b}}});
  ASSERT_TRUE(app);
  GtkApp* shell = app.get();
  std::mutex mu;
  std::vector<std::string> order;
  std::vector<std::thread::id> threads;
  std::atomic<bool> probe_sent{false};
  Dispatcher dispatcher;
  dispatcher.add_sync("hold", [&](const std::string&) {
    shell->emit_to("b", "go", "null");
    // Window b's call reaches the shell while this one runs; it must wait for this one.
    const bool sent = wait_until([&] { return probe_sent.load(); }, std::chrono::seconds(30));
    std::lock_guard lock(mu);
    order.push_back(sent ? "hold ends" : "probe was never sent");
    threads.push_back(std::this_thread::get_id());
    return CommandResult::success("null");
  });
  dispatcher.add_sync("probe", [&](const std::string&) {
    std::lock_guard lock(mu);
    order.push_back("probe runs");
    threads.push_back(std::this_thread::get_id());
    return CommandResult::success("null");
  });
  dispatcher.install(*app);
  app->register_command("b_ready", [&](const std::string&) {
    orvak::shell::WindowConfig config;
    config.label = std::string("a");  // moved in: assigning the literal had GCC 12 at -O3 warn of an overlapping copy
    config.page = "/a.html";
    config.visible = false;
    return shell->create_window(config) ? CommandResult::success("null") : CommandResult::failure("no window a");
  });
  app->register_command("probe_sent", [&](const std::string&) {
    probe_sent = true;
    return CommandResult::success("null");
  });
  int reports = 0;
  app->register_command("report", [&](const std::string&) {
    std::lock_guard lock(mu);
    if (++reports == 2) shell->quit(0);
    return CommandResult::success("null");
  });
  orvak::test::GiveUp give_up(*app, 60);
  int code = app->run([&] { open(*app, "b", "/b.html"); });
  ASSERT_EQ(code, 0) << "the pages did not both report";
  EXPECT_EQ(order, (std::vector<std::string>{"hold ends", "probe runs"}));
  ASSERT_EQ(threads.size(), 2u);
  EXPECT_EQ(threads[0], threads[1]);
}

// A shell command (a dialog, say) that waits does not hold up the application's commands.
TEST(GtkShell, ShellCommandsRunBesideTheCommandThread) {
  TempDir dir;
  const char* page = R"HTML(<!doctype html><script>
    const waited = orvak.invoke('shell_wait');
    orvak.invoke('sync').then(() => waited).then(v => orvak.invoke('report', v));
  </script>)HTML";
  auto app = make_app(dir, {{"/index.html", {"text/html", page}}});
  ASSERT_TRUE(app);
  GtkApp* shell = app.get();
  std::atomic<bool> sync_ran{false};
  app->register_command("shell_wait", [&](const std::string&) {
    return CommandResult::success(wait_until([&] { return sync_ran.load(); }) ? "\"sync ran meanwhile\"" : "\"blocked\"");
  });
  Dispatcher dispatcher;
  dispatcher.add_sync("sync", [&](const std::string&) {
    sync_ran = true;
    return CommandResult::success("null");
  });
  dispatcher.install(*app);
  std::string reported;
  app->register_command("report", [&](const std::string& args) {
    reported = nlohmann::json::parse(args).get<std::string>();
    shell->quit(0);
    return CommandResult::success("null");
  });
  orvak::test::GiveUp give_up(*app, 60);
  ASSERT_EQ(app->run([&] { open(*app, "main"); }), 0);
  EXPECT_EQ(reported, "sync ran meanwhile");
}

// A handler that throws rejects its own call; the command thread serves the next one. An
// answer may come later from another thread, after calls made after it; a call whose
// responder is dropped unanswered is rejected instead of waiting for ever.
TEST(GtkShell, ThrowsLateAnswersAndLostAnswers) {
  TempDir dir;
  const char* page = R"HTML(<!doctype html><script>
    const settle = p => p.then(value => ({ value }), error => ({ error }));
    (async () => {
      const thrown = await settle(orvak.invoke('throws'));
      const next = await settle(orvak.invoke('next'));
      const answers = [];
      const late = orvak.invoke('later').then(v => answers.push(v));
      await orvak.invoke('release').then(v => answers.push(v));
      await late;
      const lost = await settle(orvak.invoke('forgets'));
      orvak.invoke('report', { thrown, next, answers, lost });
    })();
  </script>)HTML";
  auto app = make_app(dir, {{"/index.html", {"text/html", page}}});
  ASSERT_TRUE(app);
  GtkApp* shell = app.get();
  std::mutex mu;
  std::function<void(CommandResult)> later;
  std::thread answerer;
  Dispatcher dispatcher;
  dispatcher.add("throws", [](Invoke&) { throw std::runtime_error("boom"); });
  dispatcher.add_sync("next", [](const std::string&) { return CommandResult::success("\"served\""); });
  dispatcher.add("later", [&](Invoke& call) {
    std::lock_guard lock(mu);
    later = call.respond;  // answered by another thread once `release` has answered
  });
  dispatcher.add("release", [&](Invoke& call) {
    call.respond(CommandResult::success("\"release\""));
    std::lock_guard lock(mu);
    answerer = std::thread([respond = later] { respond(CommandResult::success("\"later\"")); });
    later = nullptr;
  });
  dispatcher.add("forgets", [](Invoke&) {});
  dispatcher.install(*app);
  nlohmann::json report;
  app->register_command("report", [&](const std::string& args) {
    report = nlohmann::json::parse(args);
    shell->quit(0);
    return CommandResult::success("null");
  });
  orvak::test::GiveUp give_up(*app, 60);
  int code = app->run([&] { open(*app, "main"); });
  if (answerer.joinable()) answerer.join();
  ASSERT_EQ(code, 0) << "the page did not report";
  EXPECT_EQ(report["thrown"], nlohmann::json({{"error", "Command throws failed: boom"}}));
  EXPECT_EQ(report["next"], nlohmann::json({{"value", "served"}}));
  EXPECT_EQ(report["answers"], nlohmann::json({"release", "later"}));
  EXPECT_EQ(report["lost"], nlohmann::json({{"error", "Command forgets ended without an answer"}}));
}

// A page outside orvak://app/ (here the same assets under another host) gets every call
// rejected and logged; the application's handler never runs. Read through the test channel.
TEST(GtkShell, CallsFromOutsideTheApplicationOriginAreRefused) {
  TempDir dir;
  orvak::test::LogCapture logs;
  orvak::test::ScopedEnv env({{"ORVAK_TEST_CONTROL", (dir / "control.sock").string()}});
  auto app = make_app(dir, {{"/index.html", {"text/html", "<!doctype html><p>page</p>"}}});
  ASSERT_TRUE(app);
  std::atomic<int> ran{0};
  Dispatcher dispatcher;
  dispatcher.add_sync("ping", [&](const std::string&) {
    ++ran;
    return CommandResult::success("\"pong\"");
  });
  dispatcher.install(*app);
  GtkApp* shell = app.get();
  nlohmann::json own, foreign;
  std::string navigated;
  std::thread test;
  orvak::test::GiveUp give_up(*app, 60);
  int code = app->run([&] {
    open(*app, "main");
    test = std::thread([&] {
      auto control = orvak::test::TestControl::connect(dir / "control.sock");
      if (control && control->wait_for_page("main")) {
        own = control->invoke("main", "ping").value;
        // Navigates after the answer has gone: a page torn down while its script still runs
        // may never answer the eval, and the test would wait for it until it gives up.
        control->eval("main", "setTimeout(() => { location.href = 'orvak://elsewhere/index.html'; }, 0); return null;");
        orvak::test::wait_until([&] {
          auto at = control->eval("main", "return location.href;");
          navigated = at.value.is_string() ? at.value.get<std::string>() : "";
          return navigated == "orvak://elsewhere/index.html" && control->wait_for_page("main");
        });
        auto refused = control->invoke("main", "ping");
        foreign = refused.ok ? nlohmann::json(refused.value) : nlohmann::json(refused.error);
      }
      shell->quit(0);
    });
  });
  test.join();
  ASSERT_EQ(code, 0);
  EXPECT_EQ(own, "pong");
  EXPECT_EQ(navigated, "orvak://elsewhere/index.html");
  EXPECT_EQ(foreign, "Command ping refused: the calling page is not one of the application's pages");
  EXPECT_EQ(ran.load(), 1);
  EXPECT_TRUE(logs.contains("Refused command ping from window main: its page orvak://elsewhere/index.html"));
}

// A page whose web process ends (here through the test channel, as a crash would) is loaded
// again, and the new document asks for the state as the first did; why it ended is logged,
// and the application hears that the page went.
TEST(GtkShell, APageWhoseWebProcessEndsIsLoadedAgain) {
  TempDir dir;
  orvak::test::LogCapture logs;
  orvak::test::ScopedEnv env({{"ORVAK_TEST_CONTROL", (dir / "control.sock").string()}});
  auto app = make_app(dir, {{"/index.html", {"text/html", R"HTML(<!doctype html><body><script>
    window.orvak.invoke('state').then(n => { window.__state = n; });
  </script></body>)HTML"}}});
  ASSERT_TRUE(app);
  std::atomic<int> asked{0};
  app->register_command("state", [&](const std::string&) { return CommandResult::success(std::to_string(++asked)); });
  std::atomic<int> gone{0};
  app->set_window_event_handler([&](const std::string& label, const WindowEvent& e) {
    if (label == "main" && e.kind == WindowEventKind::page_gone) ++gone;
  });
  GtkApp* shell = app.get();
  nlohmann::json first, second;
  std::thread test;
  orvak::test::GiveUp give_up(*app, 90);
  int code = app->run([&] {
    open(*app, "main");
    test = std::thread([&] {
      auto control = orvak::test::TestControl::connect(dir / "control.sock");
      auto state = [&] { return control->eval("main", "return window.__state ?? null;").value; };
      if (control && control->wait_for_page("main") && wait_until([&] { return state() == 1; }, std::chrono::seconds(60))) {
        first = state();
        EXPECT_TRUE(control->end_web_process("main").ok);
        wait_until([&] { return state() == 2; }, std::chrono::seconds(60));
        second = state();
      }
      shell->quit(0);
    });
  });
  test.join();
  ASSERT_EQ(code, 0);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2) << "the page was not loaded again, or did not ask for the state";
  EXPECT_EQ(gone.load(), 1);
  EXPECT_TRUE(logs.contains("The page of window main stopped: its web process was ended by the application; loading it again"));
}

// At most three loads again within any minute; an older one no longer counts.
TEST(PageRestarts, AtMostThreeWithinAMinute) {
  using namespace std::chrono_literals;
  PageRestarts restarts;
  const auto t0 = PageRestarts::Clock::time_point{} + 1h;
  const std::pair<std::chrono::milliseconds, bool> steps[] = {
      {0ms, true}, {1000ms, true}, {2000ms, true}, {3000ms, false}, {60000ms, true}, {61000ms, true}, {61500ms, false},
  };
  for (const auto& [at, allowed] : steps) EXPECT_EQ(restarts.allow(t0 + at), allowed) << at.count() << " ms";
}

TEST(PageBridge, MessagesAndReplies) {
  struct Case {
    const char* message;
    bool valid;
  };
  const std::vector<Case> cases = {
      {R"({"id":1,"cmd":"a","args":{"x":1}})", true}, {R"({"id":7,"cmd":"a"})", true},
      {R"({"id":0,"cmd":"a"})", false},                {R"({"id":-1,"cmd":"a"})", false},
      {R"({"id":1.5,"cmd":"a"})", false},              {R"({"id":1,"cmd":""})", false},
      {R"({"id":1,"cmd":3})", false},                  {R"([1,"a"])", false},
      {"not json", false},                             {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_page_call(c.message).has_value(), c.valid) << c.message;
  auto call = parse_page_call(R"({"id":3,"cmd":"go","args":{"a":[1,2]}})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->id, 3u);
  EXPECT_EQ(call->command, "go");
  EXPECT_EQ(nlohmann::json::parse(call->args_json), nlohmann::json::parse(R"({"a":[1,2]})"));
  EXPECT_EQ(parse_page_call(R"({"id":3,"cmd":"go"})")->args_json, "null");

  EXPECT_EQ(reply_script(5, CommandResult::success(R"({"a":"</script>"})")),
            R"(window.__orvak_reply(5,true,{"a":"</script>"});)");
  EXPECT_EQ(reply_script(5, CommandResult::success("{oops")),
            R"(window.__orvak_reply(5,false,"the command returned a result that is not JSON");)");
  EXPECT_EQ(reply_script(6, CommandResult::failure("no \"way\"")), R"(window.__orvak_reply(6,false,"no \"way\"");)");
  EXPECT_EQ(event_script("a\"b", "\"\xE2\x80\xA8\""), R"(window.__orvak_event&&window.__orvak_event("a\"b","\u2028");)");
  EXPECT_EQ(event_script("e", "not json"), R"(window.__orvak_event&&window.__orvak_event("e",null);)");
}
