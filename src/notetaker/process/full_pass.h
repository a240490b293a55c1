#pragma once
// The transcription of a recorded meeting from its two track files, after the recording: the
// call model loaded into the application's shared engine (and the previous model back
// afterwards), every speech region of both tracks transcribed, microphone echoes of the other
// side removed, both tracks merged in time order.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "notetaker/process/speech_regions.h"
#include "notetaker/store/records.h"
#include "utils/result.h"

namespace orvak::notetaker::process {

inline constexpr std::string_view kLogTarget = "tilvo_app_lib::notetaker::process";

// The application's shared speech engine as the full pass sees it.
class PassEngine {
public:
  virtual ~PassEngine() = default;
  // The current model id, only while a model is really loaded.
  virtual std::optional<std::string> loaded_model() = 0;
  virtual Status<> load_model(const std::string& model_id) = 0;
  // 16 kHz mono samples to the transcript text.
  virtual Result<std::string> transcribe(std::vector<float> samples) = 0;
};

// Finished regions and the total of both tracks (the total is at least 1).
using PassProgress = std::function<void(std::size_t done, std::size_t total)>;

struct FullPassJob {
  std::filesystem::path me_path;
  std::optional<std::filesystem::path> them_path;
  // The call model for the meeting's language, or the error that ends the pass.
  std::function<Result<std::string>()> choose_model;
  std::string language_name;  // "English", ... for the log
};

// The regions whose transcription failed, and the last failure's text.
struct RegionFailures {
  std::size_t count = 0;
  std::string last_error;
};

// One track's regions, transcribed one by one; a failing region is logged, counted in
// `failures` when given, and skipped, a blank text gives no segment, and every region counts
// for the progress.
std::vector<store::TranscriptSegment> transcribe_regions(PassEngine& engine, std::span<const float> samples,
                                                         const std::vector<SpeechRegion>& regions,
                                                         std::string_view speaker, std::size_t total,
                                                         std::size_t& finished, const PassProgress& progress,
                                                         RegionFailures* failures = nullptr);

// The whole pass. Passes of several meetings share the one engine, and each switches the model
// back at its end: they run one after the other, never interleaved. Tracks that hold speech
// but give no text at all fail the pass (every region failed, or none gave words): the
// recording must then be kept for another try.
Result<std::vector<store::TranscriptSegment>> run_full_pass(PassEngine& engine, const FullPassJob& job,
                                                            const PassProgress& progress);

// The speech regions of both tracks of a job, without transcribing them.
Result<std::size_t> count_speech_regions(const FullPassJob& job);

}  // namespace orvak::notetaker::process
