/*
 * Turns a NotetakerSettings record into JSON text and back, and loads and saves that text as
 * settings.json. Writing goes through one ordered list of key and value pairs, which render lays
 * out either indented for the file or compact. Reading parses the whole text first, then hands
 * each key to a reader for its type that fills a record already holding the defaults. The list and
 * the reader name the keys separately, so the two must be kept in step. Loading falls back to the
 * default record on failure, while parsing and saving report an error text.
 */
#include "notetaker/settings/notetaker_settings.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "settings/text_format.h"
#include "utils/atomic_file.h"
#include "utils/number_text.h"
#include "utils/regular_file.h"
#include "utils/strict_json.h"
#include "utils/text.h"
#include "utils/utf8.h"

namespace orvak::notetaker::settings {
namespace {

namespace sj = utils::strict_json;

// Both tables are indexed by the enumerator's value, so their order must match the enum
// declarations in the header: WidgetPosition::left is 2 and gives "left". Reordering one side
// alone would change the meaning of saved files.
constexpr std::array<std::string_view, 4> kWidgetPositions{"bottom", "top", "left", "right"};
constexpr std::array<std::string_view, 4> kMeetingLanguages{"english", "french", "hinglish", "dictation"};

template <class E, std::size_t N>
std::optional<E> enum_from_name(const std::array<std::string_view, N>& names, std::string_view name) {
  // The index of the matching name becomes the enumerator, the reverse of the lookup in
  // widget_position_name and meeting_language_name. The match is exact, so "Left" finds nothing.
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == name) return static_cast<E>(i);
  return std::nullopt;
}

// The record's values in key order, written once for both JSON forms.
struct Field {
  // A view of a string literal in fields, so it needs no owner.
  std::string_view key;
  // Finished JSON, quotes included, since render appends it without escaping.
  std::string value;
};

std::string quoted(std::string_view text) {
  std::string out;
  utils::append_json_quoted(out, text);
  return out;
}

std::string boolean(bool v) { return v ? "true" : "false"; }

// Not-finite values cannot come from JSON; one set in code is written as null, which the
// reader then refuses, rather than as a token no JSON reader accepts.
std::string offset_text(double v) { return std::isfinite(v) ? orvak::settings::text::json_number(v) : "null"; }

// The indented form is made to sit one level inside render's object: items get four spaces and the
// closing bracket two. An empty list is "[]" in both forms.
std::string url_list(const std::vector<std::string>& urls, bool pretty) {
  if (urls.empty()) return "[]";
  std::string out = pretty ? "[\n" : "[";
  for (std::size_t i = 0; i < urls.size(); ++i) {
    if (i) out += pretty ? ",\n" : ",";
    if (pretty) out += "    ";
    utils::append_json_quoted(out, urls[i]);
  }
  out += pretty ? "\n  ]" : "]";
  return out;
}

// The order here is the key order of the output. A new setting needs an entry here and a branch in
// read_field under the same key; without the branch it would be written but skipped on reading,
// and so fall back to its default.
std::vector<Field> fields(const NotetakerSettings& s, bool pretty) {
  return {
      {"calendar_urls", url_list(s.calendar_urls, pretty)},
      {"popup_enabled", boolean(s.popup_enabled)},
      {"popup_lead_seconds", std::to_string(s.popup_lead_seconds)},
      {"auto_start", boolean(s.auto_start)},
      {"widget_position", quoted(widget_position_name(s.widget_position))},
      {"widget_offset", offset_text(s.widget_offset)},
      {"keep_audio", boolean(s.keep_audio)},
      {"consent_acknowledged", boolean(s.consent_acknowledged)},
      {"auto_summary", boolean(s.auto_summary)},
      {"meeting_language", quoted(meeting_language_name(s.meeting_language))},
      {"pause_music", boolean(s.pause_music)},
      {"menu_bar_meeting", boolean(s.menu_bar_meeting)},
      {"show_live_panel", boolean(s.show_live_panel)},
      {"auto_stop", boolean(s.auto_stop)},
      {"detect_calls", boolean(s.detect_calls)},
  };
}

std::string render(const NotetakerSettings& s, bool pretty) {
  std::string out = pretty ? "{\n" : "{";
  bool first = true;
  for (const auto& f : fields(s, pretty)) {
    // The separator goes before each entry but the first, so no comma trails the last one, which
    // JSON would not allow.
    if (!first) out += pretty ? ",\n" : ",";
    first = false;
    if (pretty) out += "  ";
    utils::append_json_quoted(out, f.key);
    out += pretty ? ": " : ":";
    out += f.value;
  }
  out += pretty ? "\n}" : "}";
  return out;
}

// ---- reading ----

Status<> wrong_type(const sj::Node& n, std::string_view expected) {
  // Gives only the type part of the message; parse_settings adds the key at the end.
  return fail("invalid type: " + sj::describe(n) + ", expected " + std::string(expected));
}

Status<> read_bool(const sj::Node& n, bool& out) {
  if (n.kind != sj::Kind::Bool) return wrong_type(n, "a boolean");
  out = n.boolean;
  return done;
}

Status<> read_u32(const sj::Node& n, std::uint32_t& out) {
  if (n.kind != sj::Kind::Int) return wrong_type(n, "u32");
  std::string_view digits = n.text;
  // "-0" is zero; any other minus sign is a negative number.
  if (digits.starts_with('-')) {
    if (digits.find_first_not_of('0', 1) != std::string_view::npos)
      return fail("invalid value: integer `" + n.text + "`, expected u32");
    out = 0;
    return done;
  }
  std::uint32_t v = 0;
  // Overflow is refused rather than wrapped: 4294967295 is accepted and 4294967296 is an error.
  // The check of end makes sure the whole literal was used.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || end != digits.data() + digits.size())
    return fail("invalid value: integer `" + n.text + "`, expected u32");
  out = v;
  return done;
}

Status<> read_f64(const sj::Node& n, double& out) {
  // Whole numbers are accepted too, so an offset written as 1 is read as 1.0.
  if (n.kind != sj::Kind::Int && n.kind != sj::Kind::Float) return wrong_type(n, "f64");
  // A literal that gives no value becomes infinity here, so the one check below refuses both
  // cases.
  const double v = utils::parse_double(n.text).value_or(HUGE_VAL);
  // A literal too large for a double cannot be written back as the same number.
  if (!std::isfinite(v)) return fail("number out of range: `" + n.text + "`");
  out = v;
  return done;
}

Status<> read_urls(const sj::Node& n, std::vector<std::string>& out) {
  if (n.kind != sj::Kind::Array) return wrong_type(n, "a sequence");
  // Collected aside, so that a wrong item leaves the caller's list as it was.
  std::vector<std::string> urls;
  for (const auto& item : n.items) {
    if (item.kind != sj::Kind::String) return wrong_type(item, "a string");
    urls.push_back(item.text);
  }
  out = std::move(urls);
  return done;
}

template <class E, std::size_t N>
Status<> read_enum(const sj::Node& n, const std::array<std::string_view, N>& names, E& out) {
  if (n.kind != sj::Kind::String) return wrong_type(n, "a string");
  auto v = enum_from_name<E>(names, n.text);
  if (!v) return fail("unknown variant `" + n.text + "`, expected " + utils::expected_one_of(names));
  out = *v;
  return done;
}

// An unknown key is a success with known set to false, which lets the caller tell it from a bad
// value; its value is not looked at.
Status<> read_field(std::string_view key, const sj::Node& n, NotetakerSettings& s, bool& known) {
  known = true;
  if (key == "calendar_urls") return read_urls(n, s.calendar_urls);
  if (key == "popup_enabled") return read_bool(n, s.popup_enabled);
  if (key == "popup_lead_seconds") return read_u32(n, s.popup_lead_seconds);
  if (key == "auto_start") return read_bool(n, s.auto_start);
  if (key == "widget_position") return read_enum(n, kWidgetPositions, s.widget_position);
  if (key == "widget_offset") return read_f64(n, s.widget_offset);
  if (key == "keep_audio") return read_bool(n, s.keep_audio);
  if (key == "consent_acknowledged") return read_bool(n, s.consent_acknowledged);
  if (key == "auto_summary") return read_bool(n, s.auto_summary);
  if (key == "meeting_language") return read_enum(n, kMeetingLanguages, s.meeting_language);
  if (key == "pause_music") return read_bool(n, s.pause_music);
  if (key == "menu_bar_meeting") return read_bool(n, s.menu_bar_meeting);
  if (key == "show_live_panel") return read_bool(n, s.show_live_panel);
  if (key == "auto_stop") return read_bool(n, s.auto_stop);
  if (key == "detect_calls") return read_bool(n, s.detect_calls);
  known = false;
  return done;
}

}  // namespace

std::string_view widget_position_name(WidgetPosition position) {
  // The value must be a declared enumerator, as it is used as an index without a check.
  return kWidgetPositions[static_cast<std::size_t>(position)];
}
std::string_view meeting_language_name(MeetingLanguage language) {
  return kMeetingLanguages[static_cast<std::size_t>(language)];
}
std::optional<WidgetPosition> widget_position_from_name(std::string_view name) {
  return enum_from_name<WidgetPosition>(kWidgetPositions, name);
}
std::optional<MeetingLanguage> meeting_language_from_name(std::string_view name) {
  return enum_from_name<MeetingLanguage>(kMeetingLanguages, name);
}

std::filesystem::path settings_file_path(const std::filesystem::path& notetaker_dir) {
  return notetaker_dir / "settings.json";
}

std::string settings_file_text(const NotetakerSettings& settings) { return render(settings, true); }
std::string settings_json(const NotetakerSettings& settings) { return render(settings, false); }

Result<NotetakerSettings> parse_settings(std::string_view json) {
  auto root = sj::parse(json);
  if (!root) return fail(root.error().message + sj::position_suffix(json, root.error().offset));
  if (root->kind != sj::Kind::Object) return fail(wrong_type(*root, "struct NotetakerSettings").error());
  // Starts from the defaults, so a key that is absent keeps its default without further work.
  NotetakerSettings s;
  std::vector<std::string_view> seen;
  for (std::size_t i = 0; i < root->keys.size(); ++i) {
    const std::string& key = root->keys[i];
    bool known = false;
    // The value is read before the duplicate check, so a repeated key whose second value has the
    // wrong type is reported as a type error.
    auto read = read_field(key, root->items[i], s, known);
    if (!read) return fail(read.error() + " at `" + key + "`");
    // Unknown keys never enter seen, so repeating one is not an error here.
    if (!known) continue;
    for (auto k : seen)
      if (k == key) return fail("duplicate field `" + key + "`");
    // The views point into root->keys, which stays unchanged until the function returns.
    seen.push_back(key);
  }
  return s;
}

NotetakerSettings read_settings_file(const std::filesystem::path& notetaker_dir) {
  // Anything but a regular file of sensible size in its place (a FIFO, a device, a folder, a
  // file grown without end) counts as unreadable settings rather than being waited on or read.
  auto read = utils::read_regular_file(settings_file_path(notetaker_dir), kMaxSettingsFileBytes);
  // No reason is passed on: a caller cannot tell a missing file from a broken one, as both give
  // the defaults.
  if (!read) return {};
  const std::string& text = *read;
  if (!utils::utf8::is_valid(text)) return {};
  auto parsed = parse_settings(text);
  // One bad value discards the whole record, not just its own key: a file with valid addresses and
  // "auto_stop": 1 gives an empty address list.
  return parsed ? std::move(*parsed) : NotetakerSettings{};
}

Status<> write_settings_file(const std::filesystem::path& notetaker_dir, const NotetakerSettings& settings) {
  utils::AtomicWriteOptions options;
  options.file_mode = 0600;
  options.create_folders = false;
  auto written = utils::write_file_atomically(settings_file_path(notetaker_dir), settings_file_text(settings), options);
  // Only the system's error number is turned into the message, so the text carries no path.
  if (!written) return fail(std::string(std::strerror(written.error().error_number)));
  return done;
}

}  // namespace orvak::notetaker::settings
