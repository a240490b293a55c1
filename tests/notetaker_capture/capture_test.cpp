// The meeting capture against fake endpoints and a clock the test moves: conversions, the
// track header, the pad edge, pauses, stops and the notices.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstring>
#include <limits>
#include <thread>

#include "notetaker/capture/channel_writer.h"
#include "notetaker/capture/downmix.h"
#include "notetaker/capture/run_capture.h"
#include "tests/notetaker_capture/capture_run.h"
#include "tests/notetaker_capture/fake_devices.h"
#include "tests/notetaker_capture/wav_check.h"
#include "tests/support/fresh_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/small_disk.h"
#include "tests/support/wait.h"

using namespace orvak;
using namespace orvak::notetaker::capture;
using namespace std::chrono_literals;
using orvak::notetaker::capture::test::FakeDevices;
using orvak::notetaker::capture::test::ManualClock;
using orvak::notetaker::capture::test::read_track;

namespace {

template <class T>
std::vector<float> mono_of(audio_toolkit::audio::SampleFormat f, uint16_t channels, std::vector<T> v) {
  return downmix_to_mono(f, channels, v.data(), v.size() * sizeof(T));
}

TEST(Downmix, ConvertsEveryFormatAndAveragesGroups) {
  using F = audio_toolkit::audio::SampleFormat;
  EXPECT_EQ(mono_of<int16_t>(F::I16, 1, {-32768, 16384}), (std::vector<float>{-1.0f, 0.5f}));
  EXPECT_EQ(mono_of<uint16_t>(F::U16, 1, {0, 65535, 32768}), (std::vector<float>{-1.0f, 0.999969482421875f, 0.0f}));
  EXPECT_EQ(mono_of<int32_t>(F::I32, 1, {std::numeric_limits<int32_t>::min(), 1 << 30}),
            (std::vector<float>{-1.0f, 0.5f}));
  EXPECT_EQ(mono_of<double>(F::F64, 1, {0.1}), (std::vector<float>{static_cast<float>(0.1)}));
  EXPECT_EQ(mono_of<float>(F::F32, 1, {0.25f}), (std::vector<float>{0.25f}));
  // Two channels, five samples: three mono samples, the last is the fifth sample alone.
  EXPECT_EQ(mono_of<float>(F::F32, 2, {0.1f, 0.3f, -1.0f, 1.0f, 0.5f}),
            (std::vector<float>{(0.1f + 0.3f) / 2.0f, 0.0f, 0.5f}));
  EXPECT_EQ(mono_of<float>(F::F32, 0, {0.5f, 0.25f}), (std::vector<float>{0.5f, 0.25f}));  // 0 channels as 1
  EXPECT_TRUE(mono_of<float>(F::F32, 2, {}).empty());
  // The sum starts from negative zero: a group of negative zeros stays negative zero.
  auto nz = mono_of<float>(F::F32, 2, {-0.0f, -0.0f});
  ASSERT_EQ(nz.size(), 1u);
  EXPECT_TRUE(std::signbit(nz[0]));
  EXPECT_TRUE(mono_of<uint8_t>(F::U8, 1, {1, 2}).empty());
  EXPECT_FALSE(is_capture_format(F::I24));
}

TEST(TrackFile, HeaderIsTheSixtyEightBytesOfTheFloatLayout) {
  orvak::test::TempDir dir;
  auto w = FloatWavWriter::create(dir / "t.wav", 48000);
  ASSERT_TRUE(w) << w.error();
  const std::string recording = orvak::test::read_file(dir / "t.wav");
  ASSERT_EQ(recording.size(), 68u);
  EXPECT_EQ(recording.substr(0, 4), "RIFF");
  EXPECT_EQ(recording.substr(4, 4), std::string(4, '\0'));  // sizes 0 while recording
  ASSERT_TRUE(w->append(std::vector<float>{0.5f, -0.25f, 1.0f}));
  ASSERT_TRUE(w->finish());
  const unsigned char expected[68] = {
      'R', 'I', 'F', 'F', 72, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 40, 0, 0, 0,
      0xFE, 0xFF, 1, 0, 0x80, 0xBB, 0, 0, 0x00, 0xEE, 0x02, 0, 4, 0, 32, 0, 22, 0, 32, 0,
      1, 0, 0, 0, 0x03, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71,
      'd', 'a', 't', 'a', 12, 0, 0, 0};
  auto t = read_track(dir / "t.wav");
  ASSERT_EQ(t.bytes.size(), 80u);
  EXPECT_EQ(std::memcmp(t.bytes.data(), expected, 68), 0);
  EXPECT_EQ(t.samples(), (std::vector<float>{0.5f, -0.25f, 1.0f}));
  EXPECT_EQ(std::filesystem::status(dir / "t.wav").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

struct WriterFixture : ::testing::Test {
  orvak::test::TempDir dir;
  ManualClock time;
  std::shared_ptr<CaptureClock> clock = std::make_shared<CaptureClock>(time.source());
  std::shared_ptr<LiveBuffer> live = std::make_shared<LiveBuffer>();
  ChannelWriter make(uint32_t rate, uint64_t max_samples = kWavMaxSamples, const char* name = "t.wav") {
    auto w = ChannelWriter::create(dir / name, rate, clock, live, max_samples);
    EXPECT_TRUE(w);
    return std::move(w.value());
  }
};

TEST_F(WriterFixture, PadsOnlyFromHalfASecondBehind) {
  live->enabled = true;
  auto w = make(1000);  // half a second is 500 samples
  auto one_behind = make(1000, kWavMaxSamples, "u.wav");
  EXPECT_EQ(live->sample_rate.load(), 1000u);
  ASSERT_TRUE(w.write(std::vector<float>(501, 0.5f)));
  ASSERT_TRUE(one_behind.write(std::vector<float>(500, 0.5f)));
  time.advance(1000ms);  // E = 1000
  ASSERT_TRUE(w.pad_to_clock());  // one less than floor(rate / 2) behind: not filled
  EXPECT_EQ(w.samples_written(), 501u);
  ASSERT_TRUE(one_behind.pad_to_clock());  // exactly floor(rate / 2) behind: filled up to the clock exactly
  EXPECT_EQ(one_behind.samples_written(), 1000u);
  ASSERT_TRUE(one_behind.finish());
  (void)live->take();
  time.advance(1000ms);
  ASSERT_TRUE(w.pad_to_clock());
  EXPECT_EQ(w.samples_written(), 2000u);
  // A write far behind fills the gap before its samples, so they end at the clock.
  time.advance(2000ms);
  ASSERT_TRUE(w.write(std::vector<float>(10, 0.25f)));
  EXPECT_EQ(w.samples_written(), 4000u);
  // Ahead of the clock: never shortened.
  ASSERT_TRUE(w.write(std::vector<float>(5000, 0.25f)));
  ASSERT_TRUE(w.finish());
  auto t = read_track(dir / "t.wav");
  EXPECT_EQ(t.data_size(), 9000u * 4);
  EXPECT_EQ(t.riff_size(), 60 + 9000u * 4);
  auto s = t.samples();
  ASSERT_EQ(s.size(), 9000u);
  EXPECT_EQ(s[500], 0.5f);
  EXPECT_EQ(s[501], 0.0f);
  EXPECT_EQ(s[3989], 0.0f);
  EXPECT_EQ(s[3990], 0.25f);
  EXPECT_EQ(live->take().size(), 8499u);  // the live track holds the zeros too
  EXPECT_EQ(read_track(dir / "u.wav").samples().size(), 1000u);  // the live track holds the zeros too
}

TEST_F(WriterFixture, PausedTimeGetsNoZeros) {
  auto w = make(1000);
  time.advance(1000ms);
  ASSERT_TRUE(w.write(std::vector<float>(1000, 0.5f)));
  clock->pause(time.now());
  time.advance(10s);
  ASSERT_TRUE(w.pad_to_clock());
  EXPECT_EQ(w.samples_written(), 1000u);
  EXPECT_TRUE(clock->resume(time.now()));
  EXPECT_FALSE(clock->resume(time.now()));
  time.advance(1000ms);
  ASSERT_TRUE(w.write(std::vector<float>(1000, 0.5f)));
  EXPECT_EQ(w.samples_written(), 2000u);  // seamless: no zeros for the pause
  EXPECT_EQ(clock->elapsed(), 2000ms);
  ASSERT_TRUE(w.finish());
}

TEST(CaptureClockPositions, InstantsOnTheRecordingLeaveThePausesOut) {
  ManualClock time;
  CaptureClock clock(time.source());
  const auto start = time.now();
  time.advance(4s);
  clock.pause(start + 1s);
  ASSERT_TRUE(clock.resume(start + 1500ms));
  clock.pause(start + 3s);  // still paused
  struct Case {
    std::chrono::milliseconds at;
    std::optional<std::chrono::milliseconds> position;
  };
  for (const Case& c : {Case{-200ms, -200ms}, Case{0ms, 0ms}, Case{999ms, 999ms}, Case{1000ms, std::nullopt},
                        Case{1499ms, std::nullopt}, Case{1500ms, 1000ms}, Case{2999ms, 2499ms},
                        Case{3000ms, std::nullopt}, Case{6000ms, std::nullopt}}) {
    auto position = clock.position_of(start + c.at);
    if (c.position) {
      ASSERT_TRUE(position) << c.at.count();
      EXPECT_EQ(*position, *c.position) << c.at.count();
    } else {
      EXPECT_FALSE(position) << c.at.count();
    }
  }
}

TEST_F(WriterFixture, StampedChunksGoWhereTheyWereCaptured) {
  auto w = make(1000);
  const auto start = time.now();
  // The first chunk starts the track where it was captured.
  time.advance(400ms);
  ASSERT_TRUE(w.write(std::vector<float>(100, 0.5f), start + 250ms));
  EXPECT_EQ(w.samples_written(), 350u);
  // Reaching the writer two seconds late (a busy machine) changes nothing: it follows on.
  time.advance(2s);
  ASSERT_TRUE(w.write(std::vector<float>(100, 0.25f), start + 350ms));
  EXPECT_EQ(w.samples_written(), 450u);
  // 50 ms past the end is the timing's jitter: not filled.
  ASSERT_TRUE(w.write(std::vector<float>(100, 0.125f), start + 500ms));
  EXPECT_EQ(w.samples_written(), 550u);
  // More is a gap the device left: zeros up to the instant exactly.
  ASSERT_TRUE(w.write(std::vector<float>(100, 0.75f), start + 1200ms));
  EXPECT_EQ(w.samples_written(), 1300u);
  // Captured before the track's end (a device that runs fast): appended, nothing cut.
  ASSERT_TRUE(w.write(std::vector<float>(50, 0.5f), start + 1000ms));
  EXPECT_EQ(w.samples_written(), 1350u);
  ASSERT_TRUE(w.finish());
  auto s = read_track(dir / "t.wav").samples();
  ASSERT_EQ(s.size(), 2400u);  // filled to the clock at the end
  EXPECT_EQ(s[249], 0.0f);
  EXPECT_EQ(s[250], 0.5f);
  EXPECT_EQ(s[350], 0.25f);
  EXPECT_EQ(s[449], 0.25f);
  EXPECT_EQ(s[450], 0.125f);
  EXPECT_EQ(s[549], 0.125f);
  EXPECT_EQ(s[550], 0.0f);
  EXPECT_EQ(s[1199], 0.0f);
  EXPECT_EQ(s[1200], 0.75f);
  EXPECT_EQ(s[1300], 0.5f);
}

TEST_F(WriterFixture, StampedChunksFromBeforeTheStartOrFromAPauseAreLeftOut) {
  auto w = make(1000);
  const auto start = time.now();
  time.advance(1s);
  ASSERT_TRUE(w.write(std::vector<float>(100, 0.5f), start - 200ms));  // a backlog wholly before
  EXPECT_EQ(w.samples_written(), 0u);
  std::vector<float> ramp(100);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 100.0f;
  ASSERT_TRUE(w.write(ramp, start - 40ms));  // only what follows the start
  EXPECT_EQ(w.samples_written(), 60u);
  clock->pause(start + 1s);
  time.advance(1s);
  ASSERT_TRUE(clock->resume(start + 2s));
  ASSERT_TRUE(w.write(std::vector<float>(100, 0.875f), start + 1500ms));  // captured while paused
  EXPECT_EQ(w.samples_written(), 60u);
  ASSERT_TRUE(w.write(std::vector<float>(100, 0.25f), start + 2100ms));  // 1.1 s on the recording
  EXPECT_EQ(w.samples_written(), 1200u);
  ASSERT_TRUE(w.finish());
  auto s = read_track(dir / "t.wav").samples();
  ASSERT_EQ(s.size(), 1200u);
  EXPECT_EQ(s[0], ramp[40]);
  EXPECT_EQ(s[59], ramp[99]);
  EXPECT_EQ(s[1099], 0.0f);
  EXPECT_EQ(s[1100], 0.25f);
  EXPECT_EQ(std::count(s.begin(), s.end(), 0.875f), 0);
}

TEST_F(WriterFixture, ASilentDeviceStaysHalfASecondBehindForChunksOnTheirWay) {
  auto w = make(1000);
  const auto start = time.now();
  time.advance(1s);
  ASSERT_TRUE(w.keep_in_step());  // a second behind: not yet
  EXPECT_EQ(w.samples_written(), 0u);
  time.advance(2ms);
  ASSERT_TRUE(w.keep_in_step());
  EXPECT_EQ(w.samples_written(), 502u);
  // Captured at 0.8 s, it reaches the writer only now and still lands at 0.8 s.
  ASSERT_TRUE(w.write(std::vector<float>(100, 0.5f), start + 800ms));
  EXPECT_EQ(w.samples_written(), 900u);
  ASSERT_TRUE(w.finish());
  auto s = read_track(dir / "t.wav").samples();
  ASSERT_EQ(s.size(), 900u);
  EXPECT_EQ(s[799], 0.0f);
  EXPECT_EQ(s[800], 0.5f);
}

// A busy machine can hold a device's chunks back for longer than the half second: the zeros
// that stood in for them give way when they come, and the track keeps the clock's length.
TEST_F(WriterFixture, ChunksLaterThanTheFillTakeItsPlace) {
  live->enabled = true;
  auto w = make(1000);
  const auto start = time.now();
  ASSERT_TRUE(w.write(std::vector<float>(200, 0.5f), start));
  time.advance(3s);
  ASSERT_TRUE(w.keep_in_step());
  EXPECT_EQ(w.samples_written(), 2500u);
  ASSERT_TRUE(w.write(std::vector<float>(1000, 0.25f), start + 200ms));
  EXPECT_EQ(w.samples_written(), 1200u);
  // Only fill gives way: a chunk from before the track's last real sample follows on.
  ASSERT_TRUE(w.write(std::vector<float>(100, 0.125f), start + 1000ms));
  EXPECT_EQ(w.samples_written(), 1300u);
  // Fill from a sample behind is taken back even when the file holds it already.
  ASSERT_TRUE(w.keep_in_step());
  EXPECT_EQ(w.samples_written(), 2500u);
  time.advance(30s);
  ASSERT_TRUE(w.keep_in_step());
  EXPECT_EQ(w.samples_written(), 32500u);  // more than the writer keeps buffered
  ASSERT_TRUE(w.write(std::vector<float>(1700, 0.75f), start + 1300ms));
  EXPECT_EQ(w.samples_written(), 3000u);
  ASSERT_TRUE(w.finish());  // the clock stands at 33 s now
  auto s = read_track(dir / "t.wav").samples();
  ASSERT_EQ(s.size(), 33000u);
  EXPECT_EQ(s[199], 0.5f);
  EXPECT_EQ(s[200], 0.25f);
  EXPECT_EQ(s[1199], 0.25f);
  EXPECT_EQ(s[1200], 0.125f);
  EXPECT_EQ(s[1300], 0.75f);
  EXPECT_EQ(s[2999], 0.75f);
  EXPECT_EQ(std::count(s.begin(), s.begin() + 3000, 0.0f), 0);
  EXPECT_EQ(std::count(s.begin() + 3000, s.end(), 0.0f), 30000);
}

TEST_F(WriterFixture, TrackAtTheFileLimitStopsGrowingAndStaysReadable) {
  orvak::test::LogCapture logs;
  live->enabled = true;
  auto w = make(1000, 100);
  ASSERT_TRUE(w.write(std::vector<float>(80, 0.5f)));
  ASSERT_TRUE(w.write(std::vector<float>(70, 0.25f)));
  ASSERT_TRUE(w.write(std::vector<float>(70, 0.25f)));
  EXPECT_EQ(w.samples_written(), 220u);
  EXPECT_EQ(live->take().size(), 220u);
  ASSERT_TRUE(w.finish());
  auto t = read_track(dir / "t.wav");
  EXPECT_EQ(t.data_size(), 400u);
  EXPECT_EQ(t.samples().size(), 100u);
  EXPECT_EQ(logs.count("reached the WAV size limit"), 1);
}

struct Recording : orvak::notetaker::capture::test::CaptureRun {
  FakeDevices devices;
  ManualClock time;
  orvak::test::TempDir dir;
  std::atomic<std::int64_t> wall{1234};

  Recording() { shared.clock = std::make_shared<CaptureClock>(time.source()); }
  ~Recording() { join(); }
  void start(std::filesystem::path folder = {}) {
    CaptureRun::start(devices, folder.empty() ? dir.path() : folder, [this] { return wall.load(); });
  }
  // Waits until the capture loop has made a full turn after now: the half-second check sets
  // the system level to 0 each time it runs.
  bool loop_turned() {
    shared.levels->system_level.store(0.5f);
    time.advance(501ms);
    return orvak::test::wait_until([&] { return shared.levels->system_level.load() == 0.0f; });
  }
  // Waits until the capture loop runs (it notes the time of its first fill check only after
  // the open report): an empty system chunk sets the system level to 0 inside the loop.
  bool settle() {
    shared.levels->system_level.store(0.5f);
    if (!devices.deliver(CaptureChannel::Them, {})) return false;
    return orvak::test::wait_until([&] { return shared.levels->system_level.load() == 0.0f; });
  }
};

using orvak::test::on_small_disk;

// A finished track on a full disk: the header states whole samples, exactly what the file holds.
int check_track(const std::filesystem::path& path, int code) {
  auto t = read_track(path);
  if (t.bytes.size() < 68 || t.data_size() == 0) return code;
  if (t.data_size() != t.bytes.size() - 68 || t.data_size() % 4 != 0 || t.riff_size() != t.data_size() + 60)
    return code + 1;
  return 0;
}

TEST(TrackFile, AFullDiskLeavesAValidTrackOfWhatWasWritten) {
  // A process of its own: the full disk's child is forked, and must not inherit a lock that a
  // thread of an earlier case held at that moment.
  ORVAK_IN_FRESH_PROCESS({
    orvak::test::TempDir dir;
    const auto folder = dir / "small";
    int code = on_small_disk(folder, "48k", [&] {
      auto w = FloatWavWriter::create(folder / "t.wav", 48000);
      if (!w) return 2;
      Status<> st = done;
      for (int i = 0; i < 20 && st; ++i) st = w->append(std::vector<float>(10000, 0.25f));
      if (st) return 3;  // 800 KB cannot fit
      if (!w->disk_full()) return 4;
      (void)w->finish();
      if (int bad = check_track(folder / "t.wav", 10)) return bad;
      return read_track(folder / "t.wav").samples().back() == 0.25f ? 0 : 20;
    });
    if (code == 77) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(code, 0);
  });
}

TEST(Capture, AFullDiskStopsTheCaptureWithItsNoticeAndValidTracks) {
  // A process of its own: the full disk's child is forked, and must not inherit a lock that a
  // thread of an earlier case held at that moment.
  ORVAK_IN_FRESH_PROCESS({
    orvak::test::TempDir dir;
    const auto folder = dir / "small";
    int code = on_small_disk(folder, "160k", [&] {
      Recording r;
      r.start(folder);
      if (!r.opened() || !r.settle()) return 2;
      // A second of sound at a time, until the tracks cannot grow and the capture stops itself.
      bool stopped = orvak::test::wait_until(
          [&] {
            (void)r.devices.deliver(CaptureChannel::Me, std::vector<float>(48000, 0.5f), 1);
            r.time.advance(1s);
            return r.shared.stop->load();
          },
          30s);
      if (!stopped) return 3;
      auto& outcome = r.stop();
      if (!outcome) return 4;
      if (!outcome->notice || outcome->notice->find("The disk is full") == std::string::npos) return 5;
      if (std::filesystem::exists(folder / kReserveName)) return 6;
      if (int bad = check_track(folder / "me.wav", 10)) return bad;
      if (int bad = check_track(folder / "them.wav", 20)) return bad;
      return 0;
    });
    if (code == 77) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(code, 0);
  });
}

TEST(Capture, AStartOnAFullDiskReportsItAndLeavesNoTrack) {
  // A process of its own: the full disk's child is forked, and must not inherit a lock that a
  // thread of an earlier case held at that moment.
  ORVAK_IN_FRESH_PROCESS({
    orvak::test::TempDir dir;
    const auto folder = dir / "small";
    int code = on_small_disk(folder, "64k", [&] {
      if (!orvak::test::fill_disk(folder / "filler")) return 2;
      Recording r;
      r.start(folder);
      OpenReport report;
      if (r.report.recv_for(10s, report) != RecvStatus::message) return 3;
      if (report.status || report.status.error() != kDiskFullAtStart) return 4;
      if (r.stop()) return 5;
      for (const char* name : {"me.wav", "them.wav", kReserveName})
        if (std::filesystem::exists(folder / name)) return 6;
      if (r.devices.is_open(CaptureChannel::Me) || r.devices.is_open(CaptureChannel::Them)) return 7;
      return 0;
    });
    if (code == 77) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(code, 0);
  });
}

TEST(Capture, RecordsBothTracksOnTheClock) {
  Recording r;
  r.start();
  ASSERT_TRUE(r.opened());
  ASSERT_TRUE(r.settle());
  EXPECT_TRUE(std::filesystem::exists(r.dir / "me.wav"));
  EXPECT_TRUE(std::filesystem::exists(r.dir / "them.wav"));
  EXPECT_EQ(r.shared.me_live->sample_rate.load(), 48000u);
  EXPECT_EQ(r.shared.them_live->sample_rate.load(), 44100u);
  // Stereo device buffers on the microphone; the output is silent (delivers nothing).
  std::vector<float> stereo(960, 0.5f);
  ASSERT_TRUE(r.devices.deliver(CaptureChannel::Me, stereo, 2));
  ASSERT_TRUE(orvak::test::wait_until([&] { return r.shared.levels->last_mic_sound_ms.load() == 1234; }));
  ASSERT_TRUE(r.loop_turned());  // 501 ms: the them track is more than half a second behind
  r.time.advance(1498ms + 900us);  // 1999.9 ms in all
  auto& outcome = r.stop();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->duration_ms, 1999u);
  EXPECT_EQ(outcome->them_path, r.dir / "them.wav");
  EXPECT_FALSE(outcome->notice);
  auto me = read_track(r.dir / "me.wav");
  auto them = read_track(r.dir / "them.wav");
  EXPECT_EQ(me.rate(), 48000u);
  EXPECT_EQ(them.rate(), 44100u);
  EXPECT_EQ(me.samples().size(), static_cast<size_t>(48000 * 1.9999));  // filled to the clock at the end
  EXPECT_EQ(them.samples().size(), static_cast<size_t>(44100 * 1.9999));
  EXPECT_EQ(me.samples()[0], 0.5f);
  EXPECT_FALSE(r.devices.is_open(CaptureChannel::Me));
}

// The computer's sound held back on a busy machine for longer than the half second that the
// fill of a silent output leaves: the zeros give way to its chunks when they come, and the
// track keeps the recording's length.
TEST(Capture, SystemChunksHeldBackPastTheFillKeepTheTrackOnTheClock) {
  Recording r;
  const auto start = r.time.now();
  r.start();
  ASSERT_TRUE(r.opened());
  ASSERT_TRUE(r.settle());
  r.time.advance(1500ms);
  ASSERT_TRUE(r.loop_turned());  // at 2.001 s the output looks silent: filled to 1.501 s
  for (int k = 0; k < 200; ++k) {
    ASSERT_TRUE(r.devices.deliver(CaptureChannel::Them, std::vector<float>(441, 0.25f), 1, start + k * 10ms));
  }
  auto& outcome = r.stop();
  ASSERT_TRUE(outcome) << outcome.error();
  auto them = read_track(r.dir / "them.wav").samples();
  EXPECT_EQ(them.size(), 88200u);
  EXPECT_EQ(std::count(them.begin(), them.end(), 0.25f), 88200);
}

// Writing out the first track takes time on a busy machine (its file is synced to the disk):
// the clock moves on meanwhile, here by 300 ms at every look after the stop, and both tracks
// still end where the recording ended.
TEST(Capture, BothTracksEndWhereTheRecordingEnded) {
  Recording r;
  r.shared.clock = std::make_shared<CaptureClock>([&r] {
    if (r.shared.stop->load()) r.time.advance(300ms);
    return r.time.now();
  });
  r.start();
  ASSERT_TRUE(r.opened());
  ASSERT_TRUE(r.settle());
  ASSERT_TRUE(r.devices.deliver(CaptureChannel::Me, std::vector<float>(4800, 0.5f)));
  r.time.advance(2s);
  auto& outcome = r.stop();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_GE(outcome->duration_ms, 2000u);
  EXPECT_EQ(read_track(r.dir / "me.wav").samples().size(), 48000 * outcome->duration_ms / 1000);
  EXPECT_EQ(read_track(r.dir / "them.wav").samples().size(), 44100 * outcome->duration_ms / 1000);
}

TEST(Capture, ChunksWhilePausedAreDroppedAndTheTracksContinueSeamlessly) {
  Recording r;
  r.shared.me_live->enabled = true;
  r.start();
  ASSERT_TRUE(r.opened());
  ASSERT_TRUE(r.settle());
  ASSERT_TRUE(r.devices.deliver(CaptureChannel::Me, std::vector<float>(480, 0.5f)));
  ASSERT_TRUE(orvak::test::wait_until([&] { return r.shared.levels->last_mic_sound_ms.load() == 1234; }));
  // The loop is waiting for its next chunk when the pause comes: what arrives in that same
  // wait is dropped too.
  r.shared.clock->pause(r.time.now());
  r.wall = 5678;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(r.devices.deliver(CaptureChannel::Me, std::vector<float>(480, 0.9f)));
  // Each turn takes at most one chunk: five turns later all five have met the pause.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(r.loop_turned());
  r.time.advance(10s);
  EXPECT_EQ(r.shared.levels->last_mic_sound_ms.load(), 1234);
  EXPECT_EQ(r.shared.clock->elapsed(), 0ns);
  (void)r.shared.me_live->take();
  r.shared.clock->resume(r.time.now());
  ASSERT_TRUE(r.loop_turned());  // 501 ms of recording time
  ASSERT_TRUE(r.devices.deliver(CaptureChannel::Me, std::vector<float>(480, 0.25f)));
  ASSERT_TRUE(orvak::test::wait_until([&] { return r.shared.levels->last_mic_sound_ms.load() == 5678; }));
  auto& outcome = r.stop();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->duration_ms, 501u);
  auto s = read_track(r.dir / "me.wav").samples();
  // 0.501 s on the clock and 960 samples: within half a second, so nothing is filled, and the
  // pause left no trace.
  ASSERT_EQ(s.size(), 960u);
  EXPECT_EQ(s[479], 0.5f);
  EXPECT_EQ(s[480], 0.25f);  // no 0.9 from the pause, no zeros standing for it
  EXPECT_EQ(r.shared.me_live->take(), std::vector<float>(480, 0.25f));
}

TEST(Capture, ChunksAroundAPauseAreJudgedByWhenTheyWereCaptured) {
  Recording r;
  r.devices.mic_rate = r.devices.output_rate = 1000;
  const auto start = r.time.now();
  r.start();
  ASSERT_TRUE(r.opened());
  ASSERT_TRUE(r.settle());
  r.time.advance(1s);
  r.shared.clock->pause(r.time.now());
  // Both arrive while paused: the one captured before the pause is kept, the other is not.
  ASSERT_TRUE(r.devices.deliver(CaptureChannel::Me, std::vector<float>(100, 0.5f), 1, start + 900ms));
  ASSERT_TRUE(r.devices.deliver(CaptureChannel::Me, std::vector<float>(100, 0.9f), 1, start + 1100ms));
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(r.loop_turned());
  r.shared.clock->resume(r.time.now());
  auto& outcome = r.stop();
  ASSERT_TRUE(outcome) << outcome.error();
  auto s = read_track(r.dir / "me.wav").samples();
  ASSERT_EQ(s.size(), 1000u);
  EXPECT_EQ(s[899], 0.0f);
  EXPECT_EQ(s[900], 0.5f);
  EXPECT_EQ(s[999], 0.5f);
}

TEST(Capture, StopWhilePausedDropsTheQueueAndFillsToThePausedClock) {
  Recording r;
  r.devices.output_rate = 1000;
  r.devices.mic_rate = 1000;
  r.start();
  ASSERT_TRUE(r.opened());
  ASSERT_TRUE(r.settle());
  r.time.advance(3s);
  r.shared.clock->pause(r.time.now());
  ASSERT_TRUE(r.loop_turned());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(r.devices.deliver(CaptureChannel::Me, std::vector<float>(100, 0.9f)));
  r.time.advance(5s);
  auto& outcome = r.stop();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->duration_ms, 3000u);
  for (const char* name : {"me.wav", "them.wav"}) {
    auto s = read_track(r.dir / name).samples();
    EXPECT_EQ(s, std::vector<float>(3000, 0.0f)) << name;
  }
}

TEST(Capture, StopBeforeTheLoopStillFinishesBothTracks) {
  Recording r;
  r.devices.mic_rate = r.devices.output_rate = 1000;
  r.shared.stop->store(true);
  r.time.advance(2s);
  r.start();
  ASSERT_TRUE(r.opened());
  auto& outcome = r.stop();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(read_track(r.dir / "me.wav").samples().size(), 2000u);
  EXPECT_EQ(read_track(r.dir / "them.wav").samples().size(), 2000u);
}

TEST(Capture, WithoutAnOutputOnlyTheMicrophoneIsRecorded) {
  Recording r;
  r.devices.output.reset();
  r.shared.them_live->enabled = true;
  r.start();
  ASSERT_TRUE(r.opened());
  ASSERT_TRUE(r.loop_turned() || r.loop_turned());  // the first may come before the loop
  auto& outcome = r.stop();
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->them_path);
  EXPECT_EQ(outcome->notice, kNoOutputNotice);
  EXPECT_FALSE(std::filesystem::exists(r.dir / "them.wav"));
  EXPECT_TRUE(r.shared.them_live->take().empty());
}

TEST(Capture, AnOutputThatFailsToOpenGivesTheSoundNotice) {
  orvak::test::LogCapture logs;
  Recording r;
  r.devices.output_error = "Device does not support output";
  r.start();
  ASSERT_TRUE(r.opened());
  auto& outcome = r.stop();
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->them_path);
  EXPECT_EQ(outcome->notice,
            "Couldn't record the computer's sound (Device does not support output). Only your microphone was recorded. "
            "The computer's sound is recorded from the monitor source of your output device: check that PulseAudio "
            "(or PipeWire's PulseAudio service) is running and that \"pactl list short sources\" lists a "
            "\".monitor\" source.");
  EXPECT_TRUE(logs.contains("Notetaker: system audio unavailable: Device does not support output"));
}

TEST(Capture, MicrophoneFailuresAreReportedAndCreateNoFile) {
  struct Case {
    std::optional<std::string> microphone;
    std::optional<std::string> mic_error;
    std::string error;
  };
  const Case cases[] = {{std::nullopt, std::nullopt, "No microphone found"},
                        {"fake-mic", "Connection refused", "Could not open the microphone: Connection refused"}};
  for (const auto& c : cases) {
    Recording r;
    r.devices.microphone = c.microphone;
    r.devices.mic_error = c.mic_error;
    r.start();
    auto opened = r.opened();
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), c.error);
    auto& outcome = r.stop();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), c.error);
    EXPECT_FALSE(std::filesystem::exists(r.dir / "me.wav"));
  }
}

// The starter hears why at once, rather than waiting out its time limit as if the microphone
// had never opened.
TEST(Capture, ATrackFileThatCannotBeCreatedReportsWhy) {
  Recording r;
  r.start(r.dir / "missing");
  OpenReport report;
  ASSERT_EQ(r.report.recv_for(10s, report), RecvStatus::message);
  ASSERT_FALSE(report.status);
  EXPECT_EQ(report.status.error(),
            "The recording could not be created: " + (r.dir / "missing" / "me.wav").string() + ": No such file or directory");
  auto& outcome = r.stop();
  EXPECT_FALSE(outcome);
  EXPECT_FALSE(r.devices.is_open(CaptureChannel::Me));
  EXPECT_FALSE(r.devices.is_open(CaptureChannel::Them));
}

TEST_F(WriterFixture, ChunksSetTheLevelsAndLastSoundTimes) {
  auto me = make(1000);
  CaptureLevels levels;
  MicMeter meter(1000);  // a window of 16 samples
  auto chunk = [](CaptureChannel c, std::vector<float> s) { return CaptureChunk{c, std::move(s), std::nullopt}; };
  std::vector<float> loud(16);
  for (size_t i = 0; i < loud.size(); ++i) loud[i] = i % 2 ? 0.5f : -0.5f;
  EXPECT_TRUE(process_capture_chunk(chunk(CaptureChannel::Me, loud), levels, meter, me, nullptr, 10));
  EXPECT_EQ(levels.last_mic_sound_ms.load(), 10);
  EXPECT_GT(levels.mic_level.load(), 0.0f);
  // Loudness exactly the single-precision 0.06 stamps; just below does not.
  EXPECT_EQ(chunk_loudness({0.015f}), 0.06f);
  EXPECT_TRUE(process_capture_chunk(chunk(CaptureChannel::Me, {0.0149f}), levels, meter, me, nullptr, 12));
  EXPECT_EQ(levels.last_mic_sound_ms.load(), 10);
  EXPECT_TRUE(process_capture_chunk(chunk(CaptureChannel::Me, {0.015f}), levels, meter, me, nullptr, 15));
  EXPECT_EQ(levels.last_mic_sound_ms.load(), 15);
  const float mic_after_one_window = levels.mic_level.load();
  // An empty chunk changes nothing; a chunk shorter than a window leaves the level.
  EXPECT_TRUE(process_capture_chunk(chunk(CaptureChannel::Me, {}), levels, meter, me, nullptr, 20));
  EXPECT_TRUE(process_capture_chunk(chunk(CaptureChannel::Me, std::vector<float>(4, 0.0f)), levels, meter, me, nullptr, 30));
  EXPECT_EQ(levels.last_mic_sound_ms.load(), 15);
  EXPECT_EQ(levels.mic_level.load(), mic_after_one_window);
  // Not a number: loudness 1, stamped; the meter counts it as 0.
  std::vector<float> nan_chunk(16, 0.0f);
  nan_chunk[3] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(process_capture_chunk(chunk(CaptureChannel::Me, nan_chunk), levels, meter, me, nullptr, 40));
  EXPECT_EQ(levels.last_mic_sound_ms.load(), 40);
  EXPECT_TRUE(std::isfinite(levels.mic_level.load()));
  // System chunks: loudness as the level; an empty one sets it to 0; without a writer dropped.
  EXPECT_TRUE(process_capture_chunk(chunk(CaptureChannel::Them, std::vector<float>(10, 0.1f)), levels, meter, me, nullptr, 50));
  EXPECT_FLOAT_EQ(levels.system_level.load(), 0.4f);
  EXPECT_EQ(levels.last_system_sound_ms.load(), 50);
  EXPECT_TRUE(process_capture_chunk(chunk(CaptureChannel::Them, {}), levels, meter, me, nullptr, 60));
  EXPECT_EQ(levels.system_level.load(), 0.0f);
  EXPECT_TRUE(process_capture_chunk(chunk(CaptureChannel::Them, std::vector<float>(10, 0.001f)), levels, meter, me, nullptr, 70));
  EXPECT_EQ(levels.last_system_sound_ms.load(), 50);  // below the threshold
  EXPECT_EQ(me.samples_written(), 38u);
}

}  // namespace
