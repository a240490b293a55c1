/*
 * Runs clipboard_paste against a real X11 target window, with a second client acting as the
 * program the user copied from. A typical test installs an input simulator, lets the other client
 * copy something, pastes, waits for the text in the target and then looks at what the clipboard
 * holds. The simulator has to be in place before typing or a chord can work. Restoring the old
 * clipboard happens after the call has returned, so those checks wait for it, while a direct read
 * marks an outcome that must already hold on return.
 */
#include "clipboard/clipboard.h"

#include <gtest/gtest.h>

#include "clipboard/core/selection_service.h"
#include "settings/settings.h"
#include "tests/support/failure.h"
#include "tests/clipboard/recording_simulator.h"
#include "tests/clipboard/x11_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x11_property.h"
#include "tests/support/xtest_keys.h"
#include "tests/support/thread_start_fault.h"

namespace orvak::clipboard {
namespace {

using test::X11TextWindow;

// X's values (the X headers' macros clash with the test framework's names).
constexpr std::uint32_t XK_Return = 0xFF0D;
constexpr unsigned ControlMask = 1u << 2;
constexpr unsigned Mod4Mask = 1u << 6;

class ClipboardPaste : public test::X11PasteFixture {};

// What the target saw, for failure messages: a paste that never arrived and one that was
// refused look alike in the text alone, and keys that went to another window leave none.
std::string describe(const X11TextWindow& window) {
  return std::to_string(window.selection_reads()) + " pastes read; " + window.report();
}

TEST_F(ClipboardPaste, EachChordMethodPastesAndTheClipboardComesBack) {
  use_x11_simulator();
  for (auto method : {core::PasteMethod::ctrl_v, core::PasteMethod::shift_insert, core::PasteMethod::ctrl_shift_v}) {
    SCOPED_TRACE(std::string(core::paste_method_log_name(method)));
    // The target's text adds up over several pastes, so each round has to start from an empty
    // record.
    target_->clear_record();
    other_copies("before");
    // Many X programs take the PRIMARY selection on Shift+Insert, not the clipboard. Both get
    // their own old text, so a restore that mixes them up or forgets one is noticed.
    other_copies("primary before", "PRIMARY");
    core::PasteSettings settings;
    settings.paste_method = method;
    ASSERT_EQ(test::failure_of(clipboard_paste(*app_, "hello world", settings)), std::nullopt);
    EXPECT_TRUE(wait_target_text("hello world")) << describe(*target_);
    EXPECT_TRUE(wait_selection_text("before"));
    EXPECT_TRUE(wait_selection_text("primary before", "PRIMARY"));
  }
}

TEST_F(ClipboardPaste, DirectTypingDeliversAccentsCjkEmojiTabsAndLineBreaks) {
  use_x11_simulator();
  // The text mixes accented letters, scripts that no single keyboard layout covers, emoji beyond
  // the 16-bit range, and the two control characters that have keys of their own.
  const std::string text = "Grüße, café ñ — 日本語 한국어 😀🎉 Tab\there\nnext line";
  core::PasteSettings settings;
  settings.paste_method = core::PasteMethod::direct;
  ASSERT_EQ(test::failure_of(clipboard_paste(*app_, text, settings)), std::nullopt);
  EXPECT_TRUE(wait_target_text(text)) << describe(*target_);
  EXPECT_EQ(selection_text(), "<none>");  // typing leaves the clipboard alone
}

// Characters that need a temporarily mapped keycode must survive a target that reads its keys
// only after the typing call has returned.
class BusyTarget : public test::X11PasteFixture {
protected:
  X11TextWindow::Options target_options() override {
    X11TextWindow::Options options;
    // Far longer than the default 60 ms delay after a paste, so the target handles its first key
    // when the call has returned and the old clipboard is already back.
    options.first_key_delay = std::chrono::milliseconds(600);
    return options;
  }
};

TEST_F(BusyTarget, DirectTypingReachesATargetThatLooksItsKeysUpLate) {
  use_x11_simulator();
  const std::string text = "日本語 😀";
  core::PasteSettings settings;
  settings.paste_method = core::PasteMethod::direct;
  ASSERT_EQ(test::failure_of(clipboard_paste(*app_, text, settings)), std::nullopt);
  EXPECT_TRUE(wait_target_text(text)) << describe(*target_);
  // The next text still types correctly after the earlier mappings are given back.
  target_->clear_record();
  // None of these characters occur in the first text, so they need mappings of their own and
  // cannot profit from ones left over.
  ASSERT_EQ(test::failure_of(clipboard_paste(*app_, "한국어", settings)), std::nullopt);
  EXPECT_TRUE(wait_target_text("한국어")) << describe(*target_);
}

// A target that handles the paste key only after the legacy swap has already put the old
// clipboard back still asks for the clipboard as it was at its key press: it gets the pasted
// text, not nothing, and the old clipboard stays restored for later pastes.
TEST_F(BusyTarget, ALegacyPasteReachesATargetThatReadsAfterTheRestore) {
  use_x11_simulator();
  other_copies("before");
  ASSERT_EQ(test::failure_of(clipboard_paste(*app_, "hello world", {})), std::nullopt);
  EXPECT_TRUE(wait_target_text("hello world")) << describe(*target_);
  EXPECT_TRUE(wait_selection_text("before"));
}

TEST_F(BusyTarget, ALegacyPasteOverAnEmptyClipboardReachesATargetThatReadsAfterTheClear) {
  use_x11_simulator();
  // With no owner there is nothing to put back, so the step after the paste is a clear. This check
  // makes sure the test really starts from that state.
  ASSERT_EQ(selection_text(), "<none>");
  ASSERT_EQ(test::failure_of(clipboard_paste(*app_, "hello world", {})), std::nullopt);
  EXPECT_TRUE(wait_target_text("hello world")) << describe(*target_);
  EXPECT_TRUE(wait_selection_text("<none>"));
}

// The overload without a settings argument takes them from the app's store. Changing the method
// between two calls shows that the first call's values are not kept.
TEST_F(ClipboardPaste, TheEntryPointReadsTheStoredSettingsOnEveryCall) {
  use_x11_simulator();
  settings::update_settings(*app_, [](settings::AppSettings& s) {
    s.paste_method = core::PasteMethod::direct;
    s.append_trailing_space = true;
  });
  ASSERT_EQ(test::failure_of(clipboard_paste(*app_, "typed")), std::nullopt);
  EXPECT_TRUE(wait_target_text("typed "));
  settings::update_settings(*app_, [](settings::AppSettings& s) { s.paste_method = core::PasteMethod::none; });
  ASSERT_EQ(test::failure_of(clipboard_paste(*app_, "not pasted")), std::nullopt);
  // The record was not cleared, so the text of the first paste must stand unchanged, with nothing
  // added by the second.
  EXPECT_EQ(target_->text(), "typed ");
  EXPECT_EQ(selection_text(), "<none>");
}

// A modifier key left down (a program killed between the press and the release of a paste
// chord, or the shortcut's modifier still held) would turn every typed character into a chord:
// no text, and Control or Alt with letters runs the target's shortcuts. Typing releases it.
TEST_F(ClipboardPaste, DirectTypingReleasesAModifierLeftDown) {
  use_x11_simulator();
  // X's keysyms of the left and right Control, the left Shift and Alt, and the left Super key.
  for (std::uint32_t modifier : {0xFFE3u, 0xFFE4u, 0xFFE1u, 0xFFE9u, 0xFFEBu}) {
    SCOPED_TRACE(modifier);
    target_->clear_record();
    // Created anew for each modifier, so the release message of an earlier round cannot satisfy
    // this one.
    test::LogCapture logs;
    test::XTestKeys keys;
    keys.press(modifier);
    core::PasteSettings settings;
    settings.paste_method = core::PasteMethod::direct;
    ASSERT_EQ(test::failure_of(clipboard_paste(*app_, "typed text", settings)), std::nullopt);
    EXPECT_TRUE(wait_target_text("typed text")) << describe(*target_);
    EXPECT_TRUE(logs.contains("Released the modifier keys held down before typing: ")) << describe(*target_);
    // Asks the X server instead of the target: the key pressed above must be up again although
    // this test has not released it.
    EXPECT_EQ(test::x11_focus_report().find("keys down: none") != std::string::npos, true) << test::x11_focus_report();
  }
}

TEST_F(ClipboardPaste, DirectTypingRefusesATextWithNul) {
  use_x11_simulator();
  core::PasteSettings settings;
  settings.paste_method = core::PasteMethod::direct;
  // The explicit length keeps the NUL and the letter behind it. Built from the literal alone, the
  // string would end after "a" and be typed without complaint.
  auto pasted = clipboard_paste(*app_, std::string("a\0b", 3), settings);
  ASSERT_FALSE(pasted);
  EXPECT_EQ(pasted.error().rfind("Failed to send text directly: ", 0), 0u);
}

struct SubmitCase {
  core::AutoSubmitKey key;
  unsigned modifier;  // the mask the Return press must carry
};

TEST_F(ClipboardPaste, AutoSubmitPressesTheChosenKeyAfterThePaste) {
  use_x11_simulator();
  for (auto c : {SubmitCase{core::AutoSubmitKey::enter, 0}, SubmitCase{core::AutoSubmitKey::ctrl_enter, ControlMask},
                 SubmitCase{core::AutoSubmitKey::cmd_enter, Mod4Mask}}) {
    target_->clear_record();
    core::PasteSettings settings;
    settings.auto_submit = true;
    settings.auto_submit_key = c.key;
    ASSERT_EQ(test::failure_of(clipboard_paste(*app_, "send me", settings)), std::nullopt);
    // The submit key follows the paste, so its press may reach the target a little after the call
    // returns. Waiting for it here keeps the loop below from passing over an empty list.
    ASSERT_TRUE(test::wait_until([&] {
      for (const auto& e : target_->key_events())
        if (e.press && e.keysym == XK_Return) return true;
      return false;
    }));
    // Just the first seven characters are compared, the length of "send me", because the Return
    // key may add a line break behind them.
    EXPECT_EQ(target_->text().substr(0, 7), "send me");
    for (const auto& e : target_->key_events()) {
      if (e.press && e.keysym == XK_Return) {
        // Other state bits, such as a lock key's, are masked out. For plain Enter the result must
        // be 0, which also shows that Control from the paste chord was released before Return was
        // pressed.
        EXPECT_EQ(e.state & (ControlMask | Mod4Mask), c.modifier);
      }
    }
  }
}

TEST_F(ClipboardPaste, NoneWithCopyLeavesTheTextWithTrailingSpaceOnTheClipboardOnly) {
  use_x11_simulator();
  other_copies("before");
  core::PasteSettings settings;
  settings.paste_method = core::PasteMethod::none;
  settings.append_trailing_space = true;
  settings.auto_submit = true;
  settings.clipboard_handling = core::ClipboardHandling::copy_to_clipboard;
  test::LogCapture logs;
  ASSERT_EQ(test::failure_of(clipboard_paste(*app_, "kept", settings)), std::nullopt);
  // Read without waiting: the copy is in place when the call returns. The trailing space is added
  // to the text before the method is chosen, so it shows up even when nothing is pasted.
  EXPECT_EQ(selection_text(), "kept ");
  EXPECT_TRUE(logs.contains("PasteMethod::None selected - skipping paste action"));
  EXPECT_TRUE(logs.contains("Using paste method: None, delay before: 20ms, delay after: 60ms"));
  EXPECT_TRUE(target_->key_events().empty());  // neither a paste nor a submit key
}

TEST_F(ClipboardPaste, ExternalScriptReceivesTheWholeTextAsOneArgument) {
  use_x11_simulator();
  auto out = dir_ / "argument.txt";
  // The script records its argument count and its first argument. printf with '%s' adds no line
  // break, so both files can be compared exactly.
  auto script = write_script("paste.sh", "printf '%s' \"$#\" > '" + (dir_ / "count.txt").string() +
                                             "'\nprintf '%s' \"$1\" > '" + out.string() + "'\n");
  core::PasteSettings settings;
  settings.paste_method = core::PasteMethod::external_script;
  settings.external_script_path = script;
  settings.append_trailing_space = true;
  settings.auto_submit = true;
  // Spaces, a line break, a semicolon, a command substitution and quotes would split or change the
  // text if it passed through a shell command line. Reaching the script unchanged and as one
  // argument shows that it does not.
  const std::string text = "two words\nand a line; $(touch /tmp/never) 'quoted' \"double\"";
  ASSERT_EQ(test::failure_of(clipboard_paste(*app_, text, settings)), std::nullopt);
  EXPECT_EQ(test::read_file(out), text + " ");
  EXPECT_EQ(test::read_file(dir_ / "count.txt"), "1");
  EXPECT_TRUE(wait_target_text("\n"));  // auto-submit follows a successful script
}

TEST_F(ClipboardPaste, ExternalScriptFailuresReportThePathAndCause) {
  use_x11_simulator();
  auto failing = write_script("fail.sh", "exit 2\n");
  struct Case {
    std::optional<std::string> path;
    std::string expected;
  };
  // An unset path and an empty one give the same message. A script that ran and failed is reported
  // by its exit code, one that could not be started by the system's error text.
  std::vector<Case> cases = {
      {failing, "External script '" + failing + "' failed with exit code 2"},
      {std::nullopt, "External script path is not configured"},
      {std::string(), "External script path is not configured"},
      {(dir_ / "missing.sh").string(),
       "Failed to execute external script '" + (dir_ / "missing.sh").string() + "': No such file or directory"},
  };
  for (const auto& c : cases) {
    core::PasteSettings settings;
    settings.paste_method = core::PasteMethod::external_script;
    settings.external_script_path = c.path;
    settings.auto_submit = true;
    EXPECT_EQ(test::failure_of(clipboard_paste(*app_, "text", settings)), c.expected);
  }
  EXPECT_TRUE(target_->key_events().empty());  // no auto-submit after a failure
}

TEST_F(ClipboardPaste, LegacyPasteOverAnEmptyClipboardClearsItAgain) {
  use_x11_simulator();
  ASSERT_EQ(selection_text(), "<none>");
  ASSERT_EQ(test::failure_of(clipboard_paste(*app_, "transient", {})), std::nullopt);
  EXPECT_TRUE(wait_target_text("transient"));
  EXPECT_TRUE(wait_selection_text("<none>"));
}

TEST_F(ClipboardPaste, LegacyPasteOverAnImageRestoresTheImage) {
  use_x11_simulator();
  // Twenty bytes: the eight of the PNG signature and twelve of plain text. They do not form a
  // decodable picture, so getting them back identical means the data was kept as raw bytes and not
  // decoded and encoded again.
  const std::string png("\x89PNG\r\n\x1a\n fake pixels", 20);
  other_->own_selection("CLIPBOARD", {{"image/png", "image/png", png}});
  test::LogCapture logs;
  ASSERT_EQ(test::failure_of(clipboard_paste(*app_, "over an image", {})), std::nullopt);
  EXPECT_TRUE(wait_target_text("over an image"));
  ASSERT_TRUE(test::wait_until([&] { return logs.contains("Restoring image to clipboard"); }));
  // The record comes just before the clipboard is taken back.
  std::string restored = "<none>";
  EXPECT_TRUE(test::wait_until([&] {
    auto image = platform::x11::read_selection_target("CLIPBOARD", "image/png");
    restored = image ? image->bytes : "<none>";
    return restored == png;
  })) << restored;
}

// The 1.5 second delay keeps the first paste's restore pending while the second paste starts. The
// first restore then finds a newer paste and gives up, since putting "original" back could take
// the second text away before the target has read it.
TEST_F(ClipboardPaste, ANewerLegacyPasteWinsOverTheOlderRestore) {
  use_x11_simulator();
  other_copies("original");
  core::PasteSettings settings;
  settings.paste_delay_after_ms = 1500;
  test::LogCapture logs;
  ASSERT_EQ(test::failure_of(clipboard_paste(*app_, "first", settings)), std::nullopt);
  ASSERT_EQ(test::failure_of(clipboard_paste(*app_, "second", settings)), std::nullopt);
  EXPECT_TRUE(wait_target_text("firstsecond"));
  ASSERT_TRUE(test::wait_until([&] { return logs.contains("Skipping clipboard restore: a newer paste is in progress"); },
                               std::chrono::seconds(10)));
  // The second paste saved what it found on the clipboard, which was the first paste's text. Its
  // restore therefore brings back "first" and not "original".
  EXPECT_TRUE(wait_selection_text("first"));
}

// Someone who copies between the paste and its delayed restore keeps that copy.
TEST_F(ClipboardPaste, ACopyMadeBeforeTheLegacyRestoreIsNotOverwritten) {
  use_x11_simulator();
  other_copies("original");
  core::PasteSettings settings;
  settings.paste_delay_after_ms = 1500;
  test::LogCapture logs;
  ASSERT_EQ(test::failure_of(clipboard_paste(*app_, "pasted", settings)), std::nullopt);
  EXPECT_TRUE(wait_target_text("pasted")) << describe(*target_);
  // The copy has to come after the target has read the pasted text, which the wait above ensures.
  // Made earlier, it would be what the target receives.
  other_copies("copied meanwhile");
  ASSERT_TRUE(test::wait_until(
      [&] { return logs.contains("Skipping clipboard restore: the clipboard changed since the paste"); }));
  EXPECT_EQ(selection_text(), "copied meanwhile");
}

TEST_F(ClipboardPaste, WithCopyToClipboardTheLegacyPasteLeavesTheText) {
  use_x11_simulator();
  other_copies("before");
  core::PasteSettings settings;
  settings.clipboard_handling = core::ClipboardHandling::copy_to_clipboard;
  ASSERT_EQ(test::failure_of(clipboard_paste(*app_, "stays", settings)), std::nullopt);
  EXPECT_TRUE(wait_target_text("stays"));
  // With copy_to_clipboard the pasted text is meant to remain, so neither a restore nor a clear
  // may follow.
  EXPECT_EQ(selection_text(), "stays");
}

TEST_F(ClipboardPaste, AFailingChordRestoresTheClipboardAtOnce) {
  auto shared = std::make_shared<test::RecordingSimulator::Shared>();
  // 0x56 is the code for V, so the chord breaks at its letter key, when the clipboard already
  // holds the new text and the modifier is already down.
  shared->fail_on = test::RecordingSimulator::Call{core::Key::raw(0x56), core::Direction::Click};
  core::register_input_simulator(*app_, std::make_unique<test::RecordingSimulator>(shared));
  other_copies("before");
  EXPECT_EQ(test::failure_of(clipboard_paste(*app_, "lost", {})), "Failed to click V key: boom");
  // Read without waiting: after a failed chord no target is going to ask for the text, so the old
  // clipboard is put back before the error is returned and not after the usual delay.
  EXPECT_EQ(selection_text(), "before");
}

// With no thread to be had the paste is refused before anything changes: the caller hears why,
// the target receives nothing and the user's clipboard stays as it was.
TEST_F(ClipboardPaste, APasteWhoseThreadsCannotStartLeavesTheClipboardAsItWas) {
  use_x11_simulator();
  // Starting the selection owner needs a thread too. Done here, it cannot be the step that fails
  // below, and the error seen is the restore's.
  ASSERT_EQ(test::failure_of(core::selection_owner(*app_)), std::nullopt);  // its own thread runs already
  for (bool reliable : {false, true}) {
    SCOPED_TRACE(reliable ? "reliable paste" : "legacy paste");
    other_copies("before");
    core::PasteSettings settings;
    settings.reliable_paste = reliable;
    test::LogCapture logs;
    std::optional<std::string> failure;
    {
      test::RefusedThreadStarts refused;
      failure = test::failure_of(clipboard_paste(*app_, "not pasted", settings));
    }
    // Both modes end with the same error. The reliable paste first logs that its worker could not
    // start and falls back to the legacy paste, which then fails on its own restore thread; that
    // is why the log record is expected once in that mode and not at all in the other.
    EXPECT_EQ(failure, "Failed to start the clipboard restore: Resource temporarily unavailable");
    EXPECT_EQ(logs.count("Reliable paste unavailable (reliable paste worker could not start: Resource temporarily "
                         "unavailable); falling back to legacy paste"),
              reliable ? 1 : 0);
    EXPECT_EQ(selection_text(), "before");
    EXPECT_EQ(target_->text(), "");
  }
}

TEST_F(ClipboardPaste, AFailingAutoSubmitLeavesThePasteSuccessful) {
  auto shared = std::make_shared<test::RecordingSimulator::Shared>();
  // The failure is tied to the press of Return, which the paste chord does not use, so the paste
  // itself goes through.
  shared->fail_on = test::RecordingSimulator::Call{core::Key::named(core::NamedKey::Return), core::Direction::Press};
  core::register_input_simulator(*app_, std::make_unique<test::RecordingSimulator>(shared));
  core::PasteSettings settings;
  settings.auto_submit = true;
  test::LogCapture logs;
  // The text has been delivered by then, so the failed key is logged and the call still reports
  // success. An error would tell the caller that the paste was lost.
  EXPECT_EQ(test::failure_of(clipboard_paste(*app_, "pasted", settings)), std::nullopt);
  EXPECT_EQ(logs.count("Paste succeeded, but auto-submit failed: Failed to press Return key: boom"), 1);
}

// No simulator is registered here, unlike in the other tests. Both typing and a chord have to
// return an error.
TEST_F(ClipboardPaste, WithoutASimulatorTypingAndChordsFail) {
  core::PasteSettings settings;
  settings.paste_method = core::PasteMethod::direct;
  EXPECT_EQ(test::failure_of(clipboard_paste(*app_, "x", settings)), "Input simulator state is not initialized");
  other_copies("before");
  settings.paste_method = core::PasteMethod::ctrl_v;
  EXPECT_EQ(test::failure_of(clipboard_paste(*app_, "x", settings)), "Input simulator state is not initialized");
  // The chord needs the clipboard and could have replaced its content before finding no simulator;
  // the old text must be there when the call returns.
  EXPECT_EQ(selection_text(), "before");
}

}  // namespace
}  // namespace orvak::clipboard
