/*
 * Feeds a PulseAudio pipe source like a live microphone and makes the sound for it. play() and
 * burst() append samples under mutex_; the thread that load() starts takes them out, pads with
 * silence and writes to the FIFO the source reads. It wakes wait_played() through drained_.
 * disconnect() stops that thread before unloading the module, and reconnect() starts both again.
 * The functions at the end generate or convert samples and share no state with the device.
 */
#include "tests/support/pulse_mic.h"

#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace orvak::test {

int run_program(const std::vector<std::string>& argv, std::string* out) {
  // The shared child-process helper takes a full path: look the program up on PATH.
  std::filesystem::path program = argv.at(0);
  if (program.is_relative()) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    // For "/usr/bin:/bin" the parts start at 0 and 9; then `from` becomes 14, past the length of
    // 13, and the loop ends. If nothing matches, the bare name is passed on.
    for (size_t from = 0; from <= dirs.size();) {
      size_t to = dirs.find(':', from);
      if (to == std::string::npos) to = dirs.size();
      auto candidate = std::filesystem::path(dirs.substr(from, to - from)) / argv[0];
      if (::access(candidate.c_str(), X_OK) == 0) {
        program = candidate;
        break;
      }
      from = to + 1;
    }
  }
  // Declared before the child, so the folder outlives it; the output must be read before both go
  // away.
  TempDir dir;
  ChildProcess child(program, std::vector<std::string>(argv.begin() + 1, argv.end()), {}, dir.path());
  auto code = child.wait(std::chrono::seconds(60));
  if (out) *out = child.out();
  // A program still running after 60 seconds gives -1, and the child's destructor kills it.
  return code.value_or(-1);
}

namespace {
std::string unique_name() {
  // The process number keeps names apart between test programs on one daemon, the counter within a
  // program.
  static std::atomic<int> counter{0};
  return "orvak_test_mic_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
}
}  // namespace

PulseMic::PulseMic(uint32_t rate, Pipe pipe) : name_(unique_name()), rate_(rate), pipe_(pipe) {
  ::signal(SIGPIPE, SIG_IGN);  // a write after the device went away must not kill the test
  load();
}

PulseMic::~PulseMic() { disconnect(); }

void PulseMic::load() {
  auto fifo = (dir_ / "mic.fifo").string();
  std::string out;
  int rc = run_program({"pactl", "load-module", "module-pipe-source", "source_name=" + name_, "file=" + fifo,
                        "format=s16le", "rate=" + std::to_string(rate_), "channels=1"},
                       &out);
  if (rc != 0) throw std::runtime_error("pactl load-module module-pipe-source failed");
  module_index_ = trimmed_output(out);
  // disconnect() leaves this true, and a feeder started after reconnect() would end at once.
  stop_ = false;
  feeder_ = std::thread([this] { feed(); });
}

void PulseMic::disconnect() {
  // An empty index marks a device that is not loaded, so a second disconnect(), or the destructor
  // after one, does nothing.
  if (module_index_.empty()) return;
  stop_ = true;
  // The feeder must be finished before the module goes and before load() assigns a new thread, as
  // assigning over a joinable one ends the program.
  if (feeder_.joinable()) feeder_.join();
  run_program({"pactl", "unload-module", module_index_});
  module_index_.clear();
  std::error_code ec;
  std::filesystem::remove(dir_ / "mic.fifo", ec);
  // Waiters in wait_played() recheck stop_ now instead of sitting out their deadline.
  drained_.notify_all();
}

void PulseMic::reconnect() {
  // Samples still queued at disconnect() were not cleared, so the new feeder plays them first.
  if (module_index_.empty()) load();
}

void PulseMic::play(const std::vector<int16_t>& samples) {
  std::lock_guard lock(mutex_);
  queue_.insert(queue_.end(), samples.begin(), samples.end());
  // An empty play() has no first sample to time, so play_started_at() then stays empty.
  play_pending_ = !samples.empty();
  play_started_at_.reset();
}

std::optional<std::chrono::steady_clock::time_point> PulseMic::play_started_at() const {
  std::lock_guard lock(mutex_);
  return play_started_at_;
}

void PulseMic::burst(const std::vector<int16_t>& samples) {
  std::lock_guard lock(mutex_);
  burst_.insert(burst_.end(), samples.begin(), samples.end());
}

bool PulseMic::wait_played(std::chrono::milliseconds deadline) {
  std::unique_lock lock(mutex_);
  // bursting_ covers the time when a burst has left burst_ but is still being written.
  auto written = [&] { return queue_.empty() && burst_.empty() && !bursting_; };
  // A stopped feeder ends the wait too; the second written() then returns false if samples were
  // left behind.
  return drained_.wait_for(lock, deadline, [&] { return written() || stop_.load(); }) && written();
}

// Real time: 20 ms of samples per 20 ms of clock (of the device's own clock when it is set
// off the system's), so the source never runs ahead. The source reads its pipe only while
// someone records from it; until then writes wait (non-blocking, so that disconnect() can
// always stop the feeder).
void PulseMic::feed() {
  // A non-blocking open for writing fails while nobody holds the FIFO's read end, so the module
  // must be loaded first, as load() does.
  int fd = ::open((dir_ / "mic.fifo").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  if (pipe_ == Pipe::Short) (void)::fcntl(fd, F_SETPIPE_SZ, 4096);
  // 20 ms of samples: 960, or 1920 bytes, at 48000 Hz.
  const size_t chunk = rate_ / 50;
  std::vector<int16_t> buf(chunk);
  // Writes all of `samples` unless the feeder stops; false when the device went away. `stalled`
  // tells whether the pipe was full on the way.
  auto write_all = [&](const std::vector<int16_t>& samples, bool& stalled) {
    const char* p = reinterpret_cast<const char*>(samples.data());
    size_t left = samples.size() * sizeof(int16_t);
    while (left > 0 && !stop_.load()) {
      ssize_t n = ::write(fd, p, left);
      if (n < 0 && errno == EAGAIN) {
        stalled = true;
        // The poll is limited to 20 ms so that the loop soon sees stop_ even when nobody reads the
        // pipe.
        pollfd pfd{fd, POLLOUT, 0};
        ::poll(&pfd, 1, 20);
        continue;
      }
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      // A write may take just part of the data; the rest follows on the next turn.
      p += n;
      left -= static_cast<size_t>(n);
    }
    return true;
  };
  auto next = std::chrono::steady_clock::now();
  while (!stop_.load()) {
    std::vector<int16_t> burst;
    size_t from_queue = 0;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty() && !burst_.empty()) {
        // Taking the burst out under the lock lets the long write run without it, so play() and
        // burst() are not held up.
        burst.swap(burst_);
        bursting_ = true;
      }
      // With 1000 samples queued and a chunk of 960, one turn takes 960 and the next takes 40,
      // followed by 920 of silence.
      from_queue = std::min(chunk, queue_.size());
      std::copy_n(queue_.begin(), from_queue, buf.begin());
      queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(from_queue));
    }
    bool stalled = false;
    if (!burst.empty()) {
      const bool written = write_all(burst, stalled);
      played_ += burst.size();
      {
        std::lock_guard lock(mutex_);
        // Cleared even when the write failed, so that a waiter is not left with a burst that will
        // not finish.
        bursting_ = false;
        drained_.notify_all();
      }
      if (!written) break;
      // The schedule restarts here, since the burst took an unknown time outside it.
      next = std::chrono::steady_clock::now();
      continue;
    }
    std::fill(buf.begin() + static_cast<std::ptrdiff_t>(from_queue), buf.end(), int16_t{0});
    // Taken before the write: after it the feeder may wait for the lock (or a core) for a
    // while on a busy machine, and the sound would seem to start later than it did.
    const auto written_at = std::chrono::steady_clock::now();
    if (!write_all(buf, stalled)) break;
    played_ += from_queue;
    if (from_queue > 0) {
      std::lock_guard lock(mutex_);
      // Later chunks of the same play() must not move the time of its first one.
      if (play_pending_ && !play_started_at_) play_started_at_ = written_at;
      play_pending_ = false;
      if (queue_.empty()) drained_.notify_all();
    }
    if (stalled) next = std::chrono::steady_clock::now();  // never catch up in a burst
    // The step is added to the planned time, not to the current one, so late wake-ups do not add
    // up. At +1000 ppm it is 19980020 ns instead of 20000000.
    next += std::chrono::nanoseconds(std::llround(20'000'000.0 / (1.0 + ppm_.load() / 1e6)));
    std::this_thread::sleep_until(next);

  }
  ::close(fd);
}

std::vector<int16_t> make_speech(const std::string& text, uint32_t rate) {
  TempDir dir;
  auto wav = (dir / "speech.wav").string();
  auto raw = (dir / "speech.raw").string();
  if (run_program({"espeak-ng", "-w", wav, text}) != 0) throw std::runtime_error("espeak-ng failed");
  if (run_program({"sox", wav, "-t", "raw", "-e", "signed-integer", "-b", "16", "-c", "1", "-r",
                   std::to_string(rate), raw}) != 0) {
    throw std::runtime_error("sox failed");
  }
  std::ifstream in(raw, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Two bytes make a sample, and an odd last byte would be dropped.
  std::vector<int16_t> out(bytes.size() / 2);
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

std::vector<int16_t> make_tone(double hz, double seconds, uint32_t rate, double amplitude) {
  std::vector<int16_t> out(static_cast<size_t>(seconds * rate));
  for (size_t i = 0; i < out.size(); ++i) {
    // An amplitude of at most 1 keeps the peak within 32767, which fits 16 bits.
    out[i] = static_cast<int16_t>(std::lround(amplitude * 32767.0 * std::sin(2 * M_PI * hz * i / rate)));
  }
  return out;
}

std::vector<int16_t> make_unsilent_sound(size_t n) {
  std::vector<int16_t> out(n);
  // A fixed start gives the same samples on each run. It must not be 0, because the shifts and
  // exclusive-ors below would then yield nothing but 0.
  uint32_t x = 2463534242u;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    const int v = 200 + static_cast<int>(x % 12000);  // 200 .. 12199: loud enough, never 0
    out[i] = static_cast<int16_t>((x >> 16) & 1 ? v : -v);
  }
  return out;
}

std::vector<int16_t> without_silence(std::span<const float> samples) {
  std::vector<int16_t> out;
  out.reserve(samples.size());
  for (float f : samples) {
    // This undoes to_float(). 1.0 gives 32768 and is clamped to 32767; 0.00001 rounds to 0 and is
    // dropped, so the result may be shorter than the input.
    const long v = std::lround(static_cast<double>(f) * 32768.0);
    if (v != 0) out.push_back(static_cast<int16_t>(std::clamp(v, -32768L, 32767L)));
  }
  return out;
}

std::vector<float> to_float(const std::vector<int16_t>& s) {
  std::vector<float> out(s.size());
  // Dividing by a power of two is exact here: 16384 becomes 0.5 and -32768 becomes -1.0.
  for (size_t i = 0; i < s.size(); ++i) out[i] = static_cast<float>(s[i]) / 32768.0f;
  return out;
}

}  // namespace orvak::test
