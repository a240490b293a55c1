/*
 * Wraps a transcription manager in the small interface the live transcript works with. The factory
 * sets the options, creates the manager and moves it into the wrapper. From then on both calls are
 * forwarded as they are, and the manager's errors come back unchanged.
 */
#include "notetaker/live/live_transcriber.h"

#include "managers/transcription/manager.h"

namespace orvak::notetaker::live {
namespace {

namespace transcription = ::orvak::managers::transcription;

class ManagerTranscriber final : public LiveTranscriber {
public:
  explicit ManagerTranscriber(std::shared_ptr<transcription::TranscriptionManager> m) : manager_(std::move(m)) {}
  Status<> load_model(const std::string& model_id) override { return manager_->load_model(model_id); }
  Result<std::string> transcribe(std::vector<float> samples) override { return manager_->transcribe(std::move(samples)); }

private:
  // The factory moves its own share in here, so destroying the wrapper releases the manager unless
  // something else still holds it.
  std::shared_ptr<transcription::TranscriptionManager> manager_;
};

}  // namespace

Result<std::unique_ptr<LiveTranscriber>> make_manager_transcriber(shell::AppHandle& app,
                                                                  std::shared_ptr<managers::model::ModelManager> models,
                                                                  engine_supervisor::supervisor::WorkerLaunch launch) {
  transcription::ManagerOptions options;
  options.quiet = true;
  options.idle_watcher = false;
  options.worker_launch = std::move(launch);
  // The one place the live transcript builds its manager (its engine thread and worker).
  auto manager = transcription::TranscriptionManager::create(app, std::move(models), std::move(options));
  // No wrapper is made when creation fails; the manager's error goes to the caller.
  if (!manager) return fail(manager.error());
  return std::unique_ptr<LiveTranscriber>(std::make_unique<ManagerTranscriber>(std::move(manager.value())));
}

}  // namespace orvak::notetaker::live
