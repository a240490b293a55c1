#pragma once
// The front end's audio commands as plain functions (the dispatcher binds them by name):
// device lists, selections, the microphone mode, channel and detector changes, test chimes,
// custom chimes, the recording flag and the microphone permission status. Errors are the
// texts the front end shows.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "settings/enums.h"
#include "utils/result.h"

namespace orvak::shell {
class AppHandle;
}

namespace orvak::managers::audio {

struct AudioDevice {
  std::string index;  // "default" for the first entry, else the device's position
  std::string name;  // the audio server's name: what selections take and the settings store
  bool is_default = false;
  std::string description;  // what a person reads ("Built-in Audio Analog Stereo")
  bool operator==(const AudioDevice&) const = default;
};
std::string to_json(const std::vector<AudioDevice>& devices);

struct CustomSounds {
  bool start = false;
  bool stop = false;
};

enum class PermissionAccess { allowed, denied, unknown };
const char* permission_access_text(PermissionAccess a);  // "allowed", "denied", "unknown"

struct MicrophonePermissionStatus {
  bool supported = true;
  PermissionAccess overall_access = PermissionAccess::unknown;
  PermissionAccess device_access = PermissionAccess::unknown;
  PermissionAccess app_access = PermissionAccess::unknown;
  PermissionAccess desktop_app_access = PermissionAccess::unknown;
  std::string to_json() const;
};

// One consent value's text: "allow" / "deny" in any ASCII case, nothing else (no trimming).
PermissionAccess parse_permission_value(const std::optional<std::string>& value);
// The machine-wide, the user's app and the desktop-app switches folded into one answer.
PermissionAccess fold_permission(PermissionAccess device, PermissionAccess app, PermissionAccess desktop);

bool get_microphone_mode(shell::AppHandle& app);
Result<std::vector<AudioDevice>> get_available_microphones();
Result<std::vector<AudioDevice>> get_available_output_devices();
std::string get_selected_microphone(shell::AppHandle& app);
std::string get_selected_output_device(shell::AppHandle& app);
std::string get_clamshell_microphone(shell::AppHandle& app);
void set_selected_output_device(shell::AppHandle& app, const std::string& device_name);
void set_clamshell_microphone(shell::AppHandle& app, const std::string& device_name);
void play_test_sound(shell::AppHandle& app, const std::string& sound_type);
CustomSounds check_custom_sounds(shell::AppHandle& app);
bool is_recording(shell::AppHandle& app);

Status<> set_selected_channel(shell::AppHandle& app, std::optional<uint16_t> channel);
Result<uint16_t> get_microphone_channels(const std::string& device_name);
Status<> set_selected_microphone(shell::AppHandle& app, const std::string& device_name);
Status<> update_microphone_mode(shell::AppHandle& app, bool always_on);
// The operation behind the detector-backend setting command; "Failed to update VAD backend:
// {}" around the manager's error. Stores vad_backend only after it succeeded.
Status<> change_vad_backend(shell::AppHandle& app, settings::VadBackend backend);

// This system keeps no per-application microphone consent: every switch reads as allowed.
MicrophonePermissionStatus get_microphone_permission_status();
// There is no system page for microphone privacy here.
Status<> open_microphone_privacy_settings();

}  // namespace orvak::managers::audio
