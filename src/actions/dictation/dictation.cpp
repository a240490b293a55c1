#include "actions/dictation/dictation.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "actions/actions.h"
#include "audio_feedback/feedback.h"
#include "audio_toolkit/audio/input_config.h"
#include "audio_toolkit/audio/wav.h"
#include "dictation_card/delivery.h"
#include "dictation_card/dictation_card.h"
#include "dictation_guard/dictation_guard.h"
#include "log/log.h"
#include "managers/audio/manager.h"
#include "managers/model/model_manager.h"
#include "managers/transcription/manager.h"
#include "managers/transcription/stream_events.h"
#include "overlay/overlay.h"
#include "perf/perf.h"
#include "settings/settings.h"
#include "shell/app_handle.h"
#include "transcription_coordinator/coordinator.h"
#include "utils/duration_text.h"
#include "utils/free_memory.h"
#include "utils/text.h"

namespace orvak::actions::dictation {

std::atomic<bool> TRANSCRIPTION_SESSION_ACTIVE{false};

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
constexpr std::string_view kAudioTarget = "tilvo_app_lib::managers::audio";
constexpr std::string_view kFeedbackTarget = "tilvo_app_lib::audio_feedback";
constexpr auto kCancelPoll = 25ms;

std::mutex start_app_mutex;
std::optional<platform::x11::ActiveWindow> start_window;

void set_dictation_start_window(std::optional<platform::x11::ActiveWindow> window) {
  std::lock_guard lock(start_app_mutex);
  start_window = window;
}

// Runs `body` on a detached thread named `name` (its first 15 bytes); false when no thread
// could be made. The name is given before this returns, so the thread never shows under its
// parent's name.
template <class F>
bool spawn_named(const char* name, F body) {
  try {
    std::thread thread([body = std::move(body)]() mutable { body(); });
    pthread_setname_np(thread.native_handle(), std::string(name).substr(0, 15).c_str());
    thread.detach();
    return true;
  } catch (const std::system_error& e) {
    log::error(kLogTarget, "Could not start the {} thread: {}", name, e.what());
    return false;
  }
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

audio_feedback::FeedbackEnv feedback_env(shell::AppHandle& app) {
  audio_feedback::FeedbackEnv env;
  env.app = &app;
  return env;
}

// The first samples of the recording `generation` arrived (or never will): only then the
// overlay hears "ready", the start chime plays and the output is muted.
void microphone_readiness_watch(Receiver<audio_toolkit::audio::Unit> first_samples, std::shared_ptr<shell::AppHandle> app,
                                std::shared_ptr<managers::audio::AudioRecordingManager> audio,
                                std::uint64_t generation) {
  set_dictation_start_window(dictation_card::session_active_window());
  if (!first_samples.recv()) {
    log::debug(kLogTarget, "Microphone readiness wait ended without receiving samples");
    return;
  }
  if (audio->readiness_generation() != generation) {
    log::debug(kLogTarget, "Microphone became ready for an inactive recording");
    return;
  }
  log::debug(kLogTarget, "Microphone is receiving samples; recording is ready");
  if (overlay::OVERLAY_ENABLED.load()) {
    auto* a = app.get();
    app->run_on_main_thread([a, audio, generation] {
      if (audio->readiness_generation() == generation) overlay::emit_recording_ready(*a);
    });
  }
  if (audio->readiness_generation() == generation) audio_feedback::play_feedback_sound(feedback_env(*app), false);
  audio->apply_mute_while_recording(generation);
}

// A blocking job whose outcome is awaited later, or never: an abandoned job finishes on its
// own (unlike std::async, whose future would wait for it when dropped).
template <class T>
std::shared_future<T> run_detached(const char* name, std::function<T()> job) {
  auto promise = std::make_shared<std::promise<T>>();
  std::shared_future<T> future = promise->get_future().share();
  bool started = spawn_named(name, [promise, job = std::move(job)] {
    try {
      promise->set_value(job());
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  if (!started) promise->set_exception(std::make_exception_ptr(std::runtime_error("the job could not be started")));
  return future;
}

struct SavedRecording {
  bool saved = false;
  std::string file_name;  // the name actually written (a clash adds a suffix)
};

// Whether the folder's file system has less room than `needed` bytes: why a recording could not
// be written, in words the user can act on.
bool no_room_for(const std::filesystem::path& folder, std::uintmax_t needed) {
  std::error_code ec;
  const auto space = std::filesystem::space(folder, ec);
  return !ec && space.available < needed;
}

SavedRecording await_recording(std::shared_future<Result<std::filesystem::path>>& job) {
  try {
    const auto& outcome = job.get();
    if (!outcome) {
      log::error(kLogTarget, "Failed to save or verify WAV file: {}", outcome.error());
      return {};
    }
    return {true, outcome.value().filename().string()};
  } catch (const std::exception& e) {
    log::error(kLogTarget, "WAV save task panicked: {}", e.what());
    return {};
  }
}

}  // namespace

std::optional<std::int32_t> dictation_start_app() {
  std::lock_guard lock(start_app_mutex);
  return dictation_card::foreground_app_id(start_window);
}

std::optional<platform::x11::ActiveWindow> dictation_start_window() {
  std::lock_guard lock(start_app_mutex);
  return start_window;
}

std::string recording_error_type(std::string_view detail) {
  if (audio_toolkit::audio::is_permission_denied_error(detail)) return "microphone_permission_denied";
  const std::string lower = lower_ascii(detail);
  if (lower.find("no input device found") != std::string::npos ||
      (lower.find("failed to fetch preferred config") != std::string::npos &&
       lower.find("coreaudio") != std::string::npos))
    return "no_input_device";
  return "unknown";
}

std::uint8_t record_mode(bool vad_enabled, bool streaming) {
  if (!vad_enabled) return 0;
  return streaming ? 2 : 1;
}

std::string recording_file_name(std::int64_t unix_seconds) { return fmt::format("orvak-{}.wav", unix_seconds); }

// ---- The service ---------------------------------------------------------------------------

// What the end of the process needs of a transcription task: its recording file, and whether
// its history entry is taken care of. Whoever claims the entry first writes it: the task with
// its text, or the end of the process as a failed entry.
struct DictationService::TaskRecord {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<std::shared_future<Result<std::filesystem::path>>> wav;
  bool post_process = false;
  bool claimed = false;
  bool claimed_by_exit = false;
  bool ended = false;
  bool stored = false;  // the task stored its entry
  std::optional<std::string> transcript;  // once the engine's text is there

  void update(const std::function<void(TaskRecord&)>& change) {
    {
      std::lock_guard lock(mutex);
      change(*this);
    }
    cv.notify_all();
  }
  // True when the caller is the one to write the entry.
  bool claim(bool by_exit) {
    std::lock_guard lock(mutex);
    if (claimed) return false;
    claimed = true;
    claimed_by_exit = by_exit;
    return true;
  }
};

struct DictationService::TaskInput {
  std::shared_ptr<TaskRecord> record;
  std::string binding_id;
  Clock::time_point stop_started_at;
  std::uint64_t cancel_snapshot = 0;
  bool post_process = false;
  bool live_overlay = false;
  bool interrupted = false;
};

DictationService::DictationService(DictationDeps deps) : deps_(std::move(deps)) {
  if (!deps_.deliver) {
    deps_.deliver = [](shell::AppHandle& app, const std::string& text, bool interrupted,
                       const std::optional<platform::x11::ActiveWindow>& start) {
      return dictation_card::deliver_dictation_text(app, text, interrupted, start);
    };
  }
}

void DictationService::show_overlay(std::string_view state) const { overlay::show_recording_overlay(*deps_.app, state); }
void DictationService::hide_overlay() const { overlay::hide_recording_overlay(*deps_.app); }
void DictationService::tray(TrayIconState state) const {
  if (deps_.tray) deps_.tray(state);
}
void DictationService::stop_stream() const { deps_.transcription->stop_stream(); }

bool DictationService::model_loading() const { return deps_.transcription->is_loading(); }

void DictationService::model_kickoff() {
  auto& manager = *deps_.transcription;
  auto loading = manager.try_begin_loading();
  if (!loading) return;
  const bool reload = manager.reload_pending().load();
  if (!reload && manager.is_model_loaded()) return;
  auto transcription = deps_.transcription;
  auto app = deps_.app;
  // The guard travels with the load: a transcription that waits for the model wakes when it ends.
  auto guard = std::make_shared<managers::transcription::LoadingGuard>(std::move(*loading));
  spawn_named("orvak-model-load", [transcription, app, guard, reload]() mutable {
    if (reload) transcription->reload_pending().store(false);
    const std::string model = settings::get_settings(*app).selected_model;
    if (auto loaded = transcription->load_model(model); !loaded)
      log::error(managers::transcription::kManagerLogTarget, "Failed to load model: {}", loaded.error());
    guard.reset();
  });
}

// What the engine would need to start on the selected model: the registry holds it and its
// files are complete on disk now (a file deleted since the last scan is found here, before the
// user speaks, not when the recording is transcribed).
Status<> DictationService::check_selected_model() const {
  const std::string id = settings::get_settings(*deps_.app).selected_model;
  auto files = deps_.transcription->resolve_model_files(id);
  if (!files) return fail(files.error());
  return done;
}

void DictationService::start(const std::string& binding_id) {
  const auto t0 = Clock::now();
  log::debug(kLogTarget, "TranscribeAction::start called for binding: {}", binding_id);
  dictation_guard::DICTATION_FINISHED_EARLY.store(false);
  auto& app = *deps_.app;
  auto audio = deps_.audio;

  // A start that no model could transcribe is refused before anything loads or records, and
  // the user is told at once rather than after speaking.
  if (!deps_.transcription->is_model_loaded()) {
    if (auto usable = check_selected_model(); !usable) {
      log::warn(kLogTarget, "Not starting recording: no model can transcribe it ({})", usable.error());
      nlohmann::ordered_json payload;
      payload["error_type"] = "unknown";
      payload["detail"] = usable.error();
      app.emit("recording-error", payload.dump());
      return;
    }
  }

  auto t = Clock::now();
  model_kickoff();
  const auto kickoff_time = Clock::now() - t;
  // The recorder and its voice-activity model get ready while the start goes on; a refused
  // start prepares nothing.
  spawn_named("orvak-vad-preload", [audio] {
    if (auto ready = audio->ensure_recorder(); !ready) log::debug(kLogTarget, "VAD pre-load failed: {}", ready.error());
  });

  t = Clock::now();
  const settings::AppSettings s = settings::get_settings(app);
  auto info = deps_.models->get_model_info(s.selected_model);
  const bool streaming = info && info->supports_streaming;
  const std::uint8_t mode = record_mode(s.vad_enabled, streaming);
  const auto plan_time = Clock::now() - t;

  t = Clock::now();
  if (s.overlay_style == settings::OverlayStyle::minimal) show_overlay("recording");
  if (s.overlay_style == settings::OverlayStyle::live) show_overlay(streaming ? "streaming" : "recording");
  dictation_card::hide_dictation_card(app);
  const auto overlay_time = Clock::now() - t;

  t = Clock::now();
  if (streaming) deps_.transcription->start_stream();
  const auto stream_time = Clock::now() - t;

  log::debug(kLogTarget,
             "start-path pre-recording steps: model_kickoff={} settings+stream_plan={} overlay={} stream_start={}",
             duration_text(kickoff_time), duration_text(plan_time), duration_text(overlay_time),
             duration_text(stream_time));
  log::debug(kLogTarget, "Microphone mode - always_on: {}", s.always_on_microphone);

  t = Clock::now();
  audio_feedback::pin_chime_output(feedback_env(app));
  log::debug(kFeedbackTarget, "Pinned chime output in {}", duration_text(Clock::now() - t));

  const auto mic_started = Clock::now();
  auto first_samples = audio->try_start_recording(binding_id, mode);
  if (first_samples) {
    log::debug(kLogTarget, "Recording request accepted in {}; waiting for first microphone samples",
               duration_text(Clock::now() - mic_started));
    const std::uint64_t generation = audio->readiness_generation();
    spawn_named("orvak-mic-ready", [rx = std::move(*first_samples), app = deps_.app, audio, generation]() mutable {
      microphone_readiness_watch(std::move(rx), std::move(app), std::move(audio), generation);
    });
    tray(TrayIconState::recording);
    if (deps_.cancel_shortcut) deps_.cancel_shortcut(true);
  } else {
    const std::string detail = first_samples.error();
    log::debug(kLogTarget, "Failed to start recording: {}", detail);
    stop_stream();
    hide_overlay();
    tray(TrayIconState::idle);
    nlohmann::ordered_json payload;
    payload["error_type"] = recording_error_type(detail);
    payload["detail"] = detail;
    app.emit("recording-error", payload.dump());
  }
  log::debug(kLogTarget, "TranscribeAction::start completed in {}", duration_text(Clock::now() - t0));
}

void DictationService::stop(const std::string& binding_id, bool post_process) {
  // First of all: the ending recording's readiness watch must not signal "ready", chime or mute
  // once the restore below has run; only ending the generation here, before the restore starts,
  // closes that window (the task thread's own stop of the recorder comes later).
  deps_.audio->end_readiness_generation();
  if (deps_.cancel_shortcut) deps_.cancel_shortcut(false);
  TRANSCRIPTION_SESSION_ACTIVE.store(true);
  TaskInput in;
  in.interrupted = dictation_guard::DICTATION_FINISHED_EARLY.exchange(false);
  in.stop_started_at = Clock::now();
  log::debug(kLogTarget, "TranscribeAction::stop called for binding: {}", binding_id);
  tray(TrayIconState::transcribing);

  const settings::AppSettings s = settings::get_settings(*deps_.app);
  in.live_overlay =
      s.overlay_style == settings::OverlayStyle::live && deps_.transcription->live_stream_active();
  if (in.live_overlay) {
    managers::transcription::emit_stream_phase(*deps_.app, managers::transcription::StreamWorkKind::Transcribing);
  } else {
    show_overlay("transcribing");
  }
  auto audio = deps_.audio;
  spawn_named("orvak-stop-chime", [audio] { managers::audio::restore_after_recording_stop(audio); });

  in.cancel_snapshot = audio->cancel_generation();
  in.binding_id = binding_id;
  in.post_process = post_process;
  in.record = std::make_shared<TaskRecord>();
  in.record->post_process = post_process;
  {
    std::lock_guard lock(task_mutex_);
    task_ = in.record;
  }
  auto self = shared_from_this();
  if (!spawn_named("orvak-dictation", [self, in] { self->run_transcription_task(in); })) end_task();
  log::debug(kLogTarget, "TranscribeAction::stop completed in {}", duration_text(Clock::now() - in.stop_started_at));
}

// The end of every transcription task, however it ended.
void DictationService::end_task() {
  TRANSCRIPTION_SESSION_ACTIVE.store(false);
  deps_.transcription->maybe_unload_immediately("transcription session");
  if (deps_.processing_finished) {
    deps_.processing_finished();
  } else if (auto coordinator = deps_.app->try_state<transcription_coordinator::TranscriptionCoordinator>()) {
    coordinator->send_processing_finished();
  }
  // A dictation frees what its own short-lived threads allocated (samples, the recording file,
  // the engine's answer); glibc would keep most of it resident in their arenas.
  const auto before = perf::process_memory_mb();
  utils::release_free_memory();
  const auto after = perf::process_memory_mb();
  log::debug(kLogTarget, "Freed memory handed back after the transcription task: resident {:.1f} MiB, was {:.1f} MiB",
             after.value_or(0.0f), before.value_or(0.0f));
  finished_tasks_.fetch_add(1);
}

void DictationService::run_transcription_task(TaskInput in) {
  struct SessionGuard {
    DictationService& service;
    std::shared_ptr<TaskRecord> record;
    ~SessionGuard() {
      record->update([](TaskRecord& r) { r.ended = true; });
      service.end_task();
    }
  } guard{*this, in.record};
  log::debug(kLogTarget, "Starting async transcription task for binding: {}", in.binding_id);
  const auto task_started_at = Clock::now();
  auto& app = *deps_.app;
  auto cancelled = [&] { return deps_.audio->cancel_generation() != in.cancel_snapshot; };
  auto back_to_idle = [&] {
    hide_overlay();
    tray(TrayIconState::idle);
  };

  auto samples = deps_.audio->stop_recording(in.binding_id, in.cancel_snapshot);
  if (!samples) {
    log::debug(kLogTarget, "No samples retrieved from recording stop");
    stop_stream();
    back_to_idle();
    return;
  }
  log::debug(kLogTarget, "Recording stopped and samples retrieved in {}, sample count: {}",
             duration_text(Clock::now() - task_started_at), samples->size());
  // What the device lost on the way is gone; the rest is kept and transcribed, and the user is
  // told, also when nothing was left.
  const std::uint64_t dropped = deps_.audio->dropped_in_last_recording();
  if (dropped > 0)
    log::warn(kLogTarget, "The microphone lost {} samples of this recording; keeping the {} that arrived", dropped,
              samples->size());
  if (cancelled()) {
    log::debug(kLogTarget, "Transcription operation cancelled after recording stop");
    stop_stream();
    back_to_idle();
    return;
  }
  if (samples->empty()) {
    log::debug(kLogTarget, "Recording produced no audio samples; skipping persistence");
    stop_stream();
    back_to_idle();
    if (dropped > 0) {
      overlay::show_overlay_notice(app, "audio_lost");
    } else {
      // Silence only: the dictation would otherwise end without a trace.
      log::info(kLogTarget, "The dictation gave no text: the recording held no speech, so nothing is pasted");
      overlay::show_overlay_notice(app, "nothing_recognized");
    }
    return;
  }
  const std::uintmax_t wav_bytes = 44 + samples->size() * sizeof(std::int16_t);
  // After the text: a notice for what went wrong with the recording itself.
  auto tell_about_recording = [&](const SavedRecording& saved, const std::filesystem::path& folder) {
    if (!saved.saved && no_room_for(folder, wav_bytes + 64 * 1024)) {
      log::error(kLogTarget, "The disk is full: the dictation's recording could not be saved in {}", folder.string());
      overlay::show_overlay_notice(app, "disk_full");
    } else if (dropped > 0) {
      overlay::show_overlay_notice(app, "audio_lost");
    }
  };

  // The recording file is written while the text is worked out.
  auto history = app.try_state<DictationHistory>();
  const std::filesystem::path folder = history ? history->recordings_dir() : app.app_data_dir() / "recordings";
  const auto unix_seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::filesystem::path path = folder / recording_file_name(unix_seconds);
  auto wav_job = run_detached<Result<std::filesystem::path>>(
      "orvak-wav-save", [path, copy = *samples]() mutable -> Result<std::filesystem::path> {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        return audio_toolkit::audio::save_wav_and_verify(path, std::move(copy));
      });
  in.record->update([&wav_job](TaskRecord& r) { r.wav = wav_job; });

  const auto transcription_started_at = Clock::now();
  using Finish = managers::transcription::StreamFinish;
  Finish streamed = deps_.transcription->finish_stream();
  Result<std::string> text = std::string();
  if (streamed.kind == Finish::Kind::Failed) {
    text = fail(streamed.text);
  } else if (streamed.kind == Finish::Kind::Text && !utils::trim_unicode_whitespace(streamed.text).empty()) {
    text = std::move(streamed.text);
  } else {
    text = deps_.transcription->transcribe(std::move(*samples));
  }

  if (!text) {
    if (cancelled()) {
      log::debug(kLogTarget, "Transcription operation cancelled after transcription error");
      back_to_idle();
      return;
    }
    log::error(kLogTarget, "Transcription failed: {}", text.error());
    app.emit("transcription-error", nlohmann::json(text.error()).dump());
    back_to_idle();
    // The main window may be closed: the pill, which the user is looking at, says it too.
    overlay::show_overlay_notice(app, "transcription_failed");
    SavedRecording saved = await_recording(wav_job);
    tell_about_recording(saved, folder);
    if (saved.saved && history && in.record->claim(false)) {
      if (auto stored = history->save_transcription(saved.file_name, "", in.post_process, std::nullopt, std::nullopt);
          !stored)
        log::error(kLogTarget, "Failed to save failed history entry: {}", stored.error());
      else
        in.record->update([](TaskRecord& r) { r.stored = true; });
    }
    return;
  }
  const std::string transcription = std::move(text.value());
  // From here on the recognised text is the user's work: a cancel or the end of the process
  // stops its delivery, never its entry in the history.
  in.record->update([&transcription](TaskRecord& r) { r.transcript = transcription; });
  log::debug(kLogTarget, "Transcription completed in {}: '{}'", duration_text(Clock::now() - transcription_started_at),
             "[REDACTED]");
  PreparedOutput output;
  output.final_text = transcription;
  auto keep_entry = [&] {
    SavedRecording saved = await_recording(wav_job);
    tell_about_recording(saved, folder);
    if (saved.saved && history && in.record->claim(false)) {
      if (auto stored = history->save_transcription(saved.file_name, transcription, in.post_process,
                                                    output.post_processed_text, output.post_process_prompt);
          !stored)
        log::error(kLogTarget, "Failed to save history entry: {}", stored.error());
      else
        in.record->update([](TaskRecord& r) { r.stored = true; });
    }
  };
  auto cancelled_at = [&](std::string_view where) {
    if (!cancelled()) return false;
    log::debug(kLogTarget, "Transcription operation cancelled {}", where);
    log::info(kLogTarget, "The dictation was cancelled: nothing is pasted, its text is kept in the history");
    back_to_idle();
    keep_entry();
    return true;
  };
  if (cancelled_at("before output handling")) return;
  if (in.post_process) {
    if (in.live_overlay) {
      managers::transcription::emit_stream_phase(app, managers::transcription::StreamWorkKind::Polishing);
    } else {
      show_overlay("processing");
    }
  }

  // Output preparation may wait on a language model: it runs on its own thread, and a cancel
  // abandons it within one poll.
  const settings::AppSettings s = settings::get_settings(app);
  auto prepared_job = run_detached<PreparedOutput>(
      "orvak-prepare", [s, transcription, post_process = in.post_process, chat = deps_.chat] {
        return prepare_output(s, transcription, post_process, chat);
      });
  while (prepared_job.wait_for(kCancelPoll) != std::future_status::ready) {
    if (cancelled_at("during output handling")) return;
  }
  if (cancelled_at("during output handling")) return;
  try {
    output = prepared_job.get();
  } catch (const std::exception& e) {
    log::error(kLogTarget, "Output preparation failed: {}", e.what());
    output = PreparedOutput{};
    output.final_text = transcription;
  }

  if (cancelled_at("before paste")) return;
  if (output.final_text.empty()) {
    // Otherwise the dictation would end without a trace: nothing pasted, nothing said.
    log::info(kLogTarget, "The dictation gave no text: nothing was recognized, so nothing is pasted");
    back_to_idle();
    overlay::show_overlay_notice(app, "nothing_recognized");
  } else {
    const auto paste_requested_at = Clock::now();
    log::debug(kLogTarget, "Text ready {} after stop; pasting", duration_text(paste_requested_at - in.stop_started_at));
    std::optional<std::string> ai_notice;
    if (output.post_process_problem) ai_notice = std::string(post_process_notice(*output.post_process_problem));
    auto self = shared_from_this();
    app.run_on_main_thread([self, text = output.final_text, paste_requested_at, snapshot = in.cancel_snapshot,
                            interrupted = in.interrupted, ai_notice] {
      auto& a = *self->deps_.app;
      if (self->deps_.audio->cancel_generation() != snapshot) {
        log::debug(kLogTarget, "Transcription operation cancelled before paste");
        self->hide_overlay();
        self->tray(TrayIconState::idle);
        return;
      }
      self->hide_overlay();
      const auto outcome = self->deps_.deliver(a, text, interrupted, dictation_start_window());
      if (outcome.paste_attempted && !outcome.paste_error)
        log::debug(kLogTarget, "Text pasted successfully in {}", duration_text(Clock::now() - paste_requested_at));
      self->tray(TrayIconState::idle);
      // After the pill's hide (posted above), so that the notice is not hidden with it. Where
      // the text is matters more than why it is not cleaned up.
      if (outcome.focus_moved) {
        // Without the pill the card shows where the text went.
        if (settings::get_settings(a).overlay_style == settings::OverlayStyle::none)
          dictation_card::show_dictation_card(a, text);
        else
          overlay::show_overlay_notice(a, "focus_moved");
      } else if (ai_notice) {
        overlay::show_overlay_notice(a, *ai_notice);
      }
    });
  }
  keep_entry();
}

std::string DictationService::finish_before_exit(Clock::time_point deadline) {
  auto& audio = *deps_.audio;
  if (audio.is_recording() && !TRANSCRIPTION_SESSION_ACTIVE.load()) {
    if (auto binding = audio.recording_binding()) {
      log::info(kLogTarget, "Stopping the dictation being recorded before the end");
      stop(*binding, false);
    }
  }
  std::shared_ptr<TaskRecord> record;
  {
    std::lock_guard lock(task_mutex_);
    record = task_;
  }
  if (!record) return {};
  // The text gets all but the last second; the recording file that one too.
  const auto text_deadline = deadline - std::chrono::seconds(1);
  std::unique_lock lock(record->mutex);
  record->cv.wait_until(lock, text_deadline, [&] { return record->ended || record->claimed; });
  if (record->ended && !record->claimed) return {};  // nothing to keep (cancelled, or no audio)
  if (record->claimed && !record->claimed_by_exit) {
    record->cv.wait_until(lock, deadline, [&] { return record->ended; });
    return record->stored ? "the dictation was transcribed and kept in the history" : std::string();
  }
  record->cv.wait_until(lock, deadline, [&] { return record->wav.has_value() || record->claimed || record->ended; });
  if (record->claimed || (record->ended && !record->wav)) return {};
  record->claimed = true;
  record->claimed_by_exit = true;
  auto wav = record->wav;
  const bool post_process = record->post_process;
  const std::optional<std::string> transcript = record->transcript;
  lock.unlock();
  if (!wav || wav->wait_until(deadline) != std::future_status::ready) {
    log::warn(kLogTarget, "The dictation's recording was not saved before the end");
    return "the dictation's recording could not be saved in time";
  }
  SavedRecording saved = await_recording(*wav);
  auto history = deps_.app->try_state<DictationHistory>();
  if (!saved.saved || !history) return "the dictation's recording could not be saved";
  // The transcript is kept when it is there (the end came while the AI answer was awaited):
  // only its clean-up is lost.
  if (auto stored =
          history->save_transcription(saved.file_name, transcript.value_or(""), post_process, std::nullopt, std::nullopt);
      !stored) {
    log::error(kLogTarget, "Failed to save failed history entry: {}", stored.error());
    return "the dictation's recording " + saved.file_name + " is kept, but its history entry could not be stored";
  }
  if (transcript)
    return "the dictation " + saved.file_name + " was kept in the history with its transcript, without the AI clean-up";
  return "the dictation " + saved.file_name + " was kept in the history without its text; it can be transcribed again there";
}

std::shared_ptr<DictationService> install_dictation_pipeline(DictationDeps deps) {
  auto app = deps.app;
  auto service = std::make_shared<DictationService>(std::move(deps));
  DictationPipeline pipeline;
  pipeline.start = [service](shell::AppHandle&, const std::string& binding, const std::string&, bool) {
    service->start(binding);
  };
  pipeline.stop = [service](shell::AppHandle&, const std::string& binding, const std::string&, bool post_process) {
    service->stop(binding, post_process);
  };
  app->manage(std::make_shared<DictationPipeline>(std::move(pipeline)));
  app->manage(service);
  return service;
}

}  // namespace orvak::actions::dictation
