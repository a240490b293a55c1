#pragma once
// Compact JSON writing for the protocol's byte-exact forms.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "utils/text.h"

namespace orvak::engine_supervisor::protocol::json {

inline void put_string(std::string& out, std::string_view s) { utils::append_json_quoted(out, s); }

// Shortest text that reads back to the same f32; integral values keep ".0".
inline std::string f32_text(float v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, r.ptr);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

inline void put_f32(std::string& out, float v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  out += f32_text(v);
}

template <class I>
inline void put_int(std::string& out, I v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

inline void put_bool(std::string& out, bool v) { out += v ? "true" : "false"; }

inline void put_opt_string(std::string& out, const std::optional<std::string>& v) {
  if (v) put_string(out, *v);
  else out += "null";
}

// Writes `"name":` (with a leading comma unless first).
inline void key(std::string& out, std::string_view name, bool first = false) {
  if (!first) out += ',';
  out += '"';
  out += name;
  out += "\":";
}

}  // namespace orvak::engine_supervisor::protocol::json
