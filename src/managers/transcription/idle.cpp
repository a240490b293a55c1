// Idle unloading: a watcher thread that unloads a model nobody used for the configured time. It
// sleeps until the limit runs out, or until a load or a settings change gives it a new one.

#include <chrono>

#include "log/log.h"
#include "managers/transcription/manager.h"
#include "settings/settings.h"

namespace orvak::managers::transcription {

namespace {
constexpr auto kPass = std::chrono::seconds(10);
}  // namespace

std::optional<std::int64_t> idle_limit_seconds(settings::ModelUnloadTimeout timeout) {
  using U = settings::ModelUnloadTimeout;
  switch (timeout) {
    case U::never:
    case U::immediately: return std::nullopt;
    case U::min2: return 120;
    case U::min5: return 300;
    case U::min10: return 600;
    case U::min15: return 900;
    case U::hour1: return 3600;
    case U::sec15: return 15;
  }
  return std::nullopt;
}

std::optional<std::chrono::milliseconds> TranscriptionManager::idle_watcher_pass() {
  const settings::AppSettings s = settings::get_settings(app_);
  if (s.model_unload_timeout == settings::ModelUnloadTimeout::immediately) return std::nullopt;
  if (recording_now()) {
    touch();
    return kPass;
  }
  auto limit = idle_limit_seconds(s.model_unload_timeout);
  if (!limit) return std::nullopt;
  const std::int64_t now = options_.clock();
  const std::int64_t last = last_activity_ms_.load();
  const std::int64_t idle = now > last ? now - last : 0;
  // Unloaded only once the idle time is strictly longer than the limit: a millisecond past it.
  // A use in between moves the activity clock, and that pass sleeps on.
  if (idle <= *limit * 1000) return std::chrono::milliseconds(*limit * 1000 - idle + 1);
  if (!is_model_loaded()) return std::nullopt;
  log::info(kManagerLogTarget, "Model idle for {}s (limit: {}s), unloading", idle / 1000, *limit);
  const auto started = std::chrono::steady_clock::now();
  unload_model();
  log::info(kManagerLogTarget, "Model unloaded due to inactivity (took {}ms)",
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  return std::nullopt;
}

void TranscriptionManager::run_idle_watcher() {
  log::debug(kManagerLogTarget, "Idle watcher thread started");
  // The first pass comes after one 10 s pause; later ones when the last pass said, or when a
  // load or a settings change wakes the thread.
  std::optional<std::chrono::milliseconds> pause = kPass;
  for (;;) {
    const bool open = pause ? idle_wake_->wait_until(std::chrono::system_clock::now() + *pause) : idle_wake_->wait();
    if (!open) break;
    pause = idle_watcher_pass();
  }
  log::debug(kManagerLogTarget, "Idle watcher thread shutting down gracefully");
}

}  // namespace orvak::managers::transcription
