#pragma once
// What every model download shares: the timings of its waits, the progress record and the
// model events, and the guard that puts the manager's download state right however the
// download ends.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "async_runtime/async_runtime.h"
#include "managers/model/model_manager.h"
#include "shell/app_handle.h"
#include "utils/result.h"

namespace orvak::managers::model::download {

inline constexpr const char* kDownloadLogTarget = "tilvo_app_lib::managers::model::download";

// Every wait of a download, in one place so that tests can scale them down.
struct DownloadTimings {
  using ms = std::chrono::milliseconds;
  ms connect_timeout{15'000};
  // Single-file route: the response head, then each chunk of the body.
  ms head_timeout{60'000};
  ms chunk_timeout{60'000};
  // Hub route: an attempt without progress for longer than this is stalled; the watchdog
  // looks every check interval; a cancelled attempt's transfer is awaited for the grace.
  ms stall_timeout{60'000};
  ms stall_check_interval{5'000};
  ms stall_grace{5'000};
  // How long a second download of the same blob waits for the first one's lock.
  ms blob_lock_wait{5'000};
  // The back-off after failed attempt n is this times 2^n (2, 4 and 8 s).
  ms backoff_unit{1'000};
  ms progress_interval{100};
  // A download asked for while a cancelled one of the same model still stops waits this long
  // for it to end, then starts.
  ms wind_down_wait{15'000};
  // How often a hub transfer writes down what its ranges in flight have fetched, so that a
  // crash costs at most this much of each.
  ms range_save_interval{1'000};
};

using Clock = std::function<std::chrono::steady_clock::time_point()>;

// What a download needs besides the manager: the runtime (for hashing on its blocking pool
// and the watchdog), the timings and the clock of the progress throttle.
struct DownloadContext {
  std::shared_ptr<async_runtime::AsyncRuntime> runtime;
  DownloadTimings timings;
  Clock now = [] { return std::chrono::steady_clock::now(); };
};

// A duration as the messages show it: "60" for a minute, "0.25" for a quarter second.
std::string seconds_text(std::chrono::milliseconds d);

struct DownloadProgress {
  std::string model_id;
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;
  double percentage = 0.0;
  // Of `downloaded`, the bytes that were on disk when this attempt began: a speed counts only
  // what lies beyond them.
  std::uint64_t kept = 0;
};
// The record with its percentage (0 when the total is 0).
DownloadProgress make_progress(std::string model_id, std::uint64_t downloaded, std::uint64_t total,
                               std::uint64_t kept = 0);
std::string download_progress_json(const DownloadProgress& p);

// "model-download-progress" with the record as payload.
void emit_download_progress(shell::AppHandle& app, const DownloadProgress& p);
// A failed attempt of a download that is tried again: which attempt comes next, how many
// tries are left with it, the wait before it and the failure that caused it.
struct DownloadRetry {
  std::string model_id;
  unsigned attempt = 0;
  unsigned max_attempts = 0;
  unsigned tries_left = 0;
  std::chrono::milliseconds delay{0};
  std::string error;
};
std::string download_retry_json(const DownloadRetry& r);
// "model-download-retrying" with the record as payload.
void emit_download_retrying(shell::AppHandle& app, const DownloadRetry& r);

// An event whose payload is the model id as a JSON string.
void emit_model_event(shell::AppHandle& app, std::string_view event, const std::string& model_id);
// An event whose payload is {model_id, error}.
void emit_model_error(shell::AppHandle& app, std::string_view event, const std::string& model_id,
                      const std::string& error);

// Lives from the moment a download stored its token until the download ends. Released with
// completed still false, it clears the model's downloading flag (if the record still exists)
// and removes whatever token is stored under the id; the two locks are taken one after the
// other.
class DownloadGuard {
public:
  DownloadGuard(ModelManager& manager, std::string model_id);
  ~DownloadGuard();
  DownloadGuard(const DownloadGuard&) = delete;
  DownloadGuard& operator=(const DownloadGuard&) = delete;
  void set_completed() { completed_ = true; }

private:
  ModelManager& manager_;
  std::string model_id_;
  bool completed_ = false;
};

// Whether anything (a file or a folder) lies at the models folder joined with `filename`; a
// name that would leave the folder is never looked at.
bool present_in_models_dir(const ModelManager& manager, const std::string& filename);

// The start of a download: stores `token` under the id, marks the model as downloading and
// returns the guard over that state. While a cancelled download of the model still stops, it
// waits up to `wind_down_wait` for it to end first; the error says when it did not. Null (and
// nothing started, logged) when a download of the model runs and was not cancelled, or when
// this one was cancelled while it waited.
Result<std::unique_ptr<DownloadGuard>> begin_download(ModelManager& manager, const std::string& model_id,
                                                      const CancelToken& token, std::chrono::milliseconds wind_down_wait);

// Stores `token` under the id unless a download of that model already runs; false (and
// nothing stored) then. Test and insert happen under one lock.
bool register_download(ModelManager& manager, const std::string& model_id, const CancelToken& token);
// Removes the id's entry, whichever token it holds.
void unregister_download(ModelManager& manager, const std::string& model_id);

}  // namespace orvak::managers::model::download
