#pragma once
// Permission queries for the pages. Desktop Linux asks no per-application consent for these
// (X11 lets every client read input and the screen; PulseAudio lets every client record), so
// each kind is always granted and a request grants at once.

#include <optional>
#include <string_view>

namespace orvak::shell_services {

enum class PermissionKind { accessibility, camera, full_disk_access, input_monitoring, microphone, screen_recording };

std::optional<PermissionKind> parse_permission_kind(std::string_view name);
bool check_permission(PermissionKind kind);
bool request_permission(PermissionKind kind);

}  // namespace orvak::shell_services
