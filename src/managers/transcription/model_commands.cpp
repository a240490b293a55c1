/*
 * Connects the front end's accelerator commands, and the engine check at start-up, to the
 * registered TranscriptionManager. A command looks the manager up, fails with a fixed message if
 * there is none, and otherwise passes the setting's written name or the device, with the manager's
 * reload flag, to the supervisor's function of the same name. The manager's own methods ask the
 * supervisor for compute devices, either to log them or to build the settings screen's JSON.
 */
#include "managers/transcription/model_commands.h"

#include <nlohmann/json.hpp>

#include <pthread.h>

#include <system_error>
#include <thread>

#include "engine_supervisor/supervisor/accelerator_commands.h"
#include "log/log.h"
#include "managers/transcription/manager.h"
#include "settings/settings.h"
#include "settings/settings_json.h"
#include "shell/app_handle.h"

namespace orvak::managers::transcription {

namespace {

namespace pr = orvak::engine_supervisor::protocol;
constexpr const char* kMissing = "the transcription manager is not running";

// Turns an empty lookup into an error, so callers can dereference a successful result without a
// null check. The returned shared_ptr also keeps the manager alive until the command ends.
Result<std::shared_ptr<TranscriptionManager>> manager_of(shell::AppHandle& app) {
  auto m = app.try_state<TranscriptionManager>();
  if (!m) return fail(kMissing);
  return m;
}

// Two devices give "A (gpu), B (cpu)"; an empty list gives an empty string, which the log shows as
// "[]".
std::string device_lines(const std::vector<pr::DeviceInfo>& devices) {
  std::string out;
  for (const auto& d : devices) {
    if (!out.empty()) out += ", ";
    out += d.name + " (" + d.kind + ")";
  }
  return out;
}

}  // namespace

Status<> change_transcribe_accelerator_setting(shell::AppHandle& app, settings::TranscribeAcceleratorSetting accelerator) {
  auto m = manager_of(app);
  if (!m) return fail(m.error());
  return engine_supervisor::supervisor::change_transcribe_accelerator_setting(
      app, *(*m)->supervisor().shared(), (*m)->reload_pending(), settings::written_name(accelerator));
}

// Unlike the other two commands, this one hands over no supervisor state, only the reload flag.
Status<> change_ort_accelerator_setting(shell::AppHandle& app, settings::OrtAcceleratorSetting accelerator) {
  auto m = manager_of(app);
  if (!m) return fail(m.error());
  return engine_supervisor::supervisor::change_ort_accelerator_setting(app, (*m)->reload_pending(),
                                                                       settings::written_name(accelerator));
}

Status<> change_transcribe_gpu_device(shell::AppHandle& app, std::optional<std::string> device) {
  auto m = manager_of(app);
  if (!m) return fail(m.error());
  return engine_supervisor::supervisor::change_transcribe_gpu_device(app, *(*m)->supervisor().shared(),
                                                                     (*m)->reload_pending(), std::move(device));
}

// --- engine initialisation ---

void TranscriptionManager::init_transcribe_engine() {
  if (is_arm64_emulated()) {
    log::warn(kManagerLogTarget,
              "Windows x64 build is running under emulation on an ARM64 host; disabling murmex.core GPU acceleration "
              "and using CPU");
  }
  auto devices = engine_supervisor::supervisor::list_compute_devices(*supervisor_.shared());
  if (!devices) {
    log::warn(kManagerLogTarget, "murmex-core compute devices are unavailable: {}",
              "compute devices could not be listed (see the log for why)");
    return;
  }
  log::info(kManagerLogTarget, "murmex-core initialized with {} compute device(s): [{}]", devices->size(), device_lines(*devices));
}

std::string TranscriptionManager::list_devices_for_accelerators() {
  nlohmann::ordered_json j;
  // Under emulation "cpu" is the sole choice; the GPU list below is still filled from what the
  // engine reports.
  j["transcribe"] = is_arm64_emulated() ? nlohmann::ordered_json::array({"cpu"})
                                       : nlohmann::ordered_json::array({"auto", "cpu", "gpu"});
  j["ort"] = nlohmann::ordered_json::array({"cpu"});
  j["gpu_devices"] = nlohmann::ordered_json::array();
  auto devices = engine_supervisor::supervisor::list_compute_devices(*supervisor_.shared());
  // A failed listing counts as an empty one, so the caller still gets valid JSON with no GPU
  // devices.
  for (const auto& d : devices.value_or(std::vector<pr::DeviceInfo>{})) {
    if (d.device_type != pr::DeviceType::Gpu && d.device_type != pr::DeviceType::Igpu) continue;
    nlohmann::ordered_json option;
    option["id"] = d.key;
    option["name"] = d.description.empty() ? d.name : d.description;
    // Divides by 1048576 and rounds down: 8589934592 becomes 8192.
    option["total_vram_mb"] = d.memory_total >> 20;
    j["gpu_devices"].push_back(std::move(option));
  }
  return j.dump();
}

void TranscriptionManager::start_engine_initialisation() {
  // The exception is caught inside the callable, so a failed thread start still uses up the once
  // flag and later calls don't retry. If it escaped, call_once would leave the flag unset.
  std::call_once(engine_init_once_, [this] {
    try {
      engine_init_ = std::thread([this] {
        // Linux limits thread names to 15 characters; a longer one would be refused and not set.
        pthread_setname_np(pthread_self(), "engine-init");
        init_transcribe_engine();
        (void)list_devices_for_accelerators();
      });
    } catch (const std::system_error& e) {
      log::error(kManagerLogTarget, "Could not start the engine initialisation thread: {}", e.what());
    }
  });
}

void start_engine_initialisation(shell::AppHandle& app) {
  auto m = manager_of(app);
  if (!m) {
    log::error(kManagerLogTarget, "Engine initialisation: {}", m.error());
    return;
  }
  (*m)->start_engine_initialisation();
}

}  // namespace orvak::managers::transcription
