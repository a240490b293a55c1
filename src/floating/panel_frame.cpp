/*
 * Turns the stored text of the panel's geometry into four doubles, or into an error that says what
 * was wrong. `parse_panel_frame` hands the text to the strict JSON parser, then fills one table of
 * field pointers either by array position or by key name. Both forms pass each value through
 * `number`, and a failure anywhere returns no partial frame.
 */
#include <charconv>
#include <cmath>
#include <string>

#include "floating/floating.h"
#include "utils/strict_json.h"

namespace orvak::floating {
namespace {

namespace json = utils::strict_json;

// Converts the literal's own text, so the whole of it must be consumed: "1e999" has valid syntax
// but is refused as out of range.
Result<double> number(const json::Node& node) {
  if (node.kind != json::Kind::Int && node.kind != json::Kind::Float) return fail("not a number: " + json::describe(node));
  double value = 0;
  const char* first = node.text.data();
  const char* last = first + node.text.size();
  auto [end, ec] = std::from_chars(first, last, value);
  // A literal beyond the range of a double is not a usable number.
  if (ec != std::errc() || end != last || !std::isfinite(value)) return fail("number out of range: " + node.text);
  return value;
}

}  // namespace

Result<PanelFrame> parse_panel_frame(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return fail(parsed.error().message);
  const json::Node& root = *parsed;
  PanelFrame frame;
  // Shares its order with `names` below: index 2 is `w` in both, so [10, 20, 400, 600] gives a
  // width of 400.
  double* fields[4] = {&frame.x, &frame.y, &frame.w, &frame.h};
  if (root.kind == json::Kind::Array) {
    if (root.items.size() != 4) return fail("expected an array of 4 numbers");
    for (size_t i = 0; i < 4; ++i) {
      auto v = number(root.items[i]);
      if (!v) return fail(v.error());
      *fields[i] = *v;
    }
    return frame;
  }
  if (root.kind != json::Kind::Object) return fail("expected an object or an array");
  constexpr std::string_view names[4] = {"x", "y", "w", "h"};
  bool seen[4] = {false, false, false, false};
  for (size_t i = 0; i < root.keys.size(); ++i) {
    for (size_t f = 0; f < 4; ++f) {
      if (root.keys[i] != names[f]) continue;
      if (seen[f]) return fail("duplicate field `" + std::string(names[f]) + "`");
      auto v = number(root.items[i]);
      if (!v) return fail(v.error());
      *fields[f] = *v;
      seen[f] = true;
    }
  }
  for (size_t f = 0; f < 4; ++f)
    if (!seen[f]) return fail("missing field `" + std::string(names[f]) + "`");
  return frame;
}

}  // namespace orvak::floating
