// What a recording leaves when the real `orvak` is ended or its storage fails while it records,
// under Xvfb on a PulseAudio of this program's own with the stand-in engine: the session's
// signals (sent with kill) and the loss of the X server stop and save a meeting and keep a
// dictation in the history; a meeting cut off by kill -9 is recovered and transcribed at the
// next start, or, when its tracks cannot be repaired (the recordings folder read-only in a
// private mount namespace), kept and marked failed; a meeting whose every stretch of speech
// fails keeps its recordings and is failed with the reason; a data folder on a small tmpfs that
// fills up stops the recording with a message, leaves valid tracks, and the next recording
// works once there is room again; a kill -9 while the speakers are muted for a dictation leaves
// the sound to the next start to give back; a microphone gone mid-dictation ends it with what
// was said before.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include <atomic>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "audio_toolkit/audio/recorder.h"
#include "audio_toolkit/audio/wav.h"
#include "notetaker/process/wav_loader.h"
#include "notetaker/settings/notetaker_settings.h"
#include "settings/kv_store.h"
#include "settings/settings.h"
#include "shell/headless_app.h"
#include "tests/desktop_shell/controlled_desktop.h"
#include "tests/llm_client/provider_server.h"
#include "tests/support/private_pulse_suite.h"
#include "tests/support/private_x_server.h"
#include "tests/support/standin_engine.h"
#include "utils/sqlite/sqlite.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using orvak::test::wait_until;

[[maybe_unused]] const bool kStandin = orvak::test::use_standin_engine();

namespace {

// A finished track: its header states exactly the samples the file holds, and it reads.
::testing::AssertionResult valid_track(const fs::path& path) {
  auto header = orvak::notetaker::process::wav::read_wav_header(path);
  if (!header) return ::testing::AssertionFailure() << path << ": " << header.error();
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (header->data_size == 0) return ::testing::AssertionFailure() << path << " states no samples";
  if (header->data_offset + header->data_size != size)
    return ::testing::AssertionFailure() << path << " states " << header->data_size << " bytes of samples in a file of "
                                         << size;
  auto read = orvak::notetaker::process::wav::read_wav(path);
  if (!read) return ::testing::AssertionFailure() << path << ": " << read.error();
  return ::testing::AssertionSuccess();
}

struct MeetingRow {
  std::string status;
  std::int64_t duration_ms = 0;
  std::string error;
  std::string notice;
  std::int64_t lines = 0;
};

std::optional<MeetingRow> meeting_row(const fs::path& db_path, const std::string& id) {
  orvak::utils::sqlite::OpenOptions options;
  options.read_only = true;
  auto db = orvak::utils::sqlite::Connection::open(db_path.string(), options);
  if (!db) return std::nullopt;
  auto rows = db->query_rows<MeetingRow>(
      "SELECT status, duration_ms, coalesce(error, ''), coalesce(notice, ''), "
      "(SELECT count(*) FROM segments WHERE meeting_id = meetings.id) FROM meetings WHERE id = ?1",
      {orvak::utils::sqlite::Value(id)}, [](const orvak::utils::sqlite::Statement& row) -> orvak::Result<MeetingRow> {
        auto status = row.text(0), error = row.text(2), notice = row.text(3);
        auto duration = row.integer(1), lines = row.integer(4);
        if (!status || !error || !notice || !duration || !lines) return orvak::fail("unexpected column types");
        return MeetingRow{*status, *duration, *error, *notice, *lines};
      });
  if (!rows || rows->empty()) return std::nullopt;
  return rows->front();
}

struct HistoryRow {
  std::string file_name;
  std::string text;
};

std::vector<HistoryRow> history_rows(const fs::path& db_path) {
  orvak::utils::sqlite::OpenOptions options;
  options.read_only = true;
  auto db = orvak::utils::sqlite::Connection::open(db_path.string(), options);
  if (!db) return {};
  auto rows = db->query_rows<HistoryRow>("SELECT file_name, transcription_text FROM transcription_history ORDER BY id", {},
                                         [](const orvak::utils::sqlite::Statement& row) -> orvak::Result<HistoryRow> {
                                           auto file = row.text(0), text = row.text(1);
                                           if (!file || !text) return orvak::fail("unexpected column types");
                                           return HistoryRow{*file, *text};
                                         });
  return rows ? *rows : std::vector<HistoryRow>{};
}

constexpr const char* kSpoken = "what was said in the meeting";

class RecordingsKept : public orvak::test::PrivatePulseSuite<orvak::test::ControlledDesktop> {
protected:
  void SetUp() override {
    PrivatePulseSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    add_speaker();
    mic = std::make_unique<orvak::test::PulseMic>();
    use_microphone(*mic);
    // The dictation's "recording is ready" is a debug line.
    log_filter = "info,tilvo_app_lib::shell=debug,tilvo_app_lib::actions=debug";
    orvak::notetaker::settings::NotetakerSettings s;
    s.consent_acknowledged = true;
    s.show_live_panel = false;
    s.auto_stop = false;
    s.pause_music = false;
    s.keep_audio = true;  // the tracks stay for the checks
    fs::create_directories(notetaker_dir());
    ASSERT_TRUE(orvak::notetaker::settings::write_settings_file(notetaker_dir(), s));
    write_model({{"runs", {{{"text", kSpoken}}}}});
    orvak::shell::HeadlessApp settings_app(data_dir());
    auto a = orvak::settings::get_settings(settings_app);
    a.selected_model = "scripted";
    a.selected_microphone = mic->source_name();
    a.vad_enabled = false;  // the whole recording is kept, speech or not
    a.audio_feedback = false;
    a.mute_while_recording = false;
    a.overlay_style = orvak::settings::OverlayStyle::minimal;
    orvak::settings::write_settings(settings_app, a);
  }
  void TearDown() override {
    control.reset();
    if (process) {
      process->signal(SIGKILL);
      (void)process->wait(30s);
      process.reset();
    }
    mic.reset();
    PrivatePulseSuite::TearDown();
  }

  fs::path notetaker_dir() const { return data_dir() / "notetaker"; }
  void write_model(const json& script) { orvak::test::write_file(data_dir() / "models" / "scripted.bin", script.dump()); }

  // The application, started directly or through `wrapper` (a shell script that ends by
  // running the program and its arguments, "$@"), once its page answers and the model is set.
  void boot(const std::string& wrapper = "", bool choose_model = true) {
    if (wrapper.empty()) {
      ASSERT_NO_FATAL_FAILURE(start());
    } else {
      process = std::make_unique<orvak::test::ChildProcess>(
          "/usr/bin/unshare",
          std::vector<std::string>{"-m", "--propagation", "private", "/bin/sh", "-c", wrapper, "sh",
                                   orvak::test::orvak_executable().string()},
          env(true), dir.path());
      ASSERT_TRUE(wait_until([&] { return out().find("First command from window main") != std::string::npos; }, 90s))
          << out() << process->err();
      control = orvak::test::TestControl::connect(socket);
      ASSERT_TRUE(control) << "no control socket at " << socket;
      ASSERT_TRUE(control->wait_for_page("main"));
    }
    if (!choose_model) return;  // a restart: the model is chosen, and may be loading for the recovery
    auto loaded = control->invoke("main", "set_active_model", {{"modelId", "scripted"}});
    ASSERT_TRUE(loaded.ok) << loaded.error << "\n" << out();
  }
  json call(const std::string& name, const json& args = json::object()) {
    auto answer = control->invoke("main", name, args);
    EXPECT_TRUE(answer.ok) << name << ": " << answer.error << "\n" << out();
    return answer.value;
  }
  std::string start_meeting(const std::string& title) {
    json id = call("notetaker_start", {{"title", title}});
    EXPECT_TRUE(id.is_string()) << id.dump();
    return id.is_string() ? id.get<std::string>() : "";
  }
  // Speech into the microphone (also heard by the meeting), then waits until it was played.
  void speak(const std::string& text) {
    mic->play(orvak::test::make_speech(text, mic->rate()));
    ASSERT_TRUE(mic->wait_played());
  }
  bool meeting_records_for(std::chrono::milliseconds at_least) {
    return wait_until([&] { return call("notetaker_status").value("elapsed_ms", std::int64_t{0}) >= at_least.count(); },
                      60s);
  }
  std::optional<int> end_with(int signal_number) {
    control.reset();
    process->signal(signal_number);
    return process->wait(30s);
  }
  bool logged(const std::string& line) const { return out().find(line) != std::string::npos; }
  std::size_t times_logged(const std::string& line) const {
    const std::string text = out();
    std::size_t n = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  }
  void toggle_dictation() {
    auto second = launch({"--toggle-transcription"});
    EXPECT_EQ(second->wait(30s), 0) << second->err();
  }

  std::unique_ptr<orvak::test::PulseMic> mic;
};

// ---- the session ends the application ----

struct SignalCase {
  const char* name;
  int number;
};

class SessionEndsAMeeting : public RecordingsKept, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(SessionEndsAMeeting, StopsAndSavesItBeforeTheProcessEnds) {
  ASSERT_NO_FATAL_FAILURE(boot());
  const std::string id = start_meeting("Until the session ends");
  ASSERT_FALSE(id.empty());
  speak(kSpoken);
  ASSERT_TRUE(meeting_records_for(1500ms));
  // The process ends by itself once the meeting is saved (the saving has a bound of its own).
  EXPECT_EQ(end_with(GetParam().number), 0) << out() << process->err();
  EXPECT_TRUE(logged(std::string(GetParam().name) + ": saving what is being recorded")) << out();
  EXPECT_TRUE(logged("the meeting " + id + " was stopped and saved")) << out();

  auto row = meeting_row(notetaker_dir() / "notes.db", id);
  ASSERT_TRUE(row) << out();
  EXPECT_NE(row->status, "recording");
  EXPECT_GE(row->duration_ms, 1500);
  const fs::path folder = notetaker_dir() / "recordings" / id;
  EXPECT_TRUE(valid_track(folder / "me.wav"));
  EXPECT_TRUE(valid_track(folder / "them.wav"));
  // Either transcribed in time, or handed on to the next start, which says so.
  if (row->status == "processing") EXPECT_TRUE(logged("left for the next start")) << out();
  else EXPECT_EQ(row->status, "ready") << row->error;
}

INSTANTIATE_TEST_SUITE_P(Signals, SessionEndsAMeeting,
                         ::testing::Values(SignalCase{"SIGTERM", SIGTERM}, SignalCase{"SIGINT", SIGINT},
                                           SignalCase{"SIGHUP", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecordingsKept, LosingTheDisplayEndsTheApplicationAsQuitDoes) {
  fs::create_directories(dir / "x");
  orvak::test::PrivateXServer display(dir / "x");
  ASSERT_TRUE(display.start());
  extra_env["DISPLAY"] = display.name();
  ASSERT_NO_FATAL_FAILURE(boot());
  const std::string id = start_meeting("Until the display goes");
  ASSERT_FALSE(id.empty());
  speak(kSpoken);
  ASSERT_TRUE(meeting_records_for(1500ms));
  control.reset();
  display.stop();
  EXPECT_EQ(process->wait(30s), 0) << out() << process->err();
  EXPECT_TRUE(logged("The connection to the display was lost")) << out();
  EXPECT_TRUE(logged("the meeting " + id + " was stopped and saved")) << out();
  auto row = meeting_row(notetaker_dir() / "notes.db", id);
  ASSERT_TRUE(row) << out();
  EXPECT_NE(row->status, "recording");
  EXPECT_GE(row->duration_ms, 1500);
  EXPECT_TRUE(valid_track(notetaker_dir() / "recordings" / id / "me.wav"));
}

struct DictationCase {
  const char* name;
  int transcription_delay_ms;  // longer than the end waits: no text in time
  bool with_text;
};

class SessionEndsADictation : public RecordingsKept, public ::testing::WithParamInterface<DictationCase> {};

TEST_P(SessionEndsADictation, KeepsItInTheHistoryWithItsRecording) {
  write_model({{"runs", {{{"text", "words of the dictation"}, {"delay_ms", GetParam().transcription_delay_ms}}}}});
  ASSERT_NO_FATAL_FAILURE(boot());
  toggle_dictation();
  ASSERT_TRUE(wait_until([&] { return logged("Microphone is receiving samples; recording is ready"); }, 60s))
      << out();
  speak("words of the dictation");
  EXPECT_EQ(end_with(SIGTERM), 0) << out() << process->err();

  auto rows = history_rows(data_dir() / "history.db");
  ASSERT_EQ(rows.size(), 1u) << out();
  EXPECT_TRUE(fs::exists(data_dir() / "recordings" / rows[0].file_name)) << rows[0].file_name;
  auto info = orvak::audio_toolkit::audio::read_wav_info(data_dir() / "recordings" / rows[0].file_name);
  ASSERT_TRUE(info) << info.error();
  EXPECT_GT(info->frames, 16000u);  // the spoken second and more
  if (GetParam().with_text) {
    EXPECT_EQ(rows[0].text, "words of the dictation");
  } else {
    // A failed entry: the history offers to transcribe it again.
    EXPECT_EQ(rows[0].text, "");
    EXPECT_TRUE(logged("was kept in the history without its text")) << out();
  }
}

INSTANTIATE_TEST_SUITE_P(Transcripts, SessionEndsADictation,
                         ::testing::Values(DictationCase{"TextReadyInTime", 0, true},
                                           DictationCase{"TextNotReadyInTime", 120'000, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Killed while the text is worked out: the recording is written but no entry stores it. The
// next start lists it in the history without its text, so that it can be transcribed again.
TEST_F(RecordingsKept, ADictationKilledWhileTranscribedIsListedAtTheNextStart) {
  write_model({{"runs", {{{"text", "words of the dictation"}, {"delay_ms", 120'000}}}}});
  ASSERT_NO_FATAL_FAILURE(boot());
  toggle_dictation();
  ASSERT_TRUE(wait_until([&] { return logged("Microphone is receiving samples; recording is ready"); }, 60s))
      << out();
  speak("words of the dictation");
  toggle_dictation();
  const fs::path recordings = data_dir() / "recordings";
  std::string written;
  ASSERT_TRUE(wait_until(
      [&] {
        std::error_code ec;
        for (const auto& f : fs::directory_iterator(recordings, ec))
          if (f.path().extension() == ".wav") written = f.path().filename().string();
        return !written.empty();
      },
      60s))
      << out();
  EXPECT_EQ(end_with(SIGKILL), -SIGKILL);
  process.reset();
  ASSERT_TRUE(history_rows(data_dir() / "history.db").empty());

  ASSERT_NO_FATAL_FAILURE(boot("", false));
  ASSERT_TRUE(wait_until([&] { return history_rows(data_dir() / "history.db").size() == 1; }, 60s)) << out();
  auto rows = history_rows(data_dir() / "history.db");
  EXPECT_EQ(rows[0].file_name, written);
  EXPECT_EQ(rows[0].text, "");
  EXPECT_TRUE(fs::exists(recordings / written));
  EXPECT_TRUE(logged("it is kept in the history without its text")) << out();
}

// The session ends while the AI clean-up of a dictation is awaited (a provider of our own on
// 127.0.0.1 that does not answer): the transcript exists by then, and the history keeps it.
TEST_F(RecordingsKept, TheSessionEndDuringTheAiWaitKeepsTheTranscript) {
  orvak::test::ProviderServer provider;
  std::atomic<bool> asked{false};
  provider.on([&](const httplib::Request&, httplib::Response& res) {
    asked = true;
    provider.wait_released(120s);
    res.status = 503;
  });
  {
    orvak::shell::HeadlessApp settings_app(data_dir());
    auto a = orvak::settings::get_settings(settings_app);
    orvak::settings::PostProcessProvider local;
    local.id = "local";
    local.label = "Local";
    local.base_url = provider.base_url() + "/v1";
    a.post_process_enabled = true;
    a.post_process_providers = {local};
    a.post_process_provider_id = "local";
    a.post_process_models["local"] = "m";
    a.post_process_prompts = {{"p", "Polish", "Fix: ${output}"}};
    a.post_process_selected_prompt_id = "p";
    orvak::settings::write_settings(settings_app, a);
  }
  write_model({{"runs", {{{"text", "words of the dictation"}}}}});
  ASSERT_NO_FATAL_FAILURE(boot());
  auto toggle = [&] {
    auto second = launch({"--toggle-post-process"});
    EXPECT_EQ(second->wait(30s), 0) << second->err();
  };
  toggle();
  ASSERT_TRUE(wait_until([&] { return logged("Microphone is receiving samples; recording is ready"); }, 60s))
      << out();
  speak("words of the dictation");
  toggle();
  ASSERT_TRUE(wait_until([&] { return asked.load(); }, 90s)) << out();
  EXPECT_EQ(end_with(SIGTERM), 0) << out() << process->err();
  auto rows = history_rows(data_dir() / "history.db");
  ASSERT_EQ(rows.size(), 1u) << out();
  EXPECT_EQ(rows[0].text, "words of the dictation");
  EXPECT_TRUE(fs::exists(data_dir() / "recordings" / rows[0].file_name)) << rows[0].file_name;
  EXPECT_TRUE(logged("was kept in the history with its transcript")) << out();
}

// A microphone that stalls and then hands on its backlog at once (the late burst of a USB or
// Bluetooth device) while the recorder is behind: far more arrives than the capture ring holds,
// so samples are dropped. The test holds the recorder's worker away from its ring for the
// burst, so that the ring overflows on any machine. What arrived is kept and transcribed, and
// the overlay says that part was lost.
TEST_F(RecordingsKept, ADictationThatLostSamplesKeepsWhatArrivedAndSaysSo) {
  write_model({{"runs", {{{"text", "what arrived of the dictation"}}}}});
  ASSERT_NO_FATAL_FAILURE(boot());
  ASSERT_TRUE(control->wait_for_page("recording_overlay"));
  toggle_dictation();
  ASSERT_TRUE(wait_until([&] { return logged("Microphone is receiving samples; recording is ready"); }, 60s))
      << out();
  auto held = control->hold(orvak::audio_toolkit::audio::kDrainHoldPoint, true);
  ASSERT_TRUE(held.ok) << held.error;
  constexpr double kBurstSeconds = 60;  // far more than the ring holds
  mic->burst(orvak::test::make_tone(440, kBurstSeconds, mic->rate(), 0.3));
  ASSERT_TRUE(mic->wait_played(120s));
  ASSERT_TRUE(wait_until([&] { return logged("Microphone capture ring dropped"); }, 60s))
      << "the burst was taken without a loss\n" << out();
  held = control->hold(orvak::audio_toolkit::audio::kDrainHoldPoint, false);
  ASSERT_TRUE(held.ok) << held.error;
  toggle_dictation();

  EXPECT_TRUE(wait_until(
      [&] {
        auto shown = control->eval(
            "recording_overlay",
            "const n = document.querySelector('[data-notice=\"audio_lost\"]'); return n ? n.textContent : null;");
        return shown.ok && shown.value == json("Part of this recording's audio was lost");
      },
      60s))
      << out();
  ASSERT_TRUE(wait_until([&] { return history_rows(data_dir() / "history.db").size() == 1; }, 60s)) << out();
  auto rows = history_rows(data_dir() / "history.db");
  EXPECT_EQ(rows[0].text, "what arrived of the dictation");
  // The tone kept, however long the silence around it: more than a stretch of what the ring
  // held, far less than the burst.
  const fs::path kept = data_dir() / "recordings" / rows[0].file_name;
  auto samples = orvak::audio_toolkit::audio::read_wav_samples(kept);
  ASSERT_TRUE(samples) << samples.error();
  auto info = orvak::audio_toolkit::audio::read_wav_info(kept);
  ASSERT_TRUE(info) << info.error();
  const auto tone = std::count_if(samples->begin(), samples->end(), [](float x) { return std::abs(x) > 1e-3f; });
  const double tone_seconds = static_cast<double>(tone) / (info->sample_rate * std::max(info->channels, 1u));
  EXPECT_GT(tone_seconds, 2.0);
  EXPECT_LT(tone_seconds, kBurstSeconds / 2);
  EXPECT_TRUE(logged("Active recording completed after dropping")) << out();
  EXPECT_TRUE(logged("The microphone lost")) << out();
}

// ---- a meeting cut off: the next start ----

struct RecoveryCase {
  const char* name;
  bool recordings_read_only;  // the next start cannot repair the tracks
};

class ACutOffMeeting : public RecordingsKept, public ::testing::WithParamInterface<RecoveryCase> {};

TEST_P(ACutOffMeeting, IsTakenUpAtTheNextStart) {
  ASSERT_NO_FATAL_FAILURE(boot());
  const std::string id = start_meeting("Cut off");
  ASSERT_FALSE(id.empty());
  speak(kSpoken);
  ASSERT_TRUE(meeting_records_for(1500ms));
  EXPECT_EQ(end_with(SIGKILL), -SIGKILL);
  process.reset();
  const fs::path folder = notetaker_dir() / "recordings" / id;
  ASSERT_EQ(meeting_row(notetaker_dir() / "notes.db", id).value_or(MeetingRow{}).status, "recording");
  const auto me_size = fs::file_size(folder / "me.wav");

  if (GetParam().recordings_read_only) {
    // As a disk that went read-only after an error: the database can be written, the tracks not.
    ASSERT_NO_FATAL_FAILURE(
        boot("mount --bind -o ro '" + folder.string() + "' '" + folder.string() + "' && exec \"$@\"", false));
  } else {
    ASSERT_NO_FATAL_FAILURE(boot("", false));
  }
  ASSERT_TRUE(wait_until(
      [&] {
        auto row = meeting_row(notetaker_dir() / "notes.db", id);
        return row && (row->status == "ready" || row->status == "failed");
      },
      120s))
      << out();
  auto row = meeting_row(notetaker_dir() / "notes.db", id);
  ASSERT_TRUE(row);
  if (GetParam().recordings_read_only) {
    EXPECT_EQ(row->status, "failed");
    EXPECT_NE(row->error.find("could not be repaired"), std::string::npos) << row->error;
    EXPECT_TRUE(logged("could not be repaired, its files are kept")) << out();
    EXPECT_EQ(fs::file_size(folder / "me.wav"), me_size);
    EXPECT_TRUE(fs::exists(folder / "them.wav"));
  } else {
    EXPECT_EQ(row->status, "ready") << row->error;
    EXPECT_GE(row->lines, 1) << out();
    EXPECT_TRUE(valid_track(folder / "me.wav"));
    // The note is as long as what was recorded: the longer of its tracks.
    std::int64_t longest = 0;
    for (const char* track : {"me.wav", "them.wav"}) {
      auto info = orvak::audio_toolkit::audio::read_wav_info(folder / track);
      ASSERT_TRUE(info) << track << ": " << info.error();
      longest = std::max(longest, static_cast<std::int64_t>(info->frames * 1000 / info->sample_rate));
    }
    EXPECT_GE(longest, 1500);
    EXPECT_EQ(row->duration_ms, longest);
  }
}

INSTANTIATE_TEST_SUITE_P(Recovery, ACutOffMeeting,
                         ::testing::Values(RecoveryCase{"Repaired", false}, RecoveryCase{"RepairFails", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- every stretch of speech fails ----

TEST_F(RecordingsKept, AMeetingWhoseEveryRegionFailsKeepsItsRecordingsAndFails) {
  write_model({{"runs", {{{"status", 6}}}}});
  ASSERT_NO_FATAL_FAILURE(boot());
  const std::string id = start_meeting("Nothing transcribes");
  ASSERT_FALSE(id.empty());
  speak(kSpoken);
  ASSERT_TRUE(meeting_records_for(1500ms));
  call("notetaker_stop");
  ASSERT_TRUE(wait_until(
      [&] {
        json m = call("notetaker_get", {{"id", id}});
        return m.is_object() && (m.value("status", "") == "ready" || m.value("status", "") == "failed");
      },
      120s))
      << out();
  json m = call("notetaker_get", {{"id", id}});
  EXPECT_EQ(m.value("status", ""), "failed");
  EXPECT_NE(m.value("error", json()).dump().find("could be transcribed"), std::string::npos) << m.dump();
  const fs::path folder = notetaker_dir() / "recordings" / id;
  EXPECT_TRUE(valid_track(folder / "me.wav"));
  EXPECT_TRUE(valid_track(folder / "them.wav"));
  // Not even with keep_audio off: a transcript without text never removes the recording.
  auto s = call("notetaker_get_settings");
  s["keep_audio"] = false;
  call("notetaker_save_settings", {{"settings", s}});
  call("notetaker_retranscribe", {{"id", id}});
  ASSERT_TRUE(wait_until([&] { return call("notetaker_get", {{"id", id}}).value("status", "") == "failed"; }, 120s));
  EXPECT_TRUE(valid_track(folder / "me.wav"));
}

// ---- a full disk ----

// The data folder on a 2 MiB tmpfs of the application's own mount namespace, filled up to
// `left` bytes by a file the test removes again to free the space. The test reaches the
// folder through /proc/<pid>/root.
class AFullDisk : public RecordingsKept {
protected:
  void boot_on_small_disk() {
    orvak::settings::save_all_stores();  // the settings of SetUp, in the file before it is copied
    const fs::path seed = dir / "seed";
    fs::create_directories(seed);
    fs::copy(data_dir(), seed, fs::copy_options::recursive);
    const std::string data = data_dir().string();
    ASSERT_NO_FATAL_FAILURE(boot("mount -t tmpfs -o size=2m,mode=0700 tmpfs '" + data + "' && cp -a '" + seed.string() +
                                 "/.' '" + data + "/' && exec \"$@\""));
    if (!fs::exists(inside(data_dir()))) GTEST_SKIP() << "no private mount namespace here";
  }
  fs::path inside(const fs::path& path) const {
    return fs::path("/proc") / std::to_string(process->pid()) / "root" / path.relative_path();
  }
  // Fills the disk but for about `left` bytes.
  void fill(std::uintmax_t left) {
    const fs::path filler = inside(data_dir() / "filler");
    std::ofstream out(filler, std::ios::binary);
    const std::string block(4096, 'x');
    while (out && fs::space(inside(data_dir())).available > left) out.write(block.data(), block.size()), out.flush();
  }
  void free_space() { fs::remove(inside(data_dir() / "filler")); }
  ::testing::AssertionResult data_intact() {
    auto s = control->invoke("main", "get_app_settings");
    if (!s.ok || s.value.value("selected_model", "") != "scripted")
      return ::testing::AssertionFailure() << "settings: " << s.error << s.value.dump();
    auto notes = control->invoke("main", "notetaker_list", {{"query", nullptr}});
    if (!notes.ok) return ::testing::AssertionFailure() << "notes: " << notes.error;
    auto history = control->invoke("main", "get_history_entries", {{"cursor", nullptr}, {"limit", 10}});
    if (!history.ok) return ::testing::AssertionFailure() << "history: " << history.error;
    return ::testing::AssertionSuccess();
  }
};

// A start with the disk already full: the person is told on screen, before the pages, and
// what needs no room runs (the main window, the settings, the history, dictation).
TEST_F(AFullDisk, AStartOnAFullDiskSaysSoOnScreenAndRunsWhatItCan) {
  // A profile in use: its databases made by an earlier run, which ended as Quit does.
  ASSERT_NO_FATAL_FAILURE(boot());
  EXPECT_EQ(end_with(SIGTERM), 0) << out();
  process.reset();
  const fs::path seed = dir / "seed";
  fs::create_directories(seed);
  fs::copy(data_dir(), seed, fs::copy_options::recursive);
  const std::string data = data_dir().string();
  ASSERT_NO_FATAL_FAILURE(boot("mount -t tmpfs -o size=2m,mode=0700 tmpfs '" + data + "' && cp -a '" + seed.string() +
                                   "/.' '" + data + "/' && { dd if=/dev/zero of='" + data +
                                   "/filler' bs=4096 2>/dev/null; dd if=/dev/zero of='" + data +
                                   "/filler2' bs=1 2>/dev/null; true; } && exec \"$@\"",
                               false));
  if (!fs::exists(inside(data_dir()))) GTEST_SKIP() << "no private mount namespace here";
  auto dialog = control->answer_dialog_when_open({{"response", "ok"}}, 60s);
  ASSERT_TRUE(dialog.ok) << dialog.error << "\n" << out();
  EXPECT_NE(dialog.value.value("text", "").find("The disk is full"), std::string::npos) << dialog.value.dump();
  EXPECT_TRUE(logged("the disk is full")) << out();
  auto s = control->invoke("main", "get_app_settings");
  EXPECT_TRUE(s.ok && s.value.value("selected_model", "") == "scripted") << s.error << s.value.dump();
  auto history = control->invoke("main", "get_history_entries", {{"cursor", nullptr}, {"limit", 10}});
  EXPECT_TRUE(history.ok) << history.error;
  // What could not start without room says so, rather than that it is not part of this build.
  auto meeting = control->invoke("main", "notetaker_start", {{"title", nullptr}});
  EXPECT_FALSE(meeting.ok);
  EXPECT_NE(meeting.error.find("the notetaker could not start because the disk was full"), std::string::npos)
      << meeting.error;
  EXPECT_EQ(process->wait(0ms), std::nullopt) << "the application ended\n" << out() << process->err();
}

// A setting changed while the disk is full: answered and shown at once, the main window says
// that settings are not being saved, and the change reaches the file once there is room.
TEST_F(AFullDisk, ASettingChangedOnAFullDiskIsShownAsNotSavedAndWrittenOnceThereIsRoom) {
  ASSERT_NO_FATAL_FAILURE(boot_on_small_disk());
  const fs::path file = inside(data_dir() / "settings_store.json");
  auto holds_change = [&] {
    std::error_code ec;
    return fs::exists(file, ec) && orvak::test::read_file(file).find("\"audio_feedback\": true") != std::string::npos;
  };
  ASSERT_FALSE(holds_change());
  fill(0);
  call("change_audio_feedback_setting", {{"enabled", true}});
  EXPECT_TRUE(call("get_app_settings").value("audio_feedback", false));
  auto page_shows = [&](const std::string& text) {
    return wait_until(
        [&] {
          auto shown = control->eval("main", "return document.body.textContent.includes(" + json(text).dump() + ");");
          return shown.ok && shown.value == json(true);
        },
        60s);
  };
  EXPECT_TRUE(page_shows("Settings are not being saved")) << out();
  EXPECT_TRUE(page_shows("The disk is full. Your changes are kept")) << out();
  EXPECT_FALSE(holds_change());
  EXPECT_EQ(times_logged("could not be saved"), 1u) << out();

  free_space();
  EXPECT_TRUE(wait_until(holds_change, 60s)) << out();
  EXPECT_TRUE(page_shows("Settings are being saved again")) << out();
}

TEST_F(AFullDisk, StopsAMeetingWithAMessageKeepsValidTracksAndTheNextOneWorks) {
  ASSERT_NO_FATAL_FAILURE(boot_on_small_disk());
  // Filled once the meeting records, so that the room it keeps back for its end is made: the
  // web view also writes to this disk, at times of its own.
  const std::string id = start_meeting("Until the disk is full");
  ASSERT_FALSE(id.empty()) << out();
  ASSERT_TRUE(meeting_records_for(100ms)) << out();
  fill(256 * 1024);
  // The meeting stops by itself once its tracks cannot grow.
  ASSERT_TRUE(wait_until([&] { return call("notetaker_status").value("state", "") == "idle"; }, 60s)) << out();
  EXPECT_TRUE(logged("a track could not be written")) << out();
  ASSERT_TRUE(wait_until([&] { return call("notetaker_get", {{"id", id}}).value("status", "") != "recording"; }, 60s))
      << call("notetaker_get", {{"id", id}}).dump() << out();
  json m = call("notetaker_get", {{"id", id}});
  EXPECT_NE(m.value("notice", json()).dump().find("The disk is full"), std::string::npos) << m.dump();
  const fs::path folder = notetaker_dir() / "recordings" / id;
  EXPECT_TRUE(valid_track(inside(folder / "me.wav")));
  EXPECT_TRUE(valid_track(inside(folder / "them.wav")));
  EXPECT_TRUE(data_intact());

  free_space();
  const std::string next = start_meeting("Once there is room");
  ASSERT_FALSE(next.empty());
  ASSERT_TRUE(meeting_records_for(1000ms));
  call("notetaker_stop");
  ASSERT_TRUE(wait_until([&] { return call("notetaker_get", {{"id", next}}).value("status", "") == "ready"; }, 120s))
      << out();
  EXPECT_TRUE(valid_track(inside(notetaker_dir() / "recordings" / next / "me.wav")));
  EXPECT_TRUE(data_intact());
}

TEST_F(AFullDisk, TellsTheDictationInTheOverlayAndTheNextOneWorks) {
  ASSERT_NO_FATAL_FAILURE(boot_on_small_disk());
  ASSERT_TRUE(control->wait_for_page("recording_overlay"));
  fill(8 * 1024);
  auto dictate = [&] {
    const auto ready_before = times_logged("Microphone is receiving samples; recording is ready");
    toggle_dictation();
    ASSERT_TRUE(wait_until(
        [&] { return times_logged("Microphone is receiving samples; recording is ready") > ready_before; }, 60s))
        << out();
    speak("words of the dictation");
    toggle_dictation();
  };
  ASSERT_NO_FATAL_FAILURE(dictate());
  EXPECT_TRUE(wait_until(
      [&] {
        auto shown = control->eval("recording_overlay", "return document.querySelector('[data-notice=\"disk_full\"]') !== null;");
        return shown.ok && shown.value == json(true);
      },
      60s))
      << out();
  EXPECT_TRUE(logged("The disk is full: the dictation's recording could not be saved")) << out();
  EXPECT_TRUE(data_intact());

  free_space();
  const auto before = out().size();
  ASSERT_NO_FATAL_FAILURE(dictate());
  ASSERT_TRUE(wait_until([&] { return !call("get_history_entries", {{"cursor", nullptr}, {"limit", 10}}).value("entries", json::array()).empty(); }, 60s))
      << out().substr(before);
  auto entries = call("get_history_entries", {{"cursor", nullptr}, {"limit", 10}})["entries"];
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].value("transcription_text", ""), kSpoken);
  EXPECT_TRUE(data_intact());
}

// ---- the computer's sound after a crash, and a microphone that goes away ----

struct KilledMuteCase {
  const char* name;
  bool muted_by_user;  // the output was muted before the dictation
};

class KilledWhileMuting : public RecordingsKept, public ::testing::WithParamInterface<KilledMuteCase> {
protected:
  bool speaker_muted() const {
    std::string shown;
    server->pactl({"get-sink-mute", "spk"}, &shown);
    return shown.find("yes") != std::string::npos;
  }
  std::size_t history_size() const { return history_rows(data_dir() / "history.db").size(); }
  // One dictation from the shortcut to its entry in the history.
  void dictate() {
    const std::size_t before = history_size();
    const std::size_t ready = times_logged("Microphone is receiving samples; recording is ready");
    toggle_dictation();
    ASSERT_TRUE(wait_until([&] { return times_logged("Microphone is receiving samples; recording is ready") > ready; }, 60s))
        << out();
    speak("words of the dictation");
    toggle_dictation();
    ASSERT_TRUE(wait_until([&] { return history_size() > before; }, 60s)) << out();
  }
};

// SIGKILL in the middle of a dictation that muted the speakers: the next start gives the sound
// back. Speakers the user had muted stay muted through the kill, the next start and a dictation.
TEST_P(KilledWhileMuting, TheNextStartUnmutesOnlyWhatTheKilledRunMuted) {
  write_model({{"runs", {{{"text", "words of the dictation"}}}}});
  {
    orvak::shell::HeadlessApp settings_app(data_dir());
    orvak::settings::update_settings(settings_app, [](orvak::settings::AppSettings& s) { s.mute_while_recording = true; });
  }
  server->pactl({"set-sink-mute", "spk", GetParam().muted_by_user ? "1" : "0"});
  log_filter += ",tilvo_app_lib::managers::audio=debug";
  ASSERT_NO_FATAL_FAILURE(boot());
  toggle_dictation();
  ASSERT_TRUE(wait_until([&] { return logged("Microphone is receiving samples; recording is ready"); }, 60s)) << out();
  if (GetParam().muted_by_user) {
    ASSERT_TRUE(wait_until([&] { return logged("Mute skipped (prev_muted=Some(true)"); }, 60s)) << out();
  } else {
    ASSERT_TRUE(wait_until([&] { return logged("Mute applied") && speaker_muted(); }, 60s)) << out();
  }
  EXPECT_EQ(end_with(SIGKILL), -SIGKILL);
  process.reset();
  ASSERT_TRUE(speaker_muted()) << "the kill undid the mute itself";

  ASSERT_NO_FATAL_FAILURE(boot("", false));
  if (GetParam().muted_by_user) {
    ASSERT_NO_FATAL_FAILURE(dictate());
    EXPECT_TRUE(speaker_muted());
    EXPECT_FALSE(logged("which an earlier run muted while recording")) << out();
    server->pactl({"set-sink-mute", "spk", "0"});
  } else {
    EXPECT_TRUE(wait_until([&] { return !speaker_muted(); }, 60s)) << out();
    EXPECT_TRUE(logged("Unmuted spk, which an earlier run muted while recording and never unmuted")) << out();
    // The mute while recording goes on as before: applied, and undone at the dictation's end.
    ASSERT_NO_FATAL_FAILURE(dictate());
    EXPECT_TRUE(wait_until([&] { return !speaker_muted(); }, 60s)) << out();
    EXPECT_TRUE(logged("Mute applied")) << out();
  }
}

INSTANTIATE_TEST_SUITE_P(Outputs, KilledWhileMuting,
                         ::testing::Values(KilledMuteCase{"MutedByTheDictation", false},
                                           KilledMuteCase{"MutedByTheUser", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The microphone's module unloaded in the middle of a dictation: the server's only input left
// is the speakers' monitor. The dictation does not go on recording the computer's sound: it
// ends with what was said before, which is transcribed and kept, and the pill says the
// recording is not whole.
TEST_F(RecordingsKept, AMicrophoneGoneMidDictationEndsItWithWhatWasSaidAndSaysSo) {
  write_model({{"runs", {{{"text", "what was said before the loss"}}}}});
  ASSERT_NO_FATAL_FAILURE(boot());
  ASSERT_TRUE(control->wait_for_page("recording_overlay"));
  toggle_dictation();
  ASSERT_TRUE(wait_until([&] { return logged("Microphone is receiving samples; recording is ready"); }, 60s)) << out();
  speak("what was said before the loss");
  mic->disconnect();
  ASSERT_TRUE(wait_until([&] { return history_rows(data_dir() / "history.db").size() == 1; }, 60s))
      << "the dictation went on without its microphone\n" << out();
  EXPECT_TRUE(logged("Could not reopen the microphone mid-dictation")) << out();
  EXPECT_TRUE(logged("Finishing the dictation early (microphone lost)")) << out();
  // Nothing records the computer's sound.
  std::string outputs;
  server->pactl({"list", "short", "source-outputs"}, &outputs);
  std::string monitor_index;
  server->pactl({"list", "short", "sources"}, &monitor_index);
  EXPECT_EQ(outputs, "") << outputs << "\n" << monitor_index;

  auto rows = history_rows(data_dir() / "history.db");
  EXPECT_EQ(rows[0].text, "what was said before the loss");
  auto samples = orvak::audio_toolkit::audio::read_wav_samples(data_dir() / "recordings" / rows[0].file_name);
  ASSERT_TRUE(samples) << samples.error();
  const auto spoken = std::count_if(samples->begin(), samples->end(), [](float x) { return std::abs(x) > 0.01f; });
  EXPECT_GT(spoken, 1600) << "the speech before the loss is not in the recording";
  EXPECT_TRUE(wait_until(
      [&] {
        auto shown = control->eval(
            "recording_overlay",
            "const n = document.querySelector('[data-notice=\"audio_lost\"]'); return n ? n.textContent : null;");
        return shown.ok && shown.value == json("Part of this recording's audio was lost");
      },
      60s))
      << out();
  mic->reconnect();
}

}  // namespace
