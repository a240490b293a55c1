#pragma once
// The live transcript of a meeting: every 30 s its thread takes what the capture appended to
// both tracks' live buffers, resamples it to 16 kHz, transcribes the speech regions that are
// finished (followed by enough audio that no sentence is cut at the pass), drops microphone
// lines that echo the other side, stores the whole transcript so far and tells the pages.
// When the recording stops it does one last pass over what is left and hands the complete
// transcript to the processing after the recording.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio_toolkit/audio/resampler.h"
#include "notetaker/capture/live_buffer.h"
#include "notetaker/live/call_model.h"
#include "notetaker/live/live_transcriber.h"
#include "notetaker/store/records.h"
#include "utils/result.h"

namespace orvak::notetaker::store {
class NoteStore;
}

namespace orvak::notetaker::live {

inline constexpr std::string_view kLogTarget = "tilvo_app_lib::notetaker::live";
inline constexpr const char* kLiveSegmentEvent = "notetaker-live-segment";
inline constexpr uint32_t kLiveRate = 16000;
// A region is ready once the track holds this much past its padded end (less the padding).
inline constexpr size_t kReadyMargin = 13280;
inline constexpr size_t kRegionPaddingSamples = 3200;

using store::TranscriptSegment;

// Shared with the live-state command, the stop and the processing after it.
struct LiveShared {
  std::mutex segments_mutex;
  std::vector<TranscriptSegment> segments;  // the live transcript so far
  std::atomic<bool> finish{false};          // do the last pass and end
};

struct LiveJob {
  std::string meeting_id;
  std::shared_ptr<capture::LiveBuffer> me_live;
  std::shared_ptr<capture::LiveBuffer> them_live;
  std::shared_ptr<LiveShared> shared;
  MeetingLanguage meeting_language = MeetingLanguage::dictation;
};

// What the live thread works with. A pass every 30 s, a look at the buffers four times a second
// and the steady clock, unless a test shortens them.
struct LiveDeps {
  shell::AppHandle& app;  // events
  std::function<Result<std::string>(MeetingLanguage)> choose_model;
  std::function<Result<std::unique_ptr<LiveTranscriber>>()> make_transcriber;
  store::NoteStore* store = nullptr;  // none when the application has no notetaker
  std::chrono::nanoseconds pass_every = std::chrono::seconds(30);
  std::chrono::nanoseconds check_every = std::chrono::milliseconds(250);
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

// The deps of a meeting in the application: the call model from its registry and settings,
// a quiet manager of its own, the given store.
LiveDeps app_live_deps(shell::AppHandle& app, store::NoteStore* store);

// One track's private state in the live thread.
struct LiveChannel {
  std::vector<float> pending;  // 16 kHz audio not yet consumed
  uint32_t resampler_rate = 0;
  std::optional<audio_toolkit::audio::FrameResampler> resampler;
  std::string label;  // "me" or "them": the segments' speaker
  std::shared_ptr<capture::LiveBuffer> live;
  uint64_t offset = 0;  // 16 kHz samples consumed before pending[0]
};

// Moves the track's new audio into `pending` at 16 kHz; `final` also drains the resampler.
void resample_channel_audio(LiveChannel& channel, bool final);
// Transcribes the finished regions of `pending` and consumes them.
std::vector<TranscriptSegment> transcribe_ready_regions(LiveChannel& channel, LiveTranscriber& transcriber, bool final);

Result<std::vector<TranscriptSegment>> run_live_transcript(const LiveDeps& deps, LiveJob job);

// What the joiner learns of the live thread.
struct LiveOutcome {
  enum class Kind { segments, error, panicked };
  Kind kind = Kind::segments;
  std::vector<TranscriptSegment> segments;
  std::string error;
};

// The thread "orvak-notetaker-live" of one meeting. Released without a join, the thread still
// does its last pass once `finish` is raised and its result is dropped.
class LiveHandle {
public:
  static LiveHandle start(LiveDeps deps, LiveJob job);
  LiveHandle(LiveHandle&&) = default;
  LiveHandle& operator=(LiveHandle&&) = default;
  ~LiveHandle();

  const std::shared_ptr<LiveShared>& shared() const { return shared_; }
  // Waits for the thread; none when it could not be created.
  std::optional<LiveOutcome> join();

private:
  LiveHandle() = default;
  std::shared_ptr<LiveShared> shared_;
  std::shared_ptr<std::optional<LiveOutcome>> outcome_;
  std::optional<std::thread> thread_;
};

}  // namespace orvak::notetaker::live
