#include "vocalith/onnx/ort_runtime.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "log/log.h"
#include "program_library/program_library.h"

namespace vocalith::onnx {
namespace {

constexpr const char* kRuntimeLogTarget = "vocalith::onnx::ort";
constexpr const char* kRuntimeFile = "libonnxruntime.so.1";

// A speech application that runs on the user's machine sends and keeps no telemetry. ONNX
// Runtime starts its telemetry when the environment is created, writing a device id and an
// events database under the cache folder and a "mat-debug-<pid>.log" into the temporary
// folder; DisableTelemetryEvents afterwards stops the events but not those files. Only its
// ORT_DISABLE_TELEMETRY variable keeps the telemetry from starting, so it is set here, during
// static initialisation (before main, while the process has one thread), unless the
// environment already gives it. Processes started from here inherit it.
[[maybe_unused]] const bool kTelemetryOff = [] {
  setenv("ORT_DISABLE_TELEMETRY", "1", 0);
  return true;
}();

void forward_ort_log(void*, OrtLoggingLevel severity, const char* category, const char* logid,
                     const char* code_location, const char* message) {
  (void)logid;
  (void)code_location;
  using orvak::log::Level;
  Level level = Level::trace;
  switch (severity) {
    case ORT_LOGGING_LEVEL_VERBOSE: level = Level::trace; break;
    case ORT_LOGGING_LEVEL_INFO: level = Level::debug; break;
    case ORT_LOGGING_LEVEL_WARNING: level = Level::warn; break;
    case ORT_LOGGING_LEVEL_ERROR:
    case ORT_LOGGING_LEVEL_FATAL: level = Level::error; break;
  }
  orvak::log::at(level, kRuntimeLogTarget, "[{}] {}", category ? category : "", message ? message : "");
}

Expected<const OrtRuntime*, OrtError> load_runtime() {
  // Never destroyed, like the answer of ort_runtime() below (see there).
  static OrtRuntime& runtime = *new OrtRuntime;
  runtime.library_path = ort_library_path();
  runtime.library = dlopen(runtime.library_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!runtime.library) {
    const char* why = dlerror();
    return fail(OrtError{1, "failed to load ONNX Runtime from " + runtime.library_path + ": " + (why ? why : "unknown error")});
  }
  using GetApiBase = const OrtApiBase* (*)();
  auto get_api_base = reinterpret_cast<GetApiBase>(dlsym(runtime.library, "OrtGetApiBase"));
  if (!get_api_base) {
    return fail(OrtError{1, "ONNX Runtime at " + runtime.library_path + " has no OrtGetApiBase"});
  }
  const OrtApiBase* base = get_api_base();
  runtime.api = base ? base->GetApi(kOrtApiVersion) : nullptr;
  if (!runtime.api) {
    std::string version = base && base->GetVersionString ? base->GetVersionString() : "unknown";
    return fail(OrtError{1, "ONNX Runtime " + version + " at " + runtime.library_path +
                                      " does not provide API version " + std::to_string(kOrtApiVersion)});
  }
  OrtStatus* status = runtime.api->CreateEnvWithCustomLogger(forward_ort_log, nullptr, ORT_LOGGING_LEVEL_WARNING,
                                                             "orvak", &runtime.env);
  if (status) return fail(take_status(runtime.api, status));
  // A failure leaves telemetry as the variable above decided; nothing to report.
  take_status(runtime.api, runtime.api->DisableTelemetryEvents(runtime.env));
  orvak::log::info(kRuntimeLogTarget, "ONNX Runtime {} loaded from {}", base->GetVersionString(), runtime.library_path);
  return &runtime;
}

}  // namespace

std::string ort_library_path_for(const std::filesystem::path& exe) {
  // Never the system's search path: the program runs the runtime it ships with.
  const auto places = orvak::program_library::file_candidates(exe, kRuntimeFile);
  std::error_code ec;
  for (const auto& place : places)
    if (std::filesystem::exists(place, ec)) return place.string();
  // Missing: the error names where this layout keeps it.
  return (exe.parent_path().filename() == "bin" ? places.back() : places.front()).string();
}

std::string ort_library_path() {
  if (const char* env = std::getenv("ORVAK_ONNXRUNTIME_LIB"); env && *env) return env;
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return kRuntimeFile;
  return ort_library_path_for(exe);
}

OrtError take_status(const OrtApi* api, OrtStatus* status) {
  if (!status) return OrtError{0, {}};
  OrtError e{static_cast<int>(api->GetErrorCode(status)), api->GetErrorMessage(status)};
  api->ReleaseStatus(status);
  return e;
}

Expected<const OrtRuntime*, OrtError> ort_runtime() {
  // The runtime and its environment live until the process ends: releasing the environment
  // at exit would race with sessions still held by static engines. The answer itself is
  // never destroyed either: an engine released by another thread or a later static
  // destructor at exit still asks for the runtime, and must not read a destroyed object.
  static const auto& result = *new Expected<const OrtRuntime*, OrtError>(load_runtime());
  return result;
}

}  // namespace vocalith::onnx
