#pragma once
// A notetaker on a real notes.db and settings file, with the audio devices, the live
// transcript's engine and the shared engine replaced by small scripted stand-ins (the real
// ones run in the start-up test): a microphone that plays bursts of sound, an engine that
// answers a fixed text, and a wall clock the test moves.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dictation_guard/dictation_guard.h"
#include "notetaker/notetaker.h"
#include "settings/settings.h"
#include "shell/headless_app.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace orvak::notetaker::test {

// What the fake devices play and how they behave.
struct FakeAudio {
  std::atomic<bool> speaking{true};  // the microphone plays 1 s bursts with 1 s pauses
  std::atomic<bool> no_microphone{false};
  std::atomic<bool> hang_open{false};  // open() does not return until released
  std::atomic<bool> release{false};
};

class FakeStream final : public capture::CaptureStream {
public:
  FakeStream(std::shared_ptr<FakeAudio> audio, capture::CaptureChannel channel, capture::ChunkSender chunks)
      : thread_([this, audio, channel, chunks = std::move(chunks)]() mutable {
          std::size_t n = 0;
          while (!stop_) {
            // The computer's sound is silent, and loopback of silence delivers nothing.
            if (channel == capture::CaptureChannel::Me) {
              const bool burst = audio->speaking && (n / 50) % 2 == 0;
              chunks.send(capture::CaptureChunk{channel, std::vector<float>(320, burst ? 0.25f : 0.0f), std::nullopt});
            }
            ++n;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  ~FakeStream() override {
    stop_ = true;
    thread_.join();
  }

private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class FakeDevices final : public capture::CaptureDevices {
public:
  explicit FakeDevices(std::shared_ptr<FakeAudio> audio) : audio_(std::move(audio)) {}
  std::optional<std::string> default_microphone() override {
    if (audio_->no_microphone) return std::nullopt;
    return "fake-mic";
  }
  std::optional<std::string> default_output() override { return "fake-out"; }
  Result<capture::OpenedStream> open(const std::string&, capture::CaptureChannel channel,
                                     capture::ChunkSender chunks) override {
    while (audio_->hang_open && !audio_->release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return capture::OpenedStream{std::make_unique<FakeStream>(audio_, channel, std::move(chunks)), 16000};
  }

private:
  std::shared_ptr<FakeAudio> audio_;
};

// Answers every region with a text; `fail_load` makes loading fail. Counts how many calls run
// at once, so that overlapping passes show.
struct FakeEngineState {
  std::mutex mutex;
  std::optional<std::string> loaded;
  std::vector<std::string> loads;
  std::string text = "full pass words";
  int active = 0;
  int most_active = 0;
  int transcribed = 0;
  std::chrono::milliseconds delay{0};
  // While set, a transcription waits (and says so in `held`): a pass the test keeps running.
  std::atomic<bool> hold{false};
  std::atomic<bool> held{false};
};

class FakePassEngine final : public process::PassEngine {
public:
  explicit FakePassEngine(std::shared_ptr<FakeEngineState> s) : s_(std::move(s)) {}
  std::optional<std::string> loaded_model() override {
    std::lock_guard lock(s_->mutex);
    return s_->loaded;
  }
  Status<> load_model(const std::string& id) override {
    enter();
    {
      std::lock_guard lock(s_->mutex);
      s_->loads.push_back(id);
      s_->loaded = id;
    }
    leave();
    return done;
  }
  Result<std::string> transcribe(std::vector<float>) override {
    while (s_->hold) {
      s_->held = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    enter();
    std::this_thread::sleep_for(s_->delay);
    std::string text;
    {
      std::lock_guard lock(s_->mutex);
      ++s_->transcribed;
      text = s_->text + " (" + s_->loaded.value_or("none") + ")";
    }
    leave();
    return text;
  }

private:
  void enter() {
    std::lock_guard lock(s_->mutex);
    s_->most_active = std::max(s_->most_active, ++s_->active);
  }
  void leave() {
    std::lock_guard lock(s_->mutex);
    --s_->active;
  }
  std::shared_ptr<FakeEngineState> s_;
};

// The live transcript's engine: a fixed text, or no call model at all (the live transcript
// then fails and the processing falls back to the full pass).
class FakeLiveTranscriber final : public live::LiveTranscriber {
public:
  Status<> load_model(const std::string&) override { return done; }
  Result<std::string> transcribe(std::vector<float>) override { return std::string("live words"); }
};

struct NotetakerRig {
  orvak::test::TempDir dir;
  shell::HeadlessApp app{dir / "data"};
  std::shared_ptr<FakeAudio> audio = std::make_shared<FakeAudio>();
  std::shared_ptr<FakeEngineState> engine = std::make_shared<FakeEngineState>();
  // Shared with the threads the notetaker starts: a capture thread may outlive the test.
  struct Clock {
    std::atomic<bool> live_fails{false};
    std::atomic<std::int64_t> now_ms{1'700'000'000'000};
    std::atomic<bool> real{true};
  };
  std::shared_ptr<Clock> state = std::make_shared<Clock>();
  std::atomic<bool>& live_fails = state->live_fails;
  std::atomic<std::int64_t>& now_ms = state->now_ms;
  std::atomic<bool>& real_clock = state->real;
  orvak::settings::AppSettings app_settings;  // the summary's provider settings
  std::mutex app_settings_mutex;

  NotetakerServices services() {
    NotetakerServices s = app_services(app);
    s.capture_devices = [a = audio] { return std::make_unique<FakeDevices>(a); };
    s.live_deps = [this](store::NoteStore* store) {
      live::LiveDeps deps{app, {}, {}, store};
      deps.choose_model = [state = state](MeetingLanguage) -> Result<std::string> {
        if (state->live_fails) return fail("No speech model is selected. Pick one in Settings > Models.");
        return std::string("live-model");
      };
      deps.make_transcriber = []() -> Result<std::unique_ptr<live::LiveTranscriber>> {
        return std::unique_ptr<live::LiveTranscriber>(std::make_unique<FakeLiveTranscriber>());
      };
      return deps;
    };
    s.pass_engine = [e = engine]() -> std::shared_ptr<process::PassEngine> { return std::make_shared<FakePassEngine>(e); };
    s.choose_call_model = [](MeetingLanguage) -> Result<std::string> { return std::string("call-model"); };
    s.app_settings = [this] {
      std::lock_guard lock(app_settings_mutex);
      return app_settings;
    };
    s.wall_clock_ms = [state = state] { return state->real ? capture::wall_clock_ms() : state->now_ms.load(); };
    s.open_timeout = std::chrono::milliseconds(10'000);
    return s;
  }

  std::shared_ptr<Notetaker> make(NotetakerServices s) {
    auto created = Notetaker::create(app, dir / "data", std::move(s));
    if (!created) return nullptr;
    made.push_back(*created);
    return *created;
  }

  // A processing thread keeps its notetaker until it has sent its last event: the shell it
  // sends to must outlive it.
  ~NotetakerRig() {
    for (const auto& weak : made) {
      orvak::test::wait_until(
          [&] {
            bool held = false;
            {
              auto registered = app.try_state<Notetaker>();
              auto alive = weak.lock();
              held = registered && registered == alive;
            }
            return weak.use_count() <= (held ? 1 : 0);
          },
          std::chrono::seconds(60));
    }
  }
  std::vector<std::weak_ptr<Notetaker>> made;

  // The settings file as the user's consent and choices would have written it.
  void write_settings(const NotetakerSettings& s) {
    std::filesystem::create_directories(dir / "data" / "notetaker");
    (void)settings::write_settings_file(dir / "data" / "notetaker", s);
  }

  std::optional<store::MeetingDetail> meeting(Notetaker& n, const std::string& id) {
    auto m = n.store().get_meeting(id);
    return m ? *m : std::nullopt;
  }
  // Waits until the meeting's processing has ended (status ready or failed, no entry left).
  bool processed(Notetaker& n, const std::string& id, std::chrono::milliseconds deadline = std::chrono::seconds(60)) {
    return orvak::test::wait_until(
        [&] {
          auto m = meeting(n, id);
          if (!m || m->status == store::MeetingStatus::processing || m->status == store::MeetingStatus::recording)
            return false;
          for (const auto& p : n.status().processing)
            if (p.meeting_id == id) return false;
          // The panel's last phase has been sent, not only set.
          auto panel = n.panel();
          if (!panel || panel->meeting_id != id) return true;
          auto sent = app.events_named("notetaker-panel");
          if (sent.empty()) return false;
          const std::string& last = sent.back().payload_json;
          return last.find("\"meeting_id\":\"" + id + "\"") != std::string::npos &&
                 (last.find("\"phase\":\"done\"") != std::string::npos ||
                  last.find("\"phase\":\"failed\"") != std::string::npos);
        },
        deadline);
  }
  // Names of the events emitted so far, in order, among `names`.
  std::vector<std::string> event_names(const std::vector<std::string>& names) const {
    std::vector<std::string> out;
    for (const auto& e : app.events())
      for (const auto& n : names)
        if (e.event == n) out.push_back(e.event);
    return out;
  }
};

// The dictation side as the guard sees it: a recording flag the test clears, and the stop
// inputs the coordinator received.
struct FakeDictation final : dictation_guard::DictationRecorder, dictation_guard::DictationCoordinator {
  std::atomic<bool> recording{true};
  std::mutex mutex;
  std::vector<dictation_guard::CoordinatorInput> inputs;
  bool is_recording() const override { return recording; }
  std::optional<std::string> recording_binding() const override {
    if (!recording) return std::nullopt;
    return std::string("transcribe");
  }
  void send_input(dictation_guard::CoordinatorInput input) override {
    std::lock_guard lock(mutex);
    inputs.push_back(std::move(input));
  }
  std::size_t stops() {
    std::lock_guard lock(mutex);
    return inputs.size();
  }
};

inline NotetakerSettings consenting() {
  NotetakerSettings s;
  s.consent_acknowledged = true;
  return s;
}

}  // namespace orvak::notetaker::test
