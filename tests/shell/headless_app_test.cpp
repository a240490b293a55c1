#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "shell/headless_app.h"

namespace {

struct Counter {
  int value = 0;
};

TEST(HeadlessApp, KeepsEventsAndAcceptsOnlyKnownWindows) {
  orvak::shell::HeadlessApp app("/tmp");
  app.add_window_label("recording_overlay");
  app.emit("settings-changed", R"({"setting":"x","value":1})");
  EXPECT_TRUE(app.emit_to("recording_overlay", "mic-level", "0.5"));
  EXPECT_FALSE(app.emit_to("main", "mic-level", "0.5"));
  ASSERT_EQ(app.events().size(), 2u);
  EXPECT_EQ(app.events_named("mic-level").at(0).window_label, "recording_overlay");
}

TEST(HeadlessApp, RegistersServicesByType) {
  orvak::shell::HeadlessApp app("/tmp");
  EXPECT_EQ(app.try_state<Counter>(), nullptr);
  auto counter = std::make_shared<Counter>();
  app.manage(counter);
  EXPECT_EQ(app.try_state<Counter>().get(), counter.get());
}

}  // namespace

// A service whose destructor stops a thread that looks another service up at that moment (the
// shortcut manager does this): replacing it must not hold the registry while it ends.
struct LooksUpWhileStopping {
  orvak::shell::AppHandle* app = nullptr;
  std::promise<void> stopping;
  std::thread thread;
  void start() {
    thread = std::thread([this, asked = stopping.get_future()]() mutable {
      asked.wait();
      (void)app->try_state<Counter>();
    });
  }
  ~LooksUpWhileStopping() {
    stopping.set_value();
    thread.join();
  }
};

TEST(HeadlessApp, ReplacingAServiceLetsItsThreadsUseTheRegistryWhileItEnds) {
  orvak::shell::HeadlessApp app("/tmp");
  auto service = std::make_shared<LooksUpWhileStopping>();
  service->app = &app;
  service->start();
  app.manage(std::move(service));
  app.manage<LooksUpWhileStopping>(nullptr);  // ends the service: returns instead of deadlocking
  EXPECT_EQ(app.try_state<LooksUpWhileStopping>(), nullptr);
}

// How a call is delivered: the shell's own commands first, then the application's dispatcher
// (which may answer later, from another thread), and a name neither knows is answered
// "Command {name} not found". The caller's window label reaches the dispatcher.
TEST(HeadlessApp, DeliversShellCommandsFirstThenTheDispatcher) {
  using orvak::shell::CommandResult;
  orvak::shell::HeadlessApp app("/tmp");
  app.register_command("shell_both", [](const std::string&) { return CommandResult::success("\"shell\""); });
  std::string label;
  std::thread later;
  app.set_invoke_handler([&](orvak::shell::Invoke& call) {
    label = call.window_label;
    if (call.name == "shell_both") return true;  // never reached: the shell's command is matched first
    if (call.name == "echo") {
      call.respond(CommandResult::success(call.args_json));
      return true;
    }
    if (call.name == "later") {
      later = std::thread([respond = call.respond] { respond(CommandResult::success("\"later\"")); });
      return true;
    }
    return false;
  });
  EXPECT_TRUE(app.is_shell_command("shell_both"));
  EXPECT_FALSE(app.is_shell_command("echo"));
  EXPECT_EQ(app.invoke_command("shell_both", "null").json, "\"shell\"");
  EXPECT_EQ(app.invoke_command("echo", "[1]", "card").json, "[1]");
  EXPECT_EQ(label, "card");
  EXPECT_EQ(app.invoke_command("later", "null").json, "\"later\"");
  later.join();
  auto unknown = app.invoke_command("Echo", "null");
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.json, "\"Command Echo not found\"");
}

// A shell that, as the desktop's does, ends its services in its own destructor.
struct ShellRecord {
  std::vector<std::string> emitted;
  std::size_t still_held = 99;
};
class ClosingShell final : public orvak::shell::AppHandle {
public:
  explicit ClosingShell(ShellRecord& record) : record_(record) {}
  ~ClosingShell() override { record_.still_held = release_services(std::chrono::seconds(5)); }
  void emit(std::string_view event, std::string) override { record_.emitted.emplace_back(event); }
  bool emit_to(std::string_view, std::string_view, std::string) override { return false; }
  void run_on_main_thread(std::function<void()> work) override { work(); }
  std::filesystem::path app_data_dir() const override { return "/tmp"; }

private:
  ShellRecord& record_;
};

// Says a last word through the shell when it ends, as a service stopping its work may.
struct EmitsWhenEnding {
  orvak::shell::AppHandle* app = nullptr;
  ~EmitsWhenEnding() { app->emit("service-ended", "null"); }
};

// Ended by the base part's destructor, the service would call a shell whose own part is gone
// ("pure virtual method called"); a thread in the middle of a turn still holds it meanwhile.
TEST(AppHandle, ServicesEndWhileTheShellIsWholeAfterTheTurnThatHoldsThem) {
  ShellRecord record;
  std::promise<void> holding;
  std::thread turn;
  {
    ClosingShell shell(record);
    auto service = std::make_shared<EmitsWhenEnding>();
    service->app = &shell;
    shell.manage(service);
    turn = std::thread([held = std::move(service), &holding]() mutable {
      holding.set_value();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the rest of its turn
      held.reset();
    });
    holding.get_future().wait();
  }
  turn.join();
  EXPECT_EQ(record.emitted, std::vector<std::string>{"service-ended"});
  EXPECT_EQ(record.still_held, 0u);
}

// The headless shell (the worker, MCP and headless modes, and the tests' own shell) ends its
// services the same way: a service that speaks as it ends reaches the listeners.
TEST(HeadlessApp, ServicesEndWhileTheShellIsWhole) {
  std::vector<std::string> heard;
  {
    orvak::shell::HeadlessApp app("/tmp");
    app.listen("service-ended", [&heard](const std::string& payload) { heard.push_back(payload); });
    auto service = std::make_shared<EmitsWhenEnding>();
    service->app = &app;
    app.manage(std::move(service));
  }
  EXPECT_EQ(heard, std::vector<std::string>{"null"});
}
