#pragma once
// The shell services' commands for the pages. Each looks its service up in the application
// state when it runs, so a missing service answers with a readable error instead of failing
// at registration. Arguments and results are JSON (paths as text, file bytes as base64).
//
//   shell_dialog_message / _ask / _confirm  {title?, message, kind?: "info"|"warning"|"error"}
//   shell_dialog_open   {title?, directory?, multiple?, defaultPath?, filters?: [{name, extensions}]}
//                       -> null (cancelled), a path, or a list of paths when multiple
//   shell_dialog_save   {title?, defaultPath?, filters?} -> null or a path
//   shell_fs_exists / _stat / _read_file / _read_text_file / _read_dir   {path}
//   shell_process_exit {code?}, shell_process_restart
//   shell_os_info -> {platform, family, type, arch, version}
//   shell_clipboard_write_text {text}
//   shell_permission_check / shell_permission_request {kind} -> true
//   shell_emit {event, payload?, target?: {kind: "Any"} | {kind, label}}
//   shell_app_version -> "0.1.6"
//   shell_updater_check -> null (no update) or {version, raw}
//   shell_opener_open_url {url}   (mailto, tel, http and https only)
//   shell_window_start_dragging   (the calling window)

#include <string>
#include <string_view>

namespace orvak::shell {
class AppHandle;
}

namespace orvak::shell_services {

void register_shell_commands(shell::AppHandle& app);

std::string base64_encode(std::string_view bytes);

}  // namespace orvak::shell_services
