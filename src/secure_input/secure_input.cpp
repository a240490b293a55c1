/*
 * Answers the front end's keyboard health commands with fixed results and turns a status into
 * JSON.
 */
#include "secure_input/secure_input.h"

#include <nlohmann/json.hpp>

namespace orvak::secure_input {

SecureInputStatus get_secure_input_status() { return {}; }

std::string to_json(const SecureInputStatus& status) {
  // The ordered type keeps insertion order, so these assignments set the order of the output.
  nlohmann::ordered_json out;
  out["enabled"] = status.enabled;
  out["sustained"] = status.sustained;
  // An absent value is written as null, so the key is still present.
  out["culprit_pid"] = status.culprit_pid ? nlohmann::ordered_json(*status.culprit_pid) : nullptr;
  out["culprit_name"] = status.culprit_name ? nlohmann::ordered_json(*status.culprit_name) : nullptr;
  out["fallback_active"] = status.fallback_active;
  out["covered_bindings"] = status.covered_bindings;
  out["degraded_bindings"] = status.degraded_bindings;
  out["uncovered_bindings"] = status.uncovered_bindings;
  out["recorder_blocked"] = status.recorder_blocked;
  // dump throws if a string is not valid UTF-8.
  return out.dump();
}

std::variant<KeyboardDiagnosticReport, std::string> run_keyboard_diagnostic(std::optional<std::uint64_t>) {
  return std::string(kDiagnosticUnsupported);
}

}  // namespace orvak::secure_input
