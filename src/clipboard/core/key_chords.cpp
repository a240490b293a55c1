/*
 * Sends the paste and submit chords as lists of key steps through a simulator the caller already
 * holds. Each public function only spells out its list; run_steps plays it in order, keeps track
 * of which keys are down and undoes them when a step fails. send_paste_chord maps a paste method
 * to one of the three paste chords.
 */
#include "clipboard/core/key_chords.h"

#include <chrono>
#include <initializer_list>
#include <thread>
#include <vector>

namespace orvak::clipboard::core {
namespace {

// Held after the click and before the modifiers go up: some applications read the modifier
// state only once the key event has been handled.
constexpr auto kChordPause = std::chrono::milliseconds(100);

struct Step {
  Key key;
  Direction direction;
  const char* failure;  // the step's error text, before the simulator's own
};

// Marks the place in a step list where run_steps sleeps for kChordPause; the keys pressed so far
// stay down meanwhile.
struct Pause {};

// A step that fails ends the chord, and the keys it had pressed go up again: a modifier left
// down would turn the user's next keys into chords (Control with each letter typed).
Status<> run_steps(InputSimulator& simulator, std::initializer_list<std::variant<Step, Pause>> steps) {
  // The keys now down, in the order they were pressed.
  std::vector<Key> pressed;
  for (const auto& item : steps) {
    if (std::holds_alternative<Pause>(item)) {
      std::this_thread::sleep_for(kChordPause);
      continue;
    }
    const Step& step = std::get<Step>(item);
    if (auto sent = simulator.key(step.key, step.direction); !sent) {
      // Undone last key first, with the results ignored so that the caller gets the error that
      // started it. If the V click of Ctrl+Shift+V fails, the list holds Control and Shift: Shift
      // goes up, then Control.
      for (auto key = pressed.rbegin(); key != pressed.rend(); ++key) (void)simulator.key(*key, Direction::Release);
      return fail(step.failure + sent.error());
    }
    // Recorded only once the press has succeeded, so a key whose own press failed gets no release.
    // A Click is not recorded, as it covers both halves itself.
    if (step.direction == Direction::Press) pressed.push_back(step.key);
    // A release that failed never gets here: its key is still listed, and the clean-up above tries
    // it once more.
    if (step.direction == Direction::Release) std::erase(pressed, step.key);
  }
  return done;
}

const Key kControl = Key::named(NamedKey::Control);
const Key kShift = Key::named(NamedKey::Shift);
const Key kMeta = Key::named(NamedKey::Meta);
const Key kEnter = Key::named(NamedKey::Return);
// V and Insert go as raw virtual-key codes, which keysym_for_key looks up at sending time; a code
// it does not know fails that step.
const Key kV = Key::raw(kVirtualKeyV);
const Key kInsert = Key::raw(kVirtualKeyInsert);

}  // namespace

Status<> send_ctrl_v(InputSimulator& simulator) {
  return run_steps(simulator, {Step{kControl, Direction::Press, "Failed to press modifier key: "},
                               Step{kV, Direction::Click, "Failed to click V key: "}, Pause{},
                               Step{kControl, Direction::Release, "Failed to release modifier key: "}});
}

Status<> send_shift_insert(InputSimulator& simulator) {
  return run_steps(simulator, {Step{kShift, Direction::Press, "Failed to press Shift key: "},
                               Step{kInsert, Direction::Click, "Failed to click Insert key: "}, Pause{},
                               Step{kShift, Direction::Release, "Failed to release Shift key: "}});
}

// The modifiers go up in the reverse order of their presses, and the pause comes while both are
// still down.
Status<> send_ctrl_shift_v(InputSimulator& simulator) {
  return run_steps(simulator, {Step{kControl, Direction::Press, "Failed to press modifier key: "},
                               Step{kShift, Direction::Press, "Failed to press Shift key: "},
                               Step{kV, Direction::Click, "Failed to click V key: "}, Pause{},
                               Step{kShift, Direction::Release, "Failed to release Shift key: "},
                               Step{kControl, Direction::Release, "Failed to release modifier key: "}});
}

// Return is sent as separate press and release steps rather than a Click, so each half has its own
// error text and a failed release is retried by run_steps. These chords have no pause.
Status<> send_auto_submit_key(InputSimulator& simulator, AutoSubmitKey key) {
  switch (key) {
    case AutoSubmitKey::enter:
      return run_steps(simulator, {Step{kEnter, Direction::Press, "Failed to press Return key: "},
                                   Step{kEnter, Direction::Release, "Failed to release Return key: "}});
    case AutoSubmitKey::ctrl_enter:
      return run_steps(simulator, {Step{kControl, Direction::Press, "Failed to press Control key: "},
                                   Step{kEnter, Direction::Press, "Failed to press Return key: "},
                                   Step{kEnter, Direction::Release, "Failed to release Return key: "},
                                   Step{kControl, Direction::Release, "Failed to release Control key: "}});
    case AutoSubmitKey::cmd_enter:
      return run_steps(simulator, {Step{kMeta, Direction::Press, "Failed to press Meta/Cmd key: "},
                                   Step{kEnter, Direction::Press, "Failed to press Return key: "},
                                   Step{kEnter, Direction::Release, "Failed to release Return key: "},
                                   Step{kMeta, Direction::Release, "Failed to release Meta/Cmd key: "}});
  }
  // A value without a case above sends nothing and counts as success.
  return done;
}

Status<> send_paste_chord(InputSimulator& simulator, PasteMethod method) {
  switch (method) {
    case PasteMethod::shift_insert: return send_shift_insert(simulator);
    case PasteMethod::ctrl_shift_v: return send_ctrl_shift_v(simulator);
    // A method without its own case gets Ctrl+V too, so callers must sort out methods that are not
    // key chords before calling.
    default: return send_ctrl_v(simulator);
  }
}

}  // namespace orvak::clipboard::core
