#pragma once
// A meeting recorded from devices whose clocks run off the system's, on a clock the caller
// moves: each device captures at its own true rate and stamps its 10 ms chunks with when they
// were captured (give or take its timing jitter), the capture's own chunk processing and the
// writers of both tracks take them, and the finished tracks are measured against the
// recording's time. The sound is never 0, and every 10 s of true time carries a marker (a run
// of 1.0), so silence put into the words and tracks off the clock both show.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include "notetaker/capture/capture_clock.h"
#include "notetaker/capture/channel_writer.h"
#include "notetaker/capture/run_capture.h"
#include "tests/notetaker_capture/wav_check.h"

namespace orvak::notetaker::capture::test {

struct DriftingDevice {
  uint32_t rate = 48000;  // the nominal rate the device claims
  double ppm = 0;         // how far its true rate is off: negative slow, positive fast
  std::chrono::microseconds jitter{0};  // each stamp is off by up to this, either way
  // The device delivers nothing (it stopped) from `stall_at` for `stall_for` of true time.
  std::optional<std::chrono::milliseconds> stall_at;
  std::chrono::milliseconds stall_for{0};
  // Every `late_every` of true time one chunk's stamp is `late_by` late (a busy server).
  std::optional<std::chrono::seconds> late_every;
  std::chrono::milliseconds late_by{0};
};

struct TrackFigures {
  size_t samples = 0;
  double length_off_ms = 0;   // the track's length less the recording's time
  uint64_t zero_runs = 0;     // runs of zeros between the track's first and last sound
  uint64_t zeros_inside = 0;  // the zeros in them
  uint64_t longest_zero_run = 0;
  uint64_t delivered = 0;  // samples the device delivered
  uint64_t sound = 0;      // samples on the track that are not zero
  std::map<long, double> marker_times;  // where the marker of each 10 s of true time lies on the track (seconds)
  size_t markers = 0;            // markers found
  size_t markers_expected = 0;   // markers the device captured
  double worst_marker_off_ms = 0;  // the largest distance of a marker from its true time
};

struct MeetingFigures {
  double recorded_s = 0;
  TrackFigures me, them;
  double worst_track_offset_ms = 0;  // the largest distance of a marker on one track from the other's
};

namespace drifting_detail {

constexpr auto kChunk = std::chrono::milliseconds(10);
constexpr auto kMarkerEvery = std::chrono::seconds(10);
constexpr int kMarkerLength = 8;

// One device's capture: chunk c holds the device's samples [c n, (c + 1) n) with n its nominal
// 10 ms, captured from c n / true rate on.
struct Feed {
  DriftingDevice device;
  CaptureChannel channel;
  double true_rate;
  size_t chunk;
  uint64_t next = 0;         // the next chunk to deliver
  uint64_t delivered = 0;
  uint32_t noise = 12345;    // the jitter's generator, fixed so that runs repeat
  CaptureClock::Instant start;

  Feed(DriftingDevice d, CaptureChannel c, CaptureClock::Instant s)
      : device(d), channel(c), true_rate(d.rate * (1.0 + d.ppm / 1e6)), chunk(d.rate / 100), start(s) {}

  double captured_at(uint64_t sample) const { return static_cast<double>(sample) / true_rate; }
  bool is_marker(uint64_t sample) const {
    const double every = std::chrono::duration<double>(kMarkerEvery).count();
    const double t = captured_at(sample);
    const double k = std::floor(t / every);
    if (k < 1) return false;
    const auto first = static_cast<uint64_t>(std::ceil(k * every * true_rate));
    return sample >= first && sample < first + kMarkerLength;
  }
  float sample_value(uint64_t i) const {
    if (is_marker(i)) return 1.0f;
    return 0.1f + 0.4f * static_cast<float>((i * 2654435761u) % 1000) / 1000.0f;
  }
  double jitter() {
    noise = noise * 1664525u + 1013904223u;
    const double unit = static_cast<double>(noise >> 8) / static_cast<double>(1u << 24) * 2.0 - 1.0;
    return unit * std::chrono::duration<double>(device.jitter).count();
  }
  bool stalled(double t) const {
    if (!device.stall_at) return false;
    const double from = std::chrono::duration<double>(*device.stall_at).count();
    return t >= from && t < from + std::chrono::duration<double>(device.stall_for).count();
  }
  // Every chunk fully captured by `now` (seconds since the start).
  template <class Deliver>
  void deliver_until(double now, Deliver&& deliver) {
    while (captured_at((next + 1) * chunk) <= now) {
      const uint64_t first = next * chunk;
      const double t = captured_at(first);
      ++next;
      if (stalled(t)) continue;
      CaptureChunk c;
      c.channel = channel;
      c.samples.resize(chunk);
      for (size_t i = 0; i < chunk; ++i) c.samples[i] = sample_value(first + i);
      // The first stamp is exact, so that no sample falls before the recording's start.
      double stamp = first == 0 ? t : t + jitter();
      if (device.late_every && first > 0) {
        const double every = std::chrono::duration<double>(*device.late_every).count();
        if (std::floor(t / every) != std::floor(captured_at(first - chunk) / every)) {
          stamp += std::chrono::duration<double>(device.late_by).count();
        }
      }
      c.captured_at =
          start + std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(stamp));
      delivered += chunk;
      deliver(c);
    }
  }
};

inline TrackFigures measure(const std::filesystem::path& path, const Feed& feed, double recorded_s) {
  TrackFigures f;
  const auto s = read_track(path).samples();
  const double rate = feed.device.rate;
  f.samples = s.size();
  f.delivered = feed.delivered;
  f.sound = static_cast<uint64_t>(s.size() - static_cast<size_t>(std::count(s.begin(), s.end(), 0.0f)));
  f.length_off_ms = (static_cast<double>(s.size()) / rate - recorded_s) * 1000.0;
  size_t first = 0, last = s.size();
  while (first < s.size() && s[first] == 0.0f) ++first;
  while (last > first && s[last - 1] == 0.0f) --last;
  uint64_t run = 0;
  for (size_t i = first; i <= last; ++i) {
    if (i < last && s[i] == 0.0f) {
      ++run;
      continue;
    }
    if (run > 0) {
      ++f.zero_runs;
      f.zeros_inside += run;
      f.longest_zero_run = std::max(f.longest_zero_run, run);
      run = 0;
    }
  }
  // Markers: the k-th run of 1.0 belongs to the k-th 10 s of true time the device delivered.
  const double every = std::chrono::duration<double>(kMarkerEvery).count();
  std::vector<double> expected;
  for (double t = every; t < recorded_s - 0.1; t += every) {
    const auto first = static_cast<uint64_t>(std::ceil(t * feed.true_rate));
    const bool delivered = !feed.stalled(feed.captured_at(first / feed.chunk * feed.chunk));
    if (delivered && feed.captured_at(feed.next * feed.chunk) > t + 0.1) expected.push_back(t);
  }
  f.markers_expected = expected.size();
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != 1.0f || (i > 0 && s[i - 1] == 1.0f)) continue;
    if (f.markers < expected.size()) {
      f.marker_times[std::lround(expected[f.markers] / every)] = static_cast<double>(i) / rate;
      const double off = std::abs(static_cast<double>(i) / rate - expected[f.markers]) * 1000.0;
      f.worst_marker_off_ms = std::max(f.worst_marker_off_ms, off);
    }
    ++f.markers;
  }
  return f;
}

}  // namespace drifting_detail

// Records `length` of true time from the two devices into me.wav and them.wav in `folder`,
// the capture thread's way: each chunk through process_capture_chunk as it is captured, the
// system track kept in step every half second, both finished at the recording's end.
inline MeetingFigures record_drifting_meeting(const std::filesystem::path& folder, DriftingDevice me_device,
                                              DriftingDevice them_device, std::chrono::seconds length) {
  using drifting_detail::Feed;
  std::int64_t ns = 1'000'000'000;
  auto clock = std::make_shared<CaptureClock>([&ns] { return CaptureClock::Instant(std::chrono::nanoseconds(ns)); });
  const auto start = clock->now();
  auto me = ChannelWriter::create(folder / "me.wav", me_device.rate, clock, std::make_shared<LiveBuffer>());
  auto them = ChannelWriter::create(folder / "them.wav", them_device.rate, clock, std::make_shared<LiveBuffer>());
  MeetingFigures figures;
  if (!me || !them) return figures;
  CaptureLevels levels;
  MicMeter meter(me_device.rate);
  Feed me_feed(me_device, CaptureChannel::Me, start), them_feed(them_device, CaptureChannel::Them, start);
  auto deliver = [&](const CaptureChunk& c) { (void)process_capture_chunk(c, levels, meter, *me, &*them, 0); };
  const auto step = std::chrono::duration_cast<std::chrono::nanoseconds>(drifting_detail::kChunk).count();
  const std::int64_t steps = std::chrono::duration_cast<std::chrono::nanoseconds>(length).count() / step;
  for (std::int64_t k = 1; k <= steps; ++k) {
    ns += step;
    const double now = static_cast<double>(k * step) / 1e9;
    me_feed.deliver_until(now, deliver);
    them_feed.deliver_until(now, deliver);
    if (k % 50 == 0) (void)them->keep_in_step();
  }
  const auto duration = clock->elapsed();
  (void)me->finish(duration);
  (void)them->finish(duration);
  figures.recorded_s = std::chrono::duration<double>(duration).count();
  figures.me = drifting_detail::measure(folder / "me.wav", me_feed, figures.recorded_s);
  figures.them = drifting_detail::measure(folder / "them.wav", them_feed, figures.recorded_s);
  for (const auto& [k, at] : figures.me.marker_times) {
    auto other = figures.them.marker_times.find(k);
    if (other == figures.them.marker_times.end()) continue;
    figures.worst_track_offset_ms = std::max(figures.worst_track_offset_ms, std::abs(at - other->second) * 1000.0);
  }
  return figures;
}

}  // namespace orvak::notetaker::capture::test
