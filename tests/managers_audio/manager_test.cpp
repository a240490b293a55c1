// The recording manager against the real PulseAudio daemon: recordings, the stream's life,
// cancellation, the watchdog across a real disconnect, muting and settings reactions.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "audio_toolkit/audio/pulse_devices.h"
#include "dictation_guard/dictation_guard.h"
#include "fixture.h"
#include "managers/audio/mic_level.h"
#include "managers/audio/mute_journal.h"
#include "overlay/overlay.h"
#include "tests/support/log_capture.h"
#include "tests/support/private_pulse_suite.h"
#include "tests/support/wait.h"

using namespace orvak;
using namespace orvak::managers::audio;
using namespace std::chrono_literals;

namespace {

// Capture streams the server has open on a source.
int streams_on(const std::string& source) {
  auto info = audio_toolkit::audio::pulse::source_info(source);
  if (!info) return -1;
  std::string out;
  test::run_program({"pactl", "list", "short", "source-outputs"}, &out);
  std::istringstream lines(out);
  std::string line;
  int n = 0;
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    std::string idx, src;
    f >> idx >> src;
    n += src == std::to_string(info->index);
  }
  return n;
}

bool sink_muted(const std::string& sink) {
  std::string out;
  test::run_program({"pactl", "get-sink-mute", sink}, &out);
  return out.find("yes") != std::string::npos;
}

void set_sink_muted(const std::string& sink, bool muted) {
  test::run_program({"pactl", "set-sink-mute", sink, muted ? "1" : "0"});
}

size_t loud(const std::vector<float>& s) {
  size_t n = 0;
  for (float x : s) n += std::fabs(x) > 0.2f;
  return n;
}

bool fired(Receiver<audio_toolkit::audio::Unit>& rx) {
  audio_toolkit::audio::Unit u;
  return rx.recv_for(10s, u) == RecvStatus::message;
}

struct Coordinator : dictation_guard::DictationCoordinator {
  std::mutex mu;
  std::vector<std::string> reasons;
  void send_input(dictation_guard::CoordinatorInput in) override {
    std::lock_guard lock(mu);
    reasons.push_back(in.shortcut);
  }
  size_t count() {
    std::lock_guard lock(mu);
    return reasons.size();
  }
};

using ManagerTest = test::ManagerFixture;

}  // namespace

TEST_F(ManagerTest, RecordingOnTheSelectedMicrophoneReturnsWhatWasSpoken) {
  auto m = make_manager();
  ASSERT_FALSE(m->stream_is_open());
  auto rx = m->try_start_recording("transcribe", 0);
  ASSERT_TRUE(rx) << rx.error();
  EXPECT_TRUE(m->is_recording());
  EXPECT_EQ(m->recording_binding(), "transcribe");
  EXPECT_EQ(streams_on(mic.source_name()), 1);
  ASSERT_TRUE(fired(*rx));

  auto again = m->try_start_recording("other", 0);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Already recording");
  EXPECT_EQ(m->stop_recording("other", m->cancel_generation()), std::nullopt);
  EXPECT_TRUE(m->is_recording());

  mic.play(test::make_tone(440, 1.5, 48000, 0.5));
  ASSERT_TRUE(mic.wait_played());
  auto samples = m->stop_recording("transcribe", m->cancel_generation());
  ASSERT_TRUE(samples);
  EXPECT_GE(loud(*samples), 16000u);  // most of 1.5 s of tone
  EXPECT_FALSE(m->is_recording());
  EXPECT_EQ(m->recording_binding(), std::nullopt);
  // On demand without chimes or lazy close the stream closes right after the stop.
  EXPECT_TRUE(test::wait_until([&] { return !m->stream_is_open(); }));
  EXPECT_TRUE(test::wait_until([&] { return streams_on(mic.source_name()) == 0; }));
}

TEST(ShortRecordings, AreMadeUpToOneAndAQuarterSeconds) {
  struct Case {
    size_t in, out;
  };
  for (Case c : {Case{8000, 20000}, Case{1, 20000}, Case{15999, 20000}, Case{16000, 16000}, Case{0, 0}}) {
    std::vector<float> s(c.in, 1.0f);
    pad_short_recording(s);
    ASSERT_EQ(s.size(), c.out) << c.in;
    if (c.in > 0 && c.in < 16000) {
      EXPECT_EQ(s[c.in - 1], 1.0f);
      EXPECT_EQ(s[c.in], 0.0f);
    }
  }
}

// A cancel that arrives while a start is opening the microphone waits for that start and
// then ends it: no capture stream is left on the device.
TEST_F(ManagerTest, CancelWhileAStartIsOpeningLeavesNoStreamOpen) {
  test::LogCapture logs;
  auto m = make_manager();
  std::thread start([&] { (void)m->try_start_recording("transcribe", 1); });
  ASSERT_TRUE(test::wait_until([&] { return logs.contains("device resolve: enumerate="); }));
  m->cancel_recording();
  start.join();
  EXPECT_FALSE(m->is_recording());
  EXPECT_FALSE(m->stream_is_open());
  EXPECT_EQ(streams_on(mic.source_name()), 0);
}

TEST_F(ManagerTest, CancelInAlwaysOnModeKeepsTheStream) {
  change([](settings::AppSettings& s) { s.always_on_microphone = true; });
  auto m = make_manager();
  ASSERT_TRUE(m->stream_is_open());  // opened at construction
  auto rx = m->try_start_recording("transcribe", 0);
  ASSERT_TRUE(rx);
  uint64_t captured = m->cancel_generation();
  m->cancel_recording();
  EXPECT_FALSE(m->is_recording());
  EXPECT_TRUE(m->stream_is_open());
  EXPECT_EQ(m->stop_recording("transcribe", captured), std::nullopt);
}

TEST_F(ManagerTest, IdleCloseScheduledBeforeAStartNeverClosesItsStream) {
  auto m = make_manager();
  ASSERT_TRUE(m->start_microphone_stream());
  m->schedule_idle_microphone_close(300ms);
  auto rx = m->try_start_recording("transcribe", 0);
  ASSERT_TRUE(rx);
  test::LogCapture logs;
  ASSERT_TRUE(test::wait_until([&] { return logs.contains("Idle microphone close skipped"); }));
  EXPECT_TRUE(m->stream_is_open());
  EXPECT_FALSE(logs.contains("Closing idle microphone stream"));
  m->cancel_recording();
}

TEST_F(ManagerTest, MissingSelectedMicrophoneFallsBackToTheDefaultAndResetsTheSetting) {
  change([](settings::AppSettings& s) { s.selected_microphone = "no-such-microphone"; });
  auto m = make_manager();
  ASSERT_TRUE(m->start_microphone_stream());
  EXPECT_EQ(settings::get_settings(*app).selected_microphone, std::nullopt);
  auto events = app->events_named("settings-changed");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload_json, R"({"setting":"selected_microphone","value":"Default"})");
  m->stop_microphone_stream();
}

TEST_F(ManagerTest, SecondOpenOfTheSameMicrophoneUsesTheCache) {
  test::LogCapture logs;
  auto m = make_manager();
  ASSERT_TRUE(m->start_microphone_stream());
  m->stop_microphone_stream();
  ASSERT_TRUE(m->start_microphone_stream());
  EXPECT_EQ(logs.count("device resolve: enumerate="), 1);
  EXPECT_EQ(logs.count("device resolve: cache hit for '" + mic.source_name() + "'"), 1);
  m->stop_microphone_stream();
}

TEST_F(ManagerTest, MuteWhileRecordingMutesTheOutputAndUnmutesThatSameOutput) {
  change([](settings::AppSettings& s) { s.mute_while_recording = true; });
  auto sink = audio_toolkit::audio::pulse::default_sink_name();
  ASSERT_TRUE(sink && !sink->empty());
  set_sink_muted(*sink, false);
  auto m = make_manager();
  auto rx = m->try_start_recording("transcribe", 0);
  ASSERT_TRUE(rx);
  m->apply_mute_while_recording();
  EXPECT_TRUE(sink_muted(*sink));
  EXPECT_TRUE(m->mute_state().did_mute);
  EXPECT_EQ(m->mute_state().prev_muted, false);
  (void)m->stop_recording("transcribe", m->cancel_generation());
  restore_after_recording_stop(m);
  EXPECT_FALSE(sink_muted(*sink));
  EXPECT_FALSE(m->mute_state().did_mute);
}

TEST_F(ManagerTest, OutputMutedByTheUserStaysMuted) {
  change([](settings::AppSettings& s) { s.mute_while_recording = true; });
  auto sink = *audio_toolkit::audio::pulse::default_sink_name();
  set_sink_muted(sink, true);
  test::LogCapture logs;
  auto m = make_manager();
  auto rx = m->try_start_recording("transcribe", 0);
  ASSERT_TRUE(rx);
  m->apply_mute_while_recording();
  EXPECT_FALSE(m->mute_state().did_mute);
  EXPECT_TRUE(logs.contains("Mute skipped (prev_muted=Some(true), call_recording=false)"));
  (void)m->stop_recording("transcribe", m->cancel_generation());
  restore_after_recording_stop(m);
  EXPECT_TRUE(sink_muted(sink));
  set_sink_muted(sink, false);
}

TEST_F(ManagerTest, NoMuteWhileAMeetingIsRecordedOrWithTheSettingOff) {
  auto sink = *audio_toolkit::audio::pulse::default_sink_name();
  set_sink_muted(sink, false);
  auto m = make_manager();
  auto rx = m->try_start_recording("transcribe", 0);
  ASSERT_TRUE(rx);
  m->apply_mute_while_recording();  // setting off
  EXPECT_FALSE(sink_muted(sink));
  m->cancel_recording();

  change([](settings::AppSettings& s) { s.mute_while_recording = true; });
  managers::audio::ManagerHooks hooks;
  hooks.meeting_recording = [] { return true; };
  auto in_meeting = *AudioRecordingManager::create(app, nullptr, hooks);
  test::LogCapture logs;
  ASSERT_TRUE(in_meeting->try_start_recording("transcribe", 0));
  in_meeting->apply_mute_while_recording();
  EXPECT_FALSE(sink_muted(sink));
  EXPECT_TRUE(logs.contains("Mute skipped (prev_muted=Some(false), call_recording=true)"));
  in_meeting->cancel_recording();
}

TEST_F(ManagerTest, ChangesAreRefusedOrDeferredWhileRecording) {
  test::LogCapture logs;
  auto m = make_manager();
  auto rx = m->try_start_recording("transcribe", 0);
  ASSERT_TRUE(rx);
  auto channel = m->update_selected_channel(1);
  ASSERT_FALSE(channel);
  EXPECT_EQ(channel.error(), "Cannot change the input channel while recording");
  auto backend = m->update_vad_backend(settings::VadBackend::silero);
  ASSERT_FALSE(backend);
  EXPECT_EQ(backend.error(), "Cannot change the VAD backend while recording");
  EXPECT_EQ(m->recorder_view().vad_frame_size, 256u);
  ASSERT_TRUE(m->update_selected_device());
  EXPECT_TRUE(logs.contains("Microphone changed during a dictation; switching once it ends"));
  m->cancel_recording();
}

TEST_F(ManagerTest, BackendChangeWithTheStreamOpenReopensOnTheNewDetector) {
  test::LogCapture logs;
  auto m = make_manager();
  ASSERT_TRUE(m->start_microphone_stream());
  EXPECT_EQ(m->recorder_view().vad_frame_size, 256u);
  ASSERT_TRUE(m->update_vad_backend(settings::VadBackend::silero));
  EXPECT_TRUE(m->stream_is_open());
  EXPECT_EQ(m->recorder_view().vad_frame_size, 480u);
  EXPECT_TRUE(logs.contains("VAD backend changed to Silero"));
  EXPECT_TRUE(test::wait_until([&] { return streams_on(mic.source_name()) == 1; }));
  m->stop_microphone_stream();
}

TEST_F(ManagerTest, BackendChangeWithAMissingModelChangesNothing) {
  ManagerHooks hooks;
  hooks.vad_model_path = [this]() -> Result<std::filesystem::path> { return dir / "absent.onnx"; };
  auto m = *AudioRecordingManager::create(app, nullptr, hooks);
  ASSERT_TRUE(m->ensure_recorder());
  auto st = m->update_vad_backend(settings::VadBackend::silero);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().rfind("Failed to create SileroVad: ", 0), 0u) << st.error();
  EXPECT_EQ(m->recorder_view().vad_frame_size, 256u);
}

TEST_F(ManagerTest, ChannelChangeReachesTheRecorder) {
  auto m = make_manager();
  ASSERT_TRUE(m->ensure_recorder());
  ASSERT_TRUE(m->update_selected_channel(0));  // stream closed: only the recorder changes
  EXPECT_EQ(m->recorder_view().selected_channel, 0);
  EXPECT_FALSE(m->stream_is_open());
  ASSERT_TRUE(m->start_microphone_stream());
  ASSERT_TRUE(m->update_selected_channel(std::nullopt));  // open: closed and reopened
  EXPECT_TRUE(m->stream_is_open());
  EXPECT_EQ(m->recorder_view().selected_channel, std::nullopt);
  m->stop_microphone_stream();
}

TEST_F(ManagerTest, ModeChangesOpenAndCloseTheStreamWhileIdle) {
  auto m = make_manager();
  ASSERT_TRUE(m->update_mode(MicrophoneMode::AlwaysOn));
  EXPECT_TRUE(m->stream_is_open());
  EXPECT_EQ(m->mode(), MicrophoneMode::AlwaysOn);
  auto rx = m->try_start_recording("transcribe", 0);
  ASSERT_TRUE(rx);
  ASSERT_TRUE(m->update_mode(MicrophoneMode::OnDemand));  // during a dictation: stays open
  EXPECT_TRUE(m->stream_is_open());
  (void)m->stop_recording("transcribe", m->cancel_generation());
  EXPECT_TRUE(test::wait_until([&] { return !m->stream_is_open(); }));
  ASSERT_TRUE(m->update_mode(MicrophoneMode::AlwaysOn));
  ASSERT_TRUE(m->update_mode(MicrophoneMode::OnDemand));
  EXPECT_FALSE(m->stream_is_open());
}

// ---- a mute an earlier run left behind ----

namespace {

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string note_naming(const std::string& output, bool was_muted = false) {
  return nlohmann::json{{"output", output}, {"was_muted", was_muted}}.dump();
}

struct LeftMuteCase {
  const char* name;
  // The note an earlier run left ("" for none); SINK stands for the default output's name.
  std::string note;
  bool muted_before;
  bool muted_after;
  bool note_stays;
};

}  // namespace

// What a killed run leaves is undone when the manager starts, and only that.
TEST_F(ManagerTest, AtStartAMuteAnEarlierRunLeftIsUndoneAndNoOtherOne) {
  const auto sink = *audio_toolkit::audio::pulse::default_sink_name();
  const auto note_file = mute_journal_file(app->app_data_dir());
  const LeftMuteCase cases[] = {
      {"a mute an earlier run left", note_naming(sink), true, false, false},
      {"a mute the user made", "", true, true, false},
      {"a note whose output is audible already", note_naming(sink), false, false, false},
      {"a note of an output that was muted before", note_naming(sink, true), true, true, false},
      {"a damaged note", "{\"output\": \"" + sink, true, true, false},
      // The output may come back (a headset plugged in again): the note waits for it.
      {"a note of an output that is not there", note_naming("no-such-output"), true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(note_file);
    if (!c.note.empty()) test::write_file(note_file, c.note);
    set_sink_muted(sink, c.muted_before);
    auto m = make_manager();
    ASSERT_TRUE(m);
    EXPECT_EQ(sink_muted(sink), c.muted_after);
    EXPECT_EQ(std::filesystem::exists(note_file), c.note_stays);
    app->manage<managers::audio::AudioRecordingManager>(nullptr);
    app->manage<dictation_guard::DictationRecorder>(nullptr);
  }
  std::filesystem::remove(note_file);
  set_sink_muted(sink, false);
}

TEST_F(ManagerTest, TheMutedOutputIsNotedOnDiskUntilItIsUnmutedAndADictationsEndUndoesALeftMute) {
  change([](settings::AppSettings& s) { s.mute_while_recording = true; });
  const auto sink = *audio_toolkit::audio::pulse::default_sink_name();
  const auto note_file = mute_journal_file(app->app_data_dir());
  set_sink_muted(sink, false);
  auto m = make_manager();
  auto rx = m->try_start_recording("transcribe", 0);
  ASSERT_TRUE(rx);
  m->apply_mute_while_recording();
  ASSERT_TRUE(sink_muted(sink));
  // Owner-only, naming the output that was audible.
  ASSERT_TRUE(std::filesystem::exists(note_file));
  struct stat st {};
  ASSERT_EQ(::stat(note_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(nlohmann::json::parse(read_text(note_file)), nlohmann::json::parse(note_naming(sink)));
  (void)m->stop_recording("transcribe", m->cancel_generation());
  restore_after_recording_stop(m);
  EXPECT_FALSE(sink_muted(sink));
  EXPECT_FALSE(std::filesystem::exists(note_file));

  // A note an earlier run left while this one runs (two runs on one data folder never overlap,
  // but the note may have waited for its output to come back): the next dictation's end
  // undoes it.
  change([](settings::AppSettings& s) { s.mute_while_recording = false; });
  test::write_file(note_file, note_naming(sink));
  set_sink_muted(sink, true);
  rx = m->try_start_recording("transcribe", 0);
  ASSERT_TRUE(rx);
  (void)m->stop_recording("transcribe", m->cancel_generation());
  restore_after_recording_stop(m);
  EXPECT_FALSE(sink_muted(sink));
  EXPECT_FALSE(std::filesystem::exists(note_file));
}

namespace {

// On a server of its own, so that the default input after the loss is the one other microphone
// this test connects (on the shared server, any microphone a test beside it made may be).
class ReopenedMicrophone : public test::PrivatePulseSuite<test::ManagerFixture> {
protected:
  void SetUp() override {
    PrivatePulseSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    add_speaker();
    use_microphone(mic);
  }
};

}  // namespace

// Unplugging the microphone in the middle of a dictation while another one is connected: the
// watchdog reopens the stream on the default device (that other microphone) and the recording
// goes on; what was spoken before the break is kept.
TEST_F(ReopenedMicrophone, WatchdogReopensAfterARealDisconnectAndKeepsTheAudio) {
  test::LogCapture logs;
  test::PulseMic other{48000};
  auto m = make_manager();
  auto rx = m->try_start_recording("transcribe", 0);
  ASSERT_TRUE(rx) << rx.error();
  ASSERT_TRUE(fired(*rx));
  mic.play(test::make_tone(440, 1.0, 48000, 0.5));
  ASSERT_TRUE(mic.wait_played());
  ASSERT_TRUE(test::wait_until([&] { return sink->loud.load() >= 9000; }));
  mic.disconnect();
  ASSERT_TRUE(test::wait_until(
      [&] { return logs.contains("Microphone stream broke during a dictation; reopened it and kept recording (1)"); },
      20s));
  EXPECT_TRUE(logs.contains("Microphone stream is no longer running (device disconnected?); reopening"));
  EXPECT_TRUE(m->is_recording());
  EXPECT_EQ(streams_on(other.source_name()), 1);
  auto samples = m->stop_recording("transcribe", m->cancel_generation());
  ASSERT_TRUE(samples);
  EXPECT_GE(loud(*samples), 9000u);  // the tone from before the break
  EXPECT_TRUE(logs.contains("Recording kept"));
  mic.reconnect();
}

// ---- a microphone that goes away for good ----

namespace {

struct LossCase {
  const char* name;
  bool selected_by_name;
};

// On a server of its own: once its only microphone is gone, the server's default input is the
// monitor of the speakers.
class LostMicrophone : public test::PrivatePulseSuite<test::ManagerFixture>, public ::testing::WithParamInterface<LossCase> {
protected:
  void SetUp() override {
    PrivatePulseSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    add_speaker();
    use_microphone(mic);
    if (!GetParam().selected_by_name) change([](settings::AppSettings& s) { s.selected_microphone.reset(); });
  }
};

}  // namespace

// The recording is never carried on on the speakers' monitor: the loss ends it as a lost
// device, what was recorded before stays, and the recording counts as not whole.
TEST_P(LostMicrophone, TheRecordingNeverMovesToTheSpeakersMonitor) {
  test::LogCapture logs;
  auto m = make_manager();
  auto rx = m->try_start_recording("transcribe", 0);
  ASSERT_TRUE(rx) << rx.error();
  ASSERT_TRUE(fired(*rx));
  mic.play(test::make_tone(440, 1.0, 48000, 0.5));
  ASSERT_TRUE(mic.wait_played());
  ASSERT_TRUE(test::wait_until([&] { return sink->loud.load() >= 9000; }));
  mic.disconnect();
  ASSERT_TRUE(test::wait_until([&] { return logs.contains("Could not reopen the microphone mid-dictation"); }, 20s))
      << "the recording went on without its microphone";
  EXPECT_TRUE(logs.contains("The default input spk.monitor is the sound of the output spk, not a microphone"));
  EXPECT_EQ(streams_on("spk.monitor"), 0);
  auto samples = m->stop_recording("transcribe", m->cancel_generation());
  ASSERT_TRUE(samples);
  EXPECT_GE(loud(*samples), 9000u);  // the tone from before the loss
  EXPECT_GT(m->dropped_in_last_recording(), 0u);
  EXPECT_TRUE(logs.contains("The microphone went away"));
  // The user's choice of microphone stays for when it comes back.
  if (GetParam().selected_by_name) {
    EXPECT_EQ(settings::get_settings(*app).selected_microphone, mic.source_name());
  }
  // Without a microphone a new recording does not start on the monitor either.
  EXPECT_FALSE(m->try_start_recording("transcribe", 0));
  EXPECT_EQ(streams_on("spk.monitor"), 0);
  mic.reconnect();
}

INSTANTIATE_TEST_SUITE_P(Microphones, LostMicrophone,
                         ::testing::Values(LossCase{"SelectedByName", true}, LossCase{"SystemDefault", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MicLevel, ThrottledToOneEventInThirtyThreeMilliseconds) {
  test::TempDir dir;
  shell::HeadlessApp app(dir.path());
  app.add_window_label("recording_overlay");
  overlay::OVERLAY_ENABLED = false;
  LAST_MIC_LEVEL_EMIT_MS = 0;
  emit_mic_level_at(app, 0.5f, 1000);
  EXPECT_TRUE(app.events_named("mic-level").empty());
  overlay::OVERLAY_ENABLED = true;
  emit_mic_level_at(app, 0.5f, 1000);   // first call always emits
  emit_mic_level_at(app, 0.6f, 1032);   // 32 ms: dropped
  emit_mic_level_at(app, 0.7f, 1033);   // 33 ms: emitted
  emit_mic_level_at(app, 0.8f, 500);    // an earlier time than the last: taken as no time passed
  emit_mic_level_at(app, 0.9f, 1066);
  auto ev = app.events_named("mic-level");
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0].window_label, "recording_overlay");
  EXPECT_EQ(ev[0].payload_json, "0.5");
  EXPECT_EQ(ev[1].payload_json, "0.7");
  EXPECT_EQ(ev[2].payload_json, "0.9");
  emit_mic_level_at(app, std::nanf(""), 2000);
  EXPECT_EQ(app.events_named("mic-level").back().payload_json, "null");
  overlay::OVERLAY_ENABLED = false;
}

// The meter's interval runs on the steady clock, so a wall clock set back (by hand or by time
// synchronisation) cannot hold the meter still until it passes the old time again.
TEST(MicLevel, IntervalIsMeasuredOnTheSteadyClock) {
  test::TempDir dir;
  shell::HeadlessApp app(dir.path());
  app.add_window_label("recording_overlay");
  overlay::OVERLAY_ENABLED = true;
  LAST_MIC_LEVEL_EMIT_MS = 0;
  auto steady_ms = [] {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  };
  uint64_t before = steady_ms();
  emit_mic_level(app, 0.5f);
  uint64_t after = steady_ms();
  ASSERT_EQ(app.events_named("mic-level").size(), 1u);
  EXPECT_GE(LAST_MIC_LEVEL_EMIT_MS.load(), before);
  EXPECT_LE(LAST_MIC_LEVEL_EMIT_MS.load(), after);
  overlay::OVERLAY_ENABLED = false;
}
