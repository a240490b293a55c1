#pragma once
// A microphone a test can speak into: a PulseAudio pipe source with a unique name, fed in real
// time from a thread (silence whenever nothing is queued), unloaded at the end. Needs the
// PulseAudio daemon that scripts/test starts (PULSE_SERVER).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace orvak::test {

// Runs a program (no shell) and returns its exit code; its standard output goes to *out.
int run_program(const std::vector<std::string>& argv, std::string* out = nullptr);

class PulseMic {
public:
  // Whether the pipe holds only a page instead of the kernel's 64 KiB: the source then cannot
  // read a backlog of up to 0.68 s of silence at once when recording starts, so positions in a
  // recording match the times of play().
  enum class Pipe { Default, Short };
  // Loads the pipe source (mono, 16-bit, at `rate`) and starts feeding silence. Throws
  // std::runtime_error when the daemon refuses.
  explicit PulseMic(uint32_t rate = 48000, Pipe pipe = Pipe::Default);
  ~PulseMic();
  PulseMic(const PulseMic&) = delete;
  PulseMic& operator=(const PulseMic&) = delete;

  const std::string& source_name() const { return name_; }
  uint32_t rate() const { return rate_; }

  // Queues samples to be spoken after whatever is queued.
  void play(const std::vector<int16_t>& samples);
  // Writes the samples into the device at once, as fast as its pipe takes them, after what is
  // queued (a stalled device handing on its backlog: the source delivers far faster than real
  // time); then goes on in real time.
  void burst(const std::vector<int16_t>& samples);
  // Waits (bounded) until everything queued has been written to the device.
  bool wait_played(std::chrono::milliseconds deadline = std::chrono::seconds(60));
  // Queued samples written so far (silence not counted).
  uint64_t played() const { return played_.load(); }
  // When the first sample of the latest play() into an empty queue went into the device.
  std::optional<std::chrono::steady_clock::time_point> play_started_at() const;

  // Makes the device's clock run `ppm` parts per million fast (negative: slow) against the
  // system's from now on: it then delivers that much more (or less) than real time, as a
  // headset whose crystal is off does.
  void set_clock_error(double ppm) { ppm_.store(ppm); }

  // Removes the device, as unplugging it would; reconnect() brings it back under the same name.
  void disconnect();
  void reconnect();

private:
  void load();
  void feed();
  TempDir dir_;
  std::string name_;
  uint32_t rate_;
  Pipe pipe_;
  std::string module_index_;
  std::thread feeder_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::condition_variable drained_;
  std::deque<int16_t> queue_;
  std::vector<int16_t> burst_;  // written whole once the queue is empty
  bool bursting_ = false;
  std::atomic<uint64_t> played_{0};
  std::atomic<double> ppm_{0};
  bool play_pending_ = false;
  std::optional<std::chrono::steady_clock::time_point> play_started_at_;
};

// espeak-ng speech of `text`, converted by sox to mono 16-bit at `rate`.
std::vector<int16_t> make_speech(const std::string& text, uint32_t rate);
// A sine tone (amplitude 0..1 of full scale).
std::vector<int16_t> make_tone(double hz, double seconds, uint32_t rate, double amplitude = 0.5);
// n samples of sound that is never 0 and never repeats a run of a few samples: what a recording
// kept of it can be matched sample for sample once the silence around it (or any a starved
// source put inside it) is taken out.
std::vector<int16_t> make_unsilent_sound(size_t n);
// The 16-bit values of float samples (x * 32768, as a float conversion of 16-bit sound gives),
// the zeros left out.
std::vector<int16_t> without_silence(std::span<const float> samples);
// Samples of a 16-bit float conversion (x / 32768), as a recorder delivers them.
std::vector<float> to_float(const std::vector<int16_t>& s);

}  // namespace orvak::test
