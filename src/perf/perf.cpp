/*
 * Keeps running figures for one recording at a time and turns them, with the process's own
 * counters, into JSON for the front end. A recording passes through three places in a PerfState
 * guarded by one mutex: `live` from begin_recording, fed by note_chunk, note_call_model and
 * record_sample; `stopped` from end_recording, keyed by meeting; and `recent`, where
 * finish_processing puts the summary. Notes without a live recording, and a finish for a meeting
 * not in `stopped`, do nothing. perf_snapshot shows `live` and `recent` and measures CPU against a
 * sample of its own.
 */
#include "perf/perf.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <limits>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "settings/settings.h"
#include "shell_services/os_info.h"

namespace orvak::perf {
namespace {

using Clock = std::chrono::steady_clock;

struct LiveStats {
  std::string meeting_id;
  std::string title;
  std::optional<std::string> call_model;
  std::optional<std::uint64_t> model_load_ms;
  std::optional<std::int64_t> last_chunk_ms;
  Clock::time_point started_at;
  double audio_seconds = 0;
  double compute_seconds = 0;
  // Sum of percentages, divided by cpu_samples when reported; a single one may exceed 100 since
  // all threads count.
  double cpu_percent_sum = 0;
  std::uint32_t cpu_samples = 0;
  float peak_memory_mb = 0;
};

struct Stopped {
  LiveStats live;
  std::uint64_t duration_ms = 0;
};

struct Sample {
  Clock::time_point at;
  double cpu_seconds;
};

struct PerfState {
  std::optional<LiveStats> live;
  // Recordings whose processing goes on after the stop; an entry stays until finish_processing is
  // called for its meeting.
  std::map<std::string, Stopped> stopped;
  std::deque<nlohmann::ordered_json> recent;  // RecordingStats, newest first
  std::optional<Sample> live_sample;
  // Separate from live_sample: with a shared one, every snapshot would shorten the interval that
  // record_sample measures, and the other way round.
  std::optional<Sample> snapshot_sample;
};

std::mutex& state_mutex() {
  static std::mutex m;
  return m;
}
// The caller holds state_mutex for as long as it uses the reference.
PerfState& state() {
  static PerfState s;
  return s;
}

nlohmann::ordered_json number_or_null(double v) { return std::isfinite(v) ? nlohmann::ordered_json(v) : nlohmann::ordered_json(nullptr); }
template <class T>
nlohmann::ordered_json opt(const std::optional<T>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

// Callers take `now` before they lock, so another thread may have stored a later sample meanwhile;
// the negative difference becomes 0.
double seconds_between(Clock::time_point from, Clock::time_point to) {
  double s = std::chrono::duration<double>(to - from).count();
  return s < 0 ? 0 : s;
}

std::optional<float> status_field_mb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  std::string prefix = std::string(key) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) != 0) continue;
    std::istringstream fields(line.substr(prefix.size()));
    double kib;
    if (!(fields >> kib)) return std::nullopt;
    // The kernel gives these fields in units of 1024 bytes: 204800 becomes 200.0.
    return static_cast<float>(kib / 1024.0);
  }
  return std::nullopt;
}

nlohmann::ordered_json live_json(const LiveStats& l) {
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - l.started_at).count();
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["title"] = l.title;
  j["elapsed_ms"] = static_cast<std::uint64_t>(elapsed < 0 ? 0 : elapsed);
  j["call_model"] = opt(l.call_model);
  j["model_load_ms"] = opt(l.model_load_ms);
  j["audio_seconds"] = number_or_null(l.audio_seconds);
  j["compute_seconds"] = number_or_null(l.compute_seconds);
  // Seconds of audio per second of computing: 60 s handled in 12 s gives 5. Null until both sums
  // are above zero, which also rules out a division by zero.
  j["realtime_factor"] = (l.audio_seconds > 0 && l.compute_seconds > 0)
                             ? number_or_null(l.audio_seconds / l.compute_seconds)
                             : nlohmann::ordered_json(nullptr);
  j["last_chunk_ms"] = opt(l.last_chunk_ms);
  j["avg_cpu_percent"] =
      l.cpu_samples > 0 ? number_or_null(l.cpu_percent_sum / l.cpu_samples) : nlohmann::ordered_json(nullptr);
  j["peak_memory_mb"] = l.peak_memory_mb > 0 ? number_or_null(l.peak_memory_mb) : nlohmann::ordered_json(nullptr);
  return j;
}

}  // namespace

std::optional<double> process_cpu_seconds() {
  // getrusage counts every thread of the process, in microseconds (/proc/self/stat only in
  // clock ticks).
  struct rusage usage {};
  if (::getrusage(RUSAGE_SELF, &usage) != 0) return std::nullopt;
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::optional<float> process_memory_mb() { return status_field_mb("VmRSS"); }
std::optional<float> process_peak_memory_mb() { return status_field_mb("VmHWM"); }

unsigned logical_cores() {
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 1u;
}

void begin_recording(std::string meeting_id, std::string title) {
  auto cpu = process_cpu_seconds();
  auto now = Clock::now();
  std::lock_guard lock(state_mutex());
  LiveStats l;
  l.meeting_id = std::move(meeting_id);
  l.title = std::move(title);
  l.started_at = now;
  state().live = std::move(l);
  // Baseline for the first record_sample, so that its percentage covers this recording only.
  // Without a CPU reading the old baseline is dropped, not carried over from an earlier recording.
  state().live_sample = cpu ? std::optional<Sample>(Sample{now, *cpu}) : std::nullopt;
}

void note_call_model(std::string model, std::uint64_t load_ms) {
  std::lock_guard lock(state_mutex());
  if (!state().live) return;
  state().live->call_model = std::move(model);
  state().live->model_load_ms = load_ms;
}

std::int64_t rounded_ms(double seconds) {
  // Converting a double outside the target's range (or NaN) is undefined: saturate instead.
  double ms = std::round(seconds * 1000.0);  // halves away from zero
  if (std::isnan(ms)) return 0;
  // 2^63 is exact as a double while the largest 64-bit integer is not, so this end is tested with
  // >=. The lower end, -2^63, converts exactly and is let through.
  if (ms >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (ms < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ms);
}

void note_chunk(double audio_seconds, double compute_seconds) {
  std::lock_guard lock(state_mutex());
  if (!state().live) return;
  state().live->audio_seconds += audio_seconds;
  state().live->compute_seconds += compute_seconds;
  state().live->last_chunk_ms = rounded_ms(compute_seconds);
}

void record_sample() {
  auto cpu = process_cpu_seconds();
  auto now = Clock::now();
  auto memory = process_memory_mb();
  std::lock_guard lock(state_mutex());
  PerfState& s = state();
  if (cpu && s.live_sample && s.live) {
    double elapsed = seconds_between(s.live_sample->at, now);
    // Over a shorter interval the difference is too small for a fair percentage. Example: 1.5 s of
    // CPU time within 0.5 s gives 300, about three busy cores.
    if (elapsed >= 0.2) {
      s.live->cpu_samples += 1;
      double pct = (*cpu - s.live_sample->cpu_seconds) / elapsed * 100.0;
      s.live->cpu_percent_sum += static_cast<float>(pct > 0 ? pct : 0.0);
    }
  }
  // Moves on even after an interval too short to count, so a percentage covers just the time since
  // the previous reading.
  if (cpu) s.live_sample = Sample{now, *cpu};
  if (memory && s.live && !std::isnan(*memory) && *memory > s.live->peak_memory_mb) s.live->peak_memory_mb = *memory;
}

void end_recording(std::string_view meeting_id, std::uint64_t duration_ms) {
  std::lock_guard lock(state_mutex());
  PerfState& s = state();
  if (!s.live) return;
  std::optional<LiveStats> live = std::move(s.live);
  s.live.reset();
  if (live->meeting_id != meeting_id) return;
  // Copied first: the assignment below evaluates its right side before its left, and that moves
  // the string out of `live`.
  std::string id = live->meeting_id;
  s.stopped[id] = Stopped{std::move(*live), duration_ms};
}

void finish_processing(std::string_view meeting_id, double after_stop_seconds) {
  std::lock_guard lock(state_mutex());
  PerfState& s = state();
  auto it = s.stopped.find(std::string(meeting_id));
  if (it == s.stopped.end()) return;
  // A reference into the map: everything needed from it must be read before the erase below.
  const LiveStats& l = it->second.live;
  auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  nlohmann::ordered_json r = nlohmann::ordered_json::object();
  r["title"] = l.title;
  r["finished_at_ms"] = static_cast<std::uint64_t>(now_ms < 0 ? 0 : now_ms);
  r["duration_ms"] = it->second.duration_ms;
  // The work after the stop counts here but not in the realtime factor: 600 s of audio, 120 s in
  // chunks and 30 s afterwards give 150 here and a factor of 5.
  r["compute_seconds"] = number_or_null(l.compute_seconds + after_stop_seconds);
  r["after_stop_seconds"] = number_or_null(after_stop_seconds);
  r["realtime_factor"] = (l.audio_seconds > 0 && l.compute_seconds > 0)
                             ? number_or_null(l.audio_seconds / l.compute_seconds)
                             : nlohmann::ordered_json(nullptr);
  r["avg_cpu_percent"] =
      l.cpu_samples > 0 ? number_or_null(l.cpu_percent_sum / l.cpu_samples) : nlohmann::ordered_json(nullptr);
  r["peak_memory_mb"] = l.peak_memory_mb > 0 ? number_or_null(l.peak_memory_mb) : nlohmann::ordered_json(nullptr);
  s.stopped.erase(it);
  s.recent.push_front(std::move(r));
  while (s.recent.size() > 5) s.recent.pop_back();
}

std::string perf_snapshot(const DictationModel& model) {
  auto cpu = process_cpu_seconds();
  auto now = Clock::now();
  // Stays null on the first snapshot, which has nothing to compare with, and when two snapshots
  // come within 0.2 s.
  nlohmann::ordered_json cpu_percent = nullptr;
  {
    std::lock_guard lock(state_mutex());
    PerfState& s = state();
    if (cpu) {
      if (s.snapshot_sample) {
        double elapsed = seconds_between(s.snapshot_sample->at, now);
        if (elapsed >= 0.2) {
          double pct = (*cpu - s.snapshot_sample->cpu_seconds) / elapsed * 100.0;
          cpu_percent = number_or_null(pct > 0 ? pct : 0.0);
        }
      }
      s.snapshot_sample = Sample{now, *cpu};
    }
  }
  // Read from /proc between the two locked sections, so that file access does not hold up the
  // recording's notes.
  auto memory = process_memory_mb();


  nlohmann::ordered_json recording = nullptr;
  nlohmann::ordered_json recent = nlohmann::ordered_json::array();
  {
    std::lock_guard lock(state_mutex());
    if (state().live) recording = live_json(*state().live);
    for (const auto& r : state().recent) recent.push_back(r);
  }
  auto peak = process_peak_memory_mb();

  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["cpu_percent"] = cpu_percent;
  j["memory_mb"] = memory ? number_or_null(*memory) : nlohmann::ordered_json(nullptr);
  j["peak_memory_mb"] = peak ? number_or_null(*peak) : nlohmann::ordered_json(nullptr);
  j["cores"] = logical_cores();
  j["dictation_model"] = opt(model.id);
  j["dictation_model_loaded"] = model.loaded;
  j["battery"] = nullptr;
  j["recording"] = recording;
  j["recent"] = recent;
  j["os"] = os_name();
  j["version"] = std::string(settings::kAppVersion);
  return j.dump();
}

std::string os_name() {
  auto os = shell_services::os_info();
  std::string system = os.type;
  // The cast matters for bytes above 127: where char is signed they would be negative, which
  // tolower does not accept.
  for (char& c : system) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return os.arch.empty() ? system : system + " " + os.arch;
}

void reset_for_tests() {
  std::lock_guard lock(state_mutex());
  state() = PerfState{};
}

}  // namespace orvak::perf
