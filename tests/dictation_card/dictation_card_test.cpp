#include "dictation_card/dictation_card.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "shell/headless_app.h"
#include "tests/dictation_card/fake_card_host.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace orvak::dictation_card {
namespace {

using test::FakeCardHost;

class DictationCard : public ::testing::Test {
protected:
  void SetUp() override {
    app_.add_window_label(kCardLabel);
    app_.manage<CardWindowHost>(host_);
    // A 1920x1080 screen at scale 1.5 with a 40-pixel task bar at the bottom; a second one.
    host_->cursor_monitor = Monitor{0, 0, 1920, 1040, 1.5};
    host_->window_scale = 1.5;
    host_->primary = Monitor{1920, 0, 1280, 1024, 1};
  }
  test::TempDir dir_;
  shell::HeadlessApp app_{dir_.path()};
  std::shared_ptr<FakeCardHost> host_ = std::make_shared<FakeCardHost>();
};

// Runs first in the program: the card record lives for the process.
TEST_F(DictationCard, TextIsNullBeforeAnyCard) { EXPECT_EQ(dictation_card_text(), std::nullopt); }

TEST_F(DictationCard, TheFirstCardSitsOnTheTaskBarAtTheBottomCentreAndGetsItsText) {
  show_dictation_card(app_, "copied text");
  auto card = host_->card();
  EXPECT_EQ(host_->creations, 1);
  EXPECT_EQ(card.width, 360);
  EXPECT_EQ(card.height, 112);
  EXPECT_DOUBLE_EQ(card.x, 1920 / 1.5 / 2 - 180);
  EXPECT_DOUBLE_EQ(card.y, 1040 / 1.5 - 112);  // bottom edge on the work area, not the screen
  EXPECT_TRUE(card.visible);
  EXPECT_TRUE(card.on_top);
  auto events = app_.events_named("dictation-card");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].window_label, kCardLabel);
  EXPECT_EQ(events[0].payload_json, R"({"text":"copied text"})");
  EXPECT_EQ(dictation_card_text(), "copied text");
}

TEST_F(DictationCard, FitClampsTheHeightAndIgnoresNonFiniteValues) {
  struct Case {
    double asked;
    double height;
  };
  show_dictation_card(app_, "fit me");
  for (auto c : {Case{40, 64}, Case{500, 168}, Case{100, 100}, Case{std::nan(""), 100},
                 Case{std::numeric_limits<double>::infinity(), 100}}) {
    dictation_card_fit(app_, c.asked);
    EXPECT_EQ(host_->card().height, c.height) << c.asked;
  }
  // Fitting places on the card's own monitor (else the primary one), not under the pointer.
  dictation_card_fit(app_, 80);
  EXPECT_DOUBLE_EQ(host_->card().x, 1920 + (1280 - 360) / 2.0);
  EXPECT_DOUBLE_EQ(host_->card().y, 1024 - 80);
}

TEST_F(DictationCard, ASecondCardReusesTheFittedHeight) {
  show_dictation_card(app_, "one");
  dictation_card_fit(app_, 150);
  show_dictation_card(app_, "two");
  EXPECT_EQ(host_->creations, 1);
  EXPECT_DOUBLE_EQ(host_->card().height, 150);
  EXPECT_DOUBLE_EQ(host_->card().y, 1040 / 1.5 - 150);
}

TEST_F(DictationCard, ClosingHidesTheCardAndKeepsTheText) {
  show_dictation_card(app_, "kept after close");
  dictation_card_close(app_);
  EXPECT_FALSE(host_->card().visible);
  EXPECT_EQ(dictation_card_text(), "kept after close");
}

TEST_F(DictationCard, AWindowThatCannotBeCreatedLeavesTheTextStored) {
  host_->fail_creation = true;
  show_dictation_card(app_, "no window");
  EXPECT_EQ(dictation_card_text(), "no window");
  EXPECT_TRUE(app_.events_named("dictation-card").empty());
  dictation_card_fit(app_, 100);  // without a window nothing happens
  EXPECT_FALSE(host_->window_exists(kCardLabel));
}

TEST_F(DictationCard, ANewerTextKeepsTheCardUpForTwentySecondsFromItself) {
  show_dictation_card(app_, "first");
  // Space the two texts so that the two timers can be told apart (this waits for no outcome).
  std::this_thread::sleep_for(std::chrono::seconds(1));
  auto second = std::chrono::steady_clock::now();
  show_dictation_card(app_, "second");
  ASSERT_TRUE(test::wait_until([&] { return !host_->card().visible; }, std::chrono::seconds(40)));
  // The first text's timer ran out a second earlier and left the card alone.
  EXPECT_GE(std::chrono::steady_clock::now() - second, std::chrono::seconds(20));
  EXPECT_EQ(host_->hides, 1);
}

}  // namespace
}  // namespace orvak::dictation_card
