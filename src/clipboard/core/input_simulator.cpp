/*
 * Creates the session's keyboard simulator once, registers it with the shell and lends it out
 * under a mutex. initialize_input_simulator picks the Wayland or the X11 way and has to succeed,
 * unless a simulator is registered directly, before acquire_input_simulator can hand out a lock. A
 * failed creation leaves a refusal record with the shell instead, from which text_delivery_status
 * words its answer. The key helpers turn a chord's keys and directions into the X terms the
 * simulators work with.
 */
#include "clipboard/core/input_simulator.h"

#include <exception>

#include "clipboard/core/log_target.h"
#include "clipboard/core/wayland_methods.h"
#include "clipboard/core/x11_input_simulator.h"
#include "log/log.h"
#include "platform/portal/remote_desktop.h"
#include "platform/session/session.h"

namespace orvak::clipboard::core {
namespace {

std::mutex& init_mutex() {
  static std::mutex mutex;
  return mutex;
}

// The last refusal to create the simulator, for the settings.
struct SimulatorRefusal {
  bool declined = false;
};

Status<> refused(shell::AppHandle& app, const std::string& reason) {
  log::error(kLogTarget, "Failed to initialize the input simulator: {}", reason);
  // The flag comes from comparing whole texts, so the portal's declined text has to arrive here
  // unaltered; with a prefix added on the way, the settings would say "unavailable".
  app.manage(std::make_shared<SimulatorRefusal>(SimulatorRefusal{reason == platform::portal::kTypingDeclined}));
  return fail("Failed to initialize the input simulator: " + reason);
}

}  // namespace

Result<platform::x11::Keysym> keysym_for_key(Key key) {
  if (const auto* named = std::get_if<NamedKey>(&key.id)) return platform::x11::keysym_for_named_key(*named);
  auto vk = std::get<std::uint16_t>(key.id);
  auto keysym = platform::x11::keysym_for_virtual_key(vk);
  if (!keysym) return fail("no X key for virtual-key code " + std::to_string(vk));
  return *keysym;
}

platform::x11::KeyDirection key_direction(Direction direction) {
  using platform::x11::KeyDirection;
  return direction == Direction::Press     ? KeyDirection::Press
         : direction == Direction::Release ? KeyDirection::Release
                                           : KeyDirection::Click;
}

InputSimulatorState::Lock::Lock(InputSimulatorState& state, std::unique_lock<std::mutex> lock)
    : state_(&state), lock_(std::move(lock)), exceptions_at_start_(std::uncaught_exceptions()) {}

InputSimulatorState::Lock::~Lock() {
  // A moved-from lock owns nothing and poisons nothing. Comparing counts lets a lock taken during
  // unwinding (1 at start, 1 at end) leave the state sound, while 0 rising to 1 poisons it. The
  // flag is set before lock_ is destroyed, so still under the mutex.
  if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_start_) state_->poisoned_ = true;
}

Result<InputSimulatorState::Lock> InputSimulatorState::acquire() {
  std::unique_lock lock(mutex_);
  if (poisoned_) return fail("Failed to lock input simulator: a previous holder failed while holding it");
  return Lock(*this, std::move(lock));
}

std::optional<InputSimulatorState::Lock> InputSimulatorState::try_acquire() {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock() || poisoned_) return std::nullopt;
  return Lock(*this, std::move(lock));
}

Result<InputSimulatorState::Lock> acquire_input_simulator(shell::AppHandle& app) {
  auto state = app.try_state<InputSimulatorState>();
  if (!state) return fail(std::string(kSimulatorNotInitialized));
  return state->acquire();
}

void register_input_simulator(shell::AppHandle& app, std::unique_ptr<InputSimulator> simulator) {
  app.manage(std::make_shared<InputSimulatorState>(std::move(simulator)));
}

Status<> initialize_input_simulator(shell::AppHandle& app) {
  std::lock_guard lock(init_mutex());
  // Checked under init_mutex, so two simultaneous calls cannot both open a simulator. A refusal
  // registers no InputSimulatorState, so a later call tries again.
  if (app.try_state<InputSimulatorState>()) return done;
  if (platform::wayland_session()) {
    auto simulator = open_wayland_simulator(app);
    if (!simulator) return refused(app, simulator.error());
    register_input_simulator(app, std::move(simulator).value());
    return done;
  }
  auto simulator = X11InputSimulator::open();
  if (!simulator) return refused(app, simulator.error());
  register_input_simulator(app, std::move(simulator).value());
  return done;
}

std::string text_delivery_status(shell::AppHandle& app) {
  // Looked up before the refusal, so that one kept from an earlier attempt does not hide a later
  // success.
  if (app.try_state<InputSimulatorState>()) return "ready";
  auto refusal = app.try_state<SimulatorRefusal>();
  if (!refusal) return "pending";
  return refusal->declined ? "declined" : "unavailable";
}

}  // namespace orvak::clipboard::core
