#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

#include "audio_toolkit/audio/wav.h"
#include "tests/support/temp_dir.h"

using namespace orvak::audio_toolkit::audio;
namespace fs = std::filesystem;

namespace {
std::vector<int16_t> read_pcm(const fs::path& p, SF_INFO* info_out = nullptr) {
  SF_INFO info{};
  SNDFILE* sf = sf_open(p.c_str(), SFM_READ, &info);
  if (!sf) return {};
  std::vector<int16_t> out(static_cast<size_t>(info.frames));
  sf_read_short(sf, out.data(), info.frames);
  sf_close(sf);
  if (info_out) *info_out = info;
  return out;
}

// The size field of the "data" chunk.
uint32_t data_chunk_size(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (size_t pos = 12; pos + 8 <= bytes.size();) {
    uint32_t size;
    std::memcpy(&size, bytes.data() + pos + 4, 4);
    if (bytes.compare(pos, 4, "data") == 0) return size;
    pos += 8 + size + (size & 1);
  }
  return UINT32_MAX;
}
}  // namespace

TEST(WavConversion, ScalesSaturatesAndTruncates) {
  struct Case {
    float in;
    int16_t out;
  } cases[] = {{1.0f, 32767},   {1.5f, 32767},  {-1.0f, -32767},  {-1.5f, -32768},
               {0.5f, 16383},   {-0.5f, -16383}, {0.0f, 0},       {std::numeric_limits<float>::quiet_NaN(), 0},
               {std::numeric_limits<float>::infinity(), 32767}, {-1.0000306f, -32768}};
  for (const auto& c : cases) EXPECT_EQ(float_to_pcm16(c.in), c.out) << c.in;
}

TEST(SaveWav, WritesReadsBackAndVerifies) {
  orvak::test::TempDir dir;
  struct Case {
    size_t n;
    uint32_t data_bytes;
  } cases[] = {{0, 0}, {16000, 32000}, {12345, 24690}};
  for (const auto& c : cases) {
    std::vector<float> samples(c.n);
    for (size_t i = 0; i < c.n; ++i) samples[i] = static_cast<float>(std::sin(i * 0.01)) * 0.8f;
    auto path = dir / ("orvak-" + std::to_string(c.n) + ".wav");
    auto saved = save_wav_and_verify(path, samples);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved.value(), path);
    SF_INFO info;
    auto pcm = read_pcm(path, &info);
    EXPECT_EQ(info.samplerate, 16000);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    ASSERT_EQ(pcm.size(), c.n);
    for (size_t i = 0; i < c.n; ++i) ASSERT_EQ(pcm[i], float_to_pcm16(samples[i]));
    EXPECT_EQ(data_chunk_size(path), c.data_bytes);
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  }
}

TEST(SaveWav, ASecondRecordingOfTheSameNameGetsASuffix) {
  orvak::test::TempDir dir;
  auto path = dir / "orvak-1700000000.wav";
  auto first = save_wav_and_verify(path, std::vector<float>(100, 0.25f));
  auto second = save_wav_and_verify(path, std::vector<float>(200, -0.25f));
  auto third = save_wav_and_verify(path, std::vector<float>(300, 0.5f));
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(first.value(), path);
  EXPECT_EQ(second.value(), dir / "orvak-1700000000-1.wav");
  EXPECT_EQ(third.value(), dir / "orvak-1700000000-2.wav");
  EXPECT_EQ(read_pcm(path).size(), 100u);  // the first is untouched
  EXPECT_EQ(read_pcm(second.value()).size(), 200u);
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);
}

TEST(SaveWav, MissingFolderFailsWithTheWritersError) {
  orvak::test::TempDir dir;
  auto saved = save_wav_and_verify(dir / "nope" / "orvak-1.wav", std::vector<float>(10));
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("No such file or directory"), std::string::npos) << saved.error();
}

TEST(VerifyWav, RefusesTruncatedAndWrongFormatFiles) {
  orvak::test::TempDir dir;
  auto good = dir / "good.wav";
  ASSERT_TRUE(save_wav_and_verify(good, std::vector<float>(16000, 0.1f)));
  EXPECT_TRUE(verify_wav(good, 16000));

  auto truncated = dir / "truncated.wav";
  fs::copy_file(good, truncated);
  fs::resize_file(truncated, fs::file_size(good) - 1000);
  auto t = verify_wav(truncated, 16000);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), "WAV sample count mismatch: expected 16000, got 15500");

  auto header_only = dir / "header.wav";
  fs::copy_file(good, header_only);
  fs::resize_file(header_only, 20);
  EXPECT_FALSE(verify_wav(header_only, 16000));

  auto stereo = dir / "stereo.wav";
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* sf = sf_open(stereo.c_str(), SFM_WRITE, &info);
  std::vector<int16_t> frames(2 * 16000);
  sf_write_short(sf, frames.data(), static_cast<sf_count_t>(frames.size()));
  sf_close(sf);
  auto w = verify_wav(stereo, 16000);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), "WAV format mismatch: expected 16000 Hz mono 16-bit PCM, got 44100 Hz, 2 channels");

  auto not_wav = dir / "text.wav";
  std::ofstream(not_wav) << "hello";
  EXPECT_FALSE(verify_wav(not_wav, 0));
}
