#pragma once
// The live transcript's speech engine: a transcription manager of the meeting's own (its own
// engine thread and worker process, so the dictation model stays loaded beside the call model
// and a crash of this worker cannot touch dictation), behind a small interface.

#include <memory>
#include <string>
#include <vector>

#include "engine_supervisor/supervisor/worker_process.h"
#include "utils/result.h"

namespace orvak::shell {
class AppHandle;
}
namespace orvak::managers::model {
class ModelManager;
}

namespace orvak::notetaker::live {

class LiveTranscriber {
public:
  virtual ~LiveTranscriber() = default;
  virtual Status<> load_model(const std::string& model_id) = 0;
  // 16 kHz mono samples to the transcript text.
  virtual Result<std::string> transcribe(std::vector<float> samples) = 0;
};

// A quiet manager (no model-state events, no unloading on its own, no idle watcher) on the
// application's model registry; dropping the transcriber ends its engine thread and worker.
// `launch` says how its worker starts (by default from the running executable).
Result<std::unique_ptr<LiveTranscriber>> make_manager_transcriber(shell::AppHandle& app,
                                                                  std::shared_ptr<managers::model::ModelManager> models,
                                                                  engine_supervisor::supervisor::WorkerLaunch launch = {});

}  // namespace orvak::notetaker::live
