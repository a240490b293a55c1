#include <gtest/gtest.h>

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
