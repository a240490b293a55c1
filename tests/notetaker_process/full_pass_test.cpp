// The full pass over a recorded meeting with a scripted engine: region times, blank and failed
// regions, progress, the model switch and the switch back, and read errors.
#include <gtest/gtest.h>

#include <map>

#include "notetaker/capture/float_wav_writer.h"
#include "audio_toolkit/audio/resampler.h"
#include "notetaker/process/full_pass.h"
#include "notetaker/process/wav_loader.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

using namespace orvak;
using namespace orvak::notetaker::process;
using orvak::notetaker::store::TranscriptSegment;

namespace {

// Answers by the region's level (percent of full scale): a text, "" for blank, "!" + text to fail.
struct ScriptedEngine final : PassEngine {
  std::optional<std::string> loaded;
  std::vector<std::string> loads;
  std::map<int, std::string> texts;
  std::optional<std::string> load_error;
  std::optional<std::string> loaded_model() override { return loaded; }
  Status<> load_model(const std::string& id) override {
    loads.push_back(id);
    if (load_error) return fail(*load_error);
    loaded = id;
    return done;
  }
  Result<std::string> transcribe(std::vector<float> samples) override {
    float peak = 0;
    for (float x : samples) peak = std::max(peak, std::abs(x));
    std::string text = texts[static_cast<int>(std::lround(peak * 100))];
    if (!text.empty() && text[0] == '!') return fail(text.substr(1));
    return text;
  }
};

// 16 kHz track: silence, then bursts {start second, length seconds, level}.
std::filesystem::path track(const test::TempDir& dir, const std::string& name,
                            const std::vector<std::tuple<double, double, float>>& bursts, double seconds) {
  std::vector<float> s(static_cast<size_t>(seconds * 16000), 0.0f);
  for (auto [at, len, level] : bursts)
    for (size_t i = static_cast<size_t>(at * 16000); i < static_cast<size_t>((at + len) * 16000); ++i) s[i] = level;
  auto w = notetaker::capture::FloatWavWriter::create(dir / name, 16000);
  EXPECT_TRUE(w);
  EXPECT_TRUE(w->append(s));
  EXPECT_TRUE(w->finish());
  return dir / name;
}

FullPassJob job(std::filesystem::path me, std::optional<std::filesystem::path> them, std::string model = "call") {
  return FullPassJob{std::move(me), std::move(them), [model]() -> Result<std::string> { return model; }, "English"};
}

TEST(FullPass, RegionsBecomeTimedSegmentsInTimeOrder) {
  test::TempDir dir;
  ScriptedEngine engine;
  engine.texts = {{20, "  hello  "}, {30, " \n "}, {40, "!engine broke"}, {50, "them says"}};
  // Bursts on 30 ms frame boundaries (0.96 s = 32 frames), so the regions are exact.
  auto me = track(dir, "me.wav", {{0.96, 0.96, 0.2f}, {3.84, 0.96, 0.3f}, {6.72, 0.96, 0.4f}}, 10);
  auto them = track(dir, "them.wav", {{2.5, 1.0, 0.5f}}, 10);
  std::vector<std::pair<size_t, size_t>> progress;
  test::LogCapture logs;
  auto r = run_full_pass(engine, job(me, them), [&](size_t d, size_t t) { progress.emplace_back(d, t); });
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 2u) << "blank and failed regions give no line";
  EXPECT_EQ((*r)[0].speaker, "me");
  EXPECT_EQ((*r)[0].text, "hello");
  EXPECT_EQ((*r)[0].start_ms, (15360 - 3200) * 1000 / 16000);  // 200 ms of context each side
  EXPECT_EQ((*r)[0].end_ms, (30720 + 3200) * 1000 / 16000);
  EXPECT_EQ((*r)[1].speaker, "them");
  EXPECT_EQ(progress, (std::vector<std::pair<size_t, size_t>>{{1, 4}, {2, 4}, {3, 4}, {4, 4}}));
  EXPECT_TRUE(logs.contains("Notetaker: a me chunk failed to transcribe: engine broke"));
  EXPECT_EQ(engine.loads, std::vector<std::string>{"call"}) << "nothing was loaded before: the call model stays";
}

TEST(FullPass, TheModelIsSwitchedOnlyWhenItDiffersAndAlwaysBack) {
  test::TempDir dir;
  auto me = track(dir, "me.wav", {{1.0, 1.0, 0.2f}}, 3);
  ScriptedEngine same;
  same.loaded = "call";
  same.texts = {{20, "words"}};
  ASSERT_TRUE(run_full_pass(same, job(me, std::nullopt), {}));
  EXPECT_TRUE(same.loads.empty());

  ScriptedEngine other;
  other.loaded = "dictation";
  auto missing = run_full_pass(other, job(me, dir / "no-them.wav"), {});
  ASSERT_FALSE(missing) << "a missing them track fails the pass";
  EXPECT_EQ(other.loads, (std::vector<std::string>{"call", "dictation"})) << "and the dictation model comes back";

  ScriptedEngine broken;
  broken.loaded = "dictation";
  broken.load_error = "Model not downloaded";
  auto r = run_full_pass(broken, job(me, std::nullopt), {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Model not downloaded");
  EXPECT_EQ(broken.loads, std::vector<std::string>{"call"}) << "no switch back after a failed load";

  ScriptedEngine silent;
  std::vector<size_t> calls;
  auto quiet = track(dir, "quiet.wav", {}, 3);
  auto none = run_full_pass(silent, job(quiet, std::nullopt), [&](size_t d, size_t) { calls.push_back(d); });
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(calls.empty()) << "no regions, no progress";
}

// Tracks that hold speech but give no text at all: the pass fails with the reason, so that the
// meeting keeps its recording; silent tracks are an empty transcript, no failure.
struct EmptyCase {
  const char* name;
  std::map<int, std::string> texts;
  bool silent;
  std::optional<std::string> error;
};

class FullPassWithoutText : public ::testing::TestWithParam<EmptyCase> {};

TEST_P(FullPassWithoutText, FailsOnlyWhenThereWasSpeech) {
  test::TempDir dir;
  ScriptedEngine engine;
  engine.texts = GetParam().texts;
  auto me = GetParam().silent ? track(dir, "me.wav", {}, 4) : track(dir, "me.wav", {{0.96, 0.96, 0.2f}}, 4);
  auto them = GetParam().silent ? track(dir, "them.wav", {}, 4) : track(dir, "them.wav", {{2.5, 1.0, 0.3f}}, 4);
  auto r = run_full_pass(engine, job(me, them), {});
  if (!GetParam().error) {
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->empty());
  } else {
    ASSERT_FALSE(r) << "an empty transcript of speech passed";
    EXPECT_EQ(r.error(), *GetParam().error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FullPassWithoutText,
    ::testing::Values(
        EmptyCase{"every_region_failed", {{20, "!model failed to load"}, {30, "!worker crashed"}}, false,
                  "None of the 2 stretches of speech could be transcribed: model failed to load"},
        EmptyCase{"no_region_gave_words", {{20, " "}, {30, ""}}, false,
                  "The recording holds speech, but no words were recognised in it."},
        EmptyCase{"one_blank_one_failed", {{20, "!worker crashed"}, {30, " "}}, false,
                  "The recording holds speech, but no words were recognised in it."},
        EmptyCase{"silence", {}, true, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Keeps every chunk it is given, and names it by its place.
struct RecordingEngine final : PassEngine {
  std::vector<std::vector<float>> chunks;
  std::optional<std::string> loaded_model() override { return std::string("call"); }
  Status<> load_model(const std::string&) override { return done; }
  Result<std::string> transcribe(std::vector<float> samples) override {
    chunks.push_back(std::move(samples));
    return "chunk " + std::to_string(chunks.size());
  }
};

// The track as one buffer, read whole, mixed down and resampled in one go.
std::vector<float> whole_track_16k(const std::filesystem::path& path) {
  auto data = wav::read_wav(path);
  EXPECT_TRUE(data) << data.error();
  std::vector<float> mono = wav::mix_down(std::move(data->samples), data->channels);
  if (data->sample_rate == 16000) return mono;
  std::vector<float> out;
  auto resampler = audio_toolkit::audio::FrameResampler::create(data->sample_rate, std::chrono::milliseconds(30));
  EXPECT_TRUE(resampler);
  auto emit = [&out](std::span<const float> frame) { out.insert(out.end(), frame.begin(), frame.end()); };
  resampler->push(mono, emit);
  resampler->flush(emit);
  return out;
}

}  // namespace

// The pass reads each track in pieces (first for the regions, then for their samples); what
// it transcribes must be what the whole track in memory gives: the same regions, cut sample
// for sample, at the same times. The track spans many read blocks, a region longer than
// 25 s that is split in two overlapping halves, and ends inside a frame.
TEST(FullPass, ThePiecesGiveWhatTheWholeTrackGives) {
  test::TempDir dir;
  const uint32_t rate = 48000;
  std::vector<float> s(static_cast<size_t>(41.37 * rate), 0.0f);
  uint32_t noise = 7;
  auto burst = [&](double at, double len, float level) {
    for (size_t i = static_cast<size_t>(at * rate); i < static_cast<size_t>((at + len) * rate); ++i) {
      noise = noise * 1664525u + 1013904223u;
      s[i] = level * (static_cast<float>(noise >> 8) / 16777216.0f - 0.5f);
    }
  };
  burst(1.0, 2.2, 0.5f);
  burst(5.0, 27.5, 0.4f);  // split at its quietest frame
  burst(34.3, 1.1, 0.6f);
  burst(40.9, 0.47, 0.3f);  // up to the short last frame
  auto w = notetaker::capture::FloatWavWriter::create(dir / "me.wav", rate);
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->append(s));
  ASSERT_TRUE(w->finish());

  const std::vector<float> whole = whole_track_16k(dir / "me.wav");
  auto loaded = load_wav_resampled_16k(dir / "me.wav");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, whole);
  // The reader hands the track over in pieces no larger than a read block.
  std::vector<float> joined;
  std::size_t pieces = 0, largest = 0;
  ASSERT_TRUE(read_wav_16k(dir / "me.wav", [&](std::span<const float> piece) {
    ++pieces;
    largest = std::max(largest, piece.size());
    joined.insert(joined.end(), piece.begin(), piece.end());
  }));
  EXPECT_EQ(joined, whole);
  EXPECT_GT(pieces, 1u);
  EXPECT_LE(largest, kReadFrames);
  const std::vector<SpeechRegion> regions = find_speech_regions(whole);
  ASSERT_GE(regions.size(), 5u);
  EXPECT_GT(regions[1].end, regions[2].start) << "the long burst's halves overlap by their context";

  RecordingEngine engine;
  auto job_ = job(dir / "me.wav", std::nullopt);
  auto counted = count_speech_regions(job_);
  ASSERT_TRUE(counted) << counted.error();
  EXPECT_EQ(*counted, regions.size());
  auto r = run_full_pass(engine, job_, {});
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(engine.chunks.size(), regions.size());
  ASSERT_EQ(r->size(), regions.size());
  for (size_t i = 0; i < regions.size(); ++i) {
    const std::vector<float> expected(whole.begin() + static_cast<std::ptrdiff_t>(regions[i].start),
                                      whole.begin() + static_cast<std::ptrdiff_t>(regions[i].end));
    EXPECT_TRUE(engine.chunks[i] == expected) << "region " << i;
    EXPECT_EQ((*r)[i].start_ms, static_cast<std::int64_t>(regions[i].start) * 1000 / 16000) << i;
    EXPECT_EQ((*r)[i].end_ms, static_cast<std::int64_t>(regions[i].end) * 1000 / 16000) << i;
    EXPECT_EQ((*r)[i].text, "chunk " + std::to_string(i + 1));
  }
}
