/*
 * Builds the popup's JSON text by hand, key by key in a fixed order, handing strings and calendar
 * events to their own serializers.
 */
#include "notetaker/popup.h"

#include "utils/text.h"

namespace orvak::notetaker {
namespace {

void append_text_or_null(const std::optional<std::string>& value, std::string& out) {
  if (value)
    utils::append_json_quoted(out, *value);
  else
    out += "null";
}

}  // namespace

const char* popup_kind_name(PopupKind kind) {
  switch (kind) {
    case PopupKind::reminder: return "reminder";
    case PopupKind::detected: return "detected";
    case PopupKind::started: return "started";
  }
  // Only a value outside the three kinds, such as one cast from a number, gets here; it reads as a
  // reminder.
  return "reminder";
}

std::string serialize_popup_payload(const PopupPayload& p) {
  std::string out = "{\"kind\":\"";
  // Goes in unescaped: the names are fixed literals with nothing to quote.
  out += popup_kind_name(p.kind);
  out += "\",\"event\":";
  if (p.event)
    calendar::serialize_calendar_event(*p.event, out);
  else
    out += "null";
  out += ",\"app\":";
  append_text_or_null(p.app, out);
  out += ",\"title\":";
  append_text_or_null(p.title, out);
  out += ",\"dismiss_at_ms\":";
  out += p.dismiss_at_ms ? std::to_string(*p.dismiss_at_ms) : "null";
  out += "}";
  return out;
}

}  // namespace orvak::notetaker
