// Native log messages, backend initialisation and the library version gate.
#include "log/log.h"
#include "murmex_core/binding.h"
#include "murmex_core/src/api.h"
#include "utils/utf8.h"

#include <fmt/format.h>

#include <cstring>
#include <mutex>

namespace murmex_core {

// Copies the text before use, converting it with lossy and trimming trailing newlines.
void native_log_callback(uint32_t level, const char* text, void*) {
  if (!text) return;
  std::string message = orvak::utils::utf8::lossy(text);
  while (!message.empty() && message.back() == '\n') message.pop_back();
  using orvak::log::Level;
  Level mapped;
  // These are the library's level numbers. 5 is logged as info like 1, and a level not listed,
  // such as 0, is dropped.
  switch (level) {
    case 1: mapped = Level::info; break;
    case 2: mapped = Level::warn; break;
    case 3: mapped = Level::error; break;
    case 4: mapped = Level::debug; break;
    case 5: mapped = Level::info; break;
    default: return;
  }
  if (orvak::log::enabled("murmex_core::logging", mapped)) orvak::log::write("murmex_core::logging", mapped, message);
}

void install_log_callback() { api().transcribe_log_set(native_log_callback, nullptr); }

// An empty result means success.
std::optional<BindingError> init_backends(bool cpu_only) {
  if (cpu_only) {
    transcribe_backend_init_params params;
    std::memset(&params, 0, sizeof params);
    api().transcribe_backend_init_params_init(&params);
    params.provider_dir = nullptr;
    params.cpu_only = 1;
    int32_t status = api().transcribe_init_backends_ex(&params);
    if (status) return status_error(status, "init_backends_with");
    return std::nullopt;
  }
  int32_t status = api().transcribe_init_backends_default();
  if (status) return status_error(status, "init_backends_default");
  return std::nullopt;
}

uint32_t allowed_backends() { return api().transcribe_allowed_backends(); }

// Keeps the leading digits and dots, then trims trailing dots: "0.3.1-dev" and "0.3.1." both give
// "0.3.1", while "v0.3.1" gives an empty string.
std::string base_version(const std::string& v) {
  size_t n = 0;
  while (n < v.size() && ((v[n] >= '0' && v[n] <= '9') || v[n] == '.')) ++n;
  std::string base = v.substr(0, n);
  while (!base.empty() && base.back() == '.') base.pop_back();
  return base;
}

// The comparison runs once per process and its outcome is kept, so the library must be loaded
// before the first call. An empty optional means the versions match; otherwise it holds the
// message that load_model reports.
const std::optional<std::string>& check_library_version() {
  static std::once_flag once;
  static std::optional<std::string> outcome;
  std::call_once(once, [] {
    std::string version = orvak::utils::utf8::from_c(api().transcribe_version());
    if (base_version(version) != base_version(kBindingVersion))
      outcome = fmt::format(
          "loaded transcribe library is {}, but these bindings were generated for {} (base versions must match pre-1.0)",
          version, kBindingVersion);
  });
  return outcome;
}

}  // namespace murmex_core
