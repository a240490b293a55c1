/*
 * Turns key presses, releases, cancels and end-of-processing notices into start and stop calls for
 * recordings, with at most one recording or processing run in progress. Senders on other threads
 * only put messages on a channel; one detached thread takes them off and owns the state machine,
 * so that state needs no lock. The loop waits for the next message or for the deadline of a
 * held-back release, whichever comes first. A recording goes from idle to recording to processing,
 * and processing lasts until the finished message arrives. One press made meanwhile can be
 * remembered and started then.
 */
#include "transcription_coordinator/coordinator.h"

#include <exception>
#include <thread>

#include <pthread.h>

#include "actions/actions.h"
#include "log/log.h"
#include "shell/app_handle.h"
#include "signal_handle/cancel.h"
#include "signal_handle/signal_handle.h"
#include "utils/duration_text.h"

namespace orvak::transcription_coordinator {

namespace {

// Input times are stamped by the sending threads, so one message may carry an earlier time than
// the message handled before it. Such a negative gap counts as zero.
std::chrono::nanoseconds non_negative(Clock::duration d) {
  return d.count() < 0 ? std::chrono::nanoseconds{0} : std::chrono::duration_cast<std::chrono::nanoseconds>(d);
}

CoordinatorStage processing_stage() {
  CoordinatorStage stage;
  stage.kind = StageKind::Processing;
  return stage;
}

}  // namespace

std::chrono::nanoseconds hold_threshold_from_ms(std::uint64_t ms) {
  // Whole seconds plus the remaining milliseconds, so that huge settings values cannot wrap.
  const std::uint64_t secs = ms / 1000;
  const std::uint64_t rest_ms = ms % 1000;
  // The one second taken off leaves room for the remaining 0 to 999 ms, so the sum still fits in
  // 64-bit nanoseconds. For example, 1500 ms becomes 1 s plus 500 ms, while anything above
  // max_secs becomes the largest duration.
  constexpr std::uint64_t max_secs = static_cast<std::uint64_t>(INT64_MAX / 1'000'000'000) - 1;
  if (secs > max_secs) return std::chrono::nanoseconds::max();
  return std::chrono::seconds(static_cast<std::int64_t>(secs)) +
         std::chrono::milliseconds(static_cast<std::int64_t>(rest_ms));
}

void CoordinatorCore::handle(const CoordinatorMessage& message, Instant now) {
  if (auto* input = std::get_if<CoordinatorInput>(&message)) {
    // The sending time counts, not the time of handling. If a slow start action blocks this thread
    // for 600 ms and the key is released after 200 ms, the hold is still measured as 200 ms. A
    // stamp later than now is replaced by now.
    handle_input(*input, input->sent_at && *input->sent_at < now ? *input->sent_at : now);
  } else if (auto* cancel = std::get_if<CancelMessage>(&message)) {
    handle_cancel(*cancel);
  } else {
    handle_processing_finished();
  }
}

std::optional<Instant> CoordinatorCore::deadline() const {
  if (!held_release_) return std::nullopt;
  return held_release_->deadline;
}

// Drops the pending release and the remembered press in every stage, so neither can act after the
// cancel. No stop action is run from here.
void CoordinatorCore::handle_cancel(const CancelMessage& cancel) {
  held_release_.reset();
  remembered_.reset();
  // The transcription task of a Processing stage still reports its end.
  if (stage_.kind == StageKind::Processing) return;
  if (stage_.kind == StageKind::Recording || cancel.recording) stage_ = CoordinatorStage{};
}

void CoordinatorCore::handle_processing_finished() {
  stage_ = CoordinatorStage{};
  if (!remembered_) return;
  RememberedPress press = std::move(*remembered_);
  remembered_.reset();
  log::debug(kLogTarget, "Pipeline drained; starting remembered press for '{}'", press.binding_id);
  // The stage is set before the start action runs, because run_action puts it back to idle when no
  // recording begins. Keeping the original press time makes a key that is still down count as held
  // since it was really pressed.
  stage_ = CoordinatorStage{StageKind::Recording, press.binding_id, press.pressed_at, press.locked_on};
  run_action(Action{true, press.binding_id, press.shortcut});
}

void CoordinatorCore::handle_input(const CoordinatorInput& input, Instant now) {
  std::optional<std::string> active;
  if (stage_.kind == StageKind::Recording) {
    active = stage_.binding_id;
  } else if (stage_.kind == StageKind::Processing && remembered_) {
    active = remembered_->binding_id;
  }

  // A recording locked on by a tap behaves like toggle mode whatever the activation: releases are
  // ignored and the next press of its binding stops it.
  const bool toggle = input.activation == ShortcutActivation::toggle ||
                      (stage_.kind == StageKind::Recording && stage_.locked_on) ||
                      (remembered_ && remembered_->locked_on);
  // With a zero threshold no release can count as a tap, so in plain hold mode each release ends
  // the recording.
  const auto threshold = input.activation == ShortcutActivation::hold_or_toggle ? input.hold_threshold
                                                                                 : std::chrono::nanoseconds{0};

  if (!toggle) {
    if (input.pressed && held_release_ && held_release_->binding_id == input.binding_id) {
      // The key went down again within the hold-back: as if it had never been released.
      held_release_.reset();
      return;
    }
    if (!input.pressed && active && *active == input.binding_id && !held_release_) {
      // The release is only parked here; fire_held_release acts on it once the deadline passes
      // without a new press of the same binding. The real release time is kept beside the deadline
      // so that the hold-back does not lengthen the measured hold.
      held_release_ = PendingRelease{input.binding_id, input.shortcut, now + kReleaseHoldBack, now, threshold};
      return;
    }
  }

  // The last press time is shared by all bindings, and a debounced press does not renew it.
  // Presses from signals neither pass this check nor affect it.
  if (input.pressed && !input.from_signal) {
    if (last_press_ && non_negative(now - *last_press_) < kDebounce) {
      log::debug(kLogTarget, "Debounced press for '{}'", input.binding_id);
      return;
    }
    last_press_ = now;
  }

  switch (stage_.kind) {
    case StageKind::Processing:
      // There is one slot for a remembered press, and the first binding to take it keeps it until
      // it is forgotten, cancelled or started.
      if (remembered_ && remembered_->binding_id != input.binding_id) {
        log::debug(kLogTarget, "Ignoring input for '{}': '{}' is already pending", input.binding_id,
                   remembered_->binding_id);
      } else if (!remembered_) {
        if (input.pressed) {
          log::debug(kLogTarget, "Remembering press for '{}': pipeline busy", input.binding_id);
          remembered_ = RememberedPress{input.binding_id, input.shortcut, now,
                                        input.activation == ShortcutActivation::toggle};
        } else {
          log::debug(kLogTarget, "Ignoring input for '{}': pipeline busy", input.binding_id);
        }
      } else if (input.pressed && toggle) {
        log::debug(kLogTarget, "Forgetting remembered press for '{}'", input.binding_id);
        // In toggle mode a second press would have stopped what the first one started, so the pair
        // cancels out and nothing starts when the pipeline drains.
        remembered_.reset();
      } else {
        log::debug(kLogTarget, "Ignoring input for '{}': pipeline busy", input.binding_id);
      }
      return;
    case StageKind::Idle:
      if (input.pressed) {
        stage_ = CoordinatorStage{StageKind::Recording, input.binding_id, now,
                                  input.activation == ShortcutActivation::toggle};
        run_action(Action{true, input.binding_id, input.shortcut});
      }
      return;
    case StageKind::Recording:
      if (input.pressed) {
        if (stage_.binding_id != input.binding_id) {
          log::debug(kLogTarget, "Ignoring press for '{}': another binding is recording", input.binding_id);
        } else if (toggle) {
          // Moving to processing before the stop action runs means a finished message sent during
          // that action finds the right stage when it is taken from the channel.
          stage_ = processing_stage();
          run_action(Action{false, input.binding_id, input.shortcut});
        } else {
          log::debug(kLogTarget, "Ignoring press for '{}': key is held", input.binding_id);
        }
        return;
      }
      // A release of the recording's own binding gets this far only while another release is
      // already held back; otherwise it was parked above.
      if (!toggle && stage_.binding_id == input.binding_id) {
        if (auto action = handle_release(input.binding_id, input.shortcut, now, threshold)) run_action(*action);
      }
      return;
  }
}

// The stage may have changed since the release was parked, for instance when the pipeline drained
// and the remembered press began recording. The release is therefore matched against the current
// stage and dropped if its binding no longer fits.
void CoordinatorCore::fire_held_release() {
  if (!held_release_) return;
  PendingRelease held = std::move(*held_release_);
  held_release_.reset();
  if (stage_.kind == StageKind::Recording) {
    if (stage_.binding_id != held.binding_id) return;
    if (auto action = handle_release(held.binding_id, held.shortcut, held.released_at, held.hold_threshold)) {
      run_action(*action);
    }
    return;
  }
  if (stage_.kind == StageKind::Processing && remembered_ && remembered_->binding_id == held.binding_id) {
    const auto held_for = non_negative(held.released_at - remembered_->pressed_at);
    // Press and release both came while the pipeline was busy. With a 300 ms threshold, a 120 ms
    // tap still asks for a locked recording later, while a 500 ms hold is already over and leaves
    // nothing to record.
    if (held_for < held.hold_threshold) {
      log::debug(kLogTarget, "Tap ({}) for '{}' while busy: will start locked on when the pipeline drains",
                 duration_text(held_for), held.binding_id);
      remembered_->locked_on = true;
    } else {
      log::debug(kLogTarget, "Forgetting remembered press for '{}': released after a {} hold while busy",
                 held.binding_id, duration_text(held_for));
      remembered_.reset();
    }
  }
}

// Expects a recording stage of this binding, which both callers check. With a 300 ms threshold, a
// release after 120 ms locks the recording on and returns nothing; one after exactly 300 ms moves
// to processing and returns the stop action, which the caller must run.
std::optional<CoordinatorCore::Action> CoordinatorCore::handle_release(const std::string& binding_id,
                                                                      const std::string& shortcut,
                                                                      Instant released_at,
                                                                      std::chrono::nanoseconds threshold) {
  const auto held_for = non_negative(released_at - stage_.started_at);
  if (held_for < threshold) {
    log::debug(kLogTarget, "Tap ({}) for '{}': recording locked on until the next press", duration_text(held_for),
               binding_id);
    stage_.locked_on = true;
    return std::nullopt;
  }
  stage_ = processing_stage();
  return Action{false, binding_id, shortcut};
}

void CoordinatorCore::run_action(const Action& action) {
  if (!action.start) {
    if (runner_.stop) runner_.stop(action.binding_id, action.shortcut);
    return;
  }
  // An empty start callback counts as a failed start, so the stage set by the caller is taken back
  // below.
  const bool recording = runner_.start && runner_.start(action.binding_id, action.shortcut);
  if (recording) return;
  log::debug(kLogTarget, "Start for '{}' did not begin recording; staying idle", action.binding_id);
  if (stage_.kind == StageKind::Recording && stage_.binding_id == action.binding_id) stage_ = CoordinatorStage{};
}

void coordinator_loop(Receiver<CoordinatorMessage> receiver, CoordinatorCore core) {
  try {
    for (;;) {
      CoordinatorMessage message;
      // Without a held release there is nothing to time out, so the wait is for a message or the
      // closing of the channel.
      const Instant deadline = core.deadline().value_or(Instant::max());
      const RecvStatus status = receiver.recv_until(deadline, message);
      if (status == RecvStatus::closed) {
        log::debug(kLogTarget, "Transcription coordinator exited");
        return;
      }
      if (status == RecvStatus::timeout) {
        core.fire_held_release();
        continue;
      }
      core.handle(message, Clock::now());
    }
  } catch (const std::exception& e) {
    log::error(kLogTarget, "Transcription coordinator panicked: {}", e.what());
  } catch (...) {
    log::error(kLogTarget, "Transcription coordinator panicked: {}", "unknown panic");
  }
}

std::shared_ptr<TranscriptionCoordinator> TranscriptionCoordinator::spawn(ActionRunner runner) {
  auto [tx, rx] = make_channel<CoordinatorMessage>();
  // The thread owns the receiver, the runner and the core, and uses nothing of the returned
  // object. It can therefore be detached; it ends when the channel closes.
  std::thread thread([rx = std::move(rx), runner = std::move(runner)]() mutable {
    // Linux allows 15 characters for a thread name; a longer one is refused and the thread keeps
    // its old name.
    pthread_setname_np(pthread_self(), "transcr-coord");
    coordinator_loop(std::move(rx), CoordinatorCore(std::move(runner)));
  });
  thread.detach();
  return std::make_shared<TranscriptionCoordinator>(std::move(tx));
}

bool TranscriptionCoordinator::send(CoordinatorMessage message) const {
  if (sender_.send(std::move(message))) return true;
  log::warn(kLogTarget, "Transcription coordinator channel closed");
  return false;
}

void TranscriptionCoordinator::send_input(std::string_view binding_id, std::string_view shortcut, bool pressed,
                                          ShortcutActivation activation, std::chrono::nanoseconds hold_threshold,
                                          bool from_signal) const {
  // The time is taken on the calling thread, before any wait in the channel, and the views are
  // copied so the caller's text need not outlive the call.
  send(CoordinatorInput{std::string(binding_id), std::string(shortcut), pressed, activation, hold_threshold,
                        from_signal, Clock::now()});
}

bool TranscriptionCoordinator::send_cancel(bool recording) const { return send(CancelMessage{recording}); }

void TranscriptionCoordinator::send_processing_finished() const { send(ProcessingFinished{}); }

ActionRunner action_map_runner(std::shared_ptr<shell::AppHandle> app, std::function<bool()> is_recording) {
  ActionRunner runner;
  runner.start = [app, is_recording](const std::string& binding, const std::string& shortcut) {
    auto action = actions::find_action(binding);
    if (!action) {
      log::warn(kLogTarget, "No action in ACTION_MAP for '{}'", binding);
      return false;
    }
    action->start(*app, binding, shortcut);
    // The action's start must have made is_recording true by the time it returns, or the core
    // falls back to idle. A missing is_recording counts as not recording.
    return is_recording && is_recording();
  };
  runner.stop = [app](const std::string& binding, const std::string& shortcut) {
    auto action = actions::find_action(binding);
    if (!action) {
      log::warn(kLogTarget, "No action in ACTION_MAP for '{}'", binding);
      return;
    }
    action->stop(*app, binding, shortcut);
  };
  return runner;
}

std::shared_ptr<TranscriptionCoordinator> install_coordinator(std::shared_ptr<shell::AppHandle> app,
                                                             std::function<bool()> is_recording) {
  auto coordinator = TranscriptionCoordinator::spawn(action_map_runner(app, std::move(is_recording)));
  app->manage(coordinator);
  // The callbacks below hold weak references, so they do not by themselves keep the coordinator
  // and its sender alive.
  std::weak_ptr<TranscriptionCoordinator> weak = coordinator;
  auto input = std::make_shared<signal_handle::TranscriptionInput>();
  input->send = [weak](std::string_view binding, std::string_view source) {
    // Each signal is a complete toggle press with no release to follow: it starts a recording or
    // stops its own, and skips the debounce. The source takes the place of the shortcut text.
    if (auto c = weak.lock()) c->send_input(binding, source, true, ShortcutActivation::toggle, {}, true);
  };
  app->manage(input);
  // The cancel steps are connected only if the app already manages them when this runs.
  if (auto steps = app->try_state<signal_handle::CancelSteps>()) {
    steps->tell_coordinator = [weak](bool recording) {
      auto c = weak.lock();
      if (!c) return false;
      c->send_cancel(recording);  // a closed channel is reported by the send itself
      return true;
    };
  }
  return coordinator;
}

}  // namespace orvak::transcription_coordinator
