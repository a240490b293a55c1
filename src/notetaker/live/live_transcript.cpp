/*
 * Turns two tracks of captured audio into one time-ordered transcript on a thread of its own.
 * After a model is chosen and loaded, each pass resamples both channels, transcribes the regions
 * that are complete, filters the microphone side against the other side and publishes what
 * remains. Channel state belongs to the thread alone, while the published list is shared under its
 * mutex and the finish flag is atomic. The finish flag has to be raised for a running loop to end,
 * so a join before that keeps waiting.
 */
#include "notetaker/live/live_transcript.h"

#include <pthread.h>

#include <algorithm>
#include <exception>

#include "log/log.h"
#include "managers/model/model_manager.h"
#include "notetaker/process/echo_removal.h"
#include "notetaker/process/speech_regions.h"
#include "notetaker/store/note_store.h"
#include "perf/perf.h"
#include "shell/app_handle.h"
#include "utils/text.h"
#include "utils/unicode_text/unicode.h"

namespace orvak::notetaker::live {
namespace {

using Clock = std::chrono::steady_clock;

// Equal start times are ordered by end time, and full ties keep their insertion order, which puts
// "me" before "them" within a batch.
void sort_by_time(std::vector<TranscriptSegment>& segments) {
  std::stable_sort(segments.begin(), segments.end(), [](const TranscriptSegment& a, const TranscriptSegment& b) {
    return a.start_ms != b.start_ms ? a.start_ms < b.start_ms : a.end_ms < b.end_ms;
  });
}

// Multiplies before dividing to keep the milliseconds: position 24000 gives 1500, where dividing
// first would give 1000. Fractions are cut off.
std::int64_t live_ms(uint64_t position) { return static_cast<std::int64_t>(position * 1000 / kLiveRate); }

std::string segment_event(const std::string& meeting_id, const std::vector<TranscriptSegment>& batch) {
  std::string out = "{\"meeting_id\":";
  utils::append_json_quoted(out, meeting_id);
  out += ",\"segments\":";
  out += store::to_json(batch);
  out += "}";
  return out;
}

}  // namespace

LiveDeps app_live_deps(shell::AppHandle& app, store::NoteStore* store) {
  LiveDeps deps{app, {}, {}, store};
  // Both callbacks hold the application by reference, as the deps themselves do, so it must
  // outlive the thread that uses them.
  deps.choose_model = [&app](MeetingLanguage language) { return choose_call_model(app, language); };
  deps.make_transcriber = [&app] { return make_manager_transcriber(app, app.try_state<managers::model::ModelManager>()); };
  return deps;
}

void resample_channel_audio(LiveChannel& channel, bool final) {
  std::vector<float> samples = channel.live->take();
  const uint32_t rate = channel.live->sample_rate.load();
  if (rate == 0) return;  // the track's writer does not exist yet
  if (rate == kLiveRate) {
    channel.pending.insert(channel.pending.end(), samples.begin(), samples.end());
    return;
  }
  if (!channel.resampler || channel.resampler_rate != rate) {
    // A new rate loses whatever the old resampler still held (a few milliseconds).
    auto created = audio_toolkit::audio::FrameResampler::create(rate, std::chrono::milliseconds(30));
    if (!created) {
      log::warn(kLogTarget, "Notetaker live: no resampler for {} Hz: {}", rate, created.error());
      channel.resampler.reset();
      return;
    }
    channel.resampler.emplace(std::move(created.value()));
    channel.resampler_rate = rate;
  }
  auto append = [&](std::span<const float> frame) { channel.pending.insert(channel.pending.end(), frame.begin(), frame.end()); };
  channel.resampler->push(samples, append);
  if (final) channel.resampler->flush(append);
}

// Regions become ready strictly in order, and the audio up to `drain` leaves `pending` whether or
// not its transcription worked. On the final pass every region is ready and the whole buffer is
// consumed.
std::vector<TranscriptSegment> transcribe_ready_regions(LiveChannel& channel, LiveTranscriber& transcriber, bool final) {
  const size_t n = channel.pending.size();
  const auto regions = process::find_speech_regions(channel.pending);
  size_t ready = regions.size();
  size_t drain = n;
  if (!final) {
    ready = 0;
    while (ready < regions.size()) {
      const size_t end = regions[ready].end;
      const size_t base = end > kRegionPaddingSamples ? end - kRegionPaddingSamples : 0;
      // With a region ending at 48000, base is 44800 and the region waits until 58080 samples are
      // pending, which is 10080 samples or 0.63 s past its end.
      if (n < base + kReadyMargin) break;
      ++ready;
    }
    if (ready > 0) {
      drain = std::min(regions[ready - 1].end, n);
    } else if (!regions.empty()) {
      // The first region is still unfinished, so only the audio before it goes; the region stays
      // whole for a later pass.
      drain = std::min(regions.front().start, n);
    } else {
      // No speech was found, but the last 13280 samples (0.83 s) are kept because a word may be
      // starting there. With 100000 pending, 86720 are dropped.
      drain = n >= kReadyMargin ? n - kReadyMargin : 0;
    }
  }

  std::vector<TranscriptSegment> out;
  for (size_t i = 0; i < ready; ++i) {
    const auto [s, e] = regions[i];
    std::vector<float> copy(channel.pending.begin() + static_cast<std::ptrdiff_t>(s),
                            channel.pending.begin() + static_cast<std::ptrdiff_t>(e));
    const auto started = Clock::now();
    auto text = transcriber.transcribe(std::move(copy));
    const auto elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    perf::note_chunk(static_cast<double>(e - s) / kLiveRate, elapsed);
    if (!text) {
      log::warn(kLogTarget, "Notetaker live: a {} chunk failed: {}", channel.label, text.error());
      continue;  // consumed all the same: it is not tried again
    }
    const auto trimmed = utils::trim_unicode_whitespace(*text);
    if (trimmed.empty()) continue;
    // Region bounds count from `pending[0]`; adding the offset makes them times on the whole
    // track. The offset may therefore advance only after this loop, together with the erase below.
    out.push_back({channel.label, live_ms(channel.offset + s), live_ms(channel.offset + e), std::string(trimmed)});
  }
  channel.pending.erase(channel.pending.begin(), channel.pending.begin() + static_cast<std::ptrdiff_t>(drain));
  channel.offset += drain;
  return out;
}

Result<std::vector<TranscriptSegment>> run_live_transcript(const LiveDeps& deps, LiveJob job) {
  auto model = deps.choose_model(job.meeting_language);
  if (!model) return fail(model.error());
  auto made = deps.make_transcriber();
  if (!made) return fail(made.error());
  std::unique_ptr<LiveTranscriber> transcriber = std::move(made.value());

  // Both buffers are switched on before the load, so they are already enabled while the model gets
  // ready; a failed load disables them again.
  job.me_live->enabled = true;
  job.them_live->enabled = true;
  const auto load_started = Clock::now();
  if (auto loaded = transcriber->load_model(*model); !loaded) {
    job.me_live->disable();
    job.them_live->disable();
    log::warn(kLogTarget, "Notetaker live: could not load {}: {}", *model, loaded.error());
    return fail(loaded.error());
  }
  const auto load_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - load_started).count());
  log::info(kLogTarget, "Notetaker live: {} ready in {} ms", *model, load_ms);
  perf::note_call_model(*model, load_ms);

  LiveChannel me{{}, 0, std::nullopt, "me", job.me_live, 0};
  LiveChannel them{{}, 0, std::nullopt, "them", job.them_live, 0};
  std::vector<TranscriptSegment> all_me, all_them;
  auto pass_at = deps.now();
  for (;;) {
    // Read once per turn, before the audio is taken, so that resampling, draining and the exit all
    // agree on whether this is the last pass. Raising it also cuts the wait short, after at most
    // one check interval of sleep.
    const bool final = job.shared->finish.load();
    if (!final && deps.now() - pass_at < deps.pass_every) {
      std::this_thread::sleep_for(deps.check_every);
      continue;
    }
    // Taken at the start of the pass, so transcription time counts towards the interval: after 8 s
    // of work the next pass is due in 22 s.
    pass_at = deps.now();
    resample_channel_audio(me, final);
    resample_channel_audio(them, final);
    auto new_them = transcribe_ready_regions(them, *transcriber, final);
    auto new_me = transcribe_ready_regions(me, *transcriber, final);
    // `all_them` does not hold this pass's lines yet, hence a second filter against `new_them`,
    // which must already be transcribed by then.
    new_me = process::drop_echo_segments(std::move(new_me), all_them);
    new_me = process::drop_echo_segments(std::move(new_me), new_them);
    // The last pass's lines go only into the returned result; they are neither stored nor emitted
    // here.
    if (final) {
      all_them.insert(all_them.end(), new_them.begin(), new_them.end());
      all_me.insert(all_me.end(), new_me.begin(), new_me.end());
      break;
    }
    if (new_me.empty() && new_them.empty()) continue;

    std::vector<TranscriptSegment> batch = new_me;
    batch.insert(batch.end(), new_them.begin(), new_them.end());
    sort_by_time(batch);
    all_me.insert(all_me.end(), new_me.begin(), new_me.end());
    all_them.insert(all_them.end(), new_them.begin(), new_them.end());
    {
      // The lock also covers the store write, so a reader of the live segments waits until it is
      // done.
      std::lock_guard lock(job.shared->segments_mutex);
      auto& segments = job.shared->segments;
      segments.insert(segments.end(), batch.begin(), batch.end());
      sort_by_time(segments);
      // A failure is dropped: the next pass writes the whole list again.
      if (deps.store) (void)deps.store->replace_segments(job.meeting_id, segments);
    }
    // Only the new lines are sent, not the whole list, and the lock is released first.
    deps.app.emit(kLiveSegmentEvent, segment_event(job.meeting_id, batch));
  }

  // The last pass: echoes of lines the other side said in a later pass go now too.
  std::vector<TranscriptSegment> mine, theirs;
  for (auto* list : {&all_me, &all_them}) {
    for (auto& s : *list) (s.speaker == "me" ? mine : theirs).push_back(std::move(s));
  }
  // Microphone lines are now checked against everything the other side said. The published list is
  // left alone, so it may still hold lines that this result lacks.
  std::vector<TranscriptSegment> result = process::drop_echo_segments(std::move(mine), theirs);
  result.insert(result.end(), theirs.begin(), theirs.end());
  sort_by_time(result);
  transcriber.reset();  // ends the manager's engine thread and worker
  return result;
}

LiveHandle LiveHandle::start(LiveDeps deps, LiveJob job) {
  LiveHandle h;
  h.shared_ = job.shared;
  // The thread holds its own share of this slot, so it can still write its outcome after the
  // handle is gone.
  h.outcome_ = std::make_shared<std::optional<LiveOutcome>>();
  try {
    h.thread_.emplace([deps = std::move(deps), job = std::move(job), outcome = h.outcome_]() mutable {
      // Linux limits a thread name to 15 characters and rejects longer ones, so this one is cut to
      // "orvak-notetaker".
      pthread_setname_np(pthread_self(), std::string("orvak-notetaker-live").substr(0, 15).c_str());
      LiveOutcome o;
      try {
        auto r = run_live_transcript(deps, std::move(job));
        if (r) {
          o.segments = std::move(r.value());
        } else {
          o.kind = LiveOutcome::Kind::error;
          o.error = r.error();
        }
      } catch (...) {
        o.kind = LiveOutcome::Kind::panicked;
      }
      *outcome = std::move(o);
    });
  } catch (const std::system_error& e) {
    log::warn(kLogTarget, "Notetaker live: could not start the live transcript: {}", e.what());
  }
  return h;
}

LiveHandle::~LiveHandle() {
  // Destroying a thread that is still joinable terminates the process, so it is let go here.
  if (thread_ && thread_->joinable()) thread_->detach();
}

std::optional<LiveOutcome> LiveHandle::join() {
  // A moved-from handle still has a value in `thread_`, but an empty thread, which is why
  // `joinable` is checked too. A second join also gives none, because the first one resets the
  // thread.
  if (!thread_ || !thread_->joinable()) return std::nullopt;
  thread_->join();
  thread_.reset();
  return *outcome_;
}

}  // namespace orvak::notetaker::live
