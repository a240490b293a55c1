/*
 * Turns live-stream updates into typed events for the live card and builds their JSON. Each engine
 * update passes through emit_stream_text, which records the figures, converts Chinese script where
 * a variant is set, and emits the text. The statistics are shared with the stream worker, so the
 * whole callback runs under their mutex.
 */
#include "managers/transcription/stream_events.h"

#include <nlohmann/json.hpp>

#include "commands/typed_events.h"
#include "log/log.h"
#include "managers/transcription/manager.h"
#include "managers/transcription/text_language.h"
#include "shell/app_handle.h"

namespace orvak::managers::transcription {

namespace {

constexpr std::size_t kMinDetectChars = 6;
constexpr auto kPerfEvery = std::chrono::seconds(5);

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx). "你好" is six bytes but counts
// as 2, so a byte count would already reach kMinDetectChars here.
std::size_t scalar_count(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

double seconds_of(std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

std::string to_json(const StreamTextEvent& event) {
  nlohmann::ordered_json j;
  j["committed"] = event.committed;
  j["tentative"] = event.tentative;
  // Invalid UTF-8 becomes the replacement character; the default handler would throw.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string to_json(const StreamPhaseEvent& event) {
  nlohmann::ordered_json j;
  j["phase"] = "working";
  if (event.kind) j["kind"] = *event.kind == StreamWorkKind::Transcribing ? "transcribing" : "polishing";
  return j.dump();
}

void emit_stream_phase(shell::AppHandle& app, StreamWorkKind kind) {
  commands::emit_typed_event(app, StreamPhaseEvent{kind});
}

void emit_stream_text(LiveTextState& state, const engine_supervisor::supervisor::StreamEvent& update) {
  std::lock_guard lock(state.stats->mutex);
  LivePreviewStats& stats = state.stats->stats;
  // Compute time adds up over the stream, while the figures below are snapshots that each update
  // overwrites.
  stats.compute += update.latency;
  stats.input_received_ms = update.update.input_received_ms;
  stats.audio_committed_ms = update.update.audio_committed_ms;
  stats.buffered_ms = update.update.buffered_ms;
  stats.revision = update.update.revision;

  if (update.text) {
    ++stats.updates_emitted;
    std::string committed = update.text->committed;
    std::string tentative = update.text->tentative;
    // Detection runs again on each text update until a variant is found, then that variant stays
    // for the rest of the stream. Both parts are joined to give the identifier more text, but
    // converted separately to keep their border.
    if (!state.variant && state.detect) {
      const std::string joined = committed + tentative;
      if (scalar_count(joined) >= kMinDetectChars) {
        auto language = identify_text_language(joined, state.languages);
        state.variant = language ? chinese_script::chinese_variant(*language) : std::nullopt;
      }
    }
    if (state.variant) {
      committed = chinese_script::convert_chinese_script(committed, *state.variant, state.chinese_script);
      tentative = chinese_script::convert_chinese_script(tentative, *state.variant, state.chinese_script);
    }
    commands::emit_typed_event(*state.app, StreamTextEvent{std::move(committed), std::move(tentative)});
  }

  const auto now = state.now();
  // Checked only when an update arrives, so a stream without updates logs nothing.
  if (now - stats.last_perf_log >= kPerfEvery) {
    const double audio = static_cast<double>(stats.samples_fed) / 16000.0;
    const double compute = seconds_of(stats.compute);
    log::debug(kManagerLogTarget,
               "Live preview perf: {:.2f}s streamed audio, {:.2f}s model compute ({:.2f}x real-time), "
               "input_received={:.2f}s, committed_audio={:.2f}s, buffered={}ms, revision={}, {} frames fed, {} "
               "updates emitted",
               audio, compute, compute == 0 ? 0.0 : audio / compute, stats.input_received_ms / 1000.0,
               stats.audio_committed_ms / 1000.0, stats.buffered_ms, stats.revision, stats.frames_fed,
               stats.updates_emitted);
    stats.last_perf_log = now;
  }
}

}  // namespace orvak::managers::transcription
