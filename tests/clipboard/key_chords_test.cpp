/*
 * Checks key chords by sending them to a recording simulator instead of a desktop and comparing
 * the logged calls with tables of expected ones. Each table row gets its own log, held by the test
 * as well as the simulator, so a case sees only its own keys. One table covers chords that
 * succeed, the other makes a chosen call fail and checks both the error text and the keys released
 * afterwards. The remaining tests cover the minimum duration of a paste chord and how acquiring
 * the simulator fails when none is registered or when an earlier holder left by an exception.
 */
#include "clipboard/core/key_chords.h"

#include <gtest/gtest.h>

#include <chrono>

#include "clipboard/core/input_simulator.h"
#include "shell/headless_app.h"
#include "tests/clipboard/recording_simulator.h"
#include "tests/support/failure.h"
#include "tests/support/temp_dir.h"

namespace orvak::clipboard {
namespace {

using test::RecordingSimulator;
using Call = RecordingSimulator::Call;
using D = core::Direction;

const core::Key kCtrl = core::Key::named(core::NamedKey::Control);
const core::Key kShift = core::Key::named(core::NamedKey::Shift);
const core::Key kMeta = core::Key::named(core::NamedKey::Meta);
const core::Key kEnter = core::Key::named(core::NamedKey::Return);
const core::Key kV = core::Key::raw(0x56);
const core::Key kInsert = core::Key::raw(0x2D);

struct ChordCase {
  const char* name;
  // Holds either a paste function directly or a lambda that binds one auto-submit key, so a single
  // loop can drive both kinds.
  std::function<Status<>(core::InputSimulator&)> send;
  std::vector<Call> expected;
};

TEST(KeyChords, EachChordSendsItsStepsInOrder) {
  // The paste chords send their main key as one Click, while the auto-submit chords send Return as
  // a separate Press and Release. Modifiers go up in the reverse of the order they went down.
  std::vector<ChordCase> cases = {
      {"ctrl_v", core::send_ctrl_v, {{kCtrl, D::Press}, {kV, D::Click}, {kCtrl, D::Release}}},
      {"shift_insert", core::send_shift_insert, {{kShift, D::Press}, {kInsert, D::Click}, {kShift, D::Release}}},
      {"ctrl_shift_v",
       core::send_ctrl_shift_v,
       {{kCtrl, D::Press}, {kShift, D::Press}, {kV, D::Click}, {kShift, D::Release}, {kCtrl, D::Release}}},
      {"enter",
       [](core::InputSimulator& s) { return core::send_auto_submit_key(s, core::AutoSubmitKey::enter); },
       {{kEnter, D::Press}, {kEnter, D::Release}}},
      {"ctrl_enter",
       [](core::InputSimulator& s) { return core::send_auto_submit_key(s, core::AutoSubmitKey::ctrl_enter); },
       {{kCtrl, D::Press}, {kEnter, D::Press}, {kEnter, D::Release}, {kCtrl, D::Release}}},
      {"cmd_enter",
       [](core::InputSimulator& s) { return core::send_auto_submit_key(s, core::AutoSubmitKey::cmd_enter); },
       {{kMeta, D::Press}, {kEnter, D::Press}, {kEnter, D::Release}, {kMeta, D::Release}}},
  };
  for (const auto& c : cases) {
    auto shared = std::make_shared<RecordingSimulator::Shared>();
    RecordingSimulator simulator(shared);
    // An empty failure means success. EXPECT rather than ASSERT lets the later chords run after a
    // mismatch.
    EXPECT_EQ(test::failure_of(c.send(simulator)), std::nullopt) << c.name;
    EXPECT_EQ(shared->calls, c.expected) << c.name;
  }
}

struct FailureCase {
  std::function<Status<>(core::InputSimulator&)> send;
  Call failing;
  std::string text;
  // Counts the calls logged before the failing one, which itself never enters the log.
  std::size_t calls_before;
  std::vector<Call> released_after = {};  // the pressed keys let go after the failure
};

// A step that fails ends the chord with its text, and the keys the chord had pressed go up
// again: a modifier left down would turn the user's next keys into chords.
TEST(KeyChords, TheFirstFailingStepEndsTheChordWithItsText) {
  // The key is captured by value because the returned lambda outlives this call's parameter.
  auto submit = [](core::AutoSubmitKey key) {
    return [key](core::InputSimulator& s) { return core::send_auto_submit_key(s, key); };
  };
  // With V failing in Ctrl+Shift+V, the log holds two presses, then Shift and Ctrl released: 2 + 2
  // = 4 calls. A key whose own release fails is not released a second time, so a failing Return
  // release in Ctrl+Enter is followed by Ctrl's release alone.
  std::vector<FailureCase> cases = {
      {core::send_ctrl_v, {kV, D::Click}, "Failed to click V key: boom", 1, {{kCtrl, D::Release}}},
      {core::send_ctrl_v, {kCtrl, D::Press}, "Failed to press modifier key: boom", 0},
      {core::send_ctrl_v, {kCtrl, D::Release}, "Failed to release modifier key: boom", 2},
      {core::send_shift_insert, {kInsert, D::Click}, "Failed to click Insert key: boom", 1, {{kShift, D::Release}}},
      {core::send_shift_insert, {kShift, D::Release}, "Failed to release Shift key: boom", 2},
      {core::send_ctrl_shift_v, {kShift, D::Press}, "Failed to press Shift key: boom", 1, {{kCtrl, D::Release}}},
      {core::send_ctrl_shift_v, {kV, D::Click}, "Failed to click V key: boom", 2,
       {{kShift, D::Release}, {kCtrl, D::Release}}},
      {submit(core::AutoSubmitKey::enter), {kEnter, D::Press}, "Failed to press Return key: boom", 0},
      {submit(core::AutoSubmitKey::ctrl_enter), {kCtrl, D::Press}, "Failed to press Control key: boom", 0},
      {submit(core::AutoSubmitKey::ctrl_enter), {kEnter, D::Release}, "Failed to release Return key: boom", 2,
       {{kCtrl, D::Release}}},
      {submit(core::AutoSubmitKey::cmd_enter), {kMeta, D::Press}, "Failed to press Meta/Cmd key: boom", 0},
      {submit(core::AutoSubmitKey::cmd_enter), {kMeta, D::Release}, "Failed to release Meta/Cmd key: boom", 3},
  };
  for (const auto& c : cases) {
    auto shared = std::make_shared<RecordingSimulator::Shared>();
    shared->fail_on = c.failing;
    RecordingSimulator simulator(shared);
    EXPECT_EQ(test::failure_of(c.send(simulator)), c.text);
    // Must stop the test on a mismatch: with a shorter log, the iterator offset below could pass
    // the end.
    ASSERT_EQ(shared->calls.size(), c.calls_before + c.released_after.size()) << c.text;
    EXPECT_EQ(std::vector<Call>(shared->calls.begin() + static_cast<std::ptrdiff_t>(c.calls_before), shared->calls.end()),
              c.released_after)
        << c.text;
  }
}

TEST(KeyChords, PasteChordsPauseBeforeReleasingTheModifiers) {
  auto shared = std::make_shared<RecordingSimulator::Shared>();
  RecordingSimulator simulator(shared);
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(core::send_ctrl_v(simulator));
  // Only a lower bound is checked, as a busy machine may take longer; the steady clock keeps
  // wall-clock adjustments out of the measurement.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
}

TEST(InputSimulatorState, MissingSimulatorIsReportedAsNotInitialized) {
  test::TempDir dir;
  shell::HeadlessApp app(dir.path());
  auto acquired = core::acquire_input_simulator(app);
  ASSERT_FALSE(acquired);
  EXPECT_EQ(acquired.error(), "Input simulator state is not initialized");
}

TEST(InputSimulatorState, AHolderLeavingByAnExceptionPoisonsTheLock) {
  test::TempDir dir;
  shell::HeadlessApp app(dir.path());
  core::register_input_simulator(app, std::make_unique<test::RecordingSimulator>(std::make_shared<RecordingSimulator::Shared>()));
  try {
    // Declared inside the try block so that unwinding destroys it while the exception is in
    // flight, which is what poisons the lock.
    auto held = core::acquire_input_simulator(app);
    throw std::runtime_error("failure while holding");
  } catch (const std::runtime_error&) {
  }
  auto again = core::acquire_input_simulator(app);
  ASSERT_FALSE(again);
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves the rest of the message open.
  EXPECT_EQ(again.error().rfind("Failed to lock input simulator: ", 0), 0u);
  EXPECT_FALSE(app.try_state<core::InputSimulatorState>()->try_acquire().has_value());
}

}  // namespace
}  // namespace orvak::clipboard
