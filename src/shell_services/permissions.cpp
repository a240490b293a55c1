/*
 * Turns permission names into kinds and answers every check and request with true, without asking
 * the system.
 */
#include "shell_services/permissions.h"

#include <array>
#include <utility>

namespace orvak::shell_services {

// The match is exact and case-sensitive: "camera" is found, "Camera" gives nullopt, so callers can
// tell an unknown name from a granted kind.
std::optional<PermissionKind> parse_permission_kind(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, PermissionKind>, 6> kNames = {{
      {"accessibility", PermissionKind::accessibility},
      {"camera", PermissionKind::camera},
      {"full_disk_access", PermissionKind::full_disk_access},
      {"input_monitoring", PermissionKind::input_monitoring},
      {"microphone", PermissionKind::microphone},
      {"screen_recording", PermissionKind::screen_recording},
  }};
  for (const auto& [text, kind] : kNames)
    if (text == name) return kind;
  return std::nullopt;
}

bool check_permission(PermissionKind) { return true; }
bool request_permission(PermissionKind kind) { return check_permission(kind); }

}  // namespace orvak::shell_services
