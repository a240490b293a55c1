// The full pass over a recorded meeting with a scripted engine: region times, blank and failed
// regions, progress, the model switch and the switch back, and read errors.
#include <gtest/gtest.h>

#include <map>

#include "notetaker/capture/float_wav_writer.h"
#include "notetaker/process/full_pass.h"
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
