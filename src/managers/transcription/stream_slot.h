#pragma once
// The door between the recorder and the live-stream worker: while a stream accepts samples,
// every block the recorder keeps is queued for the worker, in recording order. The queue is
// unbounded, so the recorder never waits for the engine.

#include <atomic>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "engine_supervisor/supervisor/supervisor.h"
#include "managers/audio/manager.h"
#include "managers/transcription/finalize_transcript.h"
#include "utils/channel.h"

namespace orvak::managers::transcription {

// The answer to a live stream's finalize when it produced a text: the stream's full text
// before any clean-up, the evidence for its language and the model's language codes.
struct StreamOutcome {
  LanguageSource language_source;
  std::string text;
  std::vector<std::string> languages;
};

// No value (monostate): no usable stream result, transcribe in one pass.
using FinalizeAnswer = std::variant<std::monostate, StreamOutcome, engine_supervisor::supervisor::EngineError>;

namespace stream_msg {
struct Samples {
  std::vector<float> samples;
};
struct Finalize {
  Sender<FinalizeAnswer> reply;
};
struct Stop {};
}  // namespace stream_msg
using StreamMessage = std::variant<stream_msg::Samples, stream_msg::Finalize, stream_msg::Stop>;

class StreamSlot : public audio::StreamSampleSink {
public:
  // The recorder's thread calls this for every kept block.
  void push_stream_samples(std::span<const float> samples) override;

  // Installs a new worker's queue (dropping an old sender) and starts accepting.
  void install(Sender<StreamMessage> sender);
  // Stops accepting and hands out the sender.
  std::optional<Sender<StreamMessage>> take_sender();
  // Stops accepting and drops the sender.
  void clear();
  bool accepting() const { return accepting_.load(); }

private:
  std::atomic<bool> accepting_{false};
  std::mutex mutex_;
  std::optional<Sender<StreamMessage>> sender_;
};

}  // namespace orvak::managers::transcription
