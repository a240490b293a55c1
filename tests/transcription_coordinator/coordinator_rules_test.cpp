// The coordinator's rules as sequences of timed inputs, without threads or devices.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "transcription_coordinator/coordinator.h"

namespace orvak::transcription_coordinator {
namespace {

using namespace std::chrono_literals;
using A = ShortcutActivation;

// Every op but Advance delivers one message to the core. Advance delivers nothing and only lets
// time pass, which is how a case gives a held release the chance to fire after the last message.
enum class Op { Press, Release, Signal, Cancel, CancelRecording, Finished, Advance };

// The time is an offset from the start of the run, not a delay after the previous step, so steps
// are listed in time order. The defaults make {Op::Press, 0} a push-to-talk press of "transcribe"
// with a 300 ms threshold; other activations have to be spelled out on both the press and its
// release.
struct Step {
  Op op;
  int at_ms;
  std::string binding = "transcribe";
  A activation = A::push_to_talk;
  int threshold_ms = 300;
};

// Drives a CoordinatorCore with made-up instants and records each action it asks for as text, such
// as "start transcribe key". Both callbacks capture this, so a Sim has to stay where it was built:
// a copied or moved one would still write to the old object's calls.
struct Sim {
  std::vector<std::string> calls;
  // This is the start callback's answer to the core. When it is false the start is still recorded
  // in calls, but the core stays idle instead of entering Recording.
  bool start_records = true;
  // The clock is read once. Every later instant is an offset from this one, so the real speed of
  // the test run has no influence on the outcome.
  Instant t0 = Clock::now();
  CoordinatorCore core{ActionRunner{
      [this](const std::string& b, const std::string& s) {
        calls.push_back("start " + b + " " + s);
        return start_records;
      },
      [this](const std::string& b, const std::string& s) { calls.push_back("stop " + b + " " + s); }}};

  Instant at(int ms) { return t0 + std::chrono::milliseconds(ms); }
  // What the loop does while it waits: a held release fires once its deadline has passed.
  void advance(int ms) {
    while (core.deadline() && *core.deadline() <= at(ms)) core.fire_held_release();
  }
  // Plays one step: first the releases that fell due before it, then the step itself, the same
  // order in which a waiting loop would meet them.
  void run(const Step& s) {
    // Stopping 1 ms short leaves a deadline that falls exactly on this step still pending, so the
    // message is handled first. For a release at 400 with its deadline at 450, a press at 450
    // would reach the core before the release fired, while a press at 451 would come after it.
    advance(s.at_ms - 1);
    const auto thr = std::chrono::milliseconds(s.threshold_ms);
    switch (s.op) {
      // With nullopt as the last field the input carries no key time of its own, so holds are
      // measured between the instants passed to handle. A press at 0 and a release at 120
      // therefore count as a 120 ms hold.
      case Op::Press: core.handle(CoordinatorInput{s.binding, "key", true, s.activation, thr, false, std::nullopt}, at(s.at_ms)); break;
      case Op::Release: core.handle(CoordinatorInput{s.binding, "key", false, s.activation, thr, false, std::nullopt}, at(s.at_ms)); break;
      // A signal ignores the step's activation and threshold: it is a toggle press from "CLI" with
      // a zero threshold. The true after the threshold sets it apart from key input, and the table
      // shows it taking effect 5 ms after a key press, where a second key press at 10 ms is
      // debounced.
      case Op::Signal: core.handle(CoordinatorInput{s.binding, "CLI", true, A::toggle, 0ns, true, std::nullopt}, at(s.at_ms)); break;
      case Op::Cancel: core.handle(CancelMessage{false}, at(s.at_ms)); break;
      case Op::CancelRecording: core.handle(CancelMessage{true}, at(s.at_ms)); break;
      case Op::Finished: core.handle(ProcessingFinished{}, at(s.at_ms)); break;
      // Unlike the catch-up above, this includes the given millisecond. That is what lets the
      // table tell 449, still recording, from 450, stopped.
      case Op::Advance: advance(s.at_ms); break;
    }
  }
};

// The calls must match exactly, in order and number, so an unwanted extra start or stop fails the
// case as surely as a missing one. The stage is read right after the last step with no further
// time passing, so a case that expects a held release to fire must end with an Advance.
struct Case {
  const char* name;
  std::vector<Step> steps;
  std::vector<std::string> calls;
  StageKind final_stage;
  // Null skips the log check. Otherwise the text has to turn up in the captured logs, which pins
  // down why an input was ignored when calls and stage alone would look the same.
  const char* logged = nullptr;
};

// These strings must be defined above kCases, because namespace-scope objects in one source file
// are initialised in order of definition and the table copies them.
const std::string kStart = "start transcribe key";
const std::string kStop = "stop transcribe key";

// GoogleTest finds this by argument-dependent lookup and prints the case name on failure; without
// it the parameter would be shown as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class CoordinatorRules : public ::testing::TestWithParam<Case> {};

TEST_P(CoordinatorRules, Sequence) {
  const Case& c = GetParam();
  test::LogCapture logs;
  Sim sim;
  for (const auto& s : c.steps) sim.run(s);
  EXPECT_EQ(sim.calls, c.calls);
  EXPECT_EQ(sim.core.stage().kind, c.final_stage);
  if (c.logged) {
    EXPECT_TRUE(logs.contains(c.logged)) << c.logged;
  }
}

// A push-to-talk release is held back for 50 ms. Released at 40, it would stop the recording at
// 90, but the press at 60 withdraws it. A hold-or-toggle release is judged against the threshold:
// 120 ms is under 300 and locks on, 600 ms stops, and with a threshold of 0 even 10 ms counts as a
// hold. While processing, one press can be remembered until Finished: a tap of 200 to 300 keeps
// it, a push-to-talk release or a second toggle press drops it.
const Case kCases[] = {
    {"PushToTalkReleaseCancelledByQuickPress",
     {{Op::Press, 0}, {Op::Release, 40}, {Op::Press, 60}, {Op::Advance, 500}},
     {kStart},
     StageKind::Recording},
    {"PushToTalkReleaseStopsAfterHoldBack",
     {{Op::Press, 0}, {Op::Release, 400}, {Op::Advance, 449}},
     {kStart},
     StageKind::Recording},
    {"PushToTalkReleaseFiresWithoutMessage",
     {{Op::Press, 0}, {Op::Release, 400}, {Op::Advance, 450}},
     {kStart, kStop},
     StageKind::Processing},
    {"HoldOrToggleTapLocksOn",
     {{Op::Press, 0, "transcribe", A::hold_or_toggle}, {Op::Release, 120, "transcribe", A::hold_or_toggle},
      {Op::Advance, 1000}},
     {kStart},
     StageKind::Recording,
     "Tap (120ms) for 'transcribe': recording locked on until the next press"},
    {"HoldOrToggleNextPressStopsAndItsReleaseIsIgnored",
     {{Op::Press, 0, "transcribe", A::hold_or_toggle}, {Op::Release, 120, "transcribe", A::hold_or_toggle},
      {Op::Press, 2000, "transcribe", A::hold_or_toggle}, {Op::Release, 2100, "transcribe", A::hold_or_toggle},
      {Op::Advance, 3000}},
     {kStart, kStop},
     StageKind::Processing},
    {"HoldOrToggleLongHoldStopsOnRelease",
     {{Op::Press, 0, "transcribe", A::hold_or_toggle}, {Op::Release, 600, "transcribe", A::hold_or_toggle},
      {Op::Advance, 650}},
     {kStart, kStop},
     StageKind::Processing},
    {"HoldThresholdZeroActsAsPushToTalk",
     {{Op::Press, 0, "transcribe", A::hold_or_toggle, 0}, {Op::Release, 10, "transcribe", A::hold_or_toggle, 0},
      {Op::Advance, 60}},
     {kStart, kStop},
     StageKind::Processing},
    {"ToggleSecondPressDebounced",
     {{Op::Press, 0, "transcribe", A::toggle}, {Op::Press, 10, "transcribe", A::toggle}},
     {kStart},
     StageKind::Recording,
     "Debounced press for 'transcribe'"},
    {"TogglePressAfterDebounceStops",
     {{Op::Press, 0, "transcribe", A::toggle}, {Op::Press, 10, "transcribe", A::toggle},
      {Op::Press, 210, "transcribe", A::toggle}},
     {kStart, kStop},
     StageKind::Processing},
    {"ToggleReleasesDoNothing",
     {{Op::Press, 0, "transcribe", A::toggle}, {Op::Release, 500, "transcribe", A::toggle}, {Op::Advance, 2000}},
     {kStart},
     StageKind::Recording},
    {"SignalRightAfterKeyPressNotDebounced",
     {{Op::Press, 0, "transcribe", A::toggle}, {Op::Signal, 5}},
     {kStart, "stop transcribe CLI"},
     StageKind::Processing},
    {"OtherBindingIgnoredWhileRecording",
     {{Op::Press, 0}, {Op::Press, 100, "transcribe_with_post_process"}},
     {kStart},
     StageKind::Recording,
     "Ignoring press for 'transcribe_with_post_process': another binding is recording"},
    {"PushToTalkSecondPressWhileHeldIgnored",
     {{Op::Press, 0}, {Op::Press, 100}},
     {kStart},
     StageKind::Recording,
     "Ignoring press for 'transcribe': key is held"},
    {"CancelWhileRecordingGoesIdle",
     {{Op::Press, 0}, {Op::Release, 400}, {Op::Cancel, 420}, {Op::Advance, 1000}},
     {kStart},
     StageKind::Idle},
    {"CancelWhileProcessingStaysProcessing",
     {{Op::Press, 0, "transcribe", A::toggle}, {Op::Press, 100, "transcribe", A::toggle}, {Op::CancelRecording, 150}},
     {kStart, kStop},
     StageKind::Processing},
    {"CancelThenFinishedReturnsIdle",
     {{Op::Press, 0, "transcribe", A::toggle}, {Op::Press, 100, "transcribe", A::toggle}, {Op::Cancel, 150},
      {Op::Finished, 200}, {Op::Press, 300, "transcribe", A::toggle}},
     {kStart, kStop, kStart},
     StageKind::Recording},
    {"HoldOrToggleTapWhileBusyStartsLockedOnWhenDrained",
     {{Op::Press, 0, "transcribe", A::toggle}, {Op::Press, 100, "transcribe", A::toggle},
      {Op::Press, 200, "transcribe", A::hold_or_toggle}, {Op::Release, 300, "transcribe", A::hold_or_toggle},
      {Op::Advance, 400}, {Op::Finished, 500}, {Op::Release, 600, "transcribe", A::hold_or_toggle},
      {Op::Advance, 2000}},
     {kStart, kStop, kStart},
     StageKind::Recording,
     "Tap (100ms) for 'transcribe' while busy: will start locked on when the pipeline drains"},
    {"PushToTalkPressAndReleaseWhileBusyForgotten",
     {{Op::Press, 0, "transcribe", A::toggle}, {Op::Press, 100, "transcribe", A::toggle}, {Op::Press, 200},
      {Op::Release, 300}, {Op::Advance, 400}, {Op::Finished, 500}},
     {kStart, kStop},
     StageKind::Idle,
     "Forgetting remembered press for 'transcribe': released after a 100ms hold while busy"},
    {"RememberedTogglePressForgottenBySecondToggle",
     {{Op::Press, 0, "transcribe", A::toggle}, {Op::Press, 100, "transcribe", A::toggle},
      {Op::Press, 200, "transcribe", A::toggle}, {Op::Press, 300, "transcribe", A::toggle}, {Op::Finished, 400}},
     {kStart, kStop},
     StageKind::Idle,
     "Forgetting remembered press for 'transcribe'"},
    {"RememberedPressStartsWhenDrained",
     {{Op::Press, 0, "transcribe", A::toggle}, {Op::Press, 100, "transcribe", A::toggle},
      {Op::Press, 200, "transcribe", A::toggle}, {Op::Finished, 400}},
     {kStart, kStop, kStart},
     StageKind::Recording,
     "Pipeline drained; starting remembered press for 'transcribe'"},
    {"OtherBindingWhileRememberedIsAlreadyPending",
     {{Op::Press, 0, "transcribe", A::toggle}, {Op::Press, 100, "transcribe", A::toggle},
      {Op::Press, 200, "transcribe", A::toggle}, {Op::Press, 300, "transcribe_with_post_process", A::toggle},
      {Op::Finished, 400}},
     {kStart, kStop, kStart},
     StageKind::Recording,
     "Ignoring input for 'transcribe_with_post_process': 'transcribe' is already pending"},
    {"ReleaseWhileBusyIgnored",
     {{Op::Press, 0, "transcribe", A::toggle}, {Op::Press, 100, "transcribe", A::toggle}, {Op::Release, 200}},
     {kStart, kStop},
     StageKind::Processing,
     "Ignoring input for 'transcribe': pipeline busy"},
};

// The case name becomes the test's suffix, so names must be unique and made of letters and digits;
// GoogleTest rejects spaces and dashes.
INSTANTIATE_TEST_SUITE_P(Table, CoordinatorRules, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// On a busy machine the start of the recording may take longer than the hold threshold, and
// the coordinator sees the key's release only after it: the hold is measured from when the
// keys went down and up, so a tap still locks the recording on instead of stopping it at once.
TEST(CoordinatorCore, ATapHandledLateIsStillATap) {
  // The hold is 120 - 0 = 120 ms by the key times in the last field, under the 300 ms threshold.
  // By handling times it would be 1500 ms and count as a long hold.
  Sim sim;
  orvak::test::LogCapture logs;
  const auto thr = std::chrono::milliseconds(300);
  CoordinatorInput press{"transcribe", "key", true, A::hold_or_toggle, thr, false, sim.at(0)};
  CoordinatorInput release{"transcribe", "key", false, A::hold_or_toggle, thr, false, sim.at(120)};
  sim.core.handle(press, sim.at(0));
  sim.core.handle(release, sim.at(1500));  // the start took 1.5 s
  // Moving well past the handling time gives a wrongly held release room to fire, which would add
  // a stop to the calls.
  sim.advance(2000);
  EXPECT_EQ(sim.calls, std::vector<std::string>{kStart});
  EXPECT_EQ(sim.core.stage().kind, StageKind::Recording);
  EXPECT_TRUE(logs.contains("Tap (120ms) for 'transcribe': recording locked on until the next press"));
}

// A failed start must leave nothing behind: the second press has to be a fresh start, not a stop
// for a recording that never began.
TEST(CoordinatorCore, StartThatDidNotRecordStaysIdle) {
  test::LogCapture logs;
  Sim sim;
  sim.start_records = false;
  sim.run({Op::Press, 0, "transcribe", A::toggle});
  EXPECT_EQ(sim.core.stage().kind, StageKind::Idle);
  EXPECT_TRUE(logs.contains("Start for 'transcribe' did not begin recording; staying idle"));
  sim.run({Op::Press, 100, "transcribe", A::toggle});
  EXPECT_EQ(sim.calls, (std::vector<std::string>{kStart, kStart}));
}

// The presses at 0 and 100 bring the core to Processing, so the one at 200 is remembered and its
// release at 250 is held until 300. The cancel at 260 arrives while both exist. The ASSERTs prove
// that, since otherwise the final checks would pass with nothing to drop.
TEST(CoordinatorCore, CancelDropsHeldReleaseAndRememberedPress) {
  Sim sim;
  sim.run({Op::Press, 0, "transcribe", A::toggle});
  sim.run({Op::Press, 100, "transcribe", A::toggle});
  sim.run({Op::Press, 200});
  ASSERT_TRUE(sim.core.remembered());
  sim.run({Op::Release, 250});
  ASSERT_TRUE(sim.core.held_release());
  sim.run({Op::Cancel, 260});
  EXPECT_FALSE(sim.core.held_release());
  EXPECT_FALSE(sim.core.remembered());
}

TEST(CoordinatorCore, HoldThresholdFromMilliseconds) {
  EXPECT_EQ(hold_threshold_from_ms(300), 300ms);
  EXPECT_EQ(hold_threshold_from_ms(1500), 1500ms);
  EXPECT_EQ(hold_threshold_from_ms(0), 0ns);
  // This many milliseconds does not fit in a nanosecond count, so the conversion clamps to the
  // maximum instead of wrapping round to a small or negative threshold.
  EXPECT_EQ(hold_threshold_from_ms(UINT64_MAX), std::chrono::nanoseconds::max());
}

}  // namespace
}  // namespace orvak::transcription_coordinator
