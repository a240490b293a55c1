// Loading recorded tracks at 16 kHz mono from WAV files of every layout, and refusing bad ones.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "notetaker/process/wav_loader.h"
#include "notetaker/process/wav_repair.h"
#include "tests/support/temp_dir.h"

using namespace orvak;
using namespace orvak::notetaker::process;

namespace {

// Writes the low byte first, as WAV fields require whatever the host's own order: 0x1234 becomes
// 34 12.
void put16(std::string& b, uint16_t v) { b.append({char(v & 0xff), char(v >> 8)}); }
// Shifts the value down one byte at a time, lowest first, so 1'000'000 (0x000F4240) goes out as 40
// 42 0F 00.
void put32(std::string& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(char((v >> (8 * i)) & 0xff));
}

// The defaults describe 16 kHz mono 16-bit PCM, so `{}` is a file that needs no resampling and no
// mixing, and a test sets only the field it is about. The values go into the header unchecked,
// which lets the refusal test state a rate of 0 or 12 bits.
struct WavSpec {
  uint16_t tag = 1;  // 1 PCM, 3 float
  uint16_t channels = 1;
  uint32_t rate = 16000;
  uint16_t bits = 16;
  // Unset means the true size is stated. 0 counts as set, so an explicit 0 reaches the header
  // instead of being replaced by the real length.
  std::optional<uint32_t> stated_data_size;  // what the header claims; the real bytes follow
  bool extensible = false;
};

// A WAV file holding `data` as its data chunk bytes.
std::filesystem::path write_wav(const test::TempDir& dir, const std::string& name, const WavSpec& w,
                                const std::string& data) {
  // The format block is built before the rest because its length, 16 bytes plain or 40 extensible,
  // goes into two size fields ahead of it.
  std::string fmt;
  put16(fmt, w.extensible ? 0xFFFE : w.tag);
  put16(fmt, w.channels);
  put32(fmt, w.rate);
  put32(fmt, w.rate * w.channels * (w.bits / 8));
  put16(fmt, static_cast<uint16_t>(w.channels * (w.bits / 8)));
  put16(fmt, w.bits);
  if (w.extensible) {
    // 22 is what follows this field in the extension: 2 bytes of valid bits, 4 of channel mask and
    // the 16-byte subformat.
    put16(fmt, 22);
    put16(fmt, w.bits);
    put32(fmt, 0);
    // In the extensible layout the outer tag is only a marker; the real one opens the subformat
    // and the 14 bytes after it complete the identifier. The length is passed because the literal
    // holds zero bytes, at which a plain append would stop.
    put16(fmt, w.tag);
    fmt.append("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
  }
  std::string out = "RIFF";
  put32(out, static_cast<uint32_t>(4 + 8 + fmt.size() + 8 + data.size()));
  out += "WAVE";
  out += "LIST";  // a chunk the reader must skip
  put32(out, 4);
  out += "INFO";
  out += "fmt ";
  put32(out, static_cast<uint32_t>(fmt.size()));
  out += fmt;
  out += "data";
  put32(out, w.stated_data_size.value_or(static_cast<uint32_t>(data.size())));
  out += data;
  auto path = dir / name;
  // The temporary stream is destroyed at the end of this statement, so the file is flushed and
  // closed before a caller opens the path.
  std::ofstream(path, std::ios::binary) << out;
  return path;
}

// The cast keeps the two's complement bits, so -1 is stored as FF FF.
std::string pcm16(const std::vector<int16_t>& s) {
  std::string b;
  for (int16_t v : s) put16(b, static_cast<uint16_t>(v));
  return b;
}
// Copies the floats in host byte order, so the result matches the WAV layout on a little-endian
// machine only.
std::string f32(const std::vector<float>& s) {
  std::string b(s.size() * 4, '\0');
  std::memcpy(b.data(), s.data(), b.size());
  return b;
}

}  // namespace

TEST(WavLoader, Mono16kComesBackSampleForSampleScaled) {
  test::TempDir dir;
  // Samples are divided by 32768, so -32768 gives exactly -1 and 32767 stays just under 1.
  // Division by a power of two is exact here, which is why the floats can be compared for
  // equality.
  auto p = write_wav(dir, "a.wav", {}, pcm16({0, 16384, -32768, 32767, -1}));
  auto r = load_wav_resampled_16k(p);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (std::vector<float>{0.0f, 0.5f, -1.0f, 32767.0f / 32768.0f, -1.0f / 32768.0f}));
}

TEST(WavLoader, Stereo16kIsTheMeanOfEachPair) {
  test::TempDir dir;
  WavSpec w;
  w.channels = 2;
  // First pair: (16384 + 0) / 2 = 8192, and 8192 / 32768 = 0.25. The last pair averages 8192 and
  // 24576 to 16384, which is 0.5.
  auto p = write_wav(dir, "s.wav", w, pcm16({16384, 0, -16384, -16384, 8192, 24576}));
  auto r = load_wav_resampled_16k(p);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (std::vector<float>{0.25f, -0.5f, 0.5f}));
}

TEST(WavLoader, SampleFormatsAreScaledByTheirWidth) {
  test::TempDir dir;
  struct Case {
    WavSpec spec;
    std::string bytes;
    float expected;
  };
  WavSpec u8;
  u8.bits = 8;
  WavSpec s24;
  s24.bits = 24;
  WavSpec s32;
  s32.bits = 32;
  WavSpec fl;
  fl.tag = 3;
  fl.bits = 32;
  WavSpec ext = fl;
  ext.extensible = true;
  // 8-bit samples are unsigned around 128: (192 - 128) / 128 = 0.5. The wider integers are signed
  // and little-endian: 0xC00000 is -4194304, and over 8388608 that is -0.5. Float samples pass
  // through unclamped, so 1.25 stays 1.25.
  std::vector<Case> cases{{u8, std::string(1, char(0xC0)), 0.5f},
                          {s24, std::string("\x00\x00\xC0", 3), -0.5f},
                          {s32, std::string("\x00\x00\x00\x40", 4), 0.5f},
                          {fl, f32({1.25f}), 1.25f},
                          {ext, f32({-0.75f}), -0.75f}};
  int i = 0;
  for (const auto& c : cases) {
    // Appended, not "f" + ...: GCC 12 at -O3 warns of an overlapping copy in that operator+.
    std::string name = "f";
    name += std::to_string(i++);
    name += ".wav";
    auto p = write_wav(dir, name, c.spec, c.bytes);
    auto r = load_wav_resampled_16k(p);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 1u);
    EXPECT_FLOAT_EQ((*r)[0], c.expected) << i;
  }
}

TEST(WavLoader, FortyEightKilohertzBecomesWholeFramesAtSixteen) {
  test::TempDir dir;
  WavSpec w;
  w.tag = 3;
  w.bits = 32;
  w.rate = 48000;
  std::vector<float> tone(48000);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 440.0 * i / 48000.0));
  auto r = load_wav_resampled_16k(write_wav(dir, "t.wav", w, f32(tone)));
  ASSERT_TRUE(r) << r.error();
  // One second gives 16000 samples, or 33.3 frames of 480, and the output is filled up to whole
  // frames. Together the three checks admit 34 frames (16320) or 35 (16800).
  EXPECT_EQ(r->size() % 480, 0u);
  EXPECT_GE(r->size(), 16000u);
  EXPECT_LT(r->size(), 16000u + 2 * 480);
  // The middle carries the tone at its level.
  float peak = 0;
  // Only the stretch from 0.25 s to 0.75 s is measured, away from the resampler's start and the
  // filled-up end.
  for (size_t i = 4000; i < 12000; ++i) peak = std::max(peak, std::fabs((*r)[i]));
  EXPECT_NEAR(peak, 0.5f, 0.02f);
}

TEST(WavLoader, EmptyFileAtAnotherRateIsEmpty) {
  test::TempDir dir;
  WavSpec w;
  w.rate = 44100;
  // 44100 Hz calls for a rate change, yet no samples in must give no samples out, not a frame of
  // silence.
  auto r = load_wav_resampled_16k(write_wav(dir, "e.wav", w, ""));
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->empty());
}

TEST(WavLoader, ThreeChannelsEndingInsideAGroupAverageWhatIsThere) {
  test::TempDir dir;
  WavSpec w;
  w.channels = 3;
  // The last group holds two of its three samples, so its sum is divided by 2: 16384 / 2 / 32768 =
  // 0.25. Dividing by the channel count would give about 0.167.
  auto r = load_wav_resampled_16k(write_wav(dir, "c.wav", w, pcm16({3000, 6000, 9000, 16384, 0})));
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_FLOAT_EQ((*r)[0], 6000.0f / 32768.0f);
  EXPECT_FLOAT_EQ((*r)[1], 0.25f);
}

TEST(WavLoader, DataChunkClaimingMoreThanTheFileHoldsReadsOnlyWhatIsThere) {
  test::TempDir dir;
  WavSpec w;
  // Only 4 bytes follow the claim of 1'000'000. An oversized data chunk is tolerated, whereas an
  // oversized chunk ahead of the format is refused in the next test.
  w.stated_data_size = 1'000'000;
  auto r = load_wav_resampled_16k(write_wav(dir, "trunc.wav", w, pcm16({16384, 16384})));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->size(), 2u);
}

TEST(WavLoader, BadFilesAreRefusedWithTheReadersText) {
  test::TempDir dir;
  WavSpec zero_rate;
  zero_rate.rate = 0;
  WavSpec odd;
  odd.bits = 12;
  struct Case {
    std::filesystem::path path;
    std::string error_start;
  };
  {
    std::ofstream(dir / "text.wav") << "this is not audio at all";
  }
  // Opening a FIFO for reading normally blocks until a writer appears, so a loader that did not
  // check the file type first would hang here.
  ASSERT_EQ(::mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
  // A chunk before the format claims more than the file holds: 0xFFFFFFFF (with its pad byte
  // that is 2^32), and a plain 4096 in a file of a few bytes.
  auto oversized = [&](const std::string& name, uint32_t size) {
    std::string b = "RIFF";
    put32(b, 4 + 8 + 8);
    b += "WAVE";
    b += "junk";
    put32(b, size);
    b += std::string(8, '\0');
    std::ofstream(dir / name, std::ios::binary) << b;
    return dir / name;
  };
  // half.wav holds one 16-bit sample and half of another, with a header that states those 3 bytes
  // truthfully; that is an error, unlike a data size that overstates the file.
  std::vector<Case> cases{
      {dir / "missing.wav", "Failed to open WAV file"},
      {dir / "pipe.wav", "Failed to open WAV file " + (dir / "pipe.wav").string() + ": not a regular file"},
      {dir / "text.wav", "Not a WAV file"},
      {write_wav(dir, "zero.wav", zero_rate, pcm16({1, 2})), "Invalid WAV file: the sample rate is 0"},
      {write_wav(dir, "odd.wav", odd, pcm16({1})), "Unsupported WAV format"},
      {write_wav(dir, "half.wav", {}, std::string("\x01\x02\x03", 3)), "Truncated WAV file"},
      {oversized("wraps.wav", 0xFFFFFFFFu), "Malformed WAV file: a chunk runs past the end of the file"},
      {oversized("long.wav", 4096), "Malformed WAV file: a chunk runs past the end of the file"},
  };
  for (const auto& c : cases) {
    auto r = load_wav_resampled_16k(c.path);
    ASSERT_FALSE(r) << c.path;
    // rfind with position 0 can match only at the start, so this is a prefix test; the text after
    // the prefix may vary.
    EXPECT_EQ(r.error().rfind(c.error_start, 0), 0u) << r.error();
    // The header reader alone must refuse these too, so the fault is found while walking the
    // chunks, before samples are read.
    if (c.error_start.rfind("Malformed", 0) == 0) {
      EXPECT_FALSE(wav::read_wav_header(c.path)) << c.path;
    }
  }
}

namespace {

// A track that a crash cut short states 0 data bytes: its sizes are set from the file's length
// (whole frames only), so it reads back whole. Any other file is left byte for byte.
TEST(WavRepair, CrashLeftSizesAreSetFromTheFileLength) {
  test::TempDir dir;
  WavSpec crashed;
  crashed.tag = 3;
  crashed.bits = 32;
  crashed.channels = 2;
  crashed.stated_data_size = 0;
  std::vector<float> samples = {0.5f, -0.5f, 0.25f, -0.25f, 1.0f, 0.0f};
  // Six floats are three 8-byte stereo frames. With the 3 stray bytes 27 follow the header, and 27
  // / 8 leaves 3 whole frames, or 24 bytes.
  auto path = write_wav(dir, "crashed.wav", crashed, f32(samples) + std::string("\x01\x02\x03", 3));
  ASSERT_TRUE(wav::read_wav(path)->samples.empty()) << "unrepaired, the track reads as empty";
  ASSERT_TRUE(repair_unfinished_wav(path));
  auto header = wav::read_wav_header(path);
  ASSERT_TRUE(header) << header.error();
  EXPECT_EQ(header->data_size, 24u) << "three whole frames; the torn one is left out";
  const std::string bytes = test::read_file(path);
  uint32_t riff = 0;
  std::memcpy(&riff, bytes.data() + 4, 4);
  // The RIFF size leaves out the first 8 bytes of the file. With the samples starting at byte 56
  // it is 56 - 8 + 24 = 72, so the torn bytes are not counted there either.
  EXPECT_EQ(riff, header->data_offset - 8 + 24);
  EXPECT_EQ(wav::read_wav(path)->samples, samples);

  // Both files hold 6 bytes of samples and state a size other than 0, so repair reports success
  // without changing them.
  const std::pair<const char*, std::optional<uint32_t>> untouched[] = {
      {"finished.wav", std::nullopt},  // sizes as written
      {"claims-more.wav", 4000},       // a size past the file: the reader reads what is there
  };
  for (const auto& [name, stated] : untouched) {
    WavSpec w;
    w.stated_data_size = stated;
    auto p = write_wav(dir, name, w, pcm16({1, 2, 3}));
    const std::string before = test::read_file(p);
    ASSERT_TRUE(repair_unfinished_wav(p)) << name;
    EXPECT_EQ(test::read_file(p), before) << name;
  }
  WavSpec empty;
  empty.stated_data_size = 0;
  auto p = write_wav(dir, "empty.wav", empty, "");
  ASSERT_TRUE(repair_unfinished_wav(p));
  EXPECT_EQ(wav::read_wav_header(p)->data_size, 0u) << "no samples: nothing to set";
  // A file that needs no repair is a success, but one that cannot be opened is a failure.
  EXPECT_FALSE(repair_unfinished_wav(dir / "missing.wav"));
}

}  // namespace
