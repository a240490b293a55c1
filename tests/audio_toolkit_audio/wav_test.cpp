/*
 * Checks the WAV path from float samples to disk and back: conversion to 16-bit, saving with
 * verification, verifying alone, and reading samples or header information. Saved files are read
 * again with libsndfile and by a small chunk walker, so the results do not rest on the reader
 * under test. Inputs for the reader are built byte by byte with wav_header, which allows headers
 * that claim far more audio than a test could reasonably write. Each test that touches the disk
 * works in its own temporary folder.
 */
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

#include "audio_toolkit/audio/wav.h"
#include "tests/support/temp_dir.h"

using namespace orvak::audio_toolkit::audio;
namespace fs = std::filesystem;

namespace {
// Returns an empty vector when the file cannot be opened, and leaves info_out unwritten then; an
// empty result alone does not tell a failure from a file with no samples.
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
  // Chunks start after the 12 bytes of RIFF, size and WAVE. Each has a 4-byte name and a 4-byte
  // size, and a body of odd size is followed by a pad byte, which size & 1 skips. UINT32_MAX means
  // no data chunk was found.
  for (size_t pos = 12; pos + 8 <= bytes.size();) {
    uint32_t size;
    std::memcpy(&size, bytes.data() + pos + 4, 4);
    if (bytes.compare(pos, 4, "data") == 0) return size;
    pos += 8 + size + (size & 1);
  }
  return UINT32_MAX;
}
}  // namespace

// The scale is 32767 and the fraction is cut towards zero: 0.5 gives 16383.5 and so 16383. Full
// scale is therefore -32767 on the negative side, and -32768 is reached only by input slightly
// below -1.0, such as -1.0000306. NaN becomes 0.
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
    // Two bytes per mono sample, so 12345 samples need 24690 bytes; the empty recording must still
    // be a valid file.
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
    // Only the owner may read or write a recording, whatever permissions the folder has.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  }
}

// An existing recording is never overwritten: the saver picks a free name and returns it, so
// callers must use the returned path rather than the one they asked for.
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
  // 1000 bytes are 500 samples, which leaves 15500 of the 16000.
  fs::resize_file(truncated, fs::file_size(good) - 1000);
  auto t = verify_wav(truncated, 16000);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), "WAV sample count mismatch: expected 16000, got 15500");

  auto header_only = dir / "header.wav";
  fs::copy_file(good, header_only);
  // A plain PCM WAV header takes 44 bytes, so 20 cut it off before any sample.
  fs::resize_file(header_only, 20);
  EXPECT_FALSE(verify_wav(header_only, 16000));

  auto stereo = dir / "stereo.wav";
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* sf = sf_open(stereo.c_str(), SFM_WRITE, &info);
  // 16000 stereo frames, so the frame count matches the expected one and only the format can cause
  // the refusal. sf_write_short counts single samples, hence the full vector size.
  std::vector<int16_t> frames(2 * 16000);
  sf_write_short(sf, frames.data(), static_cast<sf_count_t>(frames.size()));
  sf_close(sf);
  auto w = verify_wav(stereo, 16000);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), "WAV format mismatch: expected 16000 Hz mono 16-bit PCM, got 44100 Hz, 2 channels");

  auto not_wav = dir / "text.wav";
  std::ofstream(not_wav) << "hello";
  // Zero samples are expected, so a mismatch in the count cannot be what rejects the text.
  EXPECT_FALSE(verify_wav(not_wav, 0));
}

namespace {

// Both helpers copy the value in the host's byte order, which matches WAV's little-endian fields
// only on a little-endian machine.
void put16(std::string& b, std::uint16_t v) { b.append(reinterpret_cast<const char*>(&v), 2); }
void put32(std::string& b, std::uint32_t v) { b.append(reinterpret_cast<const char*>(&v), 4); }

// A PCM WAV header for `frames` frames; the samples are left to the caller.
std::string wav_header(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits, std::uint64_t frames) {
  const auto data = static_cast<std::uint32_t>(frames * channels * bits / 8);
  std::string b = "RIFF";
  // The RIFF size leaves out its own first 8 bytes: 44 bytes of header less 8 is 36, plus the
  // samples.
  put32(b, 36 + data);
  b += "WAVEfmt ";
  put32(b, 16);
  put16(b, 1);
  put16(b, channels);
  put32(b, rate);
  put32(b, rate * channels * bits / 8);
  put16(b, static_cast<std::uint16_t>(channels * bits / 8));
  put16(b, bits);
  b += "data";
  put32(b, data);
  return b;
}

}  // namespace

TEST(ReadWavSamples, ReadsEightAndSixteenBitSamplesInFileOrder) {
  orvak::test::TempDir dir;
  std::string sixteen = wav_header(16000, 2, 16, 3);
  for (std::int16_t v : {0, 32767, -32767, 16384, -1, 1}) put16(sixteen, static_cast<std::uint16_t>(v));
  orvak::test::write_file(dir / "16.wav", sixteen);
  auto a = read_wav_samples(dir / "16.wav");
  ASSERT_TRUE(a) << a.error();
  // Stereo stays interleaved, so 3 frames give 6 values. Dividing by 32767 mirrors the scale used
  // when saving.
  EXPECT_EQ(*a, (std::vector<float>{0.0f, 1.0f, -1.0f, 16384 / 32767.0f, -1 / 32767.0f, 1 / 32767.0f}));

  std::string eight = wav_header(8000, 1, 8, 3);
  // Eight-bit WAV samples are unsigned around 128, so the bytes give 0, 127 and -128, still
  // divided by 32767. The explicit length keeps the final zero byte, which would otherwise end the
  // string.
  eight += std::string("\x80\xff\x00", 3);
  orvak::test::write_file(dir / "8.wav", eight);
  auto b = read_wav_samples(dir / "8.wav");
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(*b, (std::vector<float>{0.0f, 127 / 32767.0f, -128 / 32767.0f}));
}

// A file longer than one transcription takes is refused from its header, before a sample is
// read or a buffer for them is made. The file is sparse: it takes no room on the disk.
TEST(ReadWavSamples, RefusesAFileLongerThanOneTranscriptionTakes) {
  orvak::test::TempDir dir;
  const auto path = dir / "long.wav";
  // One sample over the limit, which the message still shows as 60 minutes.
  const std::uint64_t frames = kMaxWavSamples + 1;
  const std::string header = wav_header(16000, 1, 16, frames);
  orvak::test::write_file(path, header);
  fs::resize_file(path, header.size() + frames * 2);
  auto info = read_wav_info(path);
  ASSERT_TRUE(info) << info.error();
  ASSERT_EQ(info->frames, frames);
  auto r = read_wav_samples(path);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "too long for one transcription: 60 minutes (limit 60 minutes)");

  const auto stereo = dir / "stereo.wav";
  // The limit counts samples over all channels: this file has about half as many frames as the
  // limit, but two samples in each. At 8 bits a sample is one byte, so the file grows by
  // kMaxWavSamples + 2 bytes.
  const std::string stereo_header = wav_header(16000, 2, 8, kMaxWavSamples / 2 + 1);
  orvak::test::write_file(stereo, stereo_header);
  fs::resize_file(stereo, stereo_header.size() + kMaxWavSamples + 2);
  auto s = read_wav_samples(stereo);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "too long for one transcription: 60 minutes (limit 60 minutes)");
}

// Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
// reader that did so would hang the test.
TEST(ReadWavSamples, AFifoIsRefusedWithoutWaiting) {
  orvak::test::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
  auto info = read_wav_info(dir / "pipe.wav");
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error(), "not a regular file");
  EXPECT_FALSE(read_wav_samples(dir / "pipe.wav"));
}
