/*
 * Builds the JSON payloads of the model events and keeps the manager's table of cancel tokens,
 * where an entry under a model id marks a download of that model. begin_download stores the entry,
 * raises the downloading flag and hands back a guard. The guard's destructor undoes both unless
 * set_completed was called, in which case the caller must unregister the entry itself. The table
 * is used under one mutex, and unregister_download signals the condition variable on which
 * begin_download waits for a cancelled transfer to leave.
 */
#include "managers/model/download/download_state.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "log/log.h"
#include "utils/safe_path.h"

namespace orvak::managers::model::download {

std::string seconds_text(std::chrono::milliseconds d) {
  auto ms = d.count();
  // Whole seconds return here, so the trimming below never ends on a bare point: 1500 ms becomes
  // "1.500", then "1.5".
  if (ms % 1000 == 0) return std::to_string(ms / 1000);
  std::string s = fmt::format("{:.3f}", static_cast<double>(ms) / 1000.0);
  while (!s.empty() && s.back() == '0') s.pop_back();
  return s;
}

DownloadProgress make_progress(std::string model_id, std::uint64_t downloaded, std::uint64_t total, std::uint64_t kept) {
  // The kept bytes are capped at the downloaded ones, so the unsigned difference cannot wrap: 40
  // kept with 10 downloaded is recorded as 10.
  DownloadProgress p{std::move(model_id), downloaded, total, 0.0, std::min(kept, downloaded)};
  if (total != 0) p.percentage = static_cast<double>(downloaded) / static_cast<double>(total) * 100.0;
  return p;
}

std::string download_progress_json(const DownloadProgress& p) {
  nlohmann::ordered_json j;
  j["model_id"] = p.model_id;
  j["downloaded"] = p.downloaded;
  j["total"] = p.total;
  j["percentage"] = p.percentage;
  j["kept"] = p.kept;
  return j.dump();
}

std::string download_retry_json(const DownloadRetry& r) {
  nlohmann::ordered_json j;
  j["model_id"] = r.model_id;
  j["attempt"] = r.attempt;
  j["max_attempts"] = r.max_attempts;
  j["tries_left"] = r.tries_left;
  j["delay_ms"] = r.delay.count();
  j["error"] = r.error;
  return j.dump();
}

void emit_download_retrying(shell::AppHandle& app, const DownloadRetry& r) {
  app.emit("model-download-retrying", download_retry_json(r));
}

void emit_download_progress(shell::AppHandle& app, const DownloadProgress& p) {
  app.emit("model-download-progress", download_progress_json(p));
}

void emit_model_event(shell::AppHandle& app, std::string_view event, const std::string& model_id) {
  app.emit(event, nlohmann::json(model_id).dump());
}

void emit_model_error(shell::AppHandle& app, std::string_view event, const std::string& model_id,
                      const std::string& error) {
  nlohmann::ordered_json j;
  j["model_id"] = model_id;
  j["error"] = error;
  app.emit(event, j.dump());
}

DownloadGuard::DownloadGuard(ModelManager& manager, std::string model_id)
    : manager_(manager), model_id_(std::move(model_id)) {}

DownloadGuard::~DownloadGuard() {
  // After set_completed the caller unregisters the entry; removing by id again here could take out
  // the token of a newer download of the same model.
  if (completed_) return;
  // The flag falls before the entry goes: a waiting begin_download can store its token only once
  // the entry is gone, so this write cannot undo the flag it raises.
  manager_.update_model(model_id_, [](ModelInfo& m) { m.is_downloading = false; });
  unregister_download(manager_, model_id_);
}

bool present_in_models_dir(const ModelManager& manager, const std::string& filename) {
  if (!utils::is_safe_relative_path(filename)) return false;
  std::error_code ec;
  return std::filesystem::exists(manager.models_dir() / filename, ec);
}

Result<std::unique_ptr<DownloadGuard>> begin_download(ModelManager& manager, const std::string& model_id,
                                                      const CancelToken& token, std::chrono::milliseconds wind_down_wait) {
  auto mu = manager.cancel_tokens_mutex();
  auto tokens = manager.cancel_tokens();
  auto changed = manager.cancel_tokens_changed();
  auto requests = manager.cancel_requests();
  auto cancels = [&] {
    auto it = requests->find(model_id);
    return it == requests->end() ? std::uint64_t{0} : it->second;
  };
  {
    std::unique_lock lock(*mu);
    // The deadline is fixed once for the whole loop, so wake-ups caused by other models do not
    // lengthen the wait.
    const auto deadline = std::chrono::steady_clock::now() + wind_down_wait;
    std::optional<std::uint64_t> cancels_before;
    bool timed_out = false;
    while (true) {
      auto it = tokens->find(model_id);
      if (it == tokens->end()) break;
      if (!it->second.is_cancelled()) {
        log::info(kModelLogTarget, "Download already in progress for: {}", model_id);
        return std::unique_ptr<DownloadGuard>();
      }
      // A cancelled transfer is still stopping: refusing now would leave the new request
      // answered but never run, so it waits for the old one to let go.
      if (!cancels_before) {
        cancels_before = cancels();
        log::info(kModelLogTarget, "Waiting for the cancelled download of {} to stop", model_id);
      }
      // A value that differs from the one noted on the first waiting pass means a cancel came in
      // for this request too. It is tested before the timeout, so a cancel wins over the error.
      if (cancels() != *cancels_before) {
        log::info(kModelLogTarget, "Download cancelled for: {}", model_id);
        return std::unique_ptr<DownloadGuard>();
      }
      // The timeout counts only after another look at the table, so an entry removed right at the
      // deadline still lets this download start.
      if (timed_out) {
        log::warn(kModelLogTarget, "The cancelled download of {} did not stop within {}s", model_id,
                  seconds_text(wind_down_wait));
        return fail(fmt::format("The cancelled download of {} is still stopping; try again in a moment", model_id));
      }
      timed_out = changed->wait_until(lock, deadline) == std::cv_status::timeout;
    }
    // The lock has been held since the lookup found no entry, so this insert cannot collide with
    // another download.
    tokens->emplace(model_id, token);
  }
  auto guard = std::make_unique<DownloadGuard>(manager, model_id);
  manager.update_model(model_id, [](ModelInfo& m) { m.is_downloading = true; });
  return guard;
}

bool register_download(ModelManager& manager, const std::string& model_id, const CancelToken& token) {
  auto mu = manager.cancel_tokens_mutex();
  auto tokens = manager.cancel_tokens();
  std::lock_guard lock(*mu);
  return tokens->emplace(model_id, token).second;
}

void unregister_download(ModelManager& manager, const std::string& model_id) {
  auto mu = manager.cancel_tokens_mutex();
  auto tokens = manager.cancel_tokens();
  auto changed = manager.cancel_tokens_changed();
  // Declared before the lock, so the token taken out of the table is destroyed after the mutex is
  // released.
  std::optional<CancelToken> released;
  std::lock_guard lock(*mu);
  if (auto it = tokens->find(model_id); it != tokens->end()) {
    released = std::move(it->second);
    tokens->erase(it);
    // The condition variable serves every model, so all waiters wake and each looks up its own id
    // again.
    changed->notify_all();
  }
}

}  // namespace orvak::managers::model::download
