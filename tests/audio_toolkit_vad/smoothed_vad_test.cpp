// The smoothing detector: onset, pre-roll, hangover, errors, reset and its statistics.

#include <gtest/gtest.h>

#include "audio_toolkit/vad/smoothed_vad.h"
#include "scripted_vad.h"

using namespace orvak;
using namespace orvak::audio_toolkit::vad;
using orvak::test::frame_numbers;
using orvak::test::numbered_frame;
using orvak::test::ScriptedVad;

namespace {

struct Outputs {
  // One entry per frame: -1 noise, -2 error, else the handed-out frame numbers.
  std::vector<std::vector<int>> out;
};

Outputs feed(SmoothedVad& vad, int first, int count) {
  Outputs r;
  for (int n = first; n < first + count; ++n) {
    auto f = numbered_frame(n);
    auto res = vad.push_frame(f);
    if (!res) {
      r.out.push_back({-2});
    } else if (res->kind == VadFrame::Kind::noise) {
      r.out.push_back({-1});
    } else {
      r.out.push_back(frame_numbers(res->samples));
    }
  }
  return r;
}

SmoothedVad make(std::string script, size_t prefill = 15, size_t hangover = 15, size_t onset = 2,
                 int* resets = nullptr) {
  return SmoothedVad(std::make_unique<ScriptedVad>(std::move(script), resets), prefill, hangover, onset);
}

}  // namespace

TEST(SmoothedVad, OneVoicedFrameIsNoiseTwoOpenARunWithThePreRoll) {
  // 20 silent frames, then two voiced ones: the block holds the last 16 frames (15 of
  // pre-roll and the frame that completed the onset), ending with that frame.
  auto vad = make(std::string(20, '.') + "vv");
  Outputs r = feed(vad, 0, 22);
  EXPECT_EQ(r.out[20], std::vector<int>{-1});
  std::vector<int> expected;
  for (int n = 6; n <= 21; ++n) expected.push_back(n);
  EXPECT_EQ(r.out[21], expected);
}

TEST(SmoothedVad, InterruptedOnsetNeverOpens) {
  auto vad = make("v.v");
  Outputs r = feed(vad, 0, 3);
  for (const auto& o : r.out) EXPECT_EQ(o, std::vector<int>{-1});
}

TEST(SmoothedVad, HangoverHandsOutFifteenUnvoicedFramesAndEndsAtTheSixteenth) {
  auto vad = make("vv" + std::string(16, '.'));
  Outputs r = feed(vad, 0, 18);
  for (int i = 2; i < 17; ++i) EXPECT_EQ(r.out[i], std::vector<int>{i}) << i;
  EXPECT_EQ(r.out[17], std::vector<int>{-1});
  EXPECT_FALSE(vad.stats()->in_speech);
}

TEST(SmoothedVad, VoicedFrameInTheHangoverRestartsTheCount) {
  auto vad = make("vv" + std::string(10, '.') + "v" + std::string(16, '.'));
  Outputs r = feed(vad, 0, 29);
  for (int i = 2; i < 28; ++i) EXPECT_EQ(r.out[i], std::vector<int>{i}) << i;
  EXPECT_EQ(r.out[28], std::vector<int>{-1});
}

TEST(SmoothedVad, ErrorInARunChangesNothingAndTheRunGoesOn) {
  auto vad = make("vv.ev");
  Outputs r = feed(vad, 0, 4);
  EXPECT_EQ(r.out[3], std::vector<int>{-2});
  auto st = vad.stats();
  EXPECT_TRUE(st->in_speech);
  EXPECT_EQ(st->hangover_counter, 14u);  // the unvoiced frame used one, the error none
  EXPECT_EQ(feed(vad, 4, 1).out[0], std::vector<int>{4});
  EXPECT_EQ(vad.stats()->hangover_counter, 15u);
}

TEST(SmoothedVad, ResetStartsAfreshAndResetsTheInnerDetector) {
  int resets = 0;
  auto vad = make(std::string(10, '.') + "..vv", 15, 15, 2, &resets);
  feed(vad, 0, 10);
  vad.reset();
  EXPECT_EQ(resets, 1);
  Outputs r = feed(vad, 100, 4);
  EXPECT_EQ(r.out[3], (std::vector<int>{100, 101, 102, 103}));
}

TEST(SmoothedVad, StatsCountWithheldFramesSinceTheLastHandedOut) {
  auto vad = make("vv.." + std::string(3, '.') + "v.");
  feed(vad, 0, 9);  // run: 0..1 voiced, 2..6 handed out in the hangover (hangover 15), 7 v, 8 .
  auto in_run = vad.stats();
  EXPECT_EQ(in_run->withheld_frames, 0u);
  EXPECT_TRUE(in_run->in_speech);

  auto ended = make("vv" + std::string(2, '.') + "v..", 15, 1, 2);
  feed(ended, 0, 7);  // hangover 1: frame 2 handed out, 3 ends the run, then v . .
  auto st = ended.stats();
  EXPECT_FALSE(st->in_speech);
  EXPECT_EQ(st->withheld_frames, 4u);   // frames 3..6
  EXPECT_EQ(st->withheld_voiced_frames, 1u);
  EXPECT_EQ(st->onset_counter, 0u);
}

TEST(SmoothedVad, LongHangoverAfterResetOutlastsFiftyFiveFrames) {
  auto vad = make("vv" + std::string(56, '.'));
  vad.set_hangover(55);
  vad.reset();
  Outputs r = feed(vad, 0, 58);
  EXPECT_EQ(r.out[56], std::vector<int>{56});
  EXPECT_EQ(r.out[57], std::vector<int>{-1});
}

TEST(SmoothedVad, SetHangoverDuringARunTakesEffectAtTheNextVoicedFrame) {
  auto vad = make("vv..v" + std::string(5, '.'));
  feed(vad, 0, 3);
  vad.set_hangover(2);
  EXPECT_EQ(vad.stats()->hangover_counter, 14u);
  feed(vad, 3, 2);  // one more unvoiced, then voiced: counter becomes 2
  EXPECT_EQ(vad.stats()->hangover_counter, 2u);
}

// Speech that starts again right after a run: the frames handed out in the hangover are
// still in the window, and the new pre-roll must not repeat them.
TEST(SmoothedVad, PreRollNeverRepeatsFramesAlreadyHandedOut) {
  // Run of 0..1, hangover 3 hands out 2..4, frame 5 ends it, then 6 and 7 open a new run.
  auto vad = make("vv" + std::string(4, '.') + "vv", 15, 3, 2);
  Outputs r = feed(vad, 0, 8);
  EXPECT_EQ(r.out[1], (std::vector<int>{0, 1}));
  EXPECT_EQ(r.out[5], std::vector<int>{-1});
  EXPECT_EQ(r.out[7], (std::vector<int>{5, 6, 7}));
  std::vector<int> all;
  for (const auto& o : r.out) {
    if (o.front() >= 0) all.insert(all.end(), o.begin(), o.end());
  }
  for (int n = 0; n < 8; ++n) EXPECT_EQ(std::count(all.begin(), all.end(), n), 1) << "frame " << n;
}
