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
#include "tests/support/command_table.h"
#include "tests/support/log_capture.h"
#include "tests/support/private_env.h"
#include "tests/support/private_pulse_suite.h"
#include "tests/support/process.h"
#include "tests/support/pulse_mic.h"
#include "tests/support/standin_engine.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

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
    for (const char* f : {"tray_idle.png", "tray_idle_dark.png"}) std::ofstream(dir / "root" / "resources" / f) << "png";
    // The stand-in's scripted model answers with what it was given: "samples=N sum=S".
    orvak::test::write_file(dir / "data" / "models" / "scripted.bin", json{{"runs", {{{"echo", "audio"}}}}}.dump());
    orvak::test::write_file(dir / "data" / "settings_store.json",
                            R"({"settings":{"selected_model":"scripted","mute_while_recording":true,"show_tray_icon":false}})");
    notetaker::NotetakerSettings s;
    s.consent_acknowledged = true;
    s.meeting_language = notetaker::MeetingLanguage::dictation;
    fs::create_directories(dir / "data" / "notetaker");
    ASSERT_TRUE(notetaker::settings::write_settings_file(dir / "data" / "notetaker", s));
    app.manage<tray::TrayHost>(std::make_shared<NoTray>());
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
  std::shared_ptr<notetaker::Notetaker> start_up(const fs::path& live_worker) {
    notetaker::NotetakerServices services = notetaker::app_services(app);
    services.live_deps = [this, live_worker](notetaker::store::NoteStore* store) {
      auto deps = notetaker::live::app_live_deps(app, store);
      deps.make_transcriber = [this, live_worker] {
        return notetaker::live::make_manager_transcriber(app, app.try_state<managers::model::ModelManager>(),
                                                         {live_worker, {}, std::nullopt});
      };
      return deps;
    };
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
    EXPECT_TRUE(orvak::test::wait_until([&] { return owner.use_count() <= resting; }, 60s));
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
  shell::HeadlessApp app{dir / "data"};
  std::mutex heard_mutex;
  std::vector<std::pair<std::string, std::string>> heard;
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

// The recording control as the pages use it, through the command table, on the real devices:
// a pause stops the recording clock while the microphone keeps speaking, a resume starts it
// again, keep recording clears the auto-stop, and the stopped meeting is stored with the
// pause left out of its duration.
TEST_F(MeetingStartup, PauseResumeKeepAndStopThroughTheCommandsOnTheRealDevices) {
  auto n = start_up(orvak::test::orvak_executable());
  ASSERT_NE(n, nullptr);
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
  EXPECT_TRUE(call("notetaker_stop").is_null());
  const auto total = std::chrono::steady_clock::now() - began;
  EXPECT_FALSE(app.invoke_command("notetaker_stop", "{}").ok) << "nothing records any more";

  auto m = finished(*n, id.get<std::string>());
  ASSERT_TRUE(m) << "the meeting was not processed";
  EXPECT_EQ(m->title, "Controlled");
  const auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  EXPECT_GT(m->duration_ms, 0);
  EXPECT_LE(m->duration_ms, ms(total - pause) + 200) << "the pause of " << ms(pause) << " ms is left out";
  EXPECT_GE(m->duration_ms, frozen);
}

}  // namespace
