/*
 * Plays a short sound file to its end on the calling thread. A chime goes from the settings to a
 * file chosen by theme, then to the player, which opens an output first and only then decodes,
 * starts playback and sleeps until the sound is over. The output noted by pin_chime_output is
 * shared by the whole process under a mutex, so it has to be noted before the chimes that are to
 * follow it. Settings are read anew at each step, so a change between two steps takes effect.
 */
#include "audio_feedback/feedback.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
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
#include "utils/regular_file.h"

namespace orvak::audio_feedback {

namespace {
constexpr const char* kTarget = "tilvo_app_lib::audio_feedback";
using clock = std::chrono::steady_clock;

// The output that later chimes should wait for; no name means that they go to the current default
// unless a device is selected.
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

// A failed lookup and an empty name both give none, so neither can match a pinned name.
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

// Why a sound file was not decoded; `unusable` when the file is there but is no sound to play
// as a chime (not a regular file, or too long), so that a built-in sound may stand in.
struct DecodeError {
  std::string text;
  bool unusable = false;
};

// Decodes by content (WAV, FLAC, Ogg, ...), whatever the file's name says. The file is opened
// without waiting (a FIFO in its place would hold the chime thread for ever) and only a sound
// up to the chime limit is decoded: the buffer is sized by what the header claims.
Result<Decoded, DecodeError> decode(const std::filesystem::path& path) {
  auto opened = utils::open_regular_file(path);
  if (!opened) {
    const int error_number = opened.error().error_number;
    return fail(DecodeError{opened.error().text(), error_number == 0 || error_number == EISDIR});
  }
  SF_INFO info{};
  // SF_TRUE hands the descriptor over to libsndfile, so sf_close also closes it; the returns below
  // rely on that.
  SNDFILE* sf = sf_open_fd(opened->release(), SFM_READ, &info, SF_TRUE);
  if (!sf) return fail(DecodeError{fmt::format("{}", sf_strerror(nullptr))});
  if (info.samplerate <= 0 || info.channels <= 0 || info.frames < 0) {
    sf_close(sf);
    return fail(DecodeError{"the file holds no sound"});
  }
  // Compared as doubles, so a huge frame count in the header cannot overflow the products. At
  // 48000 Hz the first limit allows 1,440,000 frames; with 12 channels those would be 17,280,000
  // samples, which the second limit of 16,777,216 turns down.
  if (static_cast<double>(info.frames) > kMaxChimeSeconds * info.samplerate ||
      static_cast<double>(info.frames) * info.channels > static_cast<double>(kMaxChimeSamples)) {
    sf_close(sf);
    return fail(DecodeError{fmt::format("the sound is longer than {} s or too large for a chime", kMaxChimeSeconds), true});
  }
  Decoded d;
  d.rate = static_cast<uint32_t>(info.samplerate);
  d.channels = static_cast<uint16_t>(info.channels);
  d.samples.resize(static_cast<size_t>(info.frames) * info.channels);
  sf_count_t got = sf_readf_float(sf, d.samples.data(), info.frames);
  sf_close(sf);
  // The file may hold fewer frames than its header claims; cutting to what was read keeps a tail
  // of zeros from being played and from counting as length.
  d.samples.resize(static_cast<size_t>(got) * info.channels);
  return d;
}

// Builds the value byte by byte, so the result does not depend on the host's byte order: 44 AC 00
// 00 in hex gives 0xAC44, which is 44100.
uint32_t le32(const unsigned char* b) {
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
         static_cast<uint32_t>(b[3]) << 24;
}

// Fills all n bytes or fails: short reads are continued and interrupted ones repeated, while an
// end of file before n bytes counts as failure.
bool read_at(int fd, std::uint64_t offset, unsigned char* out, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, out + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

// A WAV holds a handful of chunks before its data; a walk through more is not one.
constexpr int kMaxWavChunks = 4096;
}  // namespace

FeedbackSettings read_feedback_settings(shell::AppHandle& app) {
  settings::AppSettings s = settings::get_settings(app);
  return {s.audio_feedback, s.audio_feedback_volume, s.sound_theme, s.selected_output_device};
}

// The settings function wins over the application; with neither, the defaults of FeedbackSettings
// apply, so chimes are on at full volume.
FeedbackSettings FeedbackEnv::current_settings() const {
  if (settings) return settings();
  if (app) return read_feedback_settings(*app);
  return {};
}

// The volume is a scale in decibels from -30 to 0: 1.0 gives a gain of 1, 0.5 gives -15 dB or
// about 0.18, and values just above 0 approach about 0.03 before 0 itself gives silence. NaN and
// infinity are silent too, and volumes above 1 never amplify.
float feedback_gain(float v) {
  if (!std::isfinite(v) || v <= 0.0f) return 0.0f;
  return std::pow(10.0f, -30.0f * (1.0f - std::min(v, 1.0f)) / 20.0f);
}

std::optional<double> wav_data_duration(const std::filesystem::path& path) {
  // Only the chunk headers are read, in place: the file may be far larger than its sound.
  auto file = utils::open_regular_file(path);
  if (!file) return std::nullopt;
  const int fd = file->fd();
  const std::uint64_t size = file->size();
  unsigned char head[12];
  if (size < 12 || !read_at(fd, 0, head, 12) || std::memcmp(head, "RIFF", 4) != 0) return std::nullopt;
  // 20 bytes are the 12 of the RIFF header and the 8 of one chunk header.
  if (size < 20 || std::memcmp(head + 8, "WAVE", 4) != 0) return std::nullopt;
  std::optional<uint32_t> byte_rate;
  std::uint64_t pos = 12;
  for (int chunks = 0; pos + 8 <= size && chunks < kMaxWavChunks; ++chunks) {
    unsigned char header[8];
    if (!read_at(fd, pos, header, 8)) return std::nullopt;
    const uint32_t chunk_size = le32(header + 4);
    const std::uint64_t data = pos + 8;
    if (std::memcmp(header, "fmt ", 4) == 0 && data + 12 <= size) {
      // The byte rate sits at offset 8 of the chunk's body, so its first 12 bytes are enough.
      unsigned char fmt[12];
      if (!read_at(fd, data, fmt, 12)) return std::nullopt;
      byte_rate = le32(fmt + 8);
    }
    if (std::memcmp(header, "data", 4) == 0) {
      if (!byte_rate || *byte_rate == 0) return std::nullopt;
      // The size is taken as announced and not checked against the file: 44100 bytes at 88200
      // bytes per second give 0.5 s. The player caps the result by what it decoded.
      return static_cast<double>(chunk_size) / static_cast<double>(*byte_rate);
    }
    // Chunks are padded to an even length: one at 12 with size 5 has its data at 20 and its
    // successor at 26. The 64-bit sum cannot wrap for a 32-bit size, so the position always moves
    // forward.
    pos = data + chunk_size + (chunk_size & 1);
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
  // Calling an empty std::function would throw, so a missing resolver means no sound.
  if (!env.resolve_resource) return std::nullopt;
  auto theme_name = settings::written_name(theme);
  return env.resolve_resource(is_stop ? fmt::format("resources/{}_stop.wav", theme_name)
                                      : fmt::format("resources/{}_start.wav", theme_name));
}

void play_feedback_sound(const FeedbackEnv& env, bool is_stop) {
  FeedbackSettings s = env.current_settings();
  if (!s.audio_feedback) return;
  // Without a path the chime is skipped silently.
  if (auto path = resolve_feedback_sound_path(env, s.sound_theme, is_stop))
    play_sound_file(env, *path, true, builtin_stand_in_sound_path(env, s.sound_theme, is_stop));
}

std::optional<std::filesystem::path> builtin_stand_in_sound_path(const FeedbackEnv& env, SoundTheme theme, bool is_stop) {
  if (theme != SoundTheme::custom) return std::nullopt;
  return resolve_feedback_sound_path(env, SoundTheme::marimba, is_stop);
}

void pin_chime_output(const FeedbackEnv& env) {
  FeedbackSettings s = env.current_settings();
  std::optional<std::string> name;
  // With chimes off or a device selected, the name stays empty and the store below clears an
  // earlier pin.
  if (s.audio_feedback && names_default(s.selected_output_device)) name = current_default_output();
  log::debug(kTarget, "Chimes for this recording play to: {}", name ? fmt::format("Some({:?})", *name) : "None");
  // Taken only after the lookup, so that readers of the pin never wait for the sound server.
  std::lock_guard lock(pinned().mutex);
  pinned().name = std::move(name);
}

std::optional<std::string> pinned_chime_output() {
  std::lock_guard lock(pinned().mutex);
  return pinned().name;
}

void play_sound_file(const FeedbackEnv& env, const std::filesystem::path& path, bool use_pinned_output,
                     const std::optional<std::filesystem::path>& stand_in) {
  FeedbackSettings s = env.current_settings();
  std::optional<std::string> pin = use_pinned_output ? pinned_chime_output() : std::nullopt;
  auto failed = [&](const std::string& why) {
    log::error(kTarget, "Failed to play sound '{}': {}", path.string(), why);
  };

  std::unique_ptr<audio_toolkit::audio::pulse::OutputStream> out;
  // A selected device takes precedence over the pin, and falls back to the default output if it
  // cannot be opened. A pinned output has no such fallback.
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
    // Checks before each sleep and once more after the last. A limit of 250 ms sleeps 100, 100 and
    // 50 ms and checks four times; a limit of 0 checks once without sleeping.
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
    // Opened by name even when the wait ran out, so the chime can still reach the pinned output
    // while another one is the default.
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

  std::filesystem::path played = path;
  auto sound = decode(path);
  if (!sound && sound.error().unusable && stand_in) {
    log::warn(kTarget, "Sound '{}' cannot be played ({}); playing the built-in sound instead", path.string(),
              sound.error().text);
    played = *stand_in;
    sound = decode(played);
  }
  if (!sound) return failed(sound.error().text);
  // The wait follows the header's length, but never past the sound that was decoded.
  const double decoded_seconds =
      static_cast<double>(sound->samples.size()) / std::max<double>(1.0, static_cast<double>(sound->rate) * sound->channels);
  float gain = feedback_gain(s.audio_feedback_volume);
  auto t0 = clock::now();
  // This moves the samples away, so their length has to be computed before. The inner `played` is
  // the outcome of the call and hides the path only within this statement.
  if (auto played = out->play(std::move(sound->samples), sound->rate, sound->channels, gain); !played) {
    return failed(played.error());
  }
  auto length = wav_data_duration(played);
  // Counted from before play, so time spent in that call is part of the wait. A WAV with 0.5 s
  // both announced and decoded ends 620 ms after t0; if its header announced 10 s, it would still
  // end there.
  auto end = t0 + std::chrono::milliseconds(120) +
             std::chrono::duration_cast<clock::duration>(
                 std::chrono::duration<double>(std::min(length.value_or(0.0), decoded_seconds)));
  std::this_thread::sleep_until(end);
  log::debug(kTarget, "Feedback sound '{}' played in {}", played.string(), duration_text(clock::now() - t0));
  out.reset();  // stops playback, even with audio left
}

}  // namespace orvak::audio_feedback
