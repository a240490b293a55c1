// One meeting through the real start-up on a PulseAudio server of this program's own (a pipe
// microphone as the default source, a null sink as the default output) and the stand-in
// engine in real worker processes: both tracks recorded, the live transcript (or, when it
// fails, the full pass) stored as a "ready" note with "me" and "them" lines, the events in
// order as the shell's listeners see them, the recording removed; a dictation during the
// meeting leaves the output unmuted; pause, resume, keep recording and stop through the
// command table.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include <nlohmann/json.hpp>

#include "app/core_startup.h"
#include "app/tray_actions.h"
#include "tests/support/fake_tray_host.h"
#include "audio_toolkit/audio/pulse_devices.h"
#include "audio_toolkit/audio/pulse_playback.h"
#include "autostart/autostart.h"
#include "managers/audio/manager.h"
#include "managers/model/model_manager.h"
#include "managers/transcription/manager.h"
#include "notetaker/notetaker.h"
#include "shell/headless_app.h"
#include "tests/support/log_capture.h"
#include "tests/support/private_env.h"
#include "tests/support/private_pulse_suite.h"
#include "tests/support/process.h"
#include "tests/support/pulse_mic.h"
#include "tests/support/standin_engine.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "notetaker/automatic.h"
#include "notetaker/detect_sys/detect_sys.h"
#include "notetaker/windows/windows.h"
#include "tests/notetaker/feed_server.h"
#include "tests/support/command_table.h"
#include "tests/support/test_certificates.h"

namespace fs = std::filesystem;
using namespace orvak;
using namespace std::chrono_literals;
using nlohmann::json;

[[maybe_unused]] const bool kStandin = orvak::test::use_standin_engine();

namespace {

using NoTray = orvak::test::FakeTrayHost;

class MeetingStartup : public orvak::test::PrivatePulseSuite<> {
protected:
  void SetUp() override {
    PrivatePulseSuite::SetUp();
    if (HasFatalFailure()) return;
    add_speaker();
    mic = std::make_unique<orvak::test::PulseMic>();
    use_microphone(*mic);
    fs::create_directories(dir / "root" / "resources");
    // As in the desktop, the tray's later icons come from the folder start-up read the first from.
    for (const char* f : {"tray_idle.png", "tray_idle_dark.png", "tray_recording.png", "tray_recording_dark.png",
                          "tray_transcribing.png", "tray_transcribing_dark.png"})
      std::ofstream(dir / "root" / "resources" / f) << "\x89PNG\r\n\x1a\n....";
    auto tray_state = std::make_shared<tray::TrayState>();
    tray_state->resource_root = dir / "root";
    app.manage(tray_state);
    // The stand-in's scripted model answers with what it was given: "samples=N sum=S".
    orvak::test::write_file(dir / "data" / "models" / "scripted.bin", json{{"runs", {{{"echo", "audio"}}}}}.dump());
    orvak::test::write_file(dir / "data" / "settings_store.json",
                            R"({"settings":{"selected_model":"scripted","mute_while_recording":true,"show_tray_icon":false}})");
    notetaker::NotetakerSettings s;
    s.consent_acknowledged = true;
    s.meeting_language = notetaker::MeetingLanguage::dictation;
    fs::create_directories(dir / "data" / "notetaker");
    ASSERT_TRUE(notetaker::settings::write_settings_file(dir / "data" / "notetaker", s));
    app.manage<tray::TrayHost>(tray_host);
    app.manage(std::make_shared<autostart::LaunchAtLogin>(dir / "autostart", "/usr/bin/orvak"));
    for (const char* e : {"notetaker-status", "notetaker-panel", "notetaker-meetings-changed"})
      app.listen(e, [this, e](const std::string& payload) {
        std::lock_guard lock(heard_mutex);
        heard.emplace_back(e, payload);
      });
  }
  void TearDown() override {
    mic.reset();
    PrivatePulseSuite::TearDown();
  }

  // Start-up as the desktop runs it, with engine workers started from the built orvak (this
  // program cannot be one). `live_worker` is where the live transcript's worker is started.
  std::shared_ptr<notetaker::Notetaker> start_up(
      const fs::path& live_worker, const std::function<void(notetaker::NotetakerServices&)>& adjust = {}) {
    notetaker::NotetakerServices services = notetaker::app_services(app);
    services.live_deps = [this, live_worker](notetaker::store::NoteStore* store) {
      auto deps = notetaker::live::app_live_deps(app, store);
      deps.make_transcriber = [this, live_worker] {
        return notetaker::live::make_manager_transcriber(app, app.try_state<managers::model::ModelManager>(),
                                                         {live_worker, {}, std::nullopt});
      };
      return deps;
    };
    if (adjust) adjust(services);
    app.manage(std::make_shared<notetaker::NotetakerServices>(services));
    auto ran = app::run_startup_steps(app::core_startup_steps(app, dir / "root"));
    EXPECT_TRUE(ran) << (ran ? "" : ran.error());
    managers::transcription::ManagerOptions options;
    options.worker_launch = {orvak::test::orvak_executable(), {}, std::nullopt};
    auto manager = managers::transcription::TranscriptionManager::create(
        app, app.try_state<managers::model::ModelManager>(), options);
    EXPECT_TRUE(manager);
    if (manager) app.manage(*manager);
    return app.try_state<notetaker::Notetaker>();
  }

  // Speaks into the microphone, then plays the other side into the output, one after the other.
  void hold_a_conversation() {
    mic->play(orvak::test::make_speech("hello there, this is me speaking", mic->rate()));
    ASSERT_TRUE(mic->wait_played());
    std::this_thread::sleep_for(1500ms);  // apart, so neither side reads as the other's echo
    auto speaker = audio_toolkit::audio::pulse::OutputStream::open("spk");
    ASSERT_TRUE(speaker) << speaker.error();
    ASSERT_TRUE((*speaker)->play(orvak::test::to_float(orvak::test::make_speech("and this is the other side", 44100)),
                                 44100, 1, 1.0f));
    ASSERT_TRUE(orvak::test::wait_until([&] { return (*speaker)->all_written(); }, 20s));
    std::this_thread::sleep_for(2500ms);
  }

  // `resting`: the notetaker's owners while nothing is processed (the state registry and the
  // loops); the processing thread holds one more until it has sent its last event.
  // Waits until the meeting's processing has ended; the stored meeting then.
  static std::optional<notetaker::store::MeetingDetail> finished(notetaker::Notetaker& n, const std::string& id) {
    const bool ended = orvak::test::wait_until(
        [&] {
          auto m = n.store().get_meeting(id);
          return m && *m && ((*m)->status == notetaker::store::MeetingStatus::ready ||
                             (*m)->status == notetaker::store::MeetingStatus::failed);
        },
        120s);
    if (!ended) return std::nullopt;
    return *n.store().get_meeting(id);
  }

  void expect_ready_with_both_sides(const std::shared_ptr<notetaker::Notetaker>& owner, long resting,
                                    const std::string& id) {
    auto m = finished(*owner, id);
    ASSERT_TRUE(m) << "the meeting was not processed";
    ASSERT_EQ(m->status, notetaker::store::MeetingStatus::ready) << m->error.value_or("");
    bool me = false, them = false;
    for (const auto& s : m->segments) {
      me = me || s.speaker == "me";
      them = them || s.speaker == "them";
      EXPECT_EQ(s.text.rfind("samples=", 0), 0u) << s.text;
    }
    EXPECT_TRUE(me);
    EXPECT_TRUE(them);
    EXPECT_TRUE(orvak::test::wait_until([&] { return !fs::exists(dir / "data" / "notetaker" / "recordings" / id); }));
    EXPECT_TRUE(processing_let_go(owner, resting));
  }

  // The processing thread has sent its last event and let go of the notetaker: a test that ends
  // before would take the shell away under it.
  static bool processing_let_go(const std::shared_ptr<notetaker::Notetaker>& owner, long resting) {
    return orvak::test::wait_until([&] { return owner.use_count() <= resting; }, 60s);
  }

  std::vector<std::string> heard_names() {
    std::lock_guard lock(heard_mutex);
    std::vector<std::string> out;
    for (const auto& [name, payload] : heard) out.push_back(name);
    return out;
  }

  std::unique_ptr<orvak::test::PulseMic> mic;
  orvak::test::TempDir dir;
  orvak::test::ScopedEnv env{orvak::test::EnvOverrides{{"HOME", (dir / "home").string()},
                                                       {"HF_HOME", (dir / "hf").string()},
                                                       {"XDG_CACHE_HOME", (dir / "cache").string()}}};
  // Before the shell: its services may still emit while they end.
  std::mutex heard_mutex;
  std::vector<std::pair<std::string, std::string>> heard;
  shell::HeadlessApp app{dir / "data"};
  // After the shell: the shell's end waits for the services that others still hold.
  std::shared_ptr<NoTray> tray_host = std::make_shared<NoTray>();
};

TEST_F(MeetingStartup, AMeetingRecordsBothSidesAndEndsAsAReadyNote) {
  orvak::test::LogCapture logs;
  auto n = start_up(orvak::test::orvak_executable());
  ASSERT_NE(n, nullptr);
  const long resting = n.use_count();
  auto id = n->start_meeting(std::string("Real meeting"), std::nullopt);
  ASSERT_TRUE(id) << id.error();
  const fs::path folder = dir / "data" / "notetaker" / "recordings" / *id;
  EXPECT_TRUE(fs::exists(folder / "me.wav"));
  EXPECT_TRUE(fs::exists(folder / "them.wav"));

  // A dictation during the meeting must not mute the call.
  auto audio = app.try_state<managers::audio::AudioRecordingManager>();
  ASSERT_NE(audio, nullptr);
  ASSERT_TRUE(audio->try_start_recording("transcribe", 0));
  audio->apply_mute_while_recording();
  auto spk = audio_toolkit::audio::pulse::sink_info("spk");
  ASSERT_TRUE(spk);
  EXPECT_FALSE(spk->muted);
  audio->cancel_recording();

  hold_a_conversation();
  auto stopped = n->stop_meeting();
  ASSERT_TRUE(stopped) << stopped.error();
  expect_ready_with_both_sides(n, resting, *id);
  EXPECT_FALSE(logs.contains("live transcript unusable")) << "the live transcript is the note";
  EXPECT_FALSE(logs.contains("Failed to load tray icon"));

  // The listeners hear the start's panel first, then its status and the notes-list change;
  // the stop moves the panel on before its own status and change. The status loop sends
  // statuses of its own at any moment, so only the start's own order is checked.
  auto names = heard_names();
  ASSERT_GE(names.size(), 6u);
  auto first_other = std::find_if(names.begin(), names.end(), [](const std::string& n) { return n != "notetaker-status"; });
  ASSERT_NE(first_other, names.end());
  EXPECT_EQ(*first_other, "notetaker-panel");
  auto changed = std::find(first_other, names.end(), "notetaker-meetings-changed");
  ASSERT_NE(changed, names.end());
  EXPECT_NE(std::find(first_other, changed, "notetaker-status"), changed) << "no status between the panel and the change";
  EXPECT_EQ(std::count(first_other, changed, "notetaker-panel"), 1);
  auto saving = std::find(changed, names.end(), "notetaker-panel");
  ASSERT_NE(saving, names.end());
  EXPECT_NE(std::find(saving, names.end(), "notetaker-meetings-changed"), names.end());
  EXPECT_EQ(names.back(), "notetaker-panel");
  std::lock_guard lock(heard_mutex);
  EXPECT_EQ(json::parse(heard.back().second)["phase"], "done");
}

TEST_F(MeetingStartup, ALiveTranscriptThatFailsGivesWayToTheFullPass) {
  orvak::test::LogCapture logs;
  auto n = start_up(dir / "no-such-worker");
  ASSERT_NE(n, nullptr);
  const long resting = n.use_count();
  auto id = n->start_meeting(std::nullopt, std::nullopt);
  ASSERT_TRUE(id) << id.error();
  hold_a_conversation();
  ASSERT_TRUE(n->stop_meeting());
  expect_ready_with_both_sides(n, resting, *id);
  EXPECT_TRUE(logs.contains("Notetaker: live transcript unusable for " + *id + ", doing a full pass"));
  EXPECT_TRUE(logs.contains("Notetaker: loading scripted for a Dictation call"));
}

// The calendar road through the real start-up: a feed served over HTTPS with a meeting one
// minute ahead is fetched by the scheduler's first pass (the tray lists it), reminded of at
// once and recorded at its start time on the injected clock; then a call that a real recording
// stream of another program makes is detected and started from its popup, and a calendar
// meeting is started by its id, each closing the popup.
TEST_F(MeetingStartup, CalendarMeetingsAndDetectedCallsStartTheRightMeeting) {
  orvak::test::TestCertificates certs;
  ASSERT_TRUE(certs.ok());
  notetaker::test::FeedServer feed(certs);
  using namespace std::chrono;
  const std::int64_t t0 = duration_cast<seconds>(system_clock::now().time_since_epoch()).count() * 1000;
  auto clock = std::make_shared<std::atomic<std::int64_t>>(t0);
  feed.serve({{"standup", "Standup", t0 + 60'000, t0 + 1'800'000, "URL:https://meet.google.com/abc-defg-hij\r\n"},
              {"retro", "Retro", t0 + 3'600'000, t0 + 5'400'000, ""}});
  notetaker::NotetakerSettings s;
  s.consent_acknowledged = true;
  s.meeting_language = notetaker::MeetingLanguage::dictation;
  s.auto_start = true;
  s.popup_lead_seconds = 60;
  s.calendar_urls = {feed.url()};
  ASSERT_TRUE(notetaker::settings::write_settings_file(dir / "data" / "notetaker", s));
  // Shared with the listener, which outlives this body: the shell's services end after it.
  struct Popups {
    std::mutex mutex;
    std::vector<std::string> kinds;
  };
  auto popups = std::make_shared<Popups>();
  app.listen("notetaker-popup", [popups](const std::string& payload) {
    std::lock_guard lock(popups->mutex);
    popups->kinds.push_back(json::parse(payload)["kind"]);
  });
  auto popup_kinds = [popups] {
    std::lock_guard lock(popups->mutex);
    return popups->kinds;
  };
  auto n = start_up(orvak::test::orvak_executable(), [&](notetaker::NotetakerServices& services) {
    services.wall_clock_ms = [clock] { return clock->load(); };
    services.calendar_fetch.ca_file = certs.ca();
    services.scheduler_period = 50ms;
    services.detect_period = 50ms;
  });
  ASSERT_NE(n, nullptr);
  const long resting = n.use_count();
  orvak::test::install_command_table(app);

  ASSERT_TRUE(orvak::test::wait_until([&] { return popup_kinds() == std::vector<std::string>{"reminder"}; }, 30s));
  EXPECT_EQ(feed.requests(), 1);
  EXPECT_EQ(n->current_popup()->event->title, "Standup");
  ASSERT_TRUE(orvak::test::wait_until([&] {
    for (const auto& e : tray_host->menu())
      if (e.id.rfind("meeting:", 0) == 0 && e.text.rfind("Standup", 0) == 0) return true;
    return false;
  })) << "the tray lists the fetched meeting";
  EXPECT_FALSE(n->is_recording()) << "a minute ahead is not its time yet";

  *clock = t0 + 60'000;
  n->scheduler_wake()->notify();  // it sleeps until the start on the real clock; this one was moved
  ASSERT_TRUE(orvak::test::wait_until([&] { return n->is_recording(); }, 30s));
  EXPECT_EQ(n->status().title, "Standup");
  ASSERT_TRUE(orvak::test::wait_until([&] { return popup_kinds().size() == 2; }));
  EXPECT_EQ(popup_kinds()[1], "started");
  auto processed = [&](const std::string& id) {
    return orvak::test::wait_until([&] {
      auto m = n->store().get_meeting(id);
      return m && *m && (*m)->status != notetaker::store::MeetingStatus::recording &&
             (*m)->status != notetaker::store::MeetingStatus::processing;
    }, 120s);
  };
  // A tick of the detector has run at the clock's reading: a popup due now is gone.
  auto detector_ticked = [&] {
    notetaker::windows::popup_windows().show(
        *n, notetaker::PopupPayload{notetaker::PopupKind::started, std::nullopt, std::nullopt, std::nullopt, clock->load()});
    return orvak::test::wait_until([&] { return !n->current_popup(); });
  };
  auto stopped = n->stop_meeting();
  ASSERT_TRUE(stopped) << stopped.error();
  ASSERT_TRUE(processed(*stopped));

  // A call: another program records from the microphone under a meeting program's name. The
  // detector, re-armed after the microphone rested a minute, confirms it 5 s later on the
  // injected clock and offers it (automatic starts and reminders are off now).
  s = n->settings();
  s.auto_start = false;
  s.popup_enabled = false;
  ASSERT_TRUE(n->save_settings(s));
  ASSERT_TRUE(detector_ticked());
  *clock = t0 + 3'600'000;  // the retro has begun
  ASSERT_TRUE(detector_ticked());
  orvak::test::ChildProcess call("/usr/bin/parecord", {"--raw", "-d", mic->source_name(), "/dev/null"},
                                 {{"PULSE_PROP", "application.process.binary=zoom"}}, dir.path());
  ASSERT_TRUE(orvak::test::wait_until([&] {
    auto users = n->services().microphone_users->list();
    return users && std::find(users->begin(), users->end(), "zoom") != users->end();
  }));
  ASSERT_TRUE(orvak::test::wait_until([&] {
    auto popup = n->current_popup();
    if (popup && popup->kind == notetaker::PopupKind::detected) return true;
    *clock = clock->load() + 500;
    std::this_thread::sleep_for(20ms);
    return false;
  }, 60s));
  auto offered = n->current_popup();
  EXPECT_EQ(offered->app, "Zoom");
  ASSERT_TRUE(offered->event);
  EXPECT_EQ(offered->event->title, "Retro");
  auto detected = app.invoke_command("notetaker_start_detected", "{}");
  ASSERT_TRUE(detected.ok) << detected.json;
  EXPECT_EQ(n->status().title, "Retro");
  EXPECT_FALSE(n->current_popup());
  call.terminate();
  stopped = n->stop_meeting();
  ASSERT_TRUE(stopped) << stopped.error();
  ASSERT_TRUE(processed(*stopped));

  // The tray's meeting item and the reminder's buttons: a calendar meeting by its id.
  std::optional<notetaker::calendar::CalendarEvent> standup;
  for (const auto& e : n->calendar_events())
    if (e.title == "Standup") standup = e;
  ASSERT_TRUE(standup);
  notetaker::windows::popup_windows().show(
      *n, notetaker::PopupPayload{notetaker::PopupKind::reminder, standup, std::nullopt, std::nullopt, std::nullopt});
  auto joined = app.invoke_command("notetaker_join_and_start", json{{"eventId", standup->id}, {"join", false}}.dump());
  ASSERT_TRUE(joined.ok) << joined.json;
  EXPECT_EQ(n->status().title, "Standup");
  EXPECT_FALSE(n->current_popup());
  stopped = n->stop_meeting();
  ASSERT_TRUE(stopped) << stopped.error();
  ASSERT_TRUE(processed(*stopped));

  // Quiet loops before the shell goes: no links, no detection.
  s = n->settings();
  s.calendar_urls.clear();
  s.detect_calls = false;
  ASSERT_TRUE(n->save_settings(s));
  EXPECT_TRUE(processing_let_go(n, resting));
}

// The recording control as the pages use it, through the command table, on the real devices:
// a pause stops the recording clock while the microphone keeps speaking, a resume starts it
// again, keep recording clears the auto-stop, and the stopped meeting is stored with the
// pause left out of its duration.
TEST_F(MeetingStartup, PauseResumeKeepAndStopThroughTheCommandsOnTheRealDevices) {
  auto n = start_up(orvak::test::orvak_executable());
  ASSERT_NE(n, nullptr);
  const long resting = n.use_count();
  orvak::test::install_command_table(app);
  auto call = [&](const std::string& name, const std::string& args = "{}") {
    auto r = app.invoke_command(name, args);
    EXPECT_TRUE(r.ok) << name << ": " << r.json;
    return r.ok ? json::parse(r.json) : json();
  };
  auto elapsed = [&] { return call("notetaker_status")["elapsed_ms"].get<std::int64_t>(); };

  const auto began = std::chrono::steady_clock::now();
  auto id = call("notetaker_start", R"({"title":"Controlled"})");
  ASSERT_TRUE(id.is_string() && !id.get<std::string>().empty()) << id;
  mic->play(orvak::test::make_speech("before the pause", mic->rate()));
  ASSERT_TRUE(mic->wait_played());
  ASSERT_TRUE(orvak::test::wait_until([&] { return elapsed() > 0; }, 10s));

  EXPECT_EQ(call("notetaker_pause"), true);
  const auto paused_at = std::chrono::steady_clock::now();
  auto status = call("notetaker_status");
  EXPECT_EQ(status["paused"], true);
  EXPECT_EQ(status["mic_level"], 0.0);
  const auto frozen = status["elapsed_ms"].get<std::int64_t>();
  // The microphone goes on speaking while paused; the recording clock stands still.
  mic->play(orvak::test::make_speech("while the meeting is paused", mic->rate()));
  ASSERT_TRUE(mic->wait_played());
  EXPECT_EQ(elapsed(), frozen);

  EXPECT_EQ(call("notetaker_resume"), true);
  const auto pause = std::chrono::steady_clock::now() - paused_at;
  EXPECT_EQ(call("notetaker_status")["paused"], false);
  mic->play(orvak::test::make_speech("after the pause", mic->rate()));
  ASSERT_TRUE(mic->wait_played());
  ASSERT_TRUE(orvak::test::wait_until([&] { return elapsed() > frozen; }, 10s));

  EXPECT_TRUE(call("notetaker_keep_recording").is_null());
  EXPECT_TRUE(call("notetaker_status")["auto_stop_at_ms"].is_null());
  EXPECT_EQ(call("notetaker_stop"), id) << "the stop answers the stopped meeting's id";
  const auto total = std::chrono::steady_clock::now() - began;
  EXPECT_FALSE(app.invoke_command("notetaker_stop", "{}").ok) << "nothing records any more";

  auto m = finished(*n, id.get<std::string>());
  ASSERT_TRUE(m) << "the meeting was not processed";
  EXPECT_EQ(m->title, "Controlled");
  const auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  EXPECT_GT(m->duration_ms, 0);
  EXPECT_LE(m->duration_ms, ms(total - pause) + 200) << "the pause of " << ms(pause) << " ms is left out";
  EXPECT_GE(m->duration_ms, frozen);
  EXPECT_TRUE(processing_let_go(n, resting));
}

}  // namespace
