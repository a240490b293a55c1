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
