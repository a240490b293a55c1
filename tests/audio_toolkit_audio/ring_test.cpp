/*
 * Exercises the sample ring through both its ends and the capture writer that feeds it.
 * make_audio_ring returns a producer and a consumer over one storage; the tests push into the
 * first and empty the second with drain. WriterFixture puts a CaptureWriter in front of the
 * producer and shares a CaptureControl with it, so a test can request a pause and read the drop
 * count while looking at what reached the consumer. Everything runs on one thread, so order and
 * counting are checked here, not races.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "audio_toolkit/audio/audio_ring.h"
#include "audio_toolkit/audio/capture_stream.h"

using namespace orvak::audio_toolkit::audio;

namespace {
std::vector<float> drain(RingConsumer& c) {
  // The samples are copied out before release, because released slots count as free again and the
  // producer may overwrite them.
  size_t n = c.available();
  auto [a, b] = c.peek(n);
  std::vector<float> out(a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  c.release(n);
  return out;
}
}  // namespace

TEST(AudioRing, FreshRingIsEmptyWithFullCapacity) {
  auto [p, c] = make_audio_ring(8);
  EXPECT_EQ(c.available(), 0u);
  EXPECT_EQ(p.free_slots(), 8u);
}

TEST(AudioRing, FullAndEmptyDifferAndDataWrapsInOrder) {
  auto [p, c] = make_audio_ring(5);
  float next = 0;
  std::vector<float> got;
  // Many rounds of uneven writes and reads cross the storage end and the position wrap.
  for (int round = 0; round < 40; ++round) {
    std::vector<float> in(static_cast<size_t>(1 + round % 5));
    for (float& x : in) x = next++;
    size_t room = p.free_slots();
    EXPECT_EQ(room, 5 - c.available());
    size_t written = p.push(in);
    EXPECT_EQ(written, std::min(in.size(), room));
    // Takes back the numbers that did not fit, so the accepted stream stays 0, 1, 2 and so on
    // without gaps. After rounds 0 to 2 the ring is full and next is 6; round 3 offers 4 samples,
    // none fit, and next falls from 10 back to 6.
    next -= static_cast<float>(in.size() - written);
    if (round % 3 == 0) {
      EXPECT_LE(c.available(), 5u);
      auto part = drain(c);
      got.insert(got.end(), part.begin(), part.end());
    }
    if (c.available() == 5) {
      EXPECT_EQ(p.free_slots(), 0u);
    }
  }
  auto rest = drain(c);
  got.insert(got.end(), rest.begin(), rest.end());
  ASSERT_EQ(got.size(), static_cast<size_t>(next));
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], static_cast<float>(i));
}

TEST(AudioRing, PeekAcrossTheEndGivesTwoPieces) {
  auto [p, c] = make_audio_ring(4);
  p.push(std::vector<float>{1, 2, 3});
  drain(c);
  p.push(std::vector<float>{4, 5, 6});
  // The first three samples were written and released, so 4 lands in the last slot and 5 and 6 at
  // the start of the storage.
  auto [a, b] = c.peek(3);
  EXPECT_EQ(a.size(), 1u);
  EXPECT_EQ(b.size(), 2u);
  EXPECT_EQ(a[0], 4);
  EXPECT_EQ(b[1], 6);
}

// The capture callback's side: conversion, mixing, overflow and the pause handshake.
struct WriterFixture {
  explicit WriterFixture(size_t capacity, uint16_t channels = 1, std::optional<uint16_t> channel = std::nullopt)
      : ring(make_audio_ring(capacity)),
        control(std::make_shared<CaptureControl>()),
        writer(std::move(ring.first), control, channels, channel) {}
  // Must stay declared before writer: members are initialised in declaration order, and writer
  // takes over ring.first. Afterwards only ring.second is used.
  std::pair<RingProducer, RingConsumer> ring;
  std::shared_ptr<CaptureControl> control;
  CaptureWriter writer;
  std::vector<float> read() { return drain(ring.second); }
};

TEST(CaptureWriter, ConvertsEveryAcceptedFormat) {
  WriterFixture f(16);
  int8_t i8[] = {-128, 64};
  uint8_t u8[] = {128, 0, 255};
  int16_t i16[] = {-32768, 16384};
  int32_t i32[] = {INT32_MIN, 1 << 30};
  float f32[] = {1.5f, -0.25f};
  f.writer.on_samples(i8, 2);
  f.writer.on_samples(u8, 3);
  f.writer.on_samples(i16, 2);
  f.writer.on_samples(i32, 2);
  f.writer.on_samples(f32, 2);
  // Integers are divided by half their range, with unsigned bytes centred on 128 first, so 255
  // gives 127/128. Floats pass through unclamped, as 1.5 shows.
  std::vector<float> want = {-1.0f, 0.5f, 0.0f, -1.0f, 127.0f / 128.0f, -1.0f, 0.5f, -1.0f, 0.5f, 1.5f, -0.25f};
  EXPECT_EQ(f.read(), want);
}

TEST(CaptureWriter, StereoIsAveragedOrTakesTheSelectedChannel) {
  float stereo[] = {0.2f, 0.4f, -1.0f, 1.0f, 0.5f /* trailing partial frame */};
  WriterFixture avg(8, 2);
  avg.writer.on_samples(stereo, 5);
  auto a = avg.read();
  ASSERT_EQ(a.size(), 2u);
  EXPECT_FLOAT_EQ(a[0], 0.3f);
  EXPECT_FLOAT_EQ(a[1], 0.0f);

  WriterFixture right(8, 2, 1);
  right.writer.on_samples(stereo, 4);
  EXPECT_EQ(right.read(), (std::vector<float>{0.4f, 1.0f}));

  WriterFixture beyond(8, 2, 5);  // out of range: averaging instead
  beyond.writer.on_samples(stereo, 4);
  EXPECT_EQ(beyond.read().size(), 2u);
}

TEST(CaptureWriter, OverflowWritesWhatFitsAndCountsTheRest) {
  WriterFixture f(4);
  float in[] = {1, 2, 3, 4, 5, 6};
  f.writer.on_samples(in, 6);
  EXPECT_EQ(f.read(), (std::vector<float>{1, 2, 3, 4}));
  EXPECT_EQ(f.control->dropped_samples.load(), 2u);
}

TEST(CaptureWriter, PauseHandshakeAcknowledgesAfterTheLastWriteThenDropsUncounted) {
  WriterFixture f(16);
  float in[] = {1, 2};
  f.control->pause_requested = true;
  f.writer.on_samples(in, 2);  // written, then acknowledged
  EXPECT_TRUE(f.control->paused.load());
  f.writer.on_samples(in, 2);  // held: neither written nor counted
  EXPECT_EQ(f.read(), (std::vector<float>{1, 2}));
  EXPECT_EQ(f.control->dropped_samples.load(), 0u);
  // Both flags are cleared before the next callback. With the request still set, that call would
  // write and then acknowledge a pause again, as the first one did.
  f.control->paused = false;
  f.control->pause_requested = false;
  f.writer.on_samples(in, 2);
  EXPECT_EQ(f.read().size(), 2u);
}
