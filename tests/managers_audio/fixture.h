#pragma once
// A recording manager on a headless shell with its own data folder, speaking through its own
// pipe microphone of the test PulseAudio daemon.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <span>

#include "managers/audio/manager.h"
#include "settings/settings.h"
#include "shell/headless_app.h"
#include "tests/support/pulse_mic.h"
#include "tests/support/temp_dir.h"

namespace orvak::test {

// Counts the loud samples the recorder hands to the live preview.
struct LoudSink : managers::audio::StreamSampleSink {
  std::atomic<size_t> loud{0};
  void push_stream_samples(std::span<const float> s) override {
    size_t n = 0;
    for (float x : s) n += x > 0.2f || x < -0.2f;
    loud += n;
  }
};

class ManagerFixture : public ::testing::Test {
protected:
  void SetUp() override {
    app = std::make_shared<shell::HeadlessApp>(dir.path());
    auto s = settings::get_settings(*app);
    s.selected_microphone = mic.source_name();
    s.vad_backend = settings::VadBackend::earshot;
    s.audio_feedback = false;
    s.mute_while_recording = false;
    s.always_on_microphone = false;
    configure(s);
    settings::write_settings(*app, s);
  }
  // The shell keeps services for the whole process; a test's app must let go of its manager.
  void TearDown() override {
    app->manage<managers::audio::AudioRecordingManager>(nullptr);
    app->manage<dictation_guard::DictationRecorder>(nullptr);
  }
  virtual void configure(settings::AppSettings&) {}

  std::shared_ptr<managers::audio::AudioRecordingManager> make_manager() {
    auto m = managers::audio::AudioRecordingManager::create(app, sink);
    EXPECT_TRUE(m) << (m ? "" : m.error());
    if (!m) return nullptr;
    app->manage<managers::audio::AudioRecordingManager>(*m);
    app->manage<dictation_guard::DictationRecorder>(*m);
    return *m;
  }

  void change(const std::function<void(settings::AppSettings&)>& f) { settings::update_settings(*app, f); }

  TempDir dir;
  std::shared_ptr<LoudSink> sink = std::make_shared<LoudSink>();
  PulseMic mic{48000};
  std::shared_ptr<shell::HeadlessApp> app;
};

}  // namespace orvak::test
