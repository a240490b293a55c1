/*
 * Turns a meeting's track files into one time-ordered transcript while holding the shared engine
 * for the whole pass. Each track is read twice: once for the frame energies that give its speech
 * regions, once to cut out and transcribe those regions. Both tracks are scanned before any
 * transcribing, so the progress total is known from the first region. One finished count and one
 * failure record run through both tracks, which is how the end can tell "everything failed" from
 * "nothing was said in words".
 */
#include "notetaker/process/full_pass.h"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "log/log.h"
#include "notetaker/process/echo_removal.h"
#include "notetaker/process/wav_loader.h"
#include "utils/text.h"

namespace orvak::notetaker::process {
namespace {

using store::TranscriptSegment;

constexpr std::int64_t kSamplesPerSecond = 16000;

// Held from the model choice to the switch back: a second pass would otherwise load its model
// under a pass that is still transcribing, or switch the engine back while the other works.
std::mutex& pass_mutex() {
  static std::mutex m;
  return m;
}

// A track's speech regions from a first reading of the file, which keeps only the energy of
// each 30 ms frame (a 14-hour track: 7 MB instead of its 3 GB of samples).
Result<std::vector<SpeechRegion>> track_regions(const std::filesystem::path& path) {
  FrameEnergies energies;
  auto read = read_wav_16k(path, [&energies](std::span<const float> piece) { energies.push(piece); });
  if (!read) return fail(read.error());
  // The true sample count is needed besides the energies: the last frame may be short, and no
  // region may end past the track.
  const size_t count = energies.sample_count();
  return speech_regions_from_energies(energies.finish(), count);
}

// `them` stays empty when the job has no such track, which counts the same as a silent one.
struct TrackRegions {
  std::vector<SpeechRegion> me;
  std::vector<SpeechRegion> them;
};

Result<TrackRegions> regions_of(const FullPassJob& job) {
  TrackRegions t;
  auto me = track_regions(job.me_path);
  if (!me) return fail(me.error());
  t.me = std::move(*me);
  if (job.them_path) {
    auto them = track_regions(*job.them_path);
    if (!them) return fail(them.error());
    t.them = std::move(*them);
  }
  return t;
}

// The second reading: each region's samples are cut out as the file goes by and transcribed,
// holding no more of the track than the region being cut (regions come in ascending order;
// two halves of a split region overlap by their context).
Result<std::vector<TranscriptSegment>> transcribe_track(PassEngine& engine, const std::filesystem::path& path,
                                                        const std::vector<SpeechRegion>& regions, std::string_view speaker,
                                                        std::size_t total, std::size_t& finished,
                                                        const PassProgress& progress, RegionFailures* failures) {
  std::vector<TranscriptSegment> out;
  // A silent track is not opened a second time.
  if (regions.empty()) return out;
  std::vector<float> window;  // the samples from `base` on
  size_t base = 0;
  size_t next = 0;
  // Moves the window's start forward, but not past what it holds, so `base + window.size()` stays
  // the track position of the next sample to arrive.
  auto drop_before = [&](size_t sample) {
    if (sample <= base) return;
    const size_t n = std::min(sample - base, window.size());
    window.erase(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(n));
    base += n;
  };
  // Transcribes each region whose end has arrived. With `ended` set, the remaining ones are cut to
  // whatever samples are there, so every region still counts as finished.
  auto cut_ready = [&](bool ended) {
    while (next < regions.size() && (ended || regions[next].end <= base + window.size())) {
      const SpeechRegion& r = regions[next];
      // The inner min keeps the unsigned subtraction from wrapping. With `base` at 10000, a region
      // from 12000 to 20000 is cut from 2000 to 10000 in the window.
      const size_t from = std::min(r.start - std::min(r.start, base), window.size());
      const size_t to = std::min(r.end - std::min(r.end, base), window.size());
      std::vector<float> chunk(window.begin() + static_cast<std::ptrdiff_t>(from),
                               window.begin() + static_cast<std::ptrdiff_t>(to));
      // The chunk goes in as a single region starting at 0, so the times that come back are
      // relative to the chunk and must be replaced below.
      auto segments = transcribe_regions(engine, chunk, {SpeechRegion{0, chunk.size()}}, speaker, total, finished,
                                         progress, failures);
      for (auto& segment : segments) {
        // Back to the track's own time.
        segment.start_ms = static_cast<std::int64_t>(r.start) * 1000 / kSamplesPerSecond;
        // Multiplying before dividing keeps the milliseconds: sample 24480 gives 1530 ms.
        segment.end_ms = static_cast<std::int64_t>(r.end) * 1000 / kSamplesPerSecond;
        out.push_back(std::move(segment));
      }
      ++next;
      // Drops up to the next region's start, not this one's end: the halves of a split share 6400
      // samples (200 ms of padding from each), which the second half still needs. After the last
      // region the window is emptied.
      drop_before(next < regions.size() ? regions[next].start : base + window.size());
    }
  };
  auto read = read_wav_16k(path, [&](std::span<const float> piece) {
    if (next >= regions.size()) return;
    // What lies before the next region is never needed.
    const size_t piece_start = base + window.size();
    // With an empty window at 0 and a region starting at 5000, a piece of 2000 samples is skipped
    // whole, while one of 8000 moves `base` to 5000 and keeps 3000.
    const size_t skip = std::min(piece.size(), regions[next].start > piece_start ? regions[next].start - piece_start : 0);
    // A window that still holds samples already starts at or before the next region, so nothing
    // can be skipped then.
    if (window.empty()) {
      base = piece_start + skip;
      piece = piece.subspan(skip);
    }
    window.insert(window.end(), piece.begin(), piece.end());
    cut_ready(false);
  });
  if (!read) return fail(read.error());
  cut_ready(true);  // the file ended early (it changed since the first reading)
  return out;
}

Result<std::vector<TranscriptSegment>> transcribe_tracks(PassEngine& engine, const FullPassJob& job,
                                                         const PassProgress& progress) {
  auto regions = regions_of(job);
  if (!regions) return fail(regions.error());
  const std::size_t total = regions->me.size() + regions->them.size();
  log::debug(kLogTarget, "Notetaker: {} speech regions to transcribe", total);
  std::size_t finished = 0;
  RegionFailures failures;
  // The other side first: the echo check compares the microphone against it.
  std::vector<TranscriptSegment> them;
  if (job.them_path) {
    auto got = transcribe_track(engine, *job.them_path, regions->them, "them", total, finished, progress, &failures);
    if (!got) return fail(got.error());
    them = std::move(*got);
  }
  auto got_me = transcribe_track(engine, job.me_path, regions->me, "me", total, finished, progress, &failures);
  if (!got_me) return fail(got_me.error());
  auto me = std::move(*got_me);
  // Without any regions the tracks were silent, and an empty transcript is a valid result.
  if (total > 0 && me.empty() && them.empty()) {
    // Needs every region of both tracks to have failed; two failures and one blank text out of
    // three give the second message.
    if (failures.count == total)
      return fail(fmt::format("None of the {} stretches of speech could be transcribed: {}", total,
                              failures.last_error));
    return fail(std::string("The recording holds speech, but no words were recognised in it."));
  }
  me = drop_echo_segments(std::move(me), them);
  std::vector<TranscriptSegment> merged = std::move(me);
  merged.insert(merged.end(), them.begin(), them.end());
  // Lines with equal start and end keep their order from before the sort, so "me" comes ahead of
  // "them".
  std::stable_sort(merged.begin(), merged.end(), [](const TranscriptSegment& a, const TranscriptSegment& b) {
    return a.start_ms != b.start_ms ? a.start_ms < b.start_ms : a.end_ms < b.end_ms;
  });
  return merged;
}

}  // namespace

// Each region must lie inside `samples`, as its bounds are not checked here. `finished` belongs to
// the caller and runs on across calls.
std::vector<TranscriptSegment> transcribe_regions(PassEngine& engine, std::span<const float> samples,
                                                  const std::vector<SpeechRegion>& regions, std::string_view speaker,
                                                  std::size_t total, std::size_t& finished,
                                                  const PassProgress& progress, RegionFailures* failures) {
  std::vector<TranscriptSegment> out;
  for (const auto& region : regions) {
    std::vector<float> chunk(samples.begin() + static_cast<std::ptrdiff_t>(region.start),
                             samples.begin() + static_cast<std::ptrdiff_t>(region.end));
    auto text = engine.transcribe(std::move(chunk));
    if (!text) {
      log::warn(kLogTarget, "Notetaker: a {} chunk failed to transcribe: {}", speaker, text.error());
      if (failures) {
        ++failures->count;
        failures->last_error = text.error();
      }
    } else if (auto trimmed = utils::trim_unicode_whitespace(*text); !trimmed.empty()) {
      out.push_back(TranscriptSegment{std::string(speaker), static_cast<std::int64_t>(region.start) * 1000 / kSamplesPerSecond,
                                      static_cast<std::int64_t>(region.end) * 1000 / kSamplesPerSecond,
                                      std::string(trimmed)});
    }
    ++finished;
    // A total of 0 is reported as 1, so that a listener can divide by it.
    if (progress) progress(finished, total == 0 ? 1 : total);
  }
  return out;
}

Result<std::vector<TranscriptSegment>> run_full_pass(PassEngine& engine, const FullPassJob& job,
                                                     const PassProgress& progress) {
  // Held until the function returns, so the switch back below is covered too.
  std::lock_guard serial(pass_mutex());
  // Chosen before the engine is touched: an error here leaves the loaded model as it was.
  auto model = job.choose_model();
  if (!model) return fail(model.error());
  const std::optional<std::string> previous = engine.loaded_model();
  const bool switching = !previous || *previous != *model;
  if (switching) {
    log::info(kLogTarget, "Notetaker: loading {} for a {} call", *model, job.language_name);
    if (auto loaded = engine.load_model(*model); !loaded) return fail(loaded.error());
  }
  auto result = transcribe_tracks(engine, job, progress);
  // Runs for a failed transcription as well. With no model loaded beforehand there is nothing to
  // go back to, and the call model stays. A failed switch back is only logged, so it does not cost
  // the finished transcript.
  if (switching && previous) {
    if (auto back = engine.load_model(*previous); !back)
      log::warn(kLogTarget, "Notetaker: could not switch back to {}: {}", *previous, back.error());
  }
  return result;
}

// Uses neither the engine nor the pass lock, but reads both files from start to end.
Result<std::size_t> count_speech_regions(const FullPassJob& job) {
  auto regions = regions_of(job);
  if (!regions) return fail(regions.error());
  return regions->me.size() + regions->them.size();
}

}  // namespace orvak::notetaker::process
