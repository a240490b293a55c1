#pragma once
// Keyboard health as the front end asks about it. No desktop mode here blocks global
// shortcuts the way a secure-input mode does, so the status always says nothing is blocked,
// and the event-counting diagnostic is not available.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvak::secure_input {

struct SecureInputStatus {
  bool enabled = false;
  bool sustained = false;
  std::optional<std::int32_t> culprit_pid;
  std::optional<std::string> culprit_name;
  bool fallback_active = false;
  std::vector<std::string> covered_bindings;
  std::vector<std::string> degraded_bindings;
  std::vector<std::string> uncovered_bindings;
  bool recorder_blocked = false;
};

struct KeyboardDiagnosticReport {
  bool secure_input_enabled = false;
  std::uint32_t key_down = 0;
  std::uint32_t key_up = 0;
  std::uint32_t flags_changed = 0;
  std::uint32_t mouse = 0;
  std::uint32_t duration_ms = 0;
};

inline constexpr const char* kDiagnosticUnsupported = "The keyboard diagnostic is only supported on macOS";

// The command `get_secure_input_status`.
SecureInputStatus get_secure_input_status();
// The status as the front end receives it: a JSON object with the members in field order.
std::string to_json(const SecureInputStatus& status);

// The command `run_keyboard_diagnostic`: always the unsupported text here.
std::variant<KeyboardDiagnosticReport, std::string> run_keyboard_diagnostic(std::optional<std::uint64_t> duration_secs);

}  // namespace orvak::secure_input
