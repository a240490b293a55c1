#pragma once
// The process's one keyboard input simulator. It is registered with the shell and guarded by
// a mutex: every chord, every typed text and every submit key holds it for the whole
// operation, so that synthetic key events of the process never interleave.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "platform/x11/key_table.h"
#include "platform/x11/keyboard.h"
#include "shell/app_handle.h"
#include "utils/result.h"

namespace orvak::clipboard::core {

using platform::x11::NamedKey;

// A key as a chord names it: one of the named keys, or a raw virtual-key code.
struct Key {
  std::variant<NamedKey, std::uint16_t> id;
  static Key named(NamedKey key) { return Key{key}; }
  static Key raw(std::uint16_t vk) { return Key{vk}; }
  bool operator==(const Key&) const = default;
};

enum class Direction { Press, Release, Click };

// The keysym a key stands for, on every display system; a raw code without a key fails.
Result<platform::x11::Keysym> keysym_for_key(Key key);
platform::x11::KeyDirection key_direction(Direction direction);

class InputSimulator {
public:
  virtual ~InputSimulator() = default;
  // Each fails with the simulator's error text.
  virtual Status<> key(Key key, Direction direction) = 0;
  virtual Status<> text(std::string_view utf8) = 0;
  // The mouse pointer's position in screen pixels; a simulator that cannot tell fails.
  virtual Result<std::pair<int, int>> pointer_position() { return fail("this input simulator cannot read the pointer"); }
};

// What the shell holds: the simulator and its mutex. A holder that leaves by an exception
// poisons it; later users are refused.
class InputSimulatorState {
public:
  explicit InputSimulatorState(std::unique_ptr<InputSimulator> simulator) : simulator_(std::move(simulator)) {}

  class Lock {
  public:
    Lock(InputSimulatorState& state, std::unique_lock<std::mutex> lock);
    Lock(Lock&&) = default;
    ~Lock();
    InputSimulator& operator*() const { return *state_->simulator_; }
    InputSimulator* operator->() const { return state_->simulator_.get(); }

  private:
    InputSimulatorState* state_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_start_;
  };

  // Waits for the mutex; the lock-failure text when it is poisoned.
  Result<Lock> acquire();
  // Takes the mutex only when it is free and sound.
  std::optional<Lock> try_acquire();

private:
  std::mutex mutex_;
  std::unique_ptr<InputSimulator> simulator_;
  bool poisoned_ = false;
};

inline constexpr std::string_view kSimulatorNotInitialized = "Input simulator state is not initialized";

// The registered simulator, held: the not-initialized or lock-failure text otherwise.
Result<InputSimulatorState::Lock> acquire_input_simulator(shell::AppHandle& app);

// The front-end command: creates the session's keyboard simulator (XTest, or the Wayland
// virtual keyboard or the desktop portal's remote-desktop keyboard) once and registers it. A
// refusal is kept for the settings (text_delivery_status).
Status<> initialize_input_simulator(shell::AppHandle& app);

// What the settings say about typing into other applications: "ready" (the simulator runs),
// "pending" (not created yet), "declined" (the user declined the desktop's dialog) or
// "unavailable" (the session cannot type; the log and the command's error say why).
std::string text_delivery_status(shell::AppHandle& app);
// Registers a given simulator.
void register_input_simulator(shell::AppHandle& app, std::unique_ptr<InputSimulator> simulator);

}  // namespace orvak::clipboard::core
