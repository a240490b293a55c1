/*
 * Tests the chimes from the volume curve and WAV header reading up to sound arriving at a speaker.
 * Most playback tests build a Fixture, change its settings, play a sound and compare the captured
 * log lines, since the log shows which file, device or fallback was taken. The environment reads
 * the fixture's settings through a callback, so changes made after construction still count. The
 * pinning and listening tests need an audio system with an output called "spk", which is also the
 * default, and its monitor source.
 */
#include <gtest/gtest.h>
#include <sndfile.h>

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <functional>

#include "audio_feedback/feedback.h"
#include "audio_toolkit/audio/recorder.h"
#include "settings/settings.h"
#include "shell/headless_app.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

using namespace orvak;
using namespace orvak::audio_feedback;
using namespace std::chrono_literals;

namespace {
constexpr const char* kTarget = "tilvo_app_lib::audio_feedback";

// Writes a 440 Hz sine with a peak of 0.8, the same in every channel. For 0.05 s at 44100 Hz in
// stereo that is 2205 frames, or 4410 interleaved floats. A failed ASSERT returns from this helper
// only, and the calling test goes on.
void write_tone(const std::filesystem::path& p, double seconds, int rate = 44100, int channels = 2,
                int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* sf = sf_open(p.c_str(), SFM_WRITE, &info);
  ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
  std::vector<float> buf(static_cast<size_t>(seconds * rate) * channels);
  // i / channels is an integer division giving the frame number, so the samples of one frame share
  // one phase and the pitch does not depend on the channel count.
  for (size_t i = 0; i < buf.size(); ++i) buf[i] = 0.8f * static_cast<float>(std::sin(2 * M_PI * 440.0 * (i / channels) / rate));
  sf_writef_float(sf, buf.data(), static_cast<sf_count_t>(buf.size() / channels));
  sf_close(sf);
}

// The directory is declared before the app because the app is built from its path. The callbacks
// capture this, so a copied or moved Fixture would leave its env pointing at the old one.
struct Fixture {
  test::TempDir dir;
  shell::HeadlessApp app{dir.path()};
  FeedbackSettings settings;
  FeedbackEnv env;
  Fixture() {
    env.app = &app;
    env.settings = [this] { return settings; };
    env.resolve_resource = [this](std::string_view rel) { return dir.path() / std::string(rel); };
    env.pinned_wait = 300ms;
  }
};

// Keeps the order of logging and drops records of other targets, so tests can compare by index and
// count.
std::vector<std::string> lines(const test::LogCapture& logs, log::Level level) {
  std::vector<std::string> out;
  for (const auto& r : logs.of(kTarget)) {
    if (r.level == level) out.push_back(r.message);
  }
  return out;
}

// Copies the integer's bytes as they lie in memory, which gives little-endian output on a
// little-endian host.
std::string bytes_le32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
// A RIFF chunk with an odd body gets one zero byte of padding that its size field does not count:
// "abc" is stored with size 3 but takes 12 bytes in all.
std::string chunk(const std::string& id, const std::string& body) {
  return id + bytes_le32(static_cast<uint32_t>(body.size())) + body + (body.size() % 2 ? std::string(1, '\0') : "");
}
// The lengths of 4 are needed because the literals hold zero bytes, at which a plain C string
// would end. The byte rate is a parameter since the duration is worked out from it.
std::string fmt_body(uint32_t byte_rate) {
  return std::string("\x01\x00\x01\x00", 4) + bytes_le32(16000) + bytes_le32(byte_rate) + std::string("\x02\x00\x10\x00", 4);
}
}  // namespace

// The expected values fit 10^(1.5 * (v - 1)): 0.5 gives 10^-0.75, about 0.1778, and a volume just
// above zero gives 10^-1.5, about 0.0316. Volumes above 1 are held at 1, while zero, negative, NaN
// and infinite ones are silent, so the curve jumps at zero instead of fading into it.
TEST(FeedbackGain, VolumeToGain) {
  struct Case {
    float v, gain;
  } cases[] = {{1.0f, 1.0f}, {2.0f, 1.0f}, {0.5f, 0.1778f}, {1e-6f, 0.0316f}, {0.0f, 0.0f}, {-1.0f, 0.0f},
               {NAN, 0.0f},  {INFINITY, 0.0f}};
  for (const auto& c : cases) EXPECT_NEAR(feedback_gain(c.v), c.gain, 1e-4) << c.v;
}

TEST(WavDataDuration, ReadsTheHeaderOnly) {
  test::TempDir dir;
  struct Case {
    std::string name, bytes;
    std::optional<double> seconds;
  } cases[] = {
      {"plain", "RIFF" + bytes_le32(0) + "WAVE" + chunk("fmt ", fmt_body(32000)) + chunk("data", std::string(16000, '\0')), 0.5},
      {"odd chunk first", "RIFF" + bytes_le32(0) + "WAVE" + chunk("LIST", "abc") + chunk("fmt ", fmt_body(32000)) +
                              chunk("data", std::string(32000, '\0')), 1.0},
      {"data before fmt", "RIFF" + bytes_le32(0) + "WAVE" + chunk("data", std::string(100, '\0')) + chunk("fmt ", fmt_body(32000)),
       std::nullopt},
      {"byte rate 0", "RIFF" + bytes_le32(0) + "WAVE" + chunk("fmt ", fmt_body(0)) + chunk("data", "xx"), std::nullopt},
      {"not riff", "RIFX" + bytes_le32(0) + "WAVE" + chunk("fmt ", fmt_body(32000)), std::nullopt},
      {"too short", "RIFF1234WAV", std::nullopt},
      {"no data chunk", "RIFF" + bytes_le32(0) + "WAVE" + chunk("fmt ", fmt_body(32000)), std::nullopt},
  };
  for (const auto& c : cases) {
    auto p = dir / (c.name + ".wav");
    std::ofstream(p, std::ios::binary) << c.bytes;
    auto got = wav_data_duration(p);
    // The ASSERT makes sure both optionals agree, so the dereference of c.seconds below is valid
    // whenever got has a value.
    ASSERT_EQ(got.has_value(), c.seconds.has_value()) << c.name;
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *c.seconds) << c.name;
    }
  }
  EXPECT_FALSE(wav_data_duration(dir / "missing.wav"));
  // Only the headers are read: a sparse gigabyte after them costs nothing, and a FIFO is not
  // waited on.
  const auto sparse = dir / "sparse.wav";
  std::ofstream(sparse, std::ios::binary) << "RIFF" + bytes_le32(0) + "WAVE" + chunk("fmt ", fmt_body(32000)) + "data" +
                                                 bytes_le32(1u << 30);
  // The whole file is 1 GiB, 44 header bytes included, so the claimed data runs 44 bytes past its
  // end. The answer still follows the claim: 2^30 / 32000 is 33554.432 s.
  std::filesystem::resize_file(sparse, std::uintmax_t{1} << 30);
  EXPECT_EQ(wav_data_duration(sparse), static_cast<double>(1u << 30) / 32000.0);
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
  ASSERT_EQ(::mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
  EXPECT_FALSE(wav_data_duration(dir / "pipe.wav"));
}

TEST(FeedbackSounds, ResolvesFilesByTheme) {
  Fixture f;
  EXPECT_EQ(resolve_feedback_sound_path(f.env, SoundTheme::pop, false), f.dir / "resources/pop_start.wav");
  EXPECT_EQ(resolve_feedback_sound_path(f.env, SoundTheme::soft, true), f.dir / "resources/soft_stop.wav");
  // Custom sounds lie directly in the directory, outside "resources".
  EXPECT_EQ(resolve_feedback_sound_path(f.env, SoundTheme::custom, true), f.dir / "custom_stop.wav");
  // Without a resolver a built-in theme yields no path at all.
  f.env.resolve_resource = nullptr;
  EXPECT_FALSE(resolve_feedback_sound_path(f.env, SoundTheme::marimba, false));
}

// Without a settings source of its own the chimes read the stored settings.
TEST(FeedbackSounds, ReadsTheStoredSettings) {
  Fixture f;
  settings::update_settings(f.app, [](settings::AppSettings& s) {
    s.audio_feedback_volume = 0.25f;
    s.sound_theme = settings::SoundTheme::soft;
    s.selected_output_device = "spk";
  });
  // The fixture installed its own settings source; it has to be cleared for the stored values to
  // be read.
  f.env.settings = nullptr;
  FeedbackSettings got = f.env.current_settings();
  EXPECT_TRUE(got.audio_feedback);
  EXPECT_FLOAT_EQ(got.audio_feedback_volume, 0.25f);
  EXPECT_EQ(got.sound_theme, settings::SoundTheme::soft);
  EXPECT_EQ(got.selected_output_device, std::optional<std::string>("spk"));
}

TEST(FeedbackSounds, OffMeansNothingAtAll) {
  Fixture f;
  test::LogCapture logs;
  f.settings.audio_feedback = false;
  play_feedback_sound(f.env, false);
  // Not even a debug line may appear, so the switch is checked before anything is logged.
  EXPECT_TRUE(logs.of(kTarget).empty());
}

TEST(FeedbackSounds, MissingCustomSoundIsOneErrorWithoutFallback) {
  Fixture f;
  std::filesystem::create_directories(f.dir / "resources");
  write_tone(f.dir / "resources" / "marimba_start.wav", 0.05);  // would be the built-in fallback
  test::LogCapture logs;
  f.settings.sound_theme = SoundTheme::custom;
  play_feedback_sound(f.env, false);
  auto errors = lines(logs, log::Level::error);
  // A missing custom file is an error and ends there, unlike an existing but unplayable one, which
  // warns and plays the built-in sound.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Failed to play sound '" + (f.dir / "custom_start.wav").string() + "': No such file or directory");
  EXPECT_TRUE(lines(logs, log::Level::warn).empty());
}

// A custom sound that is there but cannot be a chime plays the built-in sound with a warning: a
// FIFO is not waited on, a folder is not read, and a WAV whose header claims 4 GiB (sparse) or
// a sound past the chime limit is not decoded. The wait follows the sound that played.
TEST(FeedbackSounds, ACustomSoundThatCannotBeAChimePlaysTheBuiltInOne) {
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path&)> make;
    std::string why;
  } cases[] = {
      {"FIFO", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
      {"folder", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); }, "Is a directory"},
      {"4 GiB claimed",
       [](const std::filesystem::path& p) {
         // The claim of 0xFFFFFF00 data bytes at 32000 per second comes to over 134,000 s. The 31
         // s case needs just 496,000 bytes of samples, passing the limit by a single second.
         std::ofstream(p, std::ios::binary) << "RIFF" + bytes_le32(0xFFFFFFF0u) + "WAVE" + chunk("fmt ", fmt_body(32000)) +
                                                   "data" + bytes_le32(0xFFFFFF00u);
         std::filesystem::resize_file(p, std::uintmax_t{4} << 30);
       },
       "the sound is longer than 30 s or too large for a chime"},
      {"31 s", [](const std::filesystem::path& p) { write_tone(p, 31.0, 8000, 1); },
       "the sound is longer than 30 s or too large for a chime"},
  };
  for (const auto& c : cases) {
    Fixture f;
    std::filesystem::create_directories(f.dir / "resources");
    const auto builtin = f.dir / "resources" / "marimba_stop.wav";
    // The built-in sound must exist and be short, or the fallback would itself fail and log an
    // error.
    write_tone(builtin, 0.05);
    const auto custom = f.dir / "custom_stop.wav";
    c.make(custom);
    f.settings.sound_theme = SoundTheme::custom;
    test::LogCapture logs;
    play_feedback_sound(f.env, true);
    EXPECT_EQ(lines(logs, log::Level::warn),
              std::vector<std::string>{"Sound '" + custom.string() + "' cannot be played (" + c.why +
                                       "); playing the built-in sound instead"})
        << c.name;
    EXPECT_TRUE(lines(logs, log::Level::error).empty()) << c.name;
    ASSERT_FALSE(logs.records().empty()) << c.name;
    // rfind with position 0 tests for a prefix; the rest of the line is a measured time that
    // varies. Naming the built-in path proves which file was played.
    EXPECT_EQ(logs.records().back().message.rfind("Feedback sound '" + builtin.string() + "' played in", 0), 0u) << c.name;
  }
}

TEST(FeedbackSounds, UnknownSelectedOutputFallsBackToTheDefault) {
  Fixture f;
  auto sound = f.dir / "custom_stop.wav";
  write_tone(sound, 0.05);
  test::LogCapture logs;
  f.settings.sound_theme = SoundTheme::custom;
  f.settings.selected_output_device = "orvak_unplugged_headset";
  play_feedback_sound(f.env, true);
  // The missing device costs one warning, and the custom sound itself still plays.
  EXPECT_EQ(lines(logs, log::Level::warn),
            std::vector<std::string>{"Device 'orvak_unplugged_headset' not found, using default device"});
  EXPECT_TRUE(lines(logs, log::Level::error).empty());
  EXPECT_EQ(logs.records().back().message.rfind("Feedback sound '" + sound.string() + "' played in", 0), 0u);
}

TEST(FeedbackSounds, PinnedOutputThatIsTheDefaultPlaysAtOnce) {
  Fixture f;
  auto sound = f.dir / "tone.wav";
  write_tone(sound, 0.05);
  test::LogCapture logs;
  f.settings.selected_output_device = "Default";  // same as none
  // Pinning comes before playback, which looks the pin up when its last argument is true.
  // "Default" is resolved to the real name of the output at this point.
  pin_chime_output(f.env);
  EXPECT_EQ(pinned_chime_output(), std::optional<std::string>("spk"));
  play_sound_file(f.env, sound, true);
  auto debug = lines(logs, log::Level::debug);
  ASSERT_GE(debug.size(), 2u);
  EXPECT_EQ(debug[0], "Chimes for this recording play to: Some(\"spk\")");
  EXPECT_EQ(debug[1].rfind("Chime output 'spk' is the default, ready after ", 0), 0u);
  // The preview never uses the pin.
  play_sound_file(f.env, sound, false);
  EXPECT_EQ(lines(logs, log::Level::debug).back().rfind("Feedback sound", 0), 0u);
  // Index 3 lies beyond the lines of the pin and the pinned playback, so it shows the preview
  // choosing its output afresh.
  EXPECT_EQ(lines(logs, log::Level::debug)[3], "Using default device");
  // With chimes off nothing is pinned.
  f.settings.audio_feedback = false;
  // pinned_chime_output() takes no environment, so the pin is shared beyond this fixture. Pinning
  // with chimes off clears the earlier one, which would otherwise remain for later callers.
  pin_chime_output(f.env);
  EXPECT_FALSE(pinned_chime_output());
}

TEST(FeedbackSounds, UndecodableFileIsAnError) {
  Fixture f;
  auto bad = f.dir / "bad.wav";
  std::ofstream(bad) << "not a sound";
  test::LogCapture logs;
  play_sound_file(f.env, bad, false);
  auto errors = lines(logs, log::Level::error);
  ASSERT_EQ(errors.size(), 1u);
  // The text after the colon comes from the decoding failure, so only the prefix is compared.
  EXPECT_EQ(errors[0].rfind("Failed to play sound '" + bad.string() + "': ", 0), 0u);
}

// What a chime plays reaches the speaker: its monitor hears the tone (a FLAC file with a .wav
// name is decoded by content too).
TEST(FeedbackSounds, ChimeIsHeardOnTheSpeaker) {
  Fixture f;
  auto sound = f.dir / "flac_inside.wav";
  write_tone(sound, 0.4, 48000, 1, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  f.settings.selected_output_device = "spk";
  audio_toolkit::audio::AudioRecorder monitor;
  size_t loud = 0;
  std::mutex m;
  // The callback may run on a recording thread, hence the mutex around loud. Each sample louder
  // than 0.3 in either direction adds one.
  monitor.with_sample_callback([&](std::span<const float> s) {
    std::lock_guard lock(m);
    for (float x : s) loud += std::fabs(x) > 0.3f;
  });
  // The monitor source of an output carries what that output plays, so no microphone is involved.
  ASSERT_TRUE(monitor.open(audio_toolkit::audio::AudioDevice{"spk.monitor", ""}));
  auto ready = monitor.start(0);
  ASSERT_TRUE(ready);
  audio_toolkit::audio::Unit u;
  // Playing before the recorder reports that it is running could lose the start of the sound.
  ASSERT_EQ(ready.value().recv_for(10s, u), RecvStatus::message);
  play_sound_file(f.env, sound, false);  // not a WAV header: cut off after 120 ms
  // The same tone with a real WAV header, from which a duration can be read.
  write_tone(f.dir / "tone.wav", 0.4, 48000, 1);
  play_sound_file(f.env, f.dir / "tone.wav", false);
  auto samples = monitor.stop();
  monitor.close();
  ASSERT_TRUE(samples);
  // The lock is taken after stop() and close(), so a callback still finishing can get the mutex
  // and cannot block them.
  std::lock_guard lock(m);
  // At full gain a sine peaking at 0.8 is beyond 0.3 for about 75% of its samples, so some 1,330
  // recorded samples of tone are enough.
  EXPECT_GT(loud, 1000u);
}
