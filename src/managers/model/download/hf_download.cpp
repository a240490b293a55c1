#include "managers/model/download/hf_download.h"

#include <condition_variable>
#include <fmt/format.h>
#include <mutex>

#include "log/log.h"
#include "managers/model/download/hub_client.h"
#include "managers/model/download/hub_progress.h"
#include "managers/model/download/hub_set.h"
#include "managers/model/hf_cache.h"
#include "managers/model/hub_file_set.h"
#include "utils/safe_path.h"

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
  HubError::Kind kind = HubError::Kind::Cancelled;  // of a failure
};

// One attempt's transfer, run on the runtime: a file into the cache, or a set into its staging
// folder.
using HubTransfer = std::function<Result<fs::path, HubError>(const HubClientConfig&, HfProgressReporter, CancelToken)>;

AttemptResult run_attempt(ModelManager& manager, const ModelInfo& model, const HubTransfer& transfer,
                          const HubClientConfig& config, const CancelToken& download_token, const DownloadContext& ctx) {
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
  bool started = ctx.runtime->spawn([config, transfer, reporter, attempt_token, wait] {
    auto r = transfer(config, reporter, attempt_token);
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
  return {Outcome::failure, r.error().text(), r.error().kind};
}

enum class Ended { success, cancelled, failure };
struct AttemptsEnd {
  Ended how;
  std::string error;  // the final message of a failure
  HubError::Kind kind = HubError::Kind::Cancelled;
};

// Up to four attempts (four streams, then one), the back-off between them, and the end:
// success, cancellation at any wait, or the message after the last failure.
AttemptsEnd run_attempts(ModelManager& manager, const ModelInfo& model, const HubTransfer& transfer,
                         const CancelToken& token, const DownloadContext& ctx) {
  const std::string& id = model.id;
  unsigned attempt = 1;
  std::string last_error;
  HubError::Kind last_kind = HubError::Kind::Cancelled;
  // Data that does not match its digest is fetched once more (a byte flipped on the way),
  // never again: a hub that serves it wrong twice will not serve it right on a third try.
  unsigned checksum_failures = 0;
  while (true) {
    std::size_t streams = HF_STREAMS_PER_ATTEMPT[attempt - 1];
    log::info(kModelLogTarget, "HF download attempt {}/{} for {} using {} concurrent stream(s)", attempt, HF_MAX_ATTEMPTS, id, streams);
    auto config = hub_client_from_env(streams, ctx);
    if (!config) return {Ended::failure, fmt::format("Failed to init Hugging Face API: {}", config.error())};
    AttemptResult result = run_attempt(manager, model, transfer, *config, token, ctx);

    if (result.outcome == Outcome::success) return {Ended::success, ""};
    if (result.outcome == Outcome::cancelled && token.is_cancelled()) {
      log::info(kModelLogTarget, "HF download cancelled for: {}", id);
      return {Ended::cancelled, ""};
    }
    bool stalled = result.outcome == Outcome::cancelled;
    last_error = stalled ? fmt::format("transfer stalled: no progress for {}s", seconds_text(ctx.timings.stall_timeout))
                         : result.error;
    last_kind = stalled ? HubError::Kind::Cancelled : result.kind;
    const bool checksum = !stalled && last_kind == HubError::Kind::Checksum;
    if (checksum) ++checksum_failures;
    if ((stalled && streams == 1) || attempt >= HF_MAX_ATTEMPTS || checksum_failures > 1) break;
    unsigned backoff = 1u << attempt;
    std::size_t next = HF_STREAMS_PER_ATTEMPT[attempt];
    DownloadRetry retry;
    retry.model_id = id;
    retry.attempt = attempt + 1;
    retry.max_attempts = HF_MAX_ATTEMPTS;
    // The attempts still to come, this one included; a mismatch is tried once more only.
    retry.tries_left = checksum ? 1 : HF_MAX_ATTEMPTS - attempt;
    retry.delay = ctx.timings.backoff_unit * backoff;
    retry.error = last_error;
    emit_download_retrying(manager.app(), retry);
    if (stalled)
      log::warn(kModelLogTarget, "HF download attempt {}/{} stalled for {} using {} concurrent stream(s); retrying with {} stream(s) in {}s",
                attempt, HF_MAX_ATTEMPTS, id, streams, next, backoff);
    else
      log::warn(kModelLogTarget, "HF download attempt {}/{} failed for {} using {} concurrent stream(s): {}; retrying with {} stream(s) in {}s",
                attempt, HF_MAX_ATTEMPTS, id, streams, last_error, next, backoff);
    if (token.wait_for(ctx.timings.backoff_unit * backoff)) {
      log::info(kModelLogTarget, "HF download cancelled for: {}", id);
      return {Ended::cancelled, ""};
    }
    ++attempt;
  }
  log::error(kModelLogTarget, "HF download failed for {} after {} attempt(s): {}", id, attempt, last_error);
  return {Ended::failure, fmt::format("Hugging Face download failed after {} attempt(s): {}", attempt, last_error), last_kind};
}

// Whether the model's folder (or, for a one-file model, its file) is in the models folder.
bool set_installed(const fs::path& target, bool is_directory) {
  std::error_code ec;
  auto st = fs::symlink_status(target, ec);
  return is_directory ? fs::is_directory(st) : fs::is_regular_file(st);
}

// The model is on disk already: its card is brought up to date and told so.
Status<> announce_present(ModelManager& manager, const std::string& id) {
  manager.update_download_status();
  emit_model_event(manager.app(), "model-download-complete", id);
  return done;
}

// The transfer ended with the model installed.
void finish_download(ModelManager& manager, DownloadGuard& guard, const std::string& id) {
  guard.set_completed();
  manager.update_download_status();
  unregister_download(manager, id);
  emit_model_event(manager.app(), "model-download-complete", id);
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
  auto former = former_filename(id);
  if (resolve_hf_cache_file(repo_id, revision, model.filename) || present_in_models_dir(manager, model.filename) ||
      (former && present_in_models_dir(manager, *former)))
    return announce_present(manager, id);
  if (!ctx.runtime) return fail("Failed to init Hugging Face API: no async runtime to run the download on");

  CancelToken token;
  auto begun = begin_download(manager, id, token, ctx.timings.wind_down_wait);
  if (!begun) return fail(begun.error());
  auto guard = std::move(*begun);
  if (!guard) return done;
  log::info(kModelLogTarget, "Downloading HF model {} from {}@{} ({})", id, repo_id, revision, model.filename);

  const std::string file = model.filename;
  HubTransfer transfer = [repo_id, revision, file](const HubClientConfig& config, HfProgressReporter reporter,
                                                    CancelToken attempt) {
    return hub_download_file(config, repo_id, revision, file, std::move(reporter), std::move(attempt));
  };
  AttemptsEnd end = run_attempts(manager, model, transfer, token, ctx);
  if (end.how == Ended::cancelled) return done;
  if (end.how == Ended::failure) {
    // The list shows what the cache kept for the next try.
    manager.update_download_status();
    return fail(end.error);
  }
  finish_download(manager, *guard, id);
  log::info(kModelLogTarget, "HF model {} downloaded", id);
  return done;
}

Status<> hub_set_download_with_retries(ModelManager& manager, const ModelInfo& model, const HubFileSet& set,
                                       const DownloadContext& ctx) {
  const std::string& id = model.id;
  if (!utils::is_safe_path_component(model.filename))
    return fail(fmt::format("Model {} has an unsafe file name: {}", id, model.filename));
  const fs::path target = manager.models_dir() / model.filename;
  const fs::path staging = manager.models_dir() / hub_staging_name(model.filename);
  if (set_installed(target, model.is_directory)) return announce_present(manager, id);
  if (!ctx.runtime) return fail("Failed to init Hugging Face API: no async runtime to run the download on");

  CancelToken token;
  auto begun = begin_download(manager, id, token, ctx.timings.wind_down_wait);
  if (!begun) return fail(begun.error());
  auto guard = std::move(*begun);
  if (!guard) return done;
  log::info(kModelLogTarget, "Downloading HF model {} ({} file(s) from {}@{}) into {}", id, set.files.size(),
            set.files.empty() ? std::string() : set.files.front().repo_id, set.revision, staging.string());

  // The card's size becomes the set's real one once the hub has answered for every file.
  auto on_total = [&manager, id](std::uint64_t total) {
    constexpr std::uint64_t kMb = 1u << 20;
    manager.update_model(id, [&](ModelInfo& m) { m.size_mb = (total + kMb - 1) / kMb; });
  };
  HubTransfer transfer = [set, staging, on_total](const HubClientConfig& config, HfProgressReporter reporter,
                                                  CancelToken attempt) {
    return hub_download_set(config, set, staging, on_total, std::move(reporter), std::move(attempt));
  };
  AttemptsEnd end = run_attempts(manager, model, transfer, token, ctx);
  std::error_code ec;
  if (end.how == Ended::cancelled) {
    // A cancelled set leaves nothing behind.
    fs::remove_all(staging, ec);
    manager.update_download_status();
    return done;
  }
  if (end.how == Ended::failure) {
    // What was fetched stays for the next try, which goes on from it by range; only data
    // that did not match its digest is of no use.
    if (end.kind == HubError::Kind::Checksum) fs::remove_all(staging, ec);
    manager.update_download_status();
    return fail(end.error);
  }
  if (auto installed = install_staged_set(staging, target, model.is_directory); !installed) return installed;
  finish_download(manager, *guard, id);
  log::info(kModelLogTarget, "HF model {} downloaded to {}", id, target.string());
  return done;
}

}  // namespace orvak::managers::model::download
