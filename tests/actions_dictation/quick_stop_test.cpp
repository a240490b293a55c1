// A dictation stopped a moment after it started, with muting while recording on, against the
// real PulseAudio output: whichever runs first, the recording's readiness watch or the stop's
// restore, the output ends unmuted.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio_toolkit/audio/pulse_devices.h"
#include "tests/actions_dictation/fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/private_pulse_suite.h"

using namespace orvak;
using namespace std::chrono_literals;
namespace pulse = orvak::audio_toolkit::audio::pulse;

namespace {

// The dictation's own helper threads still alive in this process (the readiness watch, the
// stop's restore and chime, the transcription task), by their names.
std::vector<std::string> dictation_helpers() {
  static const std::vector<std::string> names = {"orvak-mic-ready", "orvak-stop-chim", "orvak-dictation"};
  std::vector<std::string> alive;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream in(task.path() / "comm");
    std::string name;
    std::getline(in, name);
    for (const auto& n : names)
      if (name == n) alive.push_back(name);
  }
  return alive;
}

bool output_muted(const std::string& sink) {
  auto info = pulse::sink_info(sink);
  EXPECT_TRUE(info) << (info ? "" : info.error());
  return info && info->muted;
}

// On an audio server of its own: a dictation of another test (a desktop with muting on) that
// mutes the shared server's output must not be taken for this one's.
class QuickStartStop : public test::PrivatePulseSuite<test::DictationFixture> {
protected:
  void SetUp() override {
    PrivatePulseSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    add_speaker();
    use_microphone(mic);
  }
  void configure(settings::AppSettings& s) override {
    s.mute_while_recording = true;
    // The stream stays open after the stop, so nothing but the restore can undo a mute.
    s.always_on_microphone = true;
  }
  void TearDown() override {
    if (!sink.empty()) (void)pulse::set_sink_mute(sink, false);
    PrivatePulseSuite::TearDown();
  }
  std::string sink;
  test::LogCapture logs;
};

}  // namespace

TEST_F(QuickStartStop, TheOutputEndsUnmutedEveryTime) {
  auto name = pulse::default_sink_name();
  ASSERT_TRUE(name && !name->empty());
  sink = *name;
  ASSERT_TRUE(pulse::set_sink_mute(sink, false));
  int ready = 0;
  for (int i = 0; i < 50; ++i) {
    SCOPED_TRACE("start and stop " + std::to_string(i + 1));
    service->start("transcribe");
    ASSERT_TRUE(audio->is_recording());
    // Every other round the stop comes just as the microphone is ready, which is when the watch
    // goes on to mute; the others stop at once.
    if (i % 2 == 1) {
      ASSERT_TRUE(test::wait_until([&] { return logs.count("recording is ready") > ready; }, 30s));
    }
    service->stop("transcribe", false);
    ASSERT_TRUE(wait_tasks(static_cast<std::uint64_t>(i) + 1));
    // Nothing of this dictation is left that could mute or unmute: the state is final.
    ASSERT_TRUE(test::wait_until([] { return dictation_helpers().empty(); }, 30s));
    ready = logs.count("recording is ready");
    ASSERT_FALSE(output_muted(sink));
    ASSERT_FALSE(audio->mute_state().did_mute);
  }
}
