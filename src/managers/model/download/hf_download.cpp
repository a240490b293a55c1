#include "managers/model/download/hf_download.h"

#include <condition_variable>
#include <fmt/format.h>
#include <mutex>

#include "log/log.h"
#include "managers/model/download/hub_client.h"
#include "managers/model/download/hub_progress.h"
#include "managers/model/hf_cache.h"

namespace orvak::managers::model::download {

namespace fs = std::filesystem;

namespace {

enum class Outcome { success, cancelled, failure };

// The meeting point of an attempt's transfer task and the download's task.
struct AttemptWait {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Result<fs::path, HubError>> result;
  bool token_fired = false;
};

struct AttemptResult {
  Outcome outcome;
  std::string error;
};

AttemptResult run_attempt(ModelManager& manager, const ModelInfo& model, const std::string& repo_id,
                          const std::string& revision, const HubClientConfig& config, const CancelToken& download_token,
                          const DownloadContext& ctx) {
  auto state = make_hf_progress_state(ctx.now);
  HfProgressReporter reporter(manager.app(), model.id, state, ctx.now, ctx.timings.progress_interval);
  CancelToken attempt_token = download_token.child();
  // Releasing the attempt ends its watchdog too (declared first, so it runs after the wait's
  // lock and registration are gone).
  struct EndAttempt {
    CancelToken token;
    ~EndAttempt() { token.cancel(); }
  } end_attempt{attempt_token};
  auto wait = std::make_shared<AttemptWait>();

  DownloadTimings timings = ctx.timings;
  Clock now = ctx.now;
  ctx.runtime->spawn([state, attempt_token, timings, now] { stall_watchdog(state, attempt_token, timings, now); });
  std::string file = model.filename;
  bool started = ctx.runtime->spawn([config, repo_id, revision, file, reporter, attempt_token, wait] {
    auto r = hub_download_file(config, repo_id, revision, file, reporter, attempt_token);
    std::lock_guard lock(wait->mu);
    wait->result = std::move(r);
    wait->cv.notify_all();
  });
  if (!started) return {Outcome::failure, "the async runtime has stopped"};

  auto fired = attempt_token.on_cancel([wait] {
    std::lock_guard lock(wait->mu);
    wait->token_fired = true;
    wait->cv.notify_all();
  });
  std::unique_lock lock(wait->mu);
  wait->cv.wait(lock, [&] { return wait->result.has_value() || wait->token_fired; });
  if (!wait->result) {
    wait->cv.wait_for(lock, ctx.timings.stall_grace, [&] { return wait->result.has_value(); });
    if (!wait->result) return {Outcome::cancelled, ""};
  }
  const auto& r = *wait->result;
  if (r) return {Outcome::success, ""};
  if (r.error().cancelled()) return {Outcome::cancelled, ""};
  return {Outcome::failure, r.error().text()};
}

}  // namespace

void stall_watchdog(std::shared_ptr<HfProgressState> state, CancelToken attempt_token, const DownloadTimings& timings,
                    const Clock& now) {
  while (true) {
    if (attempt_token.wait_for(timings.stall_check_interval)) return;
    std::chrono::steady_clock::time_point last;
    {
      std::lock_guard lock(state->mu);
      last = state->last_progress;
    }
    auto t = now();
    auto elapsed = t > last ? t - last : std::chrono::steady_clock::duration::zero();
    if (elapsed > timings.stall_timeout) {
      attempt_token.cancel();
      return;
    }
  }
}

Status<> hf_download_with_retries(ModelManager& manager, const ModelInfo& model, const std::string& repo_id,
                                  const std::string& revision, const DownloadContext& ctx) {
  const std::string& id = model.id;
  shell::AppHandle& app = manager.app();
  auto former = former_filename(id);
  if (resolve_hf_cache_file(repo_id, revision, model.filename) || present_in_models_dir(manager, model.filename) ||
      (former && present_in_models_dir(manager, *former))) {
    manager.update_download_status();
    emit_model_event(app, "model-download-complete", id);
    return done;
  }
  if (!ctx.runtime) return fail("Failed to init Hugging Face API: no async runtime to run the download on");

  CancelToken token;
  auto guard = begin_download(manager, id, token);
  if (!guard) return done;
  log::info(kModelLogTarget, "Downloading HF model {} from {}@{} ({})", id, repo_id, revision, model.filename);

  unsigned attempt = 1;
  std::string last_error;
  while (true) {
    std::size_t streams = HF_STREAMS_PER_ATTEMPT[attempt - 1];
    log::info(kModelLogTarget, "HF download attempt {}/{} for {} using {} concurrent stream(s)", attempt, HF_MAX_ATTEMPTS, id, streams);
    auto config = hub_client_from_env(streams, ctx);
    if (!config) return fail(fmt::format("Failed to init Hugging Face API: {}", config.error()));
    AttemptResult result = run_attempt(manager, model, repo_id, revision, *config, token, ctx);

    if (result.outcome == Outcome::success) {
      guard->set_completed();
      manager.update_download_status();
      unregister_download(manager, id);
      emit_model_event(app, "model-download-complete", id);
      log::info(kModelLogTarget, "HF model {} downloaded", id);
      return done;
    }
    if (result.outcome == Outcome::cancelled && token.is_cancelled()) {
      log::info(kModelLogTarget, "HF download cancelled for: {}", id);
      return done;
    }
    bool stalled = result.outcome == Outcome::cancelled;
    last_error = stalled ? fmt::format("transfer stalled: no progress for {}s", seconds_text(ctx.timings.stall_timeout))
                         : result.error;
    if ((stalled && streams == 1) || attempt >= HF_MAX_ATTEMPTS) break;
    unsigned backoff = 1u << attempt;
    std::size_t next = HF_STREAMS_PER_ATTEMPT[attempt];
    if (stalled)
      log::warn(kModelLogTarget, "HF download attempt {}/{} stalled for {} using {} concurrent stream(s); retrying with {} stream(s) in {}s",
                attempt, HF_MAX_ATTEMPTS, id, streams, next, backoff);
    else
      log::warn(kModelLogTarget, "HF download attempt {}/{} failed for {} using {} concurrent stream(s): {}; retrying with {} stream(s) in {}s",
                attempt, HF_MAX_ATTEMPTS, id, streams, last_error, next, backoff);
    if (token.wait_for(ctx.timings.backoff_unit * backoff)) {
      log::info(kModelLogTarget, "HF download cancelled for: {}", id);
      return done;
    }
    ++attempt;
  }
  log::error(kModelLogTarget, "HF download failed for {} after {} attempt(s): {}", id, attempt, last_error);
  return fail(fmt::format("Hugging Face download failed after {} attempt(s): {}", attempt, last_error));
}

}  // namespace orvak::managers::model::download
