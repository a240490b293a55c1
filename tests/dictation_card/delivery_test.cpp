#include "dictation_card/delivery.h"

#include <gtest/gtest.h>

#include <functional>
#include <tuple>
#include <vector>
#include <unistd.h>

#include "clipboard/clipboard.h"
#include "dictation_card/dictation_card.h"
#include "settings/settings.h"
#include "tests/clipboard/x11_fixture.h"
#include "tests/dictation_card/fake_card_host.h"
#include "tests/support/log_capture.h"
#include "tests/support/private_env.h"

// Xlib last: its macros (None, Status) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace orvak::dictation_card {
namespace {

using test::X11TextWindow;

class Delivery : public test::X11PasteFixture {
protected:
  void SetUp() override {
    X11PasteFixture::SetUp();
    app_->add_window_label(kCardLabel);
    app_->manage<CardWindowHost>(host_);
    host_->primary = Monitor{0, 0, 1920, 1080, 1};
  }
  bool card_visible() { return host_->card().visible; }
  std::shared_ptr<test::FakeCardHost> host_ = std::make_shared<test::FakeCardHost>();
};

// Where keys go: the window manager's word when it gives one, else the X server's input focus.
TEST_F(Delivery, FocusIsReadFromTheActiveWindowOrTheXInputFocus) {
  const auto no_manager = [] { X11TextWindow::clear_active_window(); };
  const std::vector<std::tuple<const char*, std::function<void()>, FocusTarget>> cases = {
      {"the window manager names the window", [] {}, FocusTarget::Text},
      {"no window manager, the X focus on the window", no_manager, FocusTarget::Text},
      {"the window manager names no window", [] { X11TextWindow::announce_no_active_window(); }, FocusTarget::Unknown},
      {"no window manager, the X focus on no window",
       [&] {
         no_manager();
         X11TextWindow::drop_input_focus();
       },
       FocusTarget::Unknown},
      {"no window manager, the X focus following the pointer",
       [&] {
         no_manager();
         X11TextWindow::drop_input_focus(true);
       },
       FocusTarget::Unknown},
  };
  for (const auto& [name, setup, target] : cases) {
    target_->activate();
    setup();
    auto active = platform::x11::active_window();
    EXPECT_EQ(focus_target(active), target) << name;
    if (target != FocusTarget::Text) continue;
    ASSERT_TRUE(active.has_value()) << name;
    EXPECT_EQ(active->window, target_->window_id()) << name;
    EXPECT_EQ(active->pid, getpid()) << name;
  }
}

// Without a window manager the text box that has the X focus gets the paste, and no card
// asks the user to select one.
TEST_F(Delivery, WithoutAWindowManagerTheFocusedTextWindowGetsThePasteAndNoCard) {
  use_x11_simulator();
  X11TextWindow::clear_active_window();
  auto outcome = deliver_dictation_text(*app_, "no window manager", false, std::nullopt);
  EXPECT_TRUE(outcome.paste_attempted);
  EXPECT_FALSE(outcome.card_shown);
  EXPECT_TRUE(wait_target_text("no window manager"));
  EXPECT_FALSE(host_->window_exists(kCardLabel));
}

// A Wayland compositor tells no program which window has the focus: an X window that XWayland
// calls active says nothing about the native windows, so the session's answer is "unknown".
TEST_F(Delivery, InAWaylandSessionTheFocusIsUnknownWhateverXSays) {
  ASSERT_TRUE(platform::x11::active_window().has_value());
  EXPECT_EQ(session_active_window(), platform::x11::active_window());
  test::ScopedEnv wayland(test::EnvOverrides{{"XDG_SESSION_TYPE", "wayland"}});
  EXPECT_EQ(session_active_window(), std::nullopt);
  EXPECT_EQ(focus_target(session_active_window()), FocusTarget::Unknown);
}

TEST_F(Delivery, ATextTargetGetsThePasteAndNoCard) {
  use_x11_simulator();
  auto outcome = deliver_dictation_text(*app_, "into the editor", false, std::nullopt);
  EXPECT_TRUE(outcome.paste_attempted);
  EXPECT_FALSE(outcome.card_shown);
  EXPECT_TRUE(wait_target_text("into the editor"));
  EXPECT_FALSE(host_->window_exists(kCardLabel));
}

TEST_F(Delivery, TheDesktopGetsTheCardAndNothingIsPasted) {
  use_x11_simulator();
  target_->set_desktop_type();
  auto outcome = deliver_dictation_text(*app_, "for the card", false, std::nullopt);
  EXPECT_TRUE(outcome.card_shown);
  EXPECT_FALSE(outcome.paste_attempted);
  EXPECT_TRUE(card_visible());
  EXPECT_EQ(dictation_card_text(), "for the card");
  EXPECT_TRUE(target_->key_events().empty());
}

TEST_F(Delivery, AnUnknownFocusShowsTheCardAndStillPastes) {
  use_x11_simulator();
  X11TextWindow::announce_no_active_window();
  auto outcome = deliver_dictation_text(*app_, "both ways", false, std::nullopt);
  EXPECT_TRUE(outcome.card_shown);
  EXPECT_TRUE(outcome.paste_attempted);
  EXPECT_TRUE(card_visible());
  EXPECT_TRUE(wait_target_text("both ways"));  // the X focus still sits on the window
}

TEST_F(Delivery, AnInterruptedDictationPastesOnlyIntoTheApplicationItStartedIn) {
  use_x11_simulator();
  auto same = deliver_dictation_text(*app_, "same app", true, platform::x11::active_window());
  EXPECT_TRUE(same.paste_attempted);
  EXPECT_FALSE(same.card_shown);
  EXPECT_TRUE(wait_target_text("same app"));

  target_->clear_record();
  test::LogCapture logs;
  auto other_app = platform::x11::active_window();
  ASSERT_TRUE(other_app);
  other_app->pid = getpid() + 1;
  auto other = deliver_dictation_text(*app_, "other app", true, other_app);
  EXPECT_FALSE(other.paste_attempted);
  EXPECT_TRUE(other.card_shown);
  EXPECT_TRUE(logs.contains("Interrupted dictation copied, not pasted"));
  EXPECT_EQ(selection_text(), "other app");  // copied, for the user to paste
  // Only the first paste's Control release may still arrive here; no key is pressed.
  for (const auto& event : target_->key_events()) EXPECT_FALSE(event.press);
}

TEST_F(Delivery, AnInterruptedDictationWithUnknownFocusIsCopiedToTheCard) {
  use_x11_simulator();
  X11TextWindow::announce_no_active_window();
  auto outcome =
      deliver_dictation_text(*app_, "nowhere to go", true, platform::x11::ActiveWindow{target_->window_id(), getpid()});
  EXPECT_TRUE(outcome.card_shown);
  EXPECT_FALSE(outcome.paste_attempted);
  EXPECT_EQ(selection_text(), "nowhere to go");
}

// A text that arrives late (a slow AI answer) goes only into the window the dictation started
// in: once the focus is on another window, nothing is typed anywhere and the text is copied.
TEST_F(Delivery, ATextIsTypedOnlyIntoTheWindowTheDictationStartedIn) {
  use_x11_simulator();
  const auto start = platform::x11::active_window();
  ASSERT_TRUE(start && start->window == target_->window_id());
  auto same = deliver_dictation_text(*app_, "meant for the editor", false, start);
  EXPECT_TRUE(same.paste_attempted);
  EXPECT_FALSE(same.focus_moved);
  EXPECT_TRUE(wait_target_text("meant for the editor"));

  target_->clear_record();
  other_->activate();
  ASSERT_TRUE(test::wait_until([&] {
    auto now = platform::x11::active_window();
    return now && now->window == other_->window_id();
  }));
  test::LogCapture logs;
  auto moved = deliver_dictation_text(*app_, "not for the chat", false, start);
  EXPECT_TRUE(moved.focus_moved);
  EXPECT_FALSE(moved.paste_attempted);
  EXPECT_FALSE(moved.card_shown);
  EXPECT_EQ(selection_text(), "not for the chat");  // copied, for the user to paste where it belongs
  EXPECT_TRUE(logs.contains("The focus moved to another window since the dictation started"));
  EXPECT_EQ(other_->text(), "");
  EXPECT_TRUE(other_->key_events().empty());
  for (const auto& event : target_->key_events()) EXPECT_FALSE(event.press);
  EXPECT_EQ(logs.count("not for the chat"), 0);
}

// Where the window manager still names the window the dictation started in but the keys go
// elsewhere (to no window, or to another window, as while the manager moves a window it was
// asked to move), nothing is typed: the text is copied and the caller says so.
TEST_F(Delivery, ATextIsTypedOnlyWhereTheKeysReachTheWindowItStartedIn) {
  use_x11_simulator();
  const auto announce_active = [](std::uint64_t window) {
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    long value = static_cast<long>(window);
    XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&value), 1);
    XSync(d, False);
    XCloseDisplay(d);
  };
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"the editor named active, the keys going to no window", [] { X11TextWindow::drop_input_focus(); }},
      {"the editor named active, the keys going to another window",
       [&] {
         other_->activate();
         announce_active(target_->window_id());
       }},
      {"no window named active, the keys going to no window",
       [] {
         X11TextWindow::announce_no_active_window();
         X11TextWindow::drop_input_focus();
       }},
  };
  for (const auto& [name, setup] : cases) {
    target_->activate();
    const auto start = platform::x11::active_window();
    ASSERT_TRUE(start && start->window == target_->window_id()) << name;
    target_->clear_record();
    other_->clear_record();
    setup();
    test::LogCapture logs;
    auto outcome = deliver_dictation_text(*app_, std::string("meant for the editor: ") + name, false, start);
    EXPECT_TRUE(outcome.focus_moved) << name;
    EXPECT_FALSE(outcome.paste_attempted) << name;
    EXPECT_EQ(selection_text(), std::string("meant for the editor: ") + name);
    EXPECT_TRUE(logs.contains("The focus moved to another window since the dictation started")) << name;
    for (const auto& event : target_->key_events()) EXPECT_FALSE(event.press) << name;
    EXPECT_TRUE(other_->key_events().empty()) << name;
  }
}

// Without a paste method nothing is typed anywhere: a focus that moved since the dictation
// started is no reason to put the text over the user's clipboard.
TEST_F(Delivery, WithoutAPasteMethodAMovedFocusTakesNotTheClipboard) {
  use_x11_simulator();
  auto s = settings::get_settings(*app_);
  s.paste_method = settings::PasteMethod::none;
  settings::write_settings(*app_, s);
  target_->activate();
  const auto start = platform::x11::active_window();
  ASSERT_TRUE(start && start->window == target_->window_id());
  other_->activate();
  ASSERT_TRUE(clipboard::write_clipboard_text(*app_, "the user's own"));
  auto outcome = deliver_dictation_text(*app_, "kept in History", false, start);
  EXPECT_FALSE(outcome.focus_moved);
  EXPECT_EQ(selection_text(), "the user's own");
  EXPECT_TRUE(other_->key_events().empty());
  EXPECT_TRUE(target_->key_events().empty());
}

TEST_F(Delivery, APasteFailureEmitsPasteErrorWithANullPayload) {
  test::LogCapture logs;  // no input simulator registered: the paste fails
  auto outcome = deliver_dictation_text(*app_, "unpasted", false, std::nullopt);
  EXPECT_EQ(outcome.paste_error, "Input simulator state is not initialized");
  auto events = app_->events_named("paste-error");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload_json, "null");
  EXPECT_TRUE(logs.contains("Failed to paste transcription: Input simulator state is not initialized"));
  EXPECT_EQ(logs.count("unpasted"), 0);  // the text itself never reaches the log
}

}  // namespace
}  // namespace orvak::dictation_card
