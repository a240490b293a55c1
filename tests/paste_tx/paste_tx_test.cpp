/*
 * Runs `clipboard_paste` with the reliable method switched on against X11 windows, then checks the
 * target's text, its key events, the log and the clipboard afterwards. In most cases another owner
 * first fills the clipboard, a simulator is registered, and the paste call hands the transcript to
 * a target window. The call returns while the transaction is still open, so a case has to wait for
 * the log record of the ending it expects before it reads the clipboard back. Reading earlier
 * could find the offered transcript instead of the restored contents.
 */
#include "paste_tx/paste_tx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "clipboard/clipboard.h"
#include "tests/clipboard/recording_simulator.h"
#include "tests/clipboard/x11_fixture.h"
#include "tests/support/log_capture.h"

namespace orvak::paste_tx {
namespace {

using clipboard::core::PasteMethod;
using clipboard::core::PasteSettings;
using test::X11TextWindow;
namespace x11 = platform::x11;

// The X11 keysym of the Return key, by which an auto-submit is recognised among the target's key
// events.
constexpr std::uint32_t XK_Return = 0xFF0D;
// Limit for one wait on the outcome of a transaction, which goes on after the paste call has
// returned.
constexpr auto kSettleWait = std::chrono::seconds(15);
// The test's own reads of the clipboard wait as long as the owner answers: a megabyte under
// the sanitizers on a busy machine can take longer than the default.
platform::ReadOptions patient_read() {
  platform::ReadOptions options;
  options.timeout = std::chrono::seconds(30);
  return options;
}

// Sets only the method and the reliable flag. Auto-submit and clipboard handling keep their
// defaults, so a case that depends on either sets it on the returned value.
PasteSettings reliable(PasteMethod method = PasteMethod::ctrl_v) {
  PasteSettings settings;
  settings.paste_method = method;
  settings.reliable_paste = true;
  return settings;
}

// Counts presses and not releases, so one full keystroke counts as 1.
int return_presses(const X11TextWindow& window) {
  auto events = window.key_events();
  return static_cast<int>(std::count_if(events.begin(), events.end(),
                                        [](const auto& e) { return e.press && e.keysym == XK_Return; }));
}

class ReliablePaste : public test::X11PasteFixture {
protected:
  // Met by any record captured so far, even one logged before the call. Where a late line from an
  // earlier case could match, use `wait_log_after` instead.
  bool wait_log(const std::string& text) {
    return test::wait_until([&] { return logs_.contains(text); }, kSettleWait);
  }
  // Waits for `then` in a record logged after the first one holding `first`. A transaction of
  // an earlier case of this program can still settle while this one runs, and its lines must
  // not stand for this transaction's own.
  bool wait_log_after(const std::string& first, const std::string& then) {
    // Each poll scans all the records again from the start, with `seen` reset. For the records
    // "restored", "settling", "restored", the first is passed over, the second sets `seen` and the
    // third ends the wait. The record that sets `seen` is not itself tested for `then`.
    return test::wait_until([&] {
      bool seen = false;
      for (const auto& r : logs_.records()) {
        if (!seen)
          seen = r.message.find(first) != std::string::npos;
        else if (r.message.find(then) != std::string::npos)
          return true;
      }
      return false;
    }, kSettleWait);
  }
  // Lives as long as the fixture, so a check made after the paste also finds what was logged
  // during it.
  test::LogCapture logs_;
};

TEST_F(ReliablePaste, AReadingTargetGetsTheTextAndTheClipboardComesBackWithEveryTarget) {
  use_x11_simulator();
  const std::string big(1 << 20, 'p');  // larger than one request: travels in pieces both ways
  other_copies("before", "CLIPBOARD",
               {{"text/html", "text/html", "<b>before</b>"}, {"image/png", "image/png", big}});
  // The baseline for the comparison at the end: the plain text and the two extra targets make
  // three entries. It has to be read before the paste replaces the owner.
  auto before = x11::read_selection("CLIPBOARD", patient_read());
  ASSERT_TRUE(before && before->contents.size() == 3);

  ASSERT_EQ(test::failure_of(clipboard::clipboard_paste(*app_, "hello reliable", reliable())), std::nullopt);
  EXPECT_TRUE(wait_target_text("hello reliable")) << target_->text();
  ASSERT_TRUE(wait_log("[reliable-paste] settling: reads went quiet"));
  // These records are checked without a wait because publishing and the chord come before
  // settling, which has just been seen.
  EXPECT_TRUE(logs_.contains("[reliable-paste] published transcript (delayed render)"));
  EXPECT_TRUE(logs_.contains("[reliable-paste] paste chord sent (CtrlV)"));
  EXPECT_TRUE(logs_.contains("ms after chord"));
  ASSERT_TRUE(wait_log("[reliable-paste] restored previous clipboard"));

  auto after = x11::read_selection("CLIPBOARD", patient_read());
  ASSERT_TRUE(after);
  // Equal counts, together with a match for each earlier target, show that nothing was lost and
  // nothing was added by the restore.
  ASSERT_EQ(after->contents.size(), before->contents.size());
  for (const auto& entry : before->contents) {
    const auto* restored = x11::find_target(after->contents, entry.target);
    ASSERT_NE(restored, nullptr) << entry.target;
    EXPECT_EQ(restored->bytes, entry.bytes) << entry.target;
    EXPECT_EQ(restored->type, entry.type) << entry.target;
  }
  EXPECT_EQ(return_presses(*target_), 0);
}

// The previous owner lists targets it never answers. The snapshot of the clipboard is bounded as
// a whole, so the paste is not held up by them (each used to cost 2 s), and the clipboard comes
// back with every target that did answer.
TEST_F(ReliablePaste, AnOwnerThatNeverAnswersSomeTargetsCostsOnlyThoseTargets) {
  use_x11_simulator();
  // A fourth field of false makes the owner list the target but leave it unanswered. The HTML
  // target stands between silent ones, so it is kept only if a silent target does not end the
  // snapshot.
  other_copies("before", "CLIPBOARD",
               {{"text/x-hangs-1", "text/plain", "never", false},
                {"text/html", "text/html", "<b>before</b>"},
                {"text/x-hangs-2", "text/plain", "never", false},
                {"text/x-hangs-3", "text/plain", "never", false}});
  ASSERT_EQ(test::failure_of(clipboard::clipboard_paste(*app_, "despite the hang", reliable())), std::nullopt);
  // One bound for the whole snapshot: the three silent targets are given up together, in one
  // line, rather than each after a wait of its own.
  EXPECT_TRUE(wait_target_text("despite the hang")) << target_->text();
  // No wait is needed: the old contents are saved before the transcript is offered, so this line
  // is already logged once the target has the text.
  EXPECT_TRUE(logs_.contains("[reliable-paste] the CLIPBOARD owner did not answer within 500 ms for "
                             "text/x-hangs-1, text/x-hangs-2, text/x-hangs-3; restoring without it"));
  ASSERT_TRUE(wait_log("[reliable-paste] restored previous clipboard"));
  auto after = x11::read_selection("CLIPBOARD");
  ASSERT_TRUE(after);
  // The restored clipboard must not list the silent targets again, or the next reader would wait
  // for them in turn.
  EXPECT_TRUE(after->unanswered.empty());
  std::set<std::string> targets;
  for (const auto& entry : after->contents) targets.insert(entry.target);
  EXPECT_EQ(targets, (std::set<std::string>{"UTF8_STRING", "text/html"}));
  EXPECT_EQ(selection_text(), "before");
}

// An owner that takes its time over each target but keeps answering: the snapshot waits for
// it, so the clipboard comes back whole (a limit on the whole snapshot lost the later targets).
TEST_F(ReliablePaste, ASlowOwnerThatKeepsAnsweringKeepsEveryTarget) {
  using namespace std::chrono_literals;
  use_x11_simulator();
  // Asked one after another, these four targets take at least 800 ms, more than the 500 ms in the
  // log line of the case above, while each single answer takes about 200 ms. The case therefore
  // fails if the limit covers the snapshot as a whole and not the silence between answers.
  other_copies("before", "CLIPBOARD",
               {{"text/html", "text/html", "<b>before</b>", true, 200ms},
                {"text/x-one", "text/plain", "one", true, 200ms},
                {"text/x-two", "text/plain", "two", true, 200ms},
                {"text/x-three", "text/plain", "three", true, 200ms}});
  ASSERT_EQ(test::failure_of(clipboard::clipboard_paste(*app_, "from a slow owner", reliable())), std::nullopt);
  EXPECT_TRUE(wait_target_text("from a slow owner")) << target_->text();
  ASSERT_TRUE(wait_log("[reliable-paste] restored previous clipboard"));
  EXPECT_FALSE(logs_.contains("did not answer within"));
  auto after = x11::read_selection("CLIPBOARD", patient_read());
  ASSERT_TRUE(after);
  std::set<std::string> targets;
  for (const auto& entry : after->contents) targets.insert(entry.target);
  EXPECT_EQ(targets, (std::set<std::string>{"UTF8_STRING", "text/html", "text/x-one", "text/x-two", "text/x-three"}));
  EXPECT_EQ(selection_text(), "before");
}

TEST_F(ReliablePaste, AutoSubmitFollowsTheReadOnce) {
  use_x11_simulator();
  other_copies("before");
  auto settings = reliable(PasteMethod::ctrl_shift_v);
  settings.auto_submit = true;
  ASSERT_EQ(test::failure_of(clipboard::clipboard_paste(*app_, "submit this", settings)), std::nullopt);
  // The newline comes from the Return key, so its place at the end shows that the submit followed
  // the inserted text.
  EXPECT_TRUE(wait_target_text("submit this\n")) << target_->text();
  ASSERT_TRUE(wait_log("[reliable-paste] restored previous clipboard"));
  // Counted after the restore, so a second Return sent at any point up to then would show.
  EXPECT_EQ(return_presses(*target_), 1);
  EXPECT_EQ(selection_text(), "before");
}

TEST_F(ReliablePaste, ShiftInsertIsOfferedOnPrimaryAsWell) {
  use_x11_simulator();
  // The two selections hold different texts, so a restore that swapped them or wrote one into both
  // would fail below.
  other_copies("clip before");
  other_copies("primary before", "PRIMARY");
  ASSERT_EQ(test::failure_of(clipboard::clipboard_paste(*app_, "via primary", reliable(PasteMethod::shift_insert))), std::nullopt);
  EXPECT_TRUE(wait_target_text("via primary"));
  ASSERT_TRUE(wait_log("[reliable-paste] restored previous clipboard"));
  EXPECT_EQ(selection_text("PRIMARY"), "primary before");
  EXPECT_EQ(selection_text(), "clip before");
}

TEST_F(ReliablePaste, WithCopyToClipboardThePlainTextStays) {
  use_x11_simulator();
  other_copies("before");
  auto settings = reliable();
  settings.clipboard_handling = clipboard::core::ClipboardHandling::copy_to_clipboard;
  ASSERT_EQ(test::failure_of(clipboard::clipboard_paste(*app_, "keep me", settings)), std::nullopt);
  EXPECT_TRUE(wait_target_text("keep me"));
  ASSERT_TRUE(wait_log("[reliable-paste] left transcript on clipboard as plain text"));
  EXPECT_EQ(selection_text(), "keep me");
  // The hint belongs to the temporary offer only. If it stayed on the text the user asked to keep,
  // clipboard managers that honour it would leave that text out.
  auto targets = x11::read_selection_targets("CLIPBOARD");
  EXPECT_EQ(std::count(targets.begin(), targets.end(), "x-kde-passwordManagerHint"), 0);
}

TEST_F(ReliablePaste, TheOfferedTextAsksClipboardManagersToSkipIt) {
  use_x11_simulator();
  // Replaces the fixture's window with one that does not read the clipboard, so no target read
  // settles the transaction before the hint is fetched. The new window must be activated to
  // receive the chord.
  X11TextWindow::Options silent;
  silent.reads_clipboard = false;
  target_ = std::make_unique<X11TextWindow>(silent);
  target_->activate();
  ASSERT_EQ(test::failure_of(clipboard::clipboard_paste(*app_, "private", reliable())), std::nullopt);
  auto hint = x11::read_selection_target("CLIPBOARD", "x-kde-passwordManagerHint");
  ASSERT_TRUE(hint.has_value());
  EXPECT_EQ(hint->bytes, "secret");
  EXPECT_EQ(selection_text(), "private");  // a reader that is not the focused target
}

// The same fixture with a target that never reads the clipboard, so a transaction can end only by
// its timeout or by a change of owner.
class SilentTarget : public ReliablePaste {
protected:
  X11TextWindow::Options target_options() override {
    X11TextWindow::Options options;
    options.reads_clipboard = false;
    return options;
  }
};

TEST_F(SilentTarget, NoReadSettlesAtTheTimeoutRestoresAndDoesNotSubmit) {
  use_x11_simulator();
  other_copies("before");
  auto settings = reliable();
  // Switched on to show that it is held back: without a read nothing was inserted, and a Return
  // would submit whatever the field already held.
  settings.auto_submit = true;
  ASSERT_EQ(test::failure_of(clipboard::clipboard_paste(*app_, "unread", settings)), std::nullopt);
  ASSERT_TRUE(wait_log_after("[reliable-paste] settling: no read within timeout, restoring anyway",
                             "[reliable-paste] restored previous clipboard"));
  EXPECT_EQ(selection_text(), "before");
  EXPECT_EQ(return_presses(*target_), 0);
  EXPECT_EQ(target_->text(), "");
}

TEST_F(SilentTarget, SomeoneElseCopyingMeanwhileIsLeftAlone) {
  use_x11_simulator();
  other_copies("before");
  ASSERT_EQ(test::failure_of(clipboard::clipboard_paste(*app_, "superseded by the user", reliable())), std::nullopt);
  // Copied while the transaction still waits for a read that will not come. Restoring "before" at
  // that point would destroy the newer copy.
  other_copies("the user's new copy");
  ASSERT_TRUE(wait_log_after("[reliable-paste] settling: clipboard ownership lost",
                             "[reliable-paste] clipboard changed externally; leaving it untouched"));
  EXPECT_EQ(selection_text(), "the user's new copy");
}

TEST_F(ReliablePaste, AFailedChordStillCountsAsPastedAndRestoresQuickly) {
  auto shared = std::make_shared<test::RecordingSimulator::Shared>();
  // Makes the click of V fail, so the chord breaks off midway. The recording simulator also keeps
  // the calls, which are searched for a Return below.
  shared->fail_on = test::RecordingSimulator::Call{clipboard::core::Key::raw(0x56), clipboard::core::Direction::Click};
  clipboard::core::register_input_simulator(*app_, std::make_unique<test::RecordingSimulator>(shared));
  other_copies("before");
  auto settings = reliable();
  settings.auto_submit = true;
  // No failure is reported to the caller although the chord failed; the error appears only in the
  // log.
  ASSERT_EQ(test::failure_of(clipboard::clipboard_paste(*app_, "never pasted", settings)), std::nullopt);
  EXPECT_TRUE(logs_.contains("[reliable-paste] failed to send paste chord: Failed to click V key: boom"));
  ASSERT_TRUE(wait_log_after("[reliable-paste] settling: chord injection failed, restoring quickly",
                             "[reliable-paste] restored previous clipboard"));
  EXPECT_EQ(selection_text(), "before");
  // The call list is shared with the simulator, so it is read under its mutex.
  std::lock_guard lock(shared->mutex);
  for (const auto& call : shared->calls) EXPECT_NE(call.key, clipboard::core::Key::named(clipboard::core::NamedKey::Return));
}

TEST_F(ReliablePaste, ASecondPasteSettlesTheFirstAndTheOriginalComesBack) {
  use_x11_simulator();
  other_copies("original");
  ASSERT_EQ(test::failure_of(clipboard::clipboard_paste(*app_, "one ", reliable())), std::nullopt);
  // Started without waiting for the first transaction. That one has to be settled before the
  // second saves the clipboard, or the second would save "one " and bring that back instead of
  // "original".
  ASSERT_EQ(test::failure_of(clipboard::clipboard_paste(*app_, "two", reliable())), std::nullopt);
  EXPECT_TRUE(wait_target_text("one two")) << target_->text();
  // Each transaction logs its own restore, hence two. A late line from an earlier case could add
  // to the count, so the clipboard text is waited for as well.
  ASSERT_TRUE(test::wait_until([&] { return logs_.count("[reliable-paste] restored previous clipboard") >= 2; },
                               kSettleWait));
  EXPECT_TRUE(wait_selection_text("original"));
}

TEST_F(ReliablePaste, WithoutASimulatorItFallsBackToTheLegacySwap) {
  other_copies("before");
  // No simulator is registered here, so the legacy paste fails for the same reason, and its error
  // is what the caller gets. The old clipboard must still be in place after both attempts.
  EXPECT_EQ(test::failure_of(clipboard::clipboard_paste(*app_, "x", reliable())), "Input simulator state is not initialized");
  EXPECT_TRUE(logs_.contains(
      "Reliable paste unavailable (Input simulator state is not initialized); falling back to legacy paste"));
  EXPECT_EQ(selection_text(), "before");
}

}  // namespace
}  // namespace orvak::paste_tx
