#pragma once
// A whole dictation stack on a headless shell: its own data folder with the synthetic Parakeet
// model installed and selected, the model and transcription managers, the recording manager
// on a pipe microphone of the test PulseAudio daemon, and the dictation pipeline.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "actions/actions.h"
#include "actions/dictation/dictation.h"
#include "managers/audio/manager.h"
#include "managers/history/manager.h"
#include "managers/model/model_manager.h"
#include "managers/transcription/manager.h"
#include "overlay/overlay.h"
#include "overlay/window_threads.h"
#include "settings/settings.h"
#include "commands/typed_events.h"
#include "shell/headless_app.h"
#include "tests/support/private_env.h"
#include "tests/support/process.h"
#include "tests/support/pulse_mic.h"
#include "tests/support/synthetic_models.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace orvak::test {

inline constexpr const char* kModelId = "parakeet-tdt-0.6b-v2";
// What the synthetic model says for any recording long enough.
inline constexpr const char* kScriptedText =
    "Hello world. This is a test. Count one two three four five six seven eight nine ten eleven twelve!";

// The real dictation history on the test's data folder, read back as the tests compare it.
struct StoredHistory {
  struct Entry {
    std::string file_name, text;
    bool post_process = false;
    std::optional<std::string> post_processed;
  };
  // Oldest first.
  std::vector<Entry> saved() const {
    auto page = manager->get_history_entries(std::nullopt, std::nullopt);
    EXPECT_TRUE(page) << (page ? "" : page.error());
    std::vector<Entry> out;
    if (!page) return out;
    for (auto it = page->entries.rbegin(); it != page->entries.rend(); ++it)
      out.push_back({it->file_name, it->transcription_text, it->post_process_requested, it->post_processed_text});
    return out;
  }
  std::shared_ptr<managers::history::HistoryManager> manager;
  std::filesystem::path dir;
};

class DictationFixture : public ::testing::Test {
protected:
  void SetUp() override {
    hf_home.emplace(EnvOverrides{{"HF_HOME", (dir.path() / "hf").string()}});
    app = std::make_shared<shell::HeadlessApp>(dir.path() / "data");
    commands::mount_typed_events(*app);  // as the set-up step does: the live preview sends typed events
    // Start-up found a monitor: the overlay window exists, so its events are sent.
    app->add_window_label(std::string(overlay::kOverlayLabel));
    auto s = settings::get_settings(*app);
    s.selected_microphone = mic.source_name();
    s.vad_backend = settings::VadBackend::earshot;
    s.vad_enabled = true;
    s.audio_feedback = false;
    s.mute_while_recording = false;
    s.always_on_microphone = false;
    s.selected_model = kModelId;
    s.overlay_style = settings::OverlayStyle::minimal;
    configure(s);
    settings::write_settings(*app, s);
    install_model();

    auto created = managers::model::ModelManager::create(*app);
    ASSERT_TRUE(created.manager) << created.error;
    models = created.manager;
    managers::transcription::ManagerOptions options;
    options.idle_watcher = false;
    options.worker_launch = engine_supervisor::supervisor::WorkerLaunch{orvak_executable(), {}, std::nullopt};
    auto made = managers::transcription::TranscriptionManager::create(*app, models, std::move(options));
    ASSERT_TRUE(made) << made.error();
    transcription = std::move(*made);
    auto audio_manager = managers::audio::AudioRecordingManager::create(app, transcription->stream_slot());
    ASSERT_TRUE(audio_manager) << audio_manager.error();
    audio = *audio_manager;
    app->manage(audio);
    auto stored = managers::history::HistoryManager::create(*app, dir.path() / "data");
    ASSERT_TRUE(stored) << stored.error();
    history->manager = *stored;
    history->dir = history->manager->recordings_dir();
    app->manage(history->manager);
    app->manage<actions::dictation::DictationHistory>(history->manager);

    actions::dictation::DictationDeps deps;
    deps.app = app;
    deps.models = models;
    deps.transcription = transcription;
    deps.audio = audio;
    deps.tray = [this](actions::dictation::TrayIconState state) {
      std::lock_guard lock(mu);
      trays.push_back(state);
    };
    adjust(deps);
    service = actions::dictation::install_dictation_pipeline(std::move(deps));
  }

  void TearDown() override {
    if (service) {
      EXPECT_TRUE(wait_until([&] { return !service->model_loading(); }, std::chrono::seconds(30)));
    }
    EXPECT_TRUE(wait_until([&] { return !actions::dictation::TRANSCRIPTION_SESSION_ACTIVE.load(); }));
    overlay::wait_for_window_threads();  // the overlay's delayed hides hold the app
    // The shell keeps its services for the whole process: let go of everything that holds the app.
    app->manage<actions::DictationPipeline>(nullptr);
    app->manage<actions::dictation::DictationService>(nullptr);
    app->manage<managers::audio::AudioRecordingManager>(nullptr);
    app->manage<actions::dictation::DictationHistory>(nullptr);
    app->manage<managers::history::HistoryManager>(nullptr);
    history->manager.reset();
    service.reset();
    if (audio) audio->stop_microphone_stream();
    audio.reset();
    // A live-stream worker may still hold the manager for a moment.
    EXPECT_TRUE(wait_until([&] { return transcription.use_count() == 1; }, std::chrono::seconds(30)));
    transcription.reset();
    hf_home.reset();
  }

  virtual void configure(settings::AppSettings&) {}
  virtual void adjust(actions::dictation::DictationDeps&) {}

  void install_model() { install_synthetic_parakeet(dir.path() / "data" / "models"); }

  void change(const std::function<void(settings::AppSettings&)>& f) { settings::update_settings(*app, f); }

  // Waits for a loaded model (the first start kicks the load off).
  bool wait_model_loaded() {
    return wait_until([&] { return transcription->is_model_loaded(); }, std::chrono::seconds(30));
  }
  bool wait_tasks(std::uint64_t n) {
    return wait_until([&] { return service->finished_tasks() >= n; }, std::chrono::seconds(60));
  }
  std::vector<std::string> recordings() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(history->dir, ec)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<actions::dictation::TrayIconState> tray_states() {
    std::lock_guard lock(mu);
    return trays;
  }

  TempDir dir;
  std::optional<ScopedEnv> hf_home;
  PulseMic mic{48000};
  std::shared_ptr<shell::HeadlessApp> app;
  std::shared_ptr<managers::model::ModelManager> models;
  std::shared_ptr<managers::transcription::TranscriptionManager> transcription;
  std::shared_ptr<managers::audio::AudioRecordingManager> audio;
  std::shared_ptr<StoredHistory> history = std::make_shared<StoredHistory>();
  std::shared_ptr<actions::dictation::DictationService> service;
  std::mutex mu;
  std::vector<actions::dictation::TrayIconState> trays;
};

}  // namespace orvak::test
