// The dictation pipeline's own cost: from the release of the shortcut (the stop) to the final
// text reaching delivery, with a tiny engine whose own time is measured apart and reported
// beside it ("engine_ms"; "overhead_ms" is the rest). Needs PULSE_SERVER (scripts/test's
// services) for the pipe microphone.

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "actions/dictation/dictation.h"
#include "log/log.h"
#include "managers/audio/manager.h"
#include "managers/model/model_manager.h"
#include "managers/transcription/manager.h"
#include "settings/settings.h"
#include "shell/headless_app.h"
#include "tests/support/private_env.h"
#include "tests/support/pulse_mic.h"
#include "tests/support/synthetic_models.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

using namespace orvak;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

struct Stack {
  test::TempDir dir;
  test::ScopedEnv hf_home{test::EnvOverrides{{"HF_HOME", (dir.path() / "hf").string()}}};
  test::PulseMic mic{48000};
  std::shared_ptr<shell::HeadlessApp> app;
  std::shared_ptr<managers::transcription::TranscriptionManager> transcription;
  std::shared_ptr<managers::audio::AudioRecordingManager> audio;
  std::shared_ptr<actions::dictation::DictationService> service;
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Clock::time_point> delivered_at;

  Stack() {
    app = std::make_shared<shell::HeadlessApp>(dir.path() / "data");
    auto s = settings::get_settings(*app);
    s.selected_microphone = mic.source_name();
    s.vad_enabled = false;  // keep every sample: the recording's length is the stop's choice
    s.audio_feedback = false;
    s.mute_while_recording = false;
    s.always_on_microphone = true;  // the stream stays open between iterations
    s.selected_model = "parakeet-tdt-0.6b-v2";
    s.overlay_style = settings::OverlayStyle::none;
    settings::write_settings(*app, s);
    test::install_synthetic_parakeet(dir.path() / "data" / "models");

    auto models = managers::model::ModelManager::create(*app).manager;
    managers::transcription::ManagerOptions options;
    options.idle_watcher = false;
    transcription = managers::transcription::TranscriptionManager::create(*app, models, std::move(options)).value();
    audio = *managers::audio::AudioRecordingManager::create(app, transcription->stream_slot());
    (void)transcription->load_model(s.selected_model);
    actions::dictation::DictationDeps deps;
    deps.app = app;
    deps.models = models;
    deps.transcription = transcription;
    deps.audio = audio;
    deps.processing_finished = [] {};
    deps.deliver = [this](shell::AppHandle&, const std::string&, bool, const std::optional<platform::x11::ActiveWindow>&) {
      std::lock_guard lock(mu);
      delivered_at = Clock::now();
      cv.notify_all();
      dictation_card::DeliveryOutcome outcome;
      outcome.paste_attempted = true;
      return outcome;
    };
    service = std::make_shared<actions::dictation::DictationService>(std::move(deps));
  }
};

void BM_ReleaseToFinalText(benchmark::State& state) {
  // Log records would be part of the cost; the default backend writes none, but keep it so.
  log::install_backend({[](std::string_view, log::Level) { return false; }, [](const log::Record&) {}});
  Stack stack;
  double engine_total = 0;
  std::uint64_t done = 0;
  for (auto _ : state) {
    stack.service->start("transcribe");
    // About a second of audio, so that the engine sees a typical short dictation.
    std::this_thread::sleep_for(1s);
    {
      std::lock_guard lock(stack.mu);
      stack.delivered_at.reset();
    }
    const auto released = Clock::now();
    stack.service->stop("transcribe", false);
    std::unique_lock lock(stack.mu);
    stack.cv.wait_for(lock, 30s, [&] { return stack.delivered_at.has_value(); });
    const auto elapsed = std::chrono::duration<double>(stack.delivered_at.value_or(Clock::now()) - released);
    lock.unlock();
    state.SetIterationTime(elapsed.count());
    test::wait_until([&] { return stack.service->finished_tasks() > done; }, 30s);
    done = stack.service->finished_tasks();

    const auto t = Clock::now();
    benchmark::DoNotOptimize(stack.transcription->transcribe(std::vector<float>(16000, 0.0f)));
    engine_total += std::chrono::duration<double, std::milli>(Clock::now() - t).count();
  }
  state.counters["engine_ms"] = engine_total / static_cast<double>(state.iterations());
  log::reset_backend();
}
BENCHMARK(BM_ReleaseToFinalText)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
