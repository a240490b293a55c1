#pragma once
// The start and stop chimes: a short sound chosen by the sound theme, played synchronously at
// the feedback volume on the selected output, else on the output that was the default when
// the recording started (waiting up to 3 s for it to be the default again), else on the
// current default.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "resource_dir/resource_dir.h"
#include "settings/enums.h"
#include "utils/result.h"

namespace orvak::shell {
class AppHandle;
}
namespace orvak::audio_toolkit::audio::pulse {
class OutputStream;
}

namespace orvak::audio_feedback {

using settings::SoundTheme;

// The settings the chimes read, fresh at every call.
struct FeedbackSettings {
  bool audio_feedback = true;
  float audio_feedback_volume = 1.0f;
  SoundTheme sound_theme = SoundTheme::marimba;
  std::optional<std::string> selected_output_device;  // absent, empty or "Default": the system default
};

// The chime settings out of the stored record (get_settings).
FeedbackSettings read_feedback_settings(shell::AppHandle& app);

// What the chimes need of the application: its settings (read_feedback_settings when not
// given), its data folder and the resolver of bundled resource files (absent when a resource
// cannot be resolved).
struct FeedbackEnv {
  shell::AppHandle* app = nullptr;
  std::function<FeedbackSettings()> settings;
  FeedbackSettings current_settings() const;
  std::function<std::optional<std::filesystem::path>(std::string_view relative)> resolve_resource =
      resource_dir::resolve_resource;
  // How long a pinned output may take to become the default again.
  std::chrono::milliseconds pinned_wait = std::chrono::seconds(3);
};

// The longest sound played as a chime, and the most samples (all channels) decoded for one.
inline constexpr double kMaxChimeSeconds = 30.0;
inline constexpr std::size_t kMaxChimeSamples = std::size_t{16} << 20;

void play_feedback_sound(const FeedbackEnv& env, bool is_stop);
std::optional<std::filesystem::path> resolve_feedback_sound_path(const FeedbackEnv& env, SoundTheme theme,
                                                                 bool is_stop);
// The built-in sound that plays in place of a custom sound file that is there but cannot be a
// chime (not a regular file, or too long); none for the built-in themes.
std::optional<std::filesystem::path> builtin_stand_in_sound_path(const FeedbackEnv& env, SoundTheme theme, bool is_stop);
// A file that is not a regular file or is longer than kMaxChimeSeconds plays `stand_in`
// instead, with a warning; a missing or undecodable file is one error line.
void play_sound_file(const FeedbackEnv& env, const std::filesystem::path& path, bool use_pinned_output,
                     const std::optional<std::filesystem::path>& stand_in = std::nullopt);
void pin_chime_output(const FeedbackEnv& env);
std::optional<std::string> pinned_chime_output();

std::unique_ptr<audio_toolkit::audio::pulse::OutputStream> open_named_output_stream(const std::string& name);
Result<std::unique_ptr<audio_toolkit::audio::pulse::OutputStream>> open_default_output_stream();

// 10^(-30 (1 - min(v, 1)) / 20) for a finite v > 0, else 0 (silence).
float feedback_gain(float volume);
// Seconds of audio a WAV file's header announces (data size / byte rate); none when the file is
// not a WAV, its "fmt " chunk does not come first, or its byte rate is 0.
std::optional<double> wav_data_duration(const std::filesystem::path& path);

}  // namespace orvak::audio_feedback
