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

struct Tracks {
  std::vector<float> me;
  std::vector<float> them;
};

Result<Tracks> load_tracks(const FullPassJob& job) {
  Tracks t;
  auto me = load_wav_resampled_16k(job.me_path);
  if (!me) return fail(me.error());
  t.me = std::move(*me);
  if (job.them_path) {
    auto them = load_wav_resampled_16k(*job.them_path);
    if (!them) return fail(them.error());
    t.them = std::move(*them);
  }
  return t;
}

Result<std::vector<TranscriptSegment>> transcribe_tracks(PassEngine& engine, const FullPassJob& job,
                                                         const PassProgress& progress) {
  auto tracks = load_tracks(job);
  if (!tracks) return fail(tracks.error());
  const auto me_regions = find_speech_regions(tracks->me);
  const auto them_regions = find_speech_regions(tracks->them);
  const std::size_t total = me_regions.size() + them_regions.size();
  log::debug(kLogTarget, "Notetaker: {} speech regions to transcribe", total);
  std::size_t finished = 0;
  RegionFailures failures;
  // The other side first: the echo check compares the microphone against it.
  auto them = transcribe_regions(engine, tracks->them, them_regions, "them", total, finished, progress, &failures);
  auto me = transcribe_regions(engine, tracks->me, me_regions, "me", total, finished, progress, &failures);
  if (total > 0 && me.empty() && them.empty()) {
    if (failures.count == total)
      return fail(fmt::format("None of the {} stretches of speech could be transcribed: {}", total,
                              failures.last_error));
    return fail(std::string("The recording holds speech, but no words were recognised in it."));
  }
  me = drop_echo_segments(std::move(me), them);
  std::vector<TranscriptSegment> merged = std::move(me);
  merged.insert(merged.end(), them.begin(), them.end());
  std::stable_sort(merged.begin(), merged.end(), [](const TranscriptSegment& a, const TranscriptSegment& b) {
    return a.start_ms != b.start_ms ? a.start_ms < b.start_ms : a.end_ms < b.end_ms;
  });
  return merged;
}

}  // namespace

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
    if (progress) progress(finished, total == 0 ? 1 : total);
  }
  return out;
}

Result<std::vector<TranscriptSegment>> run_full_pass(PassEngine& engine, const FullPassJob& job,
                                                     const PassProgress& progress) {
  std::lock_guard serial(pass_mutex());
  auto model = job.choose_model();
  if (!model) return fail(model.error());
  const std::optional<std::string> previous = engine.loaded_model();
  const bool switching = !previous || *previous != *model;
  if (switching) {
    log::info(kLogTarget, "Notetaker: loading {} for a {} call", *model, job.language_name);
    if (auto loaded = engine.load_model(*model); !loaded) return fail(loaded.error());
  }
  auto result = transcribe_tracks(engine, job, progress);
  if (switching && previous) {
    if (auto back = engine.load_model(*previous); !back)
      log::warn(kLogTarget, "Notetaker: could not switch back to {}: {}", *previous, back.error());
  }
  return result;
}

Result<std::size_t> count_speech_regions(const FullPassJob& job) {
  auto tracks = load_tracks(job);
  if (!tracks) return fail(tracks.error());
  return find_speech_regions(tracks->me).size() + find_speech_regions(tracks->them).size();
}

}  // namespace orvak::notetaker::process
