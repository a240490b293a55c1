#include "audio_feedback/feedback.h"

#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "audio_toolkit/audio/pulse_devices.h"
#include "audio_toolkit/audio/pulse_playback.h"
#include "log/log.h"
#include "portable/portable.h"
#include "settings/settings.h"
#include "shell/app_handle.h"
#include "utils/duration_text.h"

namespace orvak::audio_feedback {

namespace {
constexpr const char* kTarget = "tilvo_app_lib::audio_feedback";
using clock = std::chrono::steady_clock;

struct Pinned {
  std::mutex mutex;
  std::optional<std::string> name;
};
Pinned& pinned() {
  static Pinned p;
  return p;
}

bool names_default(const std::optional<std::string>& device) {
  return !device || device->empty() || *device == "Default";
}

std::optional<std::string> current_default_output() {
  auto name = audio_toolkit::audio::pulse::default_sink_name();
  if (!name || name->empty()) return std::nullopt;
  return name.value();
}

struct Decoded {
  std::vector<float> samples;
  uint32_t rate = 0;
  uint16_t channels = 0;
};

// Decodes by content (WAV, FLAC, Ogg, ...), whatever the file's name says.
Result<Decoded> decode(const std::filesystem::path& path) {
  std::ifstream probe(path, std::ios::binary);
  if (!probe) return fail(fmt::format("{}", std::strerror(errno)));
  probe.close();
  SF_INFO info{};
  SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
  if (!sf) return fail(fmt::format("{}", sf_strerror(nullptr)));
  Decoded d;
  d.rate = static_cast<uint32_t>(info.samplerate);
  d.channels = static_cast<uint16_t>(info.channels);
  d.samples.resize(static_cast<size_t>(info.frames) * info.channels);
  sf_count_t got = sf_readf_float(sf, d.samples.data(), info.frames);
  sf_close(sf);
  d.samples.resize(static_cast<size_t>(got) * info.channels);
  return d;
}

uint32_t le32(const std::string& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
}  // namespace

FeedbackSettings read_feedback_settings(shell::AppHandle& app) {
  settings::AppSettings s = settings::get_settings(app);
  return {s.audio_feedback, s.audio_feedback_volume, s.sound_theme, s.selected_output_device};
}

FeedbackSettings FeedbackEnv::current_settings() const {
  if (settings) return settings();
  if (app) return read_feedback_settings(*app);
  return {};
}

float feedback_gain(float v) {
  if (!std::isfinite(v) || v <= 0.0f) return 0.0f;
  return std::pow(10.0f, -30.0f * (1.0f - std::min(v, 1.0f)) / 20.0f);
}

std::optional<double> wav_data_duration(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0) return std::nullopt;
  if (b.size() < 20 || b.compare(8, 4, "WAVE") != 0) return std::nullopt;
  std::optional<uint32_t> byte_rate;
  size_t pos = 12;
  while (pos + 8 <= b.size()) {
    uint32_t size = le32(b, pos + 4);
    size_t data = pos + 8;
    if (b.compare(pos, 4, "fmt ") == 0 && data + 12 <= b.size()) byte_rate = le32(b, data + 8);
    if (b.compare(pos, 4, "data") == 0) {
      if (!byte_rate || *byte_rate == 0) return std::nullopt;
      return static_cast<double>(size) / static_cast<double>(*byte_rate);
    }
    pos = data + size + (size & 1);
  }
  return std::nullopt;
}

std::unique_ptr<audio_toolkit::audio::pulse::OutputStream> open_named_output_stream(const std::string& name) {
  auto s = audio_toolkit::audio::pulse::OutputStream::open(name);
  if (!s) return nullptr;
  return std::move(s.value());
}

Result<std::unique_ptr<audio_toolkit::audio::pulse::OutputStream>> open_default_output_stream() {
  return audio_toolkit::audio::pulse::OutputStream::open("");
}

std::optional<std::filesystem::path> resolve_feedback_sound_path(const FeedbackEnv& env, SoundTheme theme,
                                                                 bool is_stop) {
  if (theme == SoundTheme::custom) {
    auto data_dir = portable::portable_data_dir();
    if (!data_dir && env.app) data_dir = env.app->app_data_dir();
    if (!data_dir) return std::nullopt;
    return *data_dir / (is_stop ? "custom_stop.wav" : "custom_start.wav");
  }
  if (!env.resolve_resource) return std::nullopt;
  auto theme_name = settings::written_name(theme);
  return env.resolve_resource(is_stop ? fmt::format("resources/{}_stop.wav", theme_name)
                                      : fmt::format("resources/{}_start.wav", theme_name));
}

void play_feedback_sound(const FeedbackEnv& env, bool is_stop) {
  FeedbackSettings s = env.current_settings();
  if (!s.audio_feedback) return;
  if (auto path = resolve_feedback_sound_path(env, s.sound_theme, is_stop)) play_sound_file(env, *path, true);
}

void pin_chime_output(const FeedbackEnv& env) {
  FeedbackSettings s = env.current_settings();
  std::optional<std::string> name;
  if (s.audio_feedback && names_default(s.selected_output_device)) name = current_default_output();
  log::debug(kTarget, "Chimes for this recording play to: {}", name ? fmt::format("Some({:?})", *name) : "None");
  std::lock_guard lock(pinned().mutex);
  pinned().name = std::move(name);
}

std::optional<std::string> pinned_chime_output() {
  std::lock_guard lock(pinned().mutex);
  return pinned().name;
}

void play_sound_file(const FeedbackEnv& env, const std::filesystem::path& path, bool use_pinned_output) {
  FeedbackSettings s = env.current_settings();
  std::optional<std::string> pin = use_pinned_output ? pinned_chime_output() : std::nullopt;
  auto failed = [&](const std::string& why) {
    log::error(kTarget, "Failed to play sound '{}': {}", path.string(), why);
  };

  std::unique_ptr<audio_toolkit::audio::pulse::OutputStream> out;
  if (!names_default(s.selected_output_device)) {
    out = open_named_output_stream(*s.selected_output_device);
    if (!out) {
      log::warn(kTarget, "Device '{}' not found, using default device", *s.selected_output_device);
      auto def = open_default_output_stream();
      if (!def) return failed(def.error());
      out = std::move(def.value());
    }
  } else if (pin && !pin->empty()) {
    auto started = clock::now();
    auto limit = env.pinned_wait;
    std::chrono::milliseconds slept{0};
    bool matched = false;
    while (true) {
      if (current_default_output() == *pin) {
        matched = true;
        break;
      }
      if (slept >= limit) break;
      auto step = std::min(std::chrono::milliseconds(100), limit - slept);
      std::this_thread::sleep_for(step);
      slept += step;
    }
    out = open_named_output_stream(*pin);
    if (!out) {
      log::warn(kTarget, "Chime output '{}' is not available after {}; skipping the chime instead of playing it elsewhere",
                *pin, duration_text(limit));
      return;
    }
    if (matched) {
      log::debug(kTarget, "Chime output '{}' is the default, ready after {}", *pin, duration_text(clock::now() - started));
    } else {
      log::warn(kTarget, "Chime output '{}' is not the default after {}; playing there anyway", *pin,
                duration_text(limit));
    }
  } else {
    log::debug(kTarget, "Using default device");
    auto def = open_default_output_stream();
    if (!def) return failed(def.error());
    out = std::move(def.value());
  }

  auto sound = decode(path);
  if (!sound) return failed(sound.error());
  float gain = feedback_gain(s.audio_feedback_volume);
  auto t0 = clock::now();
  if (auto played = out->play(std::move(sound->samples), sound->rate, sound->channels, gain); !played) {
    return failed(played.error());
  }
  auto length = wav_data_duration(path);
  auto end = t0 + std::chrono::milliseconds(120) +
             std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(length.value_or(0.0)));
  std::this_thread::sleep_until(end);
  log::debug(kTarget, "Feedback sound '{}' played in {}", path.string(), duration_text(clock::now() - t0));
  out.reset();  // stops playback, even with audio left
}

}  // namespace orvak::audio_feedback
