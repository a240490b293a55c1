#pragma once
// A small in-memory record of how the application performs while it records and transcribes
// meetings, and the front-end snapshot of it. Nothing is written to disk.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvak::perf {

// Process counters; absent when they cannot be read.
std::optional<double> process_cpu_seconds();          // user + system time of all threads (getrusage)
std::optional<float> process_memory_mb();             // resident set (VmRSS), MiB
std::optional<float> process_peak_memory_mb();        // peak resident set (VmHWM), MiB
unsigned logical_cores();                             // at least 1

void begin_recording(std::string meeting_id, std::string title);
void note_call_model(std::string model, std::uint64_t load_ms);
void note_chunk(double audio_seconds, double compute_seconds);
// Seconds to whole milliseconds as the snapshot reports a chunk's time: rounded half away from
// zero, NaN as 0, values beyond the signed 64-bit range saturated.
std::int64_t rounded_ms(double seconds);
void record_sample();
// Sets the live statistics aside for the processing of `meeting_id`; statistics of another
// meeting (a newer start replaced them) are dropped.
void end_recording(std::string_view meeting_id, std::uint64_t duration_ms);
void finish_processing(std::string_view meeting_id, double after_stop_seconds);

// What the snapshot reports of the dictation model, read from the registered transcription
// manager by the command's caller (nothing when no manager is registered).
struct DictationModel {
  std::optional<std::string> id;
  bool loaded = false;
};

// "<system> <architecture>" as the running kernel names them ("linux x86_64").
std::string os_name();

// The `perf_snapshot` front-end command: a PerfSnapshot as JSON text.
std::string perf_snapshot(const DictationModel& model);

// Forgets everything (tests start from an empty record).
void reset_for_tests();

}  // namespace orvak::perf
