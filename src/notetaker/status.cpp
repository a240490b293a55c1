/*
 * Turns the recorder's status and the panel's state into one-line JSON texts. Both serializers
 * fill an ordered object, so the order of the assignments is the order of the keys in the output.
 * Floats pass through f32 and optional texts through optional, so an absent value keeps its key
 * and is written as null.
 */
#include "notetaker/status.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "notetaker/panel.h"
#include "utils/number_text.h"

namespace orvak::notetaker {
namespace {

using Json = nlohmann::ordered_json;

// A single-precision number in its shortest form ("0.1", not 0.10000000149011612).
Json f32(float v) {
  // JSON has no form for NaN or infinity.
  if (!std::isfinite(v)) return nullptr;
  return utils::shortest_double(v);
}

Json optional(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

std::string serialize_notetaker_status(const NotetakerStatus& s) {
  Json j = Json::object();
  j["state"] = s.state == RecorderState::recording ? "recording" : "idle";
  j["meeting_id"] = optional(s.meeting_id);
  j["title"] = optional(s.title);
  j["elapsed_ms"] = s.elapsed_ms;
  j["mic_level"] = f32(s.mic_level);
  j["system_level"] = f32(s.system_level);
  Json processing = Json::array();
  for (const auto& p : s.processing) {
    Json e = Json::object();
    e["meeting_id"] = p.meeting_id;
    e["title"] = p.title;
    e["progress"] = f32(p.progress);
    processing.push_back(std::move(e));
  }
  j["processing"] = std::move(processing);
  j["auto_stop_at_ms"] = s.auto_stop_at_ms ? Json(*s.auto_stop_at_ms) : Json(nullptr);
  j["paused"] = s.paused;
  // The replace handler writes U+FFFD for invalid UTF-8; the default handler would throw on a
  // title with a broken byte.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string serialize_panel_state(const PanelState& p) {
  // Both tables are indexed by the enum's number, so their texts must stay in the order in which
  // the enumerators are declared.
  static constexpr const char* kPhases[] = {"recording", "saving", "transcribing", "summarizing", "done", "failed"};
  static constexpr const char* kSteps[] = {"runs", "needs_key", "off"};
  Json j = Json::object();
  j["meeting_id"] = p.meeting_id;
  j["title"] = p.title;
  j["phase"] = kPhases[static_cast<int>(p.phase)];
  j["progress"] = f32(p.progress);
  j["summary"] = kSteps[static_cast<int>(p.summary)];
  j["error"] = optional(p.error);
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace orvak::notetaker
