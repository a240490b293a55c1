#pragma once
// The notetaker service: its settings, the meeting being recorded, the meetings being
// processed, the calendar bookkeeping and the panel, and the notes store. Built once at
// start-up and shared through the application state; every thread and command works on it
// through a shared handle.
//
// Locks: every mutable field has its own. Code that holds two takes `recorder` first, then
// `processing` or `auto_stop_at`, and a recording's capture clock last; everything else is
// locked alone. No lock is held across a window request, an event, a join or network access,
// except that a start holds `recorder` while it opens the devices and writes the meeting row.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "notetaker/calendar/calendar_event.h"
#include "notetaker/calendar/calendar_fetch.h"
#include "notetaker/capture/capture_devices.h"
#include "notetaker/capture/run_capture.h"
#include "notetaker/live/live_transcript.h"
#include "notetaker/panel.h"
#include "notetaker/popup.h"
#include "notetaker/process/full_pass.h"
#include "notetaker/settings/notetaker_settings.h"
#include "notetaker/status.h"
#include "notetaker/store/note_store.h"
#include "utils/result.h"
#include "utils/wake.h"

namespace orvak::shell {
class AppHandle;
}
namespace orvak::settings {
struct AppSettings;
}
namespace orvak::notetaker::detect_sys {
class MicrophoneUsers;
class WindowTitles;
}  // namespace orvak::notetaker::detect_sys

namespace orvak::notetaker {

using settings::MeetingLanguage;
using settings::NotetakerSettings;
using settings::WidgetPosition;

inline constexpr std::string_view kLogTarget = "tilvo_app_lib::notetaker";
inline constexpr const char* kConsentRequired = "consent_required";
inline constexpr const char* kOpenTimedOut = "Timed out opening the microphone";
inline constexpr const char* kNothingRecorded = "Nothing is being recorded";
inline constexpr const char* kDeleteWhileRecording = "This note is still being recorded. Stop the recording before deleting it.";
inline constexpr const char* kDeleteWhileProcessing = "This note is still being transcribed. It can be deleted once that is done.";
inline constexpr const char* kClosedBeforeSaved = "Orvak was closed before this recording was saved.";

// What the notetaker uses of the rest of the application. `app_services` gives the desktop's;
// tests replace single entries.
struct NotetakerServices {
  // The microphone and the computer's sound of one meeting.
  std::function<std::unique_ptr<capture::CaptureDevices>()> capture_devices;
  // What a meeting's live transcript works with (the store is the notetaker's).
  std::function<live::LiveDeps(store::NoteStore*)> live_deps;
  // The application's shared speech engine for the full pass; none when it is not registered.
  std::function<std::shared_ptr<process::PassEngine>()> pass_engine;
  // The speech model for a meeting's language.
  std::function<Result<std::string>(MeetingLanguage)> choose_call_model;
  // A fresh copy of the application settings (the summary's provider, model and key).
  std::function<orvak::settings::AppSettings()> app_settings;
  // UTC epoch milliseconds.
  std::function<std::int64_t()> wall_clock_ms;
  // How long a start waits for the capture to report that both devices are open.
  std::chrono::milliseconds open_timeout{10'000};
  // The clock of the calendar refresh interval, which must not jump with the wall clock.
  std::function<std::chrono::steady_clock::time_point()> monotonic_clock = [] { return std::chrono::steady_clock::now(); };
  // How the calendar feeds are fetched (tests trust a certificate authority of their own).
  calendar::FetchOptions calendar_fetch;
  // The pauses of the scheduler and of call detection between their turns.
  // While a recording or dictation holds it back, or a meeting that is due waits for a pass.
  std::chrono::milliseconds scheduler_period{15'000};
  std::chrono::milliseconds detect_period{3'000};
  // What call detection reads of the computer.
  std::shared_ptr<detect_sys::MicrophoneUsers> microphone_users;
  std::shared_ptr<detect_sys::WindowTitles> window_titles;
};

NotetakerServices app_services(shell::AppHandle& app);

// The capture side of one recording: the shared parts and the capture thread. Dropped
// without a stop, it raises `stop` and lets the thread end by itself.
class CaptureHandle {
public:
  CaptureHandle() = default;
  CaptureHandle(CaptureHandle&&) = default;
  CaptureHandle& operator=(CaptureHandle&&) = default;
  ~CaptureHandle();

  capture::CaptureShared shared;
  // The thread's result ("capture thread panicked" when it ended on an exception).
  std::shared_ptr<std::optional<Result<capture::CaptureOutcome>>> outcome;
  std::optional<std::thread> thread;

  // Raises `stop` and waits for the thread: its outcome, or "capture already stopped".
  Result<capture::CaptureOutcome> stop_and_join();
};

// The meeting being recorded (`ActiveMeeting` in the notetaker control's own terms, whose
// `activity_reset_ms` is `silence_reset_ms` here).
struct ActiveRecording {
  std::optional<std::int64_t> calendar_end_ms;
  std::string meeting_id;
  std::string title;
  std::filesystem::path folder;
  CaptureHandle capture;
  std::optional<live::LiveHandle> live;
  std::int64_t started_at_ms = 0;
  // From here the auto-stop rule counts silence afresh (keep-recording and resume set it).
  std::int64_t silence_reset_ms = 0;
};

// The widget window's last move while a save of its spot is pending (none otherwise); shared
// by the widget's window-event handler and the spot saver.
struct WidgetMove {
  std::mutex mutex;
  std::optional<std::chrono::steady_clock::time_point> moved_at;
};

// Whether a meeting records, for the threads that have work only then (the meter and the
// status loop): they wait here while nothing records instead of waking on a timer. Shared
// with those threads, which hold their notetaker only weakly; closed when the notetaker ends.
class RecordingSignal {
public:
  void set(bool recording);
  void close();
  // Returns at once while a meeting records, else when one starts (`waited` tells which);
  // false once closed.
  bool wait_until_recording(bool& waited);

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool recording_ = false;
  bool closed_ = false;
};

class Notetaker : public std::enable_shared_from_this<Notetaker> {
public:
  Notetaker(shell::AppHandle& app, std::filesystem::path data_dir, std::unique_ptr<store::NoteStore> store,
            NotetakerSettings settings, NotetakerServices services);
  ~Notetaker();

  // `Notetaker::new`: creates "<app data>/notetaker" and its "recordings" folder (mode 0700 for
  // the folders it makes), opens and upgrades notes.db there, reads settings.json, builds the
  // record and recovers the meetings an earlier run left unfinished. Fails with the error of
  // the step that failed.
  static Result<std::shared_ptr<Notetaker>> create(shell::AppHandle& app, const std::filesystem::path& app_data_dir,
                                                   NotetakerServices services);
  static Result<std::shared_ptr<Notetaker>> create(shell::AppHandle& app, const std::filesystem::path& app_data_dir);

  const std::filesystem::path& data_dir() const { return data_dir_; }
  // The folder a notetaker keeps under the application's data folder.
  static std::filesystem::path data_dir_in(const std::filesystem::path& app_data_dir) { return app_data_dir / "notetaker"; }
  store::NoteStore& store() { return *store_; }
  shell::AppHandle& app() { return app_; }

  // ---- settings ----
  NotetakerSettings settings() const;
  // The interface language of the application settings (`app_language`), for texts the back
  // end shows itself.
  std::string app_language() const;
  // Writes settings.json and then replaces the settings; the error is the system's text (the
  // settings in effect then stay as they were, with no reaction). Changed calendar addresses
  // make the next scheduler pass refresh; an emptied list empties the calendar cache and sends
  // "notetaker-calendar" [].
  Status<> save_settings(const NotetakerSettings& settings);
  // Changes only the widget's spot in the current settings and writes them, under the settings
  // lock, so that a save made meanwhile by someone else is kept; memory changes only once the
  // file is written. The widget is not re-placed.
  Status<> save_widget_spot(WidgetPosition position, double offset);

  // ---- status and events ----
  NotetakerStatus status() const;
  bool is_recording() const;
  // When the running meeting's microphone last gave sound (UTC epoch ms, 0 before any or when
  // nothing records): what the auto-stop rule reads.
  std::int64_t last_microphone_sound_ms() const;
  // "notetaker-status", then "notetaker-meetings-changed" (whose listener refreshes the tray).
  // Never called while the store lock or a recorder/processing lock is held.
  void notify_meetings_changed();
  void set_processing_progress(const std::string& meeting_id, std::size_t done, std::size_t total);
  std::optional<PanelState> panel() const;
  // Whether a summary can be written: the selected provider exists, is not Apple
  // Intelligence and has a model chosen. The API key is not looked at: a provider that needs
  // none (a local server) is available, and the summary then sends an empty key.
  bool summaries_available() const;

  // ---- meetings ----
  // Records a meeting until it is stopped: its id, or "consent_required", or why it could not
  // start. While a meeting records, a start returns that meeting's id and starts nothing.
  Result<std::string> start_meeting(std::optional<std::string> title, std::optional<calendar::CalendarEvent> event);
  // The stopped meeting's id, or "Nothing is being recorded". Hands the recording to its
  // processing thread.
  Result<std::string> stop_meeting();
  void start_processing(const std::string& meeting_id, const std::string& title, const std::filesystem::path& folder,
                        bool has_system_audio, std::optional<live::LiveHandle> live);
  // A meeting whose transcription failed, transcribed again from its recording (repaired
  // first when a crash left it unfinished), as after a stop. Fails when the meeting does not
  // exist, has not failed, is being processed, or its recording is gone or cannot be repaired.
  Status<> retranscribe(const std::string& meeting_id);
  // Waits until no meeting is being processed, or until `deadline`: the ids still being
  // processed then (empty when all ended).
  std::vector<std::string> wait_for_processing(std::chrono::steady_clock::time_point deadline);
  // Writes and stores the meeting's summary with the post-processing provider; blocks while
  // the request runs (callers run it off the UI thread). A request that gave no usable
  // summary fails with its kind ("ai_timeout", "ai_provider_error", "ai_invalid_answer",
  // "ai_unreachable", "ai_too_long", "ai_failed"), which is stored on the meeting as its
  // `summary_error` until a summary is written; the settings' checks fail with their texts.
  Result<std::string> summarize(const std::string& meeting_id);
  Result<std::optional<store::MeetingDetail>> get_meeting(const std::string& meeting_id);
  void set_widget_expanded(bool expanded);
  bool widget_expanded() const { return widget_expanded_.load(); }
  const std::shared_ptr<WidgetMove>& widget_moved_at() const { return widget_moved_at_; }

  // ---- the popup slot (one popup at a time; the windows module shows and hides it) ----
  std::optional<PopupPayload> current_popup() const;
  // Replaces what the slot holds (none empties it).
  void set_popup(std::optional<PopupPayload> payload);

  // Wakes call detection while it waits for something to look at: the audio server reported a
  // change of its recording streams, a popup was put up, the settings changed.
  const std::shared_ptr<Wake>& detect_wake() const { return detect_wake_; }
  // Wakes the scheduler before its next due moment: the settings or the calendar changed.
  const std::shared_ptr<Wake>& scheduler_wake() const { return scheduler_wake_; }

  // Empties the slot when `stale` holds for what it holds, in one hold of the lock (a popup
  // another thread put there meanwhile is judged, not cleared blindly); true when it emptied it.
  bool clear_popup_if(const std::function<bool(const PopupPayload&)>& stale);

  // ---- the calendar cache ----
  // Fetches the subscribed feeds for one hour back to 48 hours ahead (nothing without links),
  // replaces the cache with what came back, stamps the refresh, sends the upcoming events as
  // "notetaker-calendar" and returns them. Blocks while the feeds are fetched; never fails.
  std::vector<calendar::CalendarEvent> refresh_calendar();
  // The cached events that have not ended yet, in the cache's order.
  std::vector<calendar::CalendarEvent> upcoming_events() const;
  // Why each subscribed link gave nothing in the last refresh, in the order of the settings'
  // links, once per link; a link fetched well since, or no longer subscribed, has no entry.
  std::vector<calendar::FeedFailure> calendar_link_errors() const;
  void replace_calendar_events(std::vector<calendar::CalendarEvent> events);
  // The cache and the failures as the subscribed `urls` last answered, sent to the pages while
  // a refresh still waits for some feeds.
  void show_calendar_answers(const std::vector<std::string>& urls);
  std::vector<calendar::CalendarEvent> calendar_events() const;
  bool was_reminded(const std::string& event_id) const;
  bool was_auto_started(const std::string& event_id) const;
  // Adds the id to `reminded_ids` / `auto_started_ids`: true when it was not there before.
  bool mark_reminded(const std::string& event_id);
  bool mark_auto_started(const std::string& event_id);
  // Never refreshed, or more than 300 s ago on the monotonic clock.
  bool calendar_refresh_due() const;
  // How long until the calendar is due for its next refresh (zero when it is due now).
  std::chrono::milliseconds calendar_refresh_due_in() const;
  // The calendar refresh's mark: the next scheduler pass needs no refresh.
  void mark_calendar_refreshed();

  // ---- background work ----
  // Meetings left "recording" or "processing" by an earlier run: processed again when their
  // microphone track opens, else marked failed.
  void recover_unfinished_meetings();
  // A meeting's recording folder is made before its row: a process ended in between leaves a
  // folder that no note lists. One with recorded audio gets a row left "recording" (so that the
  // recovery takes it up), one without is removed.
  void recover_unlisted_recordings();
  // One auto-stop check at `now_ms` (the status thread runs it about once a second).
  void auto_stop_check(std::int64_t now_ms);
  // The status and meter threads, for the life of the notetaker; they run their turns only
  // while a meeting records.
  static void start_meter_thread(std::shared_ptr<Notetaker> notetaker);
  static void start_status_thread(std::shared_ptr<Notetaker> notetaker);
  // Starts the one-shot thread "orvak-notetaker-index" that fills the missing index rows.
  static void start_search_index_backfill(std::shared_ptr<Notetaker> notetaker);

  // One turn of the status loop (the tick counter runs on across meetings); the pause before
  // the next turn.
  std::chrono::milliseconds status_loop_turn(std::uint32_t& ticks);
  // The microphone level the widget is sent now: none while idle, 0 while paused.
  std::optional<float> meter_level() const;
  const NotetakerServices& services() const { return services_; }
  // The keep-recording command: silence counts afresh from `now_ms` and a countdown ends.
  void reset_silence(std::int64_t now_ms);
  // True when this call paused (resumed) the running recording; a call that changes nothing
  // logs and announces nothing.
  bool pause_recording();
  bool resume_recording(std::int64_t now_ms);
  // A copy of the running recording's live transcript; none while idle or without one.
  std::optional<std::vector<store::TranscriptSegment>> live_segments() const;

private:
  struct ProcessingJob {
    std::filesystem::path folder;
    std::string meeting_id;
    std::optional<live::LiveHandle> live;
    bool has_system_audio = false;
  };
  void process_meeting(ProcessingJob job);
  Result<std::vector<store::TranscriptSegment>> transcript_of(ProcessingJob& job);
  void update_panel(const std::string& meeting_id, const std::function<void(PanelState&)>& change);
  void emit_status();
  void show_widget(const NotetakerSettings& settings);
  void hide_widget();
  void open_panel_window();

  shell::AppHandle& app_;
  std::filesystem::path data_dir_;
  NotetakerServices services_;
  std::shared_ptr<WidgetMove> widget_moved_at_ = std::make_shared<WidgetMove>();
  std::unique_ptr<store::NoteStore> store_;

  mutable std::mutex settings_mutex_;
  NotetakerSettings settings_;
  mutable std::mutex recorder_mutex_;
  std::optional<ActiveRecording> recorder_;
  mutable std::mutex processing_mutex_;
  std::unordered_map<std::string, ProcessingInfo> processing_;
  std::condition_variable processing_ended_;
  mutable std::mutex calendar_mutex_;
  std::vector<calendar::CalendarEvent> calendar_events_;
  mutable std::mutex calendar_refreshed_mutex_;
  std::optional<std::chrono::steady_clock::time_point> calendar_refreshed_at_;
  // The failures of the last refresh to finish, replaced whole like the cache.
  mutable std::mutex calendar_failures_mutex_;
  std::vector<calendar::FeedFailure> calendar_failures_;
  // Each link's events and failure as its feed last answered: what stands in for a feed still
  // being fetched while the feeds that answered are already shown.
  struct FeedAnswer {
    std::vector<calendar::CalendarEvent> events;
    std::optional<calendar::FeedFailure> failure;
  };
  mutable std::mutex calendar_answers_mutex_;
  std::map<std::string, FeedAnswer> calendar_answers_;
  // Only the latest refresh shows its feeds as they answer.
  std::atomic<std::uint64_t> calendar_refreshes_started_{0};
  // `reminded_ids` and `auto_started_ids` in the notetaker control's terms.
  mutable std::mutex reminded_mutex_;
  std::set<std::string> reminded_;
  mutable std::mutex auto_started_mutex_;
  std::set<std::string> auto_started_;
  mutable std::mutex popup_mutex_;
  std::optional<PopupPayload> popup_;
  mutable std::mutex panel_mutex_;
  std::optional<PanelState> panel_;
  // `auto_stop_at_ms` in the notetaker control's terms.
  mutable std::mutex auto_stop_mutex_;
  std::optional<std::int64_t> auto_stop_at_;
  std::atomic<bool> widget_expanded_{false};
  std::shared_ptr<RecordingSignal> recording_signal_ = std::make_shared<RecordingSignal>();
  std::shared_ptr<Wake> detect_wake_ = std::make_shared<Wake>();
  std::shared_ptr<Wake> scheduler_wake_ = std::make_shared<Wake>();
};

// The auto-stop rule over one check's readings (all UTC epoch milliseconds).
enum class AutoStopVerdict { keep, countdown, stop };
struct AutoStopReadings {
  bool auto_stop = true;
  std::int64_t last_mic_sound_ms = 0;
  std::int64_t last_system_sound_ms = 0;
  std::int64_t started_at_ms = 0;
  std::int64_t silence_reset_ms = 0;
  std::optional<std::int64_t> calendar_end_ms;
  std::int64_t now_ms = 0;
};
struct AutoStopDecision {
  AutoStopVerdict verdict = AutoStopVerdict::keep;
  std::int64_t end_ms = 0;  // when the call counts as over
};
AutoStopDecision auto_stop_verdict(const AutoStopReadings& r);

// The meter's memory between turns: whether anything was sent this recording, and what.
struct MeterMemory {
  bool sent = false;
  float last_sent = 0;
};
// The level to send this turn (none: nothing to send). `level` is none while idle.
std::optional<float> meter_step(MeterMemory& memory, std::optional<float> level);

// The status loop's rhythm: what one turn while recording does.
struct StatusTurn {
  bool auto_stop_check = false;  // every 4th recording turn
  bool perf_sample = false;      // every 20th recording turn
};
StatusTurn status_step(std::uint32_t& ticks);

// Whether a calendar refresh stamped at `last` is due at `now`: never refreshed, or more than
// 300 s ago (exactly 300 s is not yet due).
bool calendar_refresh_due_at(std::optional<std::chrono::steady_clock::time_point> last,
                             std::chrono::steady_clock::time_point now);
std::chrono::milliseconds calendar_refresh_due_in_at(std::optional<std::chrono::steady_clock::time_point> last,
                                                     std::chrono::steady_clock::time_point now);
// The time of day of a local date-time as the user's locale writes it (LC_ALL, LC_TIME or LANG):
// "21:30" where the locale keeps a 24-hour clock (de_DE, fr_FR, ja_JP), "9:30pm" in English
// locales and when none is set, the locale's own day-half word elsewhere ("9:30 م").
// Any thread.
std::string format_clock_time(const std::tm& local);
// Sends "notetaker-calendar" with the events' JSON to every window.
void emit_notetaker_calendar(shell::AppHandle& app, const std::vector<calendar::CalendarEvent>& events);

// The longest summary kept, in characters, for a transcript of `transcript_chars`: what a
// person reads in a few minutes, and never far longer than the words themselves (the rule of
// the dictation clean-up). A longer answer is refused ("ai_too_long") and the summary before
// it stays.
inline constexpr std::size_t kSummaryMostChars = 20'000;
std::size_t summary_length_limit(std::size_t transcript_chars);
// The summary's prompt over the meeting's title and transcript.
std::string summary_prompt(const std::string& title, const std::vector<store::TranscriptSegment>& segments);
// How long a summary request may take in total, growing with the prompt: the provider reads
// and writes in proportion to the transcript, and the post-processing limit of one minute cut
// long meetings short. Two minutes, plus one second per 500 characters, at most twenty minutes.
std::chrono::milliseconds summary_time_limit(std::size_t prompt_bytes);
// "20240314-091500-1a2b": UTC date and time, then 16 bits of the nanoseconds.
std::string new_meeting_id();

}  // namespace orvak::notetaker
