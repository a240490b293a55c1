#pragma once
// The transcription coordinator: the one place that decides when a dictation starts and stops.
// Shortcut presses and releases, forwarded toggles, overlay clicks, cancellations and the end
// of a transcription arrive as messages; the state machine turns them into one well-ordered
// sequence of starts and stops.
//
// `CoordinatorCore` is the state machine itself: plain, single-threaded, with the instants
// passed in, so its rules are testable without threads or devices. `TranscriptionCoordinator`
// runs a core on its own thread behind a channel.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "settings/enums.h"
#include "utils/channel.h"

namespace orvak::shell {
class AppHandle;
}

namespace orvak::transcription_coordinator {

inline constexpr std::string_view kLogTarget = "tilvo_app_lib::transcription_coordinator";

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;
using settings::ShortcutActivation;

inline constexpr std::chrono::milliseconds kDebounce{30};
inline constexpr std::chrono::milliseconds kReleaseHoldBack{50};

struct CoordinatorInput {
  std::string binding_id;
  std::string shortcut;
  bool pressed = false;
  ShortcutActivation activation = ShortcutActivation::toggle;
  std::chrono::nanoseconds hold_threshold{0};
  bool from_signal = false;
  // When the key went down or up (send_input stamps it): a coordinator slowed down by a start
  // that takes long on a busy machine still measures the hold the user made, not the wait.
  std::optional<Clock::time_point> sent_at = std::nullopt;
};

struct CancelMessage {
  bool recording = false;  // whether the audio manager recorded when the cancel began
};
struct ProcessingFinished {};

using CoordinatorMessage = std::variant<CoordinatorInput, CancelMessage, ProcessingFinished>;

enum class StageKind { Idle, Recording, Processing };

struct CoordinatorStage {
  StageKind kind = StageKind::Idle;
  // For Recording only.
  std::string binding_id;
  Instant started_at{};
  bool locked_on = false;
};

struct PendingRelease {
  std::string binding_id;
  std::string shortcut;
  Instant deadline{};
  Instant released_at{};
  std::chrono::nanoseconds hold_threshold{0};
};

struct RememberedPress {
  std::string binding_id;
  std::string shortcut;
  Instant pressed_at{};
  bool locked_on = false;
};

// What the core asks of the outside world. `start` runs the binding's start action and answers
// whether a recording is now under way (false as well when the binding has no action); `stop`
// runs its stop action.
struct ActionRunner {
  std::function<bool(const std::string& binding_id, const std::string& shortcut)> start;
  std::function<void(const std::string& binding_id, const std::string& shortcut)> stop;
};

class CoordinatorCore {
public:
  explicit CoordinatorCore(ActionRunner runner) : runner_(std::move(runner)) {}

  void handle(const CoordinatorMessage& message, Instant now);
  // The held release's deadline, if a release is held back.
  std::optional<Instant> deadline() const;
  // Fires the held release (its deadline passed without a cancelling press); nothing when none.
  void fire_held_release();

  const CoordinatorStage& stage() const { return stage_; }
  const std::optional<PendingRelease>& held_release() const { return held_release_; }
  const std::optional<RememberedPress>& remembered() const { return remembered_; }

private:
  struct Action {
    bool start = false;
    std::string binding_id;
    std::string shortcut;
  };

  void handle_input(const CoordinatorInput& input, Instant now);
  void handle_cancel(const CancelMessage& cancel);
  void handle_processing_finished();
  std::optional<Action> handle_release(const std::string& binding_id, const std::string& shortcut,
                                       Instant released_at, std::chrono::nanoseconds threshold);
  void run_action(const Action& action);

  ActionRunner runner_;
  CoordinatorStage stage_;
  std::optional<PendingRelease> held_release_;
  std::optional<RememberedPress> remembered_;
  std::optional<Instant> last_press_;
};

// Runs the core's loop on one thread until every sender is gone.
void coordinator_loop(Receiver<CoordinatorMessage> receiver, CoordinatorCore core);

// The service registered with the shell. Copies share the channel; any thread may send.
class TranscriptionCoordinator {
public:
  // Spawns the coordinator thread (detached) with `runner`.
  static std::shared_ptr<TranscriptionCoordinator> spawn(ActionRunner runner);
  explicit TranscriptionCoordinator(Sender<CoordinatorMessage> sender) : sender_(std::move(sender)) {}

  void send_input(std::string_view binding_id, std::string_view shortcut, bool pressed,
                  ShortcutActivation activation, std::chrono::nanoseconds hold_threshold, bool from_signal) const;
  // False when the coordinator thread has gone.
  bool send_cancel(bool recording) const;
  void send_processing_finished() const;
  // Closes this handle's side of the channel; the thread ends once every copy is closed.
  void close() { sender_.reset(); }

private:
  bool send(CoordinatorMessage message) const;
  Sender<CoordinatorMessage> sender_;
};

// `hold_threshold_ms` as the coordinator's duration.
std::chrono::nanoseconds hold_threshold_from_ms(std::uint64_t ms);

// The runner of the application: looks the binding up in the actions table and, after a
// start, reads the recording manager's is-recording flag through `is_recording` (nothing
// registered counts as not recording).
ActionRunner action_map_runner(std::shared_ptr<shell::AppHandle> app, std::function<bool()> is_recording);

// Creates the coordinator, registers it with the shell, and connects the second-instance
// toggles and the cancel operation to it.
std::shared_ptr<TranscriptionCoordinator> install_coordinator(std::shared_ptr<shell::AppHandle> app,
                                                             std::function<bool()> is_recording);

}  // namespace orvak::transcription_coordinator
