/*
 * Carries out the front end's audio requests by reading or changing the settings, asking the audio
 * server for devices, and calling the recording manager held in the app's state. Stored selections
 * use no value for the system default, while the front end sees the word "default". The order of
 * storing and applying differs and matters: a microphone or mode choice is stored first and then
 * applied, whereas a channel or detector change reaches the settings after the manager has
 * accepted it. Errors come back with a fixed prefix in front of the cause.
 */
#include "managers/audio/audio_commands.h"

#include <algorithm>
#include <filesystem>
#include <functional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "audio_feedback/feedback.h"
#include "audio_toolkit/audio/input_config.h"
#include "audio_toolkit/audio/pulse_devices.h"
#include "log/log.h"
#include "managers/audio/devices.h"
#include "managers/audio/manager.h"
#include "portable/portable.h"
#include "settings/settings.h"

namespace orvak::managers::audio {

namespace {
constexpr const char* kCommandsTarget = "tilvo_app_lib::commands::audio";
// Stands for "no selection" on the front end's side; name_or_default and stored_name convert
// between it and an empty setting.
constexpr const char* kDefaultName = "default";

std::string name_or_default(const std::optional<std::string>& v) { return v ? *v : kDefaultName; }
std::optional<std::string> stored_name(const std::string& device_name) {
  if (device_name == kDefaultName) return std::nullopt;
  return device_name;
}

// Puts a made-up default entry in front and marks the real devices as not default, even the one
// the server uses by default, so exactly one entry carries the flag. A machine without devices
// still gets that one entry.
Result<std::vector<AudioDevice>> front_end_list(const Result<std::vector<AudioDeviceEntry>>& listed,
                                                const char* prefix) {
  if (!listed) return fail(fmt::format("{}: {}", prefix, listed.error()));
  std::vector<AudioDevice> out{{"default", "Default", true, "Default"}};
  for (const auto& e : *listed) out.push_back({e.index, e.name, false, e.description});
  return out;
}

// The shared pointer keeps the manager alive for the length of the caller's operation. It is null
// when the app holds no manager.
std::shared_ptr<AudioRecordingManager> manager_of(shell::AppHandle& app) {
  return app.try_state<AudioRecordingManager>();
}

// Runs one operation on the manager and gives a missing manager and a failed operation the same
// form of error, the prefix followed by the reason.
Status<> with_manager(shell::AppHandle& app, const char* prefix,
                      const std::function<Status<>(AudioRecordingManager&)>& op) {
  auto m = manager_of(app);
  if (!m) return fail(fmt::format("{}: the recording manager is not running", prefix));
  if (auto st = op(*m); !st) return fail(fmt::format("{}: {}", prefix, st.error()));
  return done;
}
}  // namespace

std::string to_json(const std::vector<AudioDevice>& devices) {
  // Starting from an explicit array makes an empty list come out as "[]" and not as "null"; the
  // ordered type keeps the keys in the order written here.
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  for (const auto& d : devices) arr.push_back({{"index", d.index}, {"name", d.name}, {"is_default", d.is_default},
                   {"description", d.description}});
  return arr.dump();
}

const char* permission_access_text(PermissionAccess a) {
  switch (a) {
    case PermissionAccess::allowed: return "allowed";
    case PermissionAccess::denied: return "denied";
    default: return "unknown";
  }
}

std::string MicrophonePermissionStatus::to_json() const {
  nlohmann::ordered_json j{{"supported", supported},
                           {"overall_access", permission_access_text(overall_access)},
                           {"device_access", permission_access_text(device_access)},
                           {"app_access", permission_access_text(app_access)},
                           {"desktop_app_access", permission_access_text(desktop_app_access)}};
  return j.dump();
}

// Letters are lowered by hand, so the locale has no say: "Allow" gives allowed, while " allow"
// with its leading space gives unknown.
PermissionAccess parse_permission_value(const std::optional<std::string>& value) {
  if (!value) return PermissionAccess::unknown;
  std::string lower = *value;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "allow") return PermissionAccess::allowed;
  if (lower == "deny") return PermissionAccess::denied;
  return PermissionAccess::unknown;
}

// The order of the tests is the rule: a machine-wide denial beats everything, then a known
// desktop-app answer decides alone. With device allowed, app denied and desktop allowed the result
// is allowed; with desktop unknown the same app denial gives denied. Without a desktop answer,
// both others must be allowed to give allowed.
PermissionAccess fold_permission(PermissionAccess device, PermissionAccess app, PermissionAccess desktop) {
  if (device == PermissionAccess::denied) return PermissionAccess::denied;
  if (desktop != PermissionAccess::unknown) return desktop;
  if (app == PermissionAccess::denied) return PermissionAccess::denied;
  if (device == PermissionAccess::allowed && app == PermissionAccess::allowed) return PermissionAccess::allowed;
  return PermissionAccess::unknown;
}

MicrophonePermissionStatus get_microphone_permission_status() {
  MicrophonePermissionStatus s;
  s.device_access = s.app_access = s.desktop_app_access = PermissionAccess::allowed;
  s.overall_access = fold_permission(s.device_access, s.app_access, s.desktop_app_access);
  return s;
}

Status<> open_microphone_privacy_settings() {
  return fail("Failed to open Windows microphone privacy settings: this system has no microphone privacy page");
}

bool get_microphone_mode(shell::AppHandle& app) { return settings::get_settings(app).always_on_microphone; }

Result<std::vector<AudioDevice>> get_available_microphones() {
  return front_end_list(list_input_devices(), "Failed to list audio devices");
}

Result<std::vector<AudioDevice>> get_available_output_devices() {
  return front_end_list(list_output_devices(), "Failed to list output devices");
}

std::string get_selected_microphone(shell::AppHandle& app) {
  return name_or_default(settings::get_settings(app).selected_microphone);
}
std::string get_selected_output_device(shell::AppHandle& app) {
  return name_or_default(settings::get_settings(app).selected_output_device);
}
std::string get_clamshell_microphone(shell::AppHandle& app) {
  return name_or_default(settings::get_settings(app).clamshell_microphone);
}

void set_selected_output_device(shell::AppHandle& app, const std::string& device_name) {
  settings::update_settings(app, [&](settings::AppSettings& s) { s.selected_output_device = stored_name(device_name); });
}
void set_clamshell_microphone(shell::AppHandle& app, const std::string& device_name) {
  settings::update_settings(app, [&](settings::AppSettings& s) { s.clamshell_microphone = stored_name(device_name); });
}

// A type other than "start" or "stop" is logged and plays nothing, and so does a theme for which
// no path is found, without a log record here.
void play_test_sound(shell::AppHandle& app, const std::string& sound_type) {
  if (sound_type != "start" && sound_type != "stop") {
    log::warn(kCommandsTarget, "Unknown sound type: {}", sound_type);
    return;
  }
  audio_feedback::FeedbackEnv env;
  env.app = &app;
  auto s = env.current_settings();
  const bool is_stop = sound_type == "stop";
  auto path = audio_feedback::resolve_feedback_sound_path(env, s.sound_theme, is_stop);
  if (path)
    audio_feedback::play_sound_file(env, *path, false, audio_feedback::builtin_stand_in_sound_path(env, s.sound_theme, is_stop));
}

// Looks in the portable data folder when there is one, otherwise in the app's own data folder, for
// custom_start.wav and custom_stop.wav.
CustomSounds check_custom_sounds(shell::AppHandle& app) {
  std::filesystem::path dir;
  if (auto portable = portable::portable_data_dir()) {
    dir = *portable;
  } else {
    dir = app.app_data_dir();
  }
  auto present = [&](const char* which) {
    // With an empty folder the path would be relative and a file in the working directory could be
    // taken for a custom sound.
    if (dir.empty()) return false;
    std::error_code ec;
    // Only a regular file can be played: a FIFO or a folder of that name is no custom sound.
    auto st = std::filesystem::status(dir / fmt::format("custom_{}.wav", which), ec);
    return !ec && std::filesystem::is_regular_file(st);
  };
  return {present("start"), present("stop")};
}

bool is_recording(shell::AppHandle& app) {
  auto m = manager_of(app);
  return m && m->is_recording();
}

// The manager goes first because it reads the previous channel from the settings to roll back a
// failed reopen; storing the new one earlier would destroy that value. A refusal, as during a
// recording, leaves the settings unchanged.
Status<> set_selected_channel(shell::AppHandle& app, std::optional<uint16_t> channel) {
  auto st = with_manager(app, "Failed to update channel selection",
                         [&](AudioRecordingManager& m) { return m.update_selected_channel(channel); });
  if (!st) return st;
  settings::update_settings(app, [&](settings::AppSettings& s) { s.selected_channel = channel; });
  return done;
}

// Answers 1 when there is no default source or the named device is not listed, so an unplugged
// microphone is not an error. A failed listing or a failed format query is one.
Result<uint16_t> get_microphone_channels(const std::string& device_name) {
  namespace audio = orvak::audio_toolkit::audio;
  // Compares with "default" in any ASCII case: 7 is that word's length, and checking it first
  // keeps the index within both strings. "DEFAULT" matches, "default2" does not.
  bool is_default = device_name.size() == 7;
  for (size_t i = 0; is_default && i < 7; ++i) {
    char c = device_name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    is_default = c == kDefaultName[i];
  }
  // A placeholder that is replaced on each path that reaches the check at the end.
  Result<audio::InputConfig> config = fail("no device");
  if (is_default) {
    auto def = audio::pulse::default_source_name();
    if (!def || def->empty()) return uint16_t{1};
    config = audio::choose_input_config({*def, *def});
    if (!config) {
      // The server's default can change between naming it and asking for its format (the
      // source that was the default is unloaded), so a default that moved is asked once more.
      auto now = audio::pulse::default_source_name();
      if (!now || now->empty()) return uint16_t{1};
      // If the default is still the same source, the first error stands and is reported below.
      if (*now != *def) config = audio::choose_input_config({*now, *now});
    }
  } else {
    auto listed = list_input_devices();
    if (!listed) return fail(fmt::format("Failed to list audio devices: {}", listed.error()));
    auto it = std::find_if(listed->begin(), listed->end(), [&](const auto& e) { return e.name == device_name; });
    if (it == listed->end()) return uint16_t{1};
    config = audio::choose_input_config(it->device);
  }
  if (!config) return fail(fmt::format("Failed to get microphone config: {}", config.error()));
  return config->channels;
}

// The setting must be stored before the manager is told, because reopening the stream reads the
// selected microphone from the settings. If the reopen fails, the new choice stays stored.
Status<> set_selected_microphone(shell::AppHandle& app, const std::string& device_name) {
  settings::update_settings(app, [&](settings::AppSettings& s) { s.selected_microphone = stored_name(device_name); });
  return with_manager(app, "Failed to update selected device",
                      [](AudioRecordingManager& m) { return m.update_selected_device(); });
}

// The choice is stored before the stream is opened or closed, and it stays stored when the manager
// reports an error.
Status<> update_microphone_mode(shell::AppHandle& app, bool always_on) {
  settings::update_settings(app, [&](settings::AppSettings& s) { s.always_on_microphone = always_on; });
  return with_manager(app, "Failed to update microphone mode", [&](AudioRecordingManager& m) {
    return m.update_mode(always_on ? MicrophoneMode::AlwaysOn : MicrophoneMode::OnDemand);
  });
}

Status<> change_vad_backend(shell::AppHandle& app, settings::VadBackend backend) {
  // Choosing the current backend again ends here, which spares building a new detector and closing
  // an open stream.
  if (settings::get_settings(app).vad_backend == backend) return done;
  auto st = with_manager(app, "Failed to update VAD backend",
                         [&](AudioRecordingManager& m) { return m.update_vad_backend(backend); });
  if (!st) return st;
  settings::update_settings(app, [&](settings::AppSettings& s) { s.vad_backend = backend; });
  return done;
}

}  // namespace orvak::managers::audio
