#include "managers/transcription/model_commands.h"

#include <nlohmann/json.hpp>

#include <pthread.h>

#include <functional>
#include <system_error>
#include <thread>

#include "commands/args.h"
#include "engine_supervisor/supervisor/accelerator_commands.h"
#include "log/log.h"
#include "managers/transcription/manager.h"
#include "settings/settings.h"
#include "settings/settings_json.h"
#include "shell/app_handle.h"

namespace orvak::managers::transcription {

namespace {

namespace pr = orvak::engine_supervisor::protocol;
constexpr std::string_view T = kManagerLogTarget;
constexpr const char* kMissing = "the transcription manager is not running";

Result<std::shared_ptr<TranscriptionManager>> manager_of(shell::AppHandle& app) {
  auto m = app.try_state<TranscriptionManager>();
  if (!m) return fail(kMissing);
  return m;
}

shell::CommandResult reply(const Status<>& st) {
  return st ? shell::CommandResult::success("null") : shell::CommandResult::failure(st.error());
}
shell::CommandResult reply(const Result<std::string>& r) {
  return r ? shell::CommandResult::success(*r) : shell::CommandResult::failure(r.error());
}

std::string device_lines(const std::vector<pr::DeviceInfo>& devices) {
  std::string out;
  for (const auto& d : devices) {
    if (!out.empty()) out += ", ";
    out += d.name + " (" + d.kind + ")";
  }
  return out;
}

}  // namespace

Status<> set_model_unload_timeout(shell::AppHandle& app, std::string_view timeout) {
  auto value = settings::deserialize_enum<settings::ModelUnloadTimeout>(nlohmann::json(std::string(timeout)));
  if (!value) return fail(value.error());
  settings::update_settings(app, [&](settings::AppSettings& s) { s.model_unload_timeout = *value; });
  return done;
}

Result<std::string> get_model_load_status(shell::AppHandle& app) {
  auto m = manager_of(app);
  if (!m) return fail(m.error());
  const bool loaded = (*m)->is_model_loaded();
  auto id = (*m)->current_model_id();
  nlohmann::ordered_json j;
  j["is_loaded"] = loaded;
  j["current_model"] = id ? nlohmann::ordered_json(*id) : nlohmann::ordered_json(nullptr);
  return j.dump();
}

Status<> unload_model_manually(shell::AppHandle& app) {
  auto m = manager_of(app);
  if (!m) return fail(m.error());
  (*m)->release_engine();  // the worker's acknowledgement is dropped
  return done;
}

Result<std::string> get_available_accelerators(shell::AppHandle& app) {
  auto m = manager_of(app);
  if (!m) return fail(m.error());
  return (*m)->list_devices_for_accelerators();
}

namespace {

// The accelerator and GPU-device commands act on the registered manager's own flags: its
// `reload_pending` and its supervisor's GPU-unavailable mark.
using ManagerBody = std::function<Status<>(TranscriptionManager&, const commands::Args&)>;

void add_manager_command(shell::AppHandle& app, const std::string& name, ManagerBody body) {
  app.register_command(name, [&app, name, body = std::move(body)](const std::string& args_json) {
    auto args = commands::Args::parse(name, args_json);
    if (!args) return shell::CommandResult::failure(args.error());
    auto m = manager_of(app);
    if (!m) return shell::CommandResult::failure(m.error());
    return commands::answer(body(**m, *args));
  });
}

void register_accelerator_commands(shell::AppHandle& app) {
  using commands::Args;
  add_manager_command(app, "change_transcribe_accelerator_setting", [&app](TranscriptionManager& m, const Args& a) {
    auto accelerator = a.string("accelerator");
    if (!accelerator) return Status<>(fail(accelerator.error()));
    auto changed = engine_supervisor::supervisor::change_transcribe_accelerator_setting(app, *m.supervisor().shared(),
                                                                     m.reload_pending(), *accelerator);
    // A name that is no accelerator is an argument error like a missing one.
    if (!changed) return Status<>(fail(a.invalid("accelerator", changed.error())));
    return changed;
  });
  add_manager_command(app, "change_ort_accelerator_setting", [&app](TranscriptionManager& m, const Args& a) {
    auto accelerator = a.string("accelerator");
    if (!accelerator) return Status<>(fail(accelerator.error()));
    auto changed = engine_supervisor::supervisor::change_ort_accelerator_setting(app, m.reload_pending(), *accelerator);
    if (!changed) return Status<>(fail(a.invalid("accelerator", changed.error())));
    return changed;
  });
  add_manager_command(app, "change_transcribe_gpu_device", [&app](TranscriptionManager& m, const Args& a) {
    auto device = a.optional_string("device");
    if (!device) return Status<>(fail(device.error()));
    return engine_supervisor::supervisor::change_transcribe_gpu_device(app, *m.supervisor().shared(), m.reload_pending(),
                                                    std::move(*device));
  });
}

}  // namespace

void register_model_commands(shell::AppHandle& app) {
  app.register_command("set_model_unload_timeout", [&app](const std::string& args_json) {
    auto args = commands::Args::parse("set_model_unload_timeout", args_json);
    if (!args) return shell::CommandResult::failure(args.error());
    auto timeout = args->string("timeout");
    if (!timeout) return shell::CommandResult::failure(timeout.error());
    auto set = set_model_unload_timeout(app, *timeout);
    // A name that is no timeout is an argument error like a missing one.
    if (!set) return shell::CommandResult::failure(args->invalid("timeout", set.error()));
    return reply(set);
  });
  app.register_command("get_model_load_status", [&app](const std::string&) { return reply(get_model_load_status(app)); });
  app.register_command("unload_model_manually", [&app](const std::string&) { return reply(unload_model_manually(app)); });
  app.register_command("get_available_accelerators",
                       [&app](const std::string&) { return reply(get_available_accelerators(app)); });
  register_accelerator_commands(app);
}

// --- engine initialisation ---

void TranscriptionManager::init_transcribe_engine() {
  if (is_arm64_emulated()) {
    log::warn(T,
              "Windows x64 build is running under emulation on an ARM64 host; disabling murmex.core GPU acceleration "
              "and using CPU");
  }
  auto devices = engine_supervisor::supervisor::list_compute_devices(*supervisor_.shared());
  if (!devices) {
    log::warn(T, "murmex-core compute devices are unavailable: {}",
              "compute devices could not be listed (see the log for why)");
    return;
  }
  log::info(T, "murmex-core initialized with {} compute device(s): [{}]", devices->size(), device_lines(*devices));
}

std::string TranscriptionManager::list_devices_for_accelerators() {
  nlohmann::ordered_json j;
  j["transcribe"] = is_arm64_emulated() ? nlohmann::ordered_json::array({"cpu"})
                                       : nlohmann::ordered_json::array({"auto", "cpu", "gpu"});
  j["ort"] = nlohmann::ordered_json::array({"cpu"});
  j["gpu_devices"] = nlohmann::ordered_json::array();
  auto devices = engine_supervisor::supervisor::list_compute_devices(*supervisor_.shared());
  for (const auto& d : devices.value_or(std::vector<pr::DeviceInfo>{})) {
    if (d.device_type != pr::DeviceType::Gpu && d.device_type != pr::DeviceType::Igpu) continue;
    nlohmann::ordered_json option;
    option["id"] = d.key;
    option["name"] = d.description.empty() ? d.name : d.description;
    option["total_vram_mb"] = d.memory_total >> 20;
    j["gpu_devices"].push_back(std::move(option));
  }
  return j.dump();
}

void TranscriptionManager::start_engine_initialisation() {
  std::call_once(engine_init_once_, [this] {
    try {
      engine_init_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "engine-init");
        init_transcribe_engine();
        (void)list_devices_for_accelerators();
      });
    } catch (const std::system_error& e) {
      log::error(T, "Could not start the engine initialisation thread: {}", e.what());
    }
  });
}

void start_engine_initialisation(shell::AppHandle& app) {
  auto m = manager_of(app);
  if (!m) {
    log::error(T, "Engine initialisation: {}", m.error());
    return;
  }
  (*m)->start_engine_initialisation();
}

}  // namespace orvak::managers::transcription
