#pragma once
// The live card's events: "stream-text-event" with the current live text (a settled part and
// a part the engine may still rewrite) and "stream-phase-event" that turns the card into a
// working spinner. Also the live-text callback's state and statistics of one live stream.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chinese_script/chinese_script.h"
#include "engine_supervisor/supervisor/supervisor.h"
#include "settings/enums.h"

namespace orvak::shell {
class AppHandle;
}

namespace orvak::managers::transcription {

enum class StreamWorkKind { Transcribing, Polishing };

// The payload of "stream-text-event": the settled part and the part the engine may still
// rewrite.
struct StreamTextEvent {
  static constexpr std::string_view kTypeName = "StreamTextEvent";
  std::string committed;
  std::string tentative;
};
std::string to_json(const StreamTextEvent& event);

// The payload of "stream-phase-event". The back end only sends the change to "working", so
// the phase is always that one; `kind` says what the spinner stands for.
struct StreamPhaseEvent {
  static constexpr std::string_view kTypeName = "StreamPhaseEvent";
  std::optional<StreamWorkKind> kind;
};
std::string to_json(const StreamPhaseEvent& event);

// Emits phase "working" with the kind ("transcribing" or "polishing").
void emit_stream_phase(shell::AppHandle& app, StreamWorkKind kind);

struct LivePreviewStats {
  std::chrono::nanoseconds compute{0};
  std::chrono::steady_clock::time_point last_perf_log = std::chrono::steady_clock::now();
  std::uint64_t frames_fed = 0;
  std::uint64_t updates_emitted = 0;
  std::uint64_t samples_fed = 0;
  std::int64_t input_received_ms = 0;
  std::int64_t audio_committed_ms = 0;
  std::int64_t buffered_ms = 0;
  std::int32_t revision = 0;
};

struct SharedPreviewStats {
  std::mutex mutex;
  LivePreviewStats stats;
};

struct LiveTextState {
  shell::AppHandle* app = nullptr;
  std::vector<std::string> languages;
  std::shared_ptr<SharedPreviewStats> stats;
  settings::ChineseScript chinese_script = settings::ChineseScript::as_transcribed;
  std::optional<chinese_script::ChineseVariant> variant;
  bool detect = false;
  // The monotonic clock of the performance line; tests inject their own.
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

// The live-text callback: runs on the engine thread once per worker reply to a feed.
void emit_stream_text(LiveTextState& state, const engine_supervisor::supervisor::StreamEvent& update);

}  // namespace orvak::managers::transcription
