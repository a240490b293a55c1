// A meeting from its start to its transcript: the start (consent, the capture thread and its
// open report, the meeting row, the live transcript, the panel, the widget), the stop (the
// capture joined, the duration stored) and the processing thread after it, and the recovery
// of meetings that an earlier run left unfinished.

#include <pthread.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <ctime>
#include <exception>
#include <mutex>
#include <set>
#include <vector>
#include <thread>

#include <fmt/format.h>

#include "log/log.h"
#include "notetaker/meeting_title.h"
#include "notetaker/notetaker.h"
#include "notetaker/start.h"
#include "notetaker/process/wav_loader.h"
#include "notetaker/process/wav_repair.h"
#include "notetaker/store/people.h"
#include "perf/perf.h"
#include "settings/settings.h"
#include "shell/app_handle.h"
#include "utils/text.h"

namespace orvak::notetaker {
namespace {

using store::MeetingStatus;
using store::TranscriptSegment;

// Linux keeps 15 bytes of a thread name; our own logs keep the full one.
void name_thread(const char* full_name) {
  // pthread_setname_np refuses a name that is too long instead of shortening it, so the cut comes
  // first. The capture and the processing thread both become "orvak-notetaker", which is exactly
  // 15 characters, and look alike in system tools.
  const std::string os_name = std::string(full_name).substr(0, 15);
  pthread_setname_np(pthread_self(), os_name.c_str());
}

bool is_blank(const std::string& text) { return utils::trim_unicode_whitespace(text).empty(); }

// The first source that has something wins: the caller's title, then the event's, then the dated
// default. A title of spaces alone counts as none, while an accepted one is returned untrimmed.
std::string resolve_title(const NotetakerServices& services, const std::optional<std::string>& title,
                          const std::optional<calendar::CalendarEvent>& event) {
  if (title && !is_blank(*title)) return *title;
  if (event) return event->title;
  return default_meeting_title(services.app_settings().app_language, services.wall_clock_ms());
}

// An empty list gives "[]", the same text that the recovery writes for a meeting whose attendees
// it cannot know.
std::string attendees_json(const std::vector<std::string>& attendees) {
  std::string out = "[";
  for (std::size_t i = 0; i < attendees.size(); ++i) {
    if (i) out += ',';
    utils::append_json_quoted(out, attendees[i]);
  }
  return out + "]";
}

// A track the data folder holds itself: a regular file in a real folder. A link that points
// elsewhere is not read (it would transcribe, or repair in place, a file that is no recording
// of ours).
bool own_track(const std::filesystem::path& path) {
  // symlink_status looks at the link itself, where status would follow it. A missing path or an
  // error yields another file type, so both count as not ours and need no check of `ec`.
  std::error_code ec;
  return std::filesystem::symlink_status(path.parent_path(), ec).type() == std::filesystem::file_type::directory &&
         std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::regular;
}

std::string_view language_name(MeetingLanguage language) {
  switch (language) {
    case MeetingLanguage::english: return "English";
    case MeetingLanguage::french: return "French";
    case MeetingLanguage::hinglish: return "Hinglish";
    case MeetingLanguage::dictation: return "Dictation";
  }
  // Reached only by a value outside the enum. The switch has no default case, so a compiler that
  // warns about unhandled enumerators can point out a new language.
  return "Dictation";
}

}  // namespace

// An id is the UTC second (15 characters), a hyphen and four lowercase hex digits, 20 characters
// in all. It also names the recording folder, and meeting_started_at reads the start back from it,
// so a change of format has to be made in both places.
std::string new_meeting_id() {
  using namespace std::chrono;
  // The clock's digits alone repeat: two calls within 256 ns share them, and an import of many
  // files in one second meets the birthday odds of 16 bits. So the ids handed out in the current
  // second are remembered, and a taken one moves on to the next free digits.
  static std::mutex mutex;
  static std::string second_of_taken;
  // One flag for each value of the four hex digits. The table, its count and the second it belongs
  // to change together under `mutex`.
  static std::vector<bool> taken(0x10000);
  static std::size_t taken_count = 0;
  for (;;) {
    const auto first = system_clock::now();
    std::time_t seconds = system_clock::to_time_t(first);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
    const auto nanos = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() % 1'000'000'000;
    // Dropping the low 8 bits makes one step 256 ns, and the mask keeps 16 bits, so the digits run
    // through all their values in about 16.8 ms. For example, 1000 ns into the second gives 1000
    // >> 8 = 3, written "0003".
    unsigned digits = static_cast<unsigned>((nanos >> 8) & 0xFFFF);
    {
      std::lock_guard lock(mutex);
      if (second_of_taken != stamp) {
        second_of_taken = stamp;
        std::fill(taken.begin(), taken.end(), false);
        taken_count = 0;
      }
      // This check is what lets the search below end: with at least one flag free, stepping on
      // from any digits, and from ffff round to 0000, must reach it.
      if (taken_count < taken.size()) {
        while (taken[digits]) digits = (digits + 1) & 0xFFFF;
        taken[digits] = true;
        ++taken_count;
        return fmt::format("{}-{:04x}", stamp, digits);
      }
    }
    // Every id of this second is taken: the next second has its own.
    std::this_thread::sleep_for(milliseconds(1));
  }
}

// ---- the capture thread's handle ----

CaptureHandle::~CaptureHandle() {
  // The destructor asks for the stop but does not wait for it. Destroying a joinable std::thread
  // would end the program, hence the detach. The thread can outlive the handle because it holds
  // its own copies of the shared state and of the outcome pointer.
  if (shared.stop) shared.stop->store(true);
  if (thread && thread->joinable()) thread->detach();
}

// Gives its result once: the thread is reset after the join, so a second call fails with "capture
// already stopped" and never reaches the outcome that was moved out. It blocks until the capture
// thread has ended.
Result<capture::CaptureOutcome> CaptureHandle::stop_and_join() {
  shared.stop->store(true);
  if (!thread || !thread->joinable()) return fail("capture already stopped");
  thread->join();
  thread.reset();
  // The join comes before this read, so the thread's write is complete and needs no lock. An empty
  // optional means that the thread left by an exception before it stored a result.
  if (!outcome || !*outcome) return fail("capture thread panicked");
  return std::move(**outcome);
}

// ---- start ----

Result<std::string> Notetaker::start_meeting(std::optional<std::string> title,
                                             std::optional<calendar::CalendarEvent> event) {
  // One copy of the settings serves the whole start, so a change made meanwhile cannot give the
  // live transcript, the panel and the widget different answers.
  const NotetakerSettings s = settings();
  // Checked before anything exists: a refused start leaves no folder, row or thread to undo.
  if (!s.consent_acknowledged) {
    focus_main_window(app_);
    app_.emit("notetaker-consent-required", "null");
    return fail(kConsentRequired);
  }
  std::string meeting_id;
  std::string resolved_title;
  {
    // Held from this check until `recorder_` is set, so two starts at once cannot both open a
    // capture. The second waits, then gets the running meeting's id as a success. A stop also
    // waits here while the devices open.
    std::unique_lock recorder(recorder_mutex_);
    if (recorder_) return recorder_->meeting_id;
    // The event is marked before the capture opens, so the scheduler does not start or announce it
    // while this start is still waiting. The `abandon` path leaves the marks in place.
    if (event) {
      {
        std::lock_guard lock(auto_started_mutex_);
        auto_started_.insert(event->id);
      }
      std::lock_guard lock(reminded_mutex_);
      reminded_.insert(event->id);
    }
    meeting_id = new_meeting_id();
    resolved_title = resolve_title(services_, title, event);
    const std::filesystem::path folder = data_dir_ / "recordings" / meeting_id;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(ec.message());
    // A start that fails leaves no recording folder behind.
    auto abandon = [&folder](std::string error) -> Result<std::string> {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
      return fail(std::move(error));
    };

    CaptureHandle capture;
    capture.shared.clock = std::make_shared<capture::CaptureClock>();
    // Shared with the thread rather than owned by the handle: after a timeout the handle is gone,
    // and a late result still needs a valid place to be written.
    capture.outcome = std::make_shared<std::optional<Result<capture::CaptureOutcome>>>();
    auto [report_tx, report_rx] = make_channel<capture::OpenReport>();
    try {
      // The closure owns all it uses and refers neither to `this` nor to a local, because after an
      // open timeout the thread goes on when this call has returned.
      capture.thread.emplace([devices_factory = services_.capture_devices, outcome = capture.outcome,
                              job = capture::CaptureJob{std::move(report_tx), folder, capture.shared,
                                                        services_.wall_clock_ms}]() mutable {
        name_thread("orvak-notetaker-capture");
        try {
          // The devices are created, used and destroyed on the capture thread, not on the
          // caller's.
          auto devices = devices_factory();
          *outcome = capture::run_capture(*devices, std::move(job));
        } catch (const std::exception& e) {
          // An exception that left the thread function would end the program. Caught here, it
          // leaves `outcome` empty, which stop_and_join reports as a failure.
          log::error(capture::kLogTarget, "Notetaker capture thread failed: {}", e.what());
        }
      });
    } catch (const std::system_error& e) {
      return abandon(std::string(e.what()));
    }
    capture::OpenReport report;
    const auto got = report_rx.recv_for(services_.open_timeout, report);
    if (got != RecvStatus::message) {
      capture.shared.stop->store(true);  // a capture still opening then creates no tracks
      // No join here: it could block for as long as the devices take to open, which is what the
      // timeout is there to limit. The handle's destructor detaches the thread on return.
      return abandon(kOpenTimedOut);
    }
    if (!report.status) {
      // The thread has reported its failure, so it is joined before `abandon` removes the folder;
      // otherwise it could still be at work there during the removal.
      capture.thread->join();
      capture.thread.reset();
      return abandon(report.status.error());
    }

    // Read after the devices have opened, so the stored start leaves out the time spent opening
    // them. The stamp in the id is from before that and can be some seconds earlier.
    const std::int64_t started_at = services_.wall_clock_ms();
    const std::vector<std::string> attendees = event ? event->attendees : std::vector<std::string>{};
    // The meeting's row goes in first, then its people and its search row, which are both made for
    // that id. An error in any of the three ends the recording below.
    auto stored = store_->with_connection([&](utils::sqlite::Connection& db) -> Status<> {
      using utils::sqlite::Value;
      auto inserted = db.run(
          "INSERT INTO meetings (id, title, started_at, status, calendar_event_id, join_url, attendees, source)\n"
          "             VALUES (?1, ?2, ?3, 'recording', ?4, ?5, ?6, 'orvak')",
          {Value(meeting_id), Value(resolved_title), Value(started_at),
           event ? Value(event->id) : Value(nullptr),
           event && event->join_url ? Value(*event->join_url) : Value(nullptr), Value(attendees_json(attendees))});
      if (!inserted) return fail(inserted.error());
      if (auto people = store::set_note_people(db, meeting_id, attendees); !people) return people;
      return store::refresh_search_row(db, meeting_id);
    });
    if (!stored) {
      // Without its row the recording would be nobody's: it ends before it is kept.
      (void)capture.stop_and_join();
      log::error(kLogTarget, "Notetaker: the meeting {} could not be stored: {}", meeting_id, stored.error());
      // The capture has been joined by now, so nothing writes to the folder while it is removed. A
      // full disk gets its own fixed message in place of the database's text.
      return abandon(utils::sqlite::is_disk_full(stored.error()) ? capture::kDiskFullAtStart : stored.error());
    }

    log::info(kLogTarget, "Notetaker started: {} ({})", meeting_id, resolved_title);
    perf::begin_recording(meeting_id, resolved_title);

    live::LiveJob live_job{meeting_id, capture.shared.me_live, capture.shared.them_live,
                           std::make_shared<live::LiveShared>(), s.meeting_language};
    // The live transcript reads the two live feeds that the capture fills. The handle is optional:
    // without one the meeting records as usual, and transcript_of makes the transcript from the
    // files after the stop.
    std::optional<live::LiveHandle> live_handle = live::LiveHandle::start(services_.live_deps(store_.get()), live_job);

    const bool available = summaries_available();
    // The summary step has three cases: without a usable summary service it is needs_key, whatever
    // the auto_summary setting says; with one, the setting decides between runs and off.
    PanelState panel{meeting_id, resolved_title, std::nullopt, 0.0f,
                     available ? (s.auto_summary ? SummaryStep::runs : SummaryStep::off) : SummaryStep::needs_key,
                     PanelPhase::recording};
    {
      std::lock_guard lock(panel_mutex_);
      panel_ = panel;
    }
    // Sent while `recorder` is still held: the panel learns of the meeting before any status.
    app_.emit("notetaker-panel", serialize_panel_state(panel));

    ActiveRecording recording;
    recording.calendar_end_ms = event ? std::optional<std::int64_t>(event->end_ms) : std::nullopt;
    recording.meeting_id = meeting_id;
    recording.title = resolved_title;
    recording.folder = folder;
    recording.capture = std::move(capture);
    recording.live = std::move(live_handle);
    // A second clock reading, taken after the row was stored, so it can be slightly later than the
    // row's started_at. Do not rely on the two being equal.
    recording.started_at_ms = services_.wall_clock_ms();
    recorder_ = std::move(recording);
    // Set while the recorder lock is held, as stop_meeting clears it under the same lock, so the
    // signal cannot end up disagreeing with `recorder_`.
    recording_signal_->set(true);
    // Clears a stop time left from an earlier meeting, which would otherwise end this one. This
    // lock is taken inside the recorder lock; code that needs both must keep that order or risk a
    // deadlock.
    std::lock_guard lock(auto_stop_mutex_);
    auto_stop_at_.reset();
  }
  (void)app_.window_op("notetaker_popup", shell::WindowOp::hide);
  // The recorder lock is released by now, so the window work and the notification do not hold up a
  // stop.
  widget_expanded_.store(false);
  show_widget(s);
  if (s.show_live_panel) open_panel_window();
  notify_meetings_changed();
  return meeting_id;
}

// ---- stop ----

Result<std::string> Notetaker::stop_meeting() {
  // The recording is moved out under the lock and finished without it. A new meeting can therefore
  // start while this one is still being joined, and a second stop finds nothing to take.
  std::optional<ActiveRecording> taken;
  {
    std::lock_guard lock(recorder_mutex_);
    taken = std::move(recorder_);
    // Moving from an optional leaves it engaged with an emptied value. Without the reset the next
    // start would believe a meeting is running and return early.
    recorder_.reset();
    // Under the lock: a start that follows at once must not have its signal undone.
    recording_signal_->set(false);
  }
  if (!taken) return fail(kNothingRecorded);
  ActiveRecording& recording = *taken;
  const std::string id = recording.meeting_id;

  const std::int64_t now = services_.wall_clock_ms();
  {
    // An event under way (or starting within 5 minutes) is neither started nor announced
    // again by the scheduler.
    std::lock_guard calendar(calendar_mutex_);
    for (const auto& e : calendar_events_) {
      // 300'000 ms are the five minutes. For an event from 10:00 to 10:30, a stop at 09:55 or
      // 10:29 marks it; one at 09:54 or exactly 10:30 does not.
      if (e.start_ms - 300'000 <= now && now < e.end_ms) {
        {
          std::lock_guard lock(auto_started_mutex_);
          auto_started_.insert(e.id);
        }
        std::lock_guard lock(reminded_mutex_);
        reminded_.insert(e.id);
      }
    }
  }
  {
    std::lock_guard lock(auto_stop_mutex_);
    auto_stop_at_.reset();
  }
  hide_widget();
  // Shown before the join below, which can take a while, so the panel does not go on saying that
  // it records.
  update_panel(id, [](PanelState& p) { p.phase = PanelPhase::saving; });

  std::optional<live::LiveHandle> live = std::move(recording.live);
  recording.live.reset();
  auto outcome = recording.capture.stop_and_join();
  if (outcome) {
    perf::record_sample();
    perf::end_recording(id, outcome->duration_ms);
    auto saved = store_->with_connection([&](utils::sqlite::Connection& db) {
      using utils::sqlite::Value;
      // A capture without a notice stores NULL here.
      return db.run("UPDATE meetings SET duration_ms = ?2, notice = ?3 WHERE id = ?1",
                    {Value(id), Value(static_cast<std::int64_t>(outcome->duration_ms)),
                     outcome->notice ? Value(*outcome->notice) : Value(nullptr)});
    });
    // A failed write costs the length and the notice but not the meeting: the processing still
    // starts.
    if (!saved) log::error(kLogTarget, "Notetaker: the length and notice of {} could not be stored: {}", id, saved.error());
    start_processing(id, recording.title, recording.folder, outcome->them_path.has_value(), std::move(live));
  } else {
    const std::string error = outcome.error();
    log::error(kLogTarget, "Notetaker capture failed: {}", error);
    // If this write fails, the row still says 'recording', and that is one of the two states that
    // recover_unfinished_meetings looks for.
    if (auto marked = store_->set_status(id, MeetingStatus::failed, error); !marked)
      log::error(kLogTarget, "Notetaker: {} could not be marked failed (the next start takes it up): {}", id, marked.error());
    update_panel(id, [&error](PanelState& p) {
      p.phase = PanelPhase::failed;
      p.error = error;
    });
    // The live thread ends by itself once it sees `finish`.
    if (live) live->shared()->finish = true;
    live.reset();
  }
  notify_meetings_changed();
  return id;
}

// The common way into processing for a stop, a retry and the recovery. It returns once the thread
// is launched; the result arrives through the stored status, the panel and the change
// notification. Without a `live` handle the transcript is made from the files in `folder`.
void Notetaker::start_processing(const std::string& meeting_id, const std::string& title,
                                 const std::filesystem::path& folder, bool has_system_audio,
                                 std::optional<live::LiveHandle> live) {
  if (auto st = store_->set_status(meeting_id, MeetingStatus::processing, std::nullopt); !st)
    log::error(kLogTarget, "Notetaker: the status of {} could not be stored: {}", meeting_id, st.error());
  update_panel(meeting_id, [](PanelState& p) {
    p.phase = PanelPhase::transcribing;
    p.progress = 0.0f;
  });
  {
    // The entry must be in the map before the thread starts, since process_meeting removes it at
    // its end. The other way round, a quick job could finish first and leave an entry that nobody
    // erases, and wait_for_processing would sit out its whole deadline.
    std::lock_guard lock(processing_mutex_);
    processing_[meeting_id] = ProcessingInfo{meeting_id, title, 0.0f};
  }
  notify_meetings_changed();
  // The detached thread keeps the Notetaker alive through this pointer. It requires that the
  // object is owned by a shared_ptr; otherwise shared_from_this throws.
  auto self = shared_from_this();
  auto job = std::make_shared<ProcessingJob>(ProcessingJob{folder, meeting_id, std::move(live), has_system_audio});
  try {
    std::thread([self, job] {
      name_thread("orvak-notetaker-process");
      self->process_meeting(std::move(*job));
    }).detach();
  } catch (const std::system_error&) {
    // The meeting stays "processing" until the next start-up's recovery takes it up.
  }
}

Status<> Notetaker::retranscribe(const std::string& meeting_id) {
  auto meeting = store_->get_meeting(meeting_id);
  if (!meeting) return fail(meeting.error());
  // The lookup has two levels: the outer result is a failed read of the store, the inner one a
  // meeting that does not exist.
  if (!*meeting) return fail("This note no longer exists.");
  if ((*meeting)->status != MeetingStatus::failed) return fail("Only a note whose transcription failed can be transcribed again.");
  {
    // The status alone is not enough: process_meeting stores "failed" shortly before it removes
    // its entry, and a retry in between would run beside the old job.
    std::lock_guard lock(processing_mutex_);
    if (processing_.count(meeting_id)) return fail("This note is being transcribed already.");
  }
  const std::filesystem::path folder = data_dir_ / "recordings" / meeting_id;
  const std::filesystem::path me = folder / "me.wav";
  if (!own_track(me) || !process::wav::read_wav_header(me)) return fail("The recording of this note is no longer there.");
  // me.wav is required, them.wav is not: without a readable one the note is transcribed from the
  // user's own track alone.
  const bool has_system_audio = own_track(folder / "them.wav") && process::wav::read_wav_header(folder / "them.wav").ok();
  Status<> repaired = process::repair_unfinished_wav(me);
  // The second repair runs only after a successful first one, so `repaired` keeps the first error
  // for the message.
  if (repaired && has_system_audio) repaired = process::repair_unfinished_wav(folder / "them.wav");
  if (!repaired) return fail("The recording could not be repaired: " + repaired.error());
  log::info(kLogTarget, "Notetaker: transcribing {} again", meeting_id);
  start_processing(meeting_id, (*meeting)->title, folder, has_system_audio, std::nullopt);
  return done;
}

// Returns the ids still in work at the deadline; an empty list means that all transcripts have
// ended, well or badly. Automatic summaries are not waited for, because process_meeting removes
// its entry before it begins one.
std::vector<std::string> Notetaker::wait_for_processing(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(processing_mutex_);
  // The wait gives up the lock while it sleeps, so the processing threads can remove their
  // entries, and it tests the map again after each wake-up.
  processing_ended_.wait_until(lock, deadline, [&] { return processing_.empty(); });
  std::vector<std::string> ids;
  for (const auto& [id, info] : processing_) ids.push_back(id);
  return ids;
}

// ---- processing ----

Result<std::vector<TranscriptSegment>> Notetaker::transcript_of(ProcessingJob& job) {
  // Prefers the live transcript and falls back to a full pass over the files. The language is read
  // now, so a full pass follows the current setting, while the live transcript used the one in
  // force at the start.
  const MeetingLanguage language = settings().meeting_language;
  process::FullPassJob pass;
  pass.me_path = job.folder / "me.wav";
  if (job.has_system_audio) pass.them_path = job.folder / "them.wav";
  pass.choose_model = [this, language] { return services_.choose_call_model(language); };
  pass.language_name = std::string(language_name(language));
  if (job.live) {
    // The live thread ends when it sees this flag, so it has to be set before the join, which
    // would otherwise wait on a thread that was never told to finish.
    job.live->shared()->finish = true;
    auto outcome = job.live->join();
    job.live.reset();
    std::string error;
    if (!outcome) {
      error = "live transcript thread did not start";
    } else if (outcome->kind == live::LiveOutcome::Kind::segments) {
      // An empty live transcript of tracks that hold speech lost the words somewhere: the full
      // pass tries again from the files.
      if (!outcome->segments.empty()) return std::move(outcome->segments);
      auto regions = process::count_speech_regions(pass);
      // No speech found, or a count that failed, accepts the empty transcript: a silent meeting is
      // a success with no lines. With, say, 3 regions found, the code goes on to the full pass.
      if (!regions || *regions == 0) return std::move(outcome->segments);
      log::warn(kLogTarget, "Notetaker: the live transcript of {} is empty although it holds speech, doing a full pass",
                job.meeting_id);
    } else {
      error = outcome->kind == live::LiveOutcome::Kind::panicked ? "live transcript thread panicked" : outcome->error;
    }
    if (!error.empty())
      log::warn(kLogTarget, "Notetaker: live transcript unusable for {}, doing a full pass: {}", job.meeting_id, error);
  }
  // Asked for this late because a usable live transcript has returned already and needs no engine.
  auto engine = services_.pass_engine();
  if (!engine) return fail("The speech engine is not running.");
  const std::string id = job.meeting_id;
  return process::run_full_pass(*engine, pass,
                                [this, id](std::size_t done, std::size_t total) { set_processing_progress(id, done, total); });
}

// Runs on the detached thread from start_processing. The order matters: the transcript, the stored
// status, the removal from `processing_`, then the optional summary and the last panel state.
void Notetaker::process_meeting(ProcessingJob job) {
  const auto started = std::chrono::steady_clock::now();
  auto transcript = transcript_of(job);
  perf::finish_processing(job.meeting_id,
                          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());

  std::optional<std::string> error;
  if (transcript) {
    // The recording is deleted only once the transcript and its status are stored: a failed
    // write keeps the audio, and the meeting is failed with the store's text.
    auto stored = store_->replace_segments(job.meeting_id, *transcript);
    // The lines are stored before the status, so a meeting marked ready has its transcript in the
    // store.
    if (stored) stored = store_->set_status(job.meeting_id, MeetingStatus::ready, std::nullopt);
    if (stored) {
      log::info(kLogTarget, "Notetaker: {} transcribed ({} lines)", job.meeting_id, transcript->size());
      // Without a line of text the recording is all there is of the meeting.
      if (!settings().keep_audio && !transcript->empty()) {
        std::error_code ec;
        // An error here is ignored: the transcript is stored, and a leftover folder does not make
        // the meeting a failed one.
        std::filesystem::remove_all(job.folder, ec);
      }
    } else {
      log::error(kLogTarget, "Notetaker: the transcript of {} could not be stored: {}", job.meeting_id, stored.error());
      error = stored.error();
    }
  } else {
    log::error(kLogTarget, "Notetaker: transcription of {} failed: {}", job.meeting_id, transcript.error());
    error = transcript.error();
  }
  if (error) {
    // If this fails too, the row keeps the 'processing' that start_processing asked for, which the
    // recovery looks for at its next run.
    if (auto marked = store_->set_status(job.meeting_id, MeetingStatus::failed, *error); !marked)
      log::error(kLogTarget, "Notetaker: {} could not be marked failed (the next start takes it up): {}", job.meeting_id,
                 marked.error());
    update_panel(job.meeting_id, [&error](PanelState& p) {
      p.phase = PanelPhase::failed;
      p.error = *error;
    });
  }
  {
    // Removed after the final status was written, so whoever waits for an empty map does not leave
    // before those writes were attempted.
    std::lock_guard lock(processing_mutex_);
    processing_.erase(job.meeting_id);
  }
  processing_ended_.notify_all();
  notify_meetings_changed();

  if (settings().auto_summary && summaries_available()) {
    update_panel(job.meeting_id, [](PanelState& p) { p.phase = PanelPhase::summarizing; });
    // A failed summary is logged and changes neither the meeting's status nor the transcript's
    // outcome on the panel.
    if (auto summary = summarize(job.meeting_id); !summary)
      log::warn(kLogTarget, "Notetaker: auto-summary for {} failed: {}", job.meeting_id, summary.error());
    notify_meetings_changed();
  }
  // A failed transcript stays failed on the panel, also after a summary: the panel shows the
  // transcript's error again rather than a "done" that the meeting is not.
  if (error) {
    update_panel(job.meeting_id, [&error](PanelState& p) {
      // When no summary ran, the panel still shows the failure set above and is left alone; after
      // a summary the phase has moved on and the error is put back.
      if (p.phase == PanelPhase::failed) return;
      p.phase = PanelPhase::failed;
      p.error = *error;
    });
  } else {
    update_panel(job.meeting_id, [](PanelState& p) {
      p.phase = PanelPhase::done;
      p.progress = 1.0f;
    });
  }
}

// ---- recovery ----

namespace {

// A track's length as its (repaired) header states it; 0 when it does not read.
std::uint64_t track_length_ms(const std::filesystem::path& path) {
  auto header = process::wav::read_wav_header(path);
  // These values are divisors below: fewer than 8 bits a sample would give a frame of 0 bytes, and
  // a sample rate of 0 would divide by zero as well.
  if (!header || header->sample_rate == 0 || header->channels == 0 || header->bits_per_sample < 8) return 0;
  const std::uint64_t frame_bytes = std::uint64_t{header->channels} * (header->bits_per_sample / 8);
  // The arithmetic is in 64 bits because an hour at 48,000 Hz, 172.8 million frames, times 1000 no
  // longer fits in 32. Example: 960,000 bytes of 16-bit mono are 480,000 frames, at 48,000 Hz
  // 10,000 ms. Fractions are rounded down.
  return std::uint64_t{header->data_size} / frame_bytes * 1000 / header->sample_rate;
}

// The start of a meeting from its id ("%Y%m%d-%H%M%S-xxxx", UTC) as epoch milliseconds; none
// when the name is not a meeting id.
std::optional<std::int64_t> meeting_started_at(const std::string& id) {
  std::tm utc{};
  // 20 is 8 digits, a hyphen, 6 digits, a hyphen and 4 hex digits, which puts the hyphens at
  // positions 8 and 15.
  if (id.size() != 20 || id[8] != '-' || id[15] != '-') return std::nullopt;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool digit = id[i] >= '0' && id[i] <= '9';
    if (i == 8 || i == 15) continue;
    // Before position 15 only decimal digits pass, after it also a to f. Capitals are refused, as
    // new_meeting_id writes lowercase.
    if (i < 15 ? !digit : !(digit || (id[i] >= 'a' && id[i] <= 'f'))) return std::nullopt;
  }
  // The loop above has checked the characters, so from_chars cannot fail here, and a leading zero
  // is harmless: "09" reads as 9.
  auto number = [&](std::size_t at, std::size_t n) {
    int v = 0;
    std::from_chars(id.data() + at, id.data() + at + n, v);
    return v;
  };
  // A tm counts years from 1900 and months from 0, so "2000" becomes 100 and "03" becomes 2.
  utc.tm_year = number(0, 4) - 1900;
  utc.tm_mon = number(4, 2) - 1;
  utc.tm_mday = number(6, 2);
  utc.tm_hour = number(9, 2);
  utc.tm_min = number(11, 2);
  utc.tm_sec = number(13, 2);
  // timegm takes the fields as UTC, matching the gmtime_r that made the stamp; mktime would shift
  // the start by the local time zone.
  const std::time_t seconds = timegm(&utc);
  if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<std::int64_t>(seconds) * 1000;
}

}  // namespace

// Compares the recording folders with the meetings table. A folder with an id for a name but no
// row is either removed, when it holds no audio, or given a row that recover_unfinished_meetings
// then handles like any other.
void Notetaker::recover_unlisted_recordings() {
  auto ids = store_->with_connection([](utils::sqlite::Connection& db) {
    return db.query_rows<std::string>("SELECT id FROM meetings", {},
                                      [](const utils::sqlite::Statement& row) { return row.text(0); });
  });
  // Without the list every folder would look unlisted, and the ones without audio would be
  // deleted, so a failed read ends the step.
  if (!ids) return;
  const std::set<std::string> listed(ids->begin(), ids->end());
  std::error_code ec;
  // With the error code passed in, a missing recordings folder gives an empty loop instead of an
  // exception.
  for (const auto& item : std::filesystem::directory_iterator(data_dir_ / "recordings", ec)) {
    std::error_code type_ec;
    // The link test is needed because is_directory follows links and would accept one that leads
    // to a folder elsewhere.
    if (item.is_symlink(type_ec) || !item.is_directory(type_ec)) continue;
    const std::string id = item.path().filename().string();
    const auto started_at = meeting_started_at(id);
    // A folder whose name is no meeting id is left alone.
    if (!started_at || listed.contains(id)) continue;
    const std::filesystem::path me = item.path() / "me.wav";
    const bool own = own_track(me);
    auto header = own ? process::wav::read_wav_header(me) : Result<process::wav::WavHeader>(fail("not our own file"));
    std::error_code size_ec;
    const auto size = own ? std::filesystem::file_size(me, size_ec) : 0;
    // The real file size is compared, not the size in the header, which a crash leaves at 0. With
    // audio starting at byte 44, a file of 44 bytes holds none and one of 46 bytes is kept.
    if (!header || size_ec || size <= header->data_offset) {
      std::error_code remove_ec;
      std::filesystem::remove_all(item.path(), remove_ec);
      if (remove_ec)
        log::error(kLogTarget, "Notetaker: the recording {} that no note lists could not be removed: {}", id,
                   remove_ec.message());
      else
        log::warn(kLogTarget, "Notetaker: removed the recording {}: no note lists it and it holds no audio", id);
      continue;
    }
    auto inserted = store_->with_connection([&](utils::sqlite::Connection& db) -> Status<> {
      using utils::sqlite::Value;
      // The status 'recording' is what makes the caller's query pick this meeting up. The start
      // comes from the folder's name, and the length is filled in after the repair.
      auto row = db.run(
          "INSERT INTO meetings (id, title, started_at, status, attendees, source) VALUES (?1, ?2, ?3, 'recording', "
          "'[]', 'orvak')",
          {Value(id), Value(std::string("Meeting")), Value(*started_at)});
      if (!row) return fail(row.error());
      return store::refresh_search_row(db, id);
    });
    if (!inserted) {
      log::error(kLogTarget, "Notetaker: the recording {} that no note lists could not be listed: {}", id,
                 inserted.error());
      continue;
    }
    log::info(kLogTarget, "Notetaker: the recording {} was in no note: it is taken up as a meeting", id);
  }
}

// The query goes by status alone and cannot tell an abandoned meeting from one in progress, so
// this has to run while nothing is being recorded or processed.
void Notetaker::recover_unfinished_meetings() {
  // Comes first, so the rows it adds are found by the query below in the same run.
  recover_unlisted_recordings();
  auto ids = store_->with_connection([](utils::sqlite::Connection& db) {
    return db.query_rows<std::string>("SELECT id, status FROM meetings WHERE status IN ('recording', 'processing')", {},
                         [](const utils::sqlite::Statement& row) { return row.text(0); });
  });
  if (!ids) return;
  for (const std::string& id : *ids) {
    const std::filesystem::path folder = data_dir_ / "recordings" / id;
    const std::filesystem::path me = folder / "me.wav";
    std::error_code ignored;
    // Done before the repair and the database writes, so the room it frees is available to them.
    std::filesystem::remove(folder / capture::kReserveName, ignored);  // the room a crash left held
    if (!own_track(me) || !process::wav::read_wav_header(me)) {
      (void)store_->set_status(id, MeetingStatus::failed, std::string(kClosedBeforeSaved));
      continue;
    }
    // A crash leaves a track's sizes at 0, which would read as no audio at all: a track that
    // cannot be mended would be transcribed as silence, so the meeting waits for the user.
    const bool has_system_audio = own_track(folder / "them.wav") && process::wav::read_wav_header(folder / "them.wav").ok();
    // The repair has to come before the lengths are read: with the sizes still at 0,
    // track_length_ms would return 0.
    Status<> repaired = process::repair_unfinished_wav(me);
    if (repaired && has_system_audio) repaired = process::repair_unfinished_wav(folder / "them.wav");
    if (!repaired) {
      log::error(kLogTarget, "Notetaker: the recording of {} could not be repaired, its files are kept: {}", id,
                 repaired.error());
      (void)store_->set_status(id, MeetingStatus::failed,
                               "The recording could not be repaired after Orvak was closed: " + repaired.error());
      continue;
    }
    // A meeting cut off while recording never had its length stored: it is as long as the
    // longer of its tracks. One that was stopped keeps the length the stop stored.
    const std::uint64_t recorded_ms =
        std::max(track_length_ms(me), has_system_audio ? track_length_ms(folder / "them.wav") : 0);
    auto stored = store_->with_connection([&](utils::sqlite::Connection& db) {
      // coalesce treats a missing length like 0. A row holding 65,000 keeps it; one without a
      // length gets the longer track's, for example 60,000 from tracks of 60,000 and 59,500 ms.
      return db.run("UPDATE meetings SET duration_ms = ?2 WHERE id = ?1 AND coalesce(duration_ms, 0) = 0",
                    {utils::sqlite::Value(id), utils::sqlite::Value(static_cast<std::int64_t>(recorded_ms))});
    });
    if (!stored) log::warn(kLogTarget, "Notetaker: the length of the recovered meeting {} was not stored: {}", id, stored.error());
    // A fallback for the list of running jobs when the row cannot be read; the stored title is not
    // changed.
    std::string title = "Meeting";
    if (auto meeting = store_->get_meeting(id); meeting && *meeting) title = (*meeting)->title;
    // Starts a thread for each meeting and does not wait, so several recovered meetings can be in
    // processing at once. There is no live transcript after a restart, so each gets a full pass.
    start_processing(id, title, folder, has_system_audio, std::nullopt);
  }
}

}  // namespace orvak::notetaker
