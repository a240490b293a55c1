/*
 * Reads a JSON text in one forward pass by recursive descent and builds a tree of values that
 * remember where they stood. The free function hands the text to a short-lived parser, whose value
 * reader picks a branch by the first character and calls itself again through the array and object
 * readers. They share one byte index and one line/column position, which move together as
 * characters are consumed. The first failure writes the error text and returns false, and the
 * callers pass that false up unchanged, so reading stops there.
 */
#include "catalog/strict_json.h"

#include <fmt/format.h>

#include "utils/utf8.h"

namespace orvak::catalog::json {

std::string at(const std::string& message, Pos pos) {
  return fmt::format("{} at line {} column {}", message, pos.line, pos.column);
}

namespace {

// Bounds the recursion, and with it the call stack that a deeply nested text can use. The root has
// depth 0, so a value at depth 128 is still read and one at depth 129 is refused.
constexpr int kMaxDepth = 128;

class Parser {
public:
  explicit Parser(std::string_view t) : t_(t) {}

  bool parse_document(Value& out) {
    skip_ws();
    if (!parse_value(out, 0)) return false;
    skip_ws();
    if (i_ != t_.size()) {
      advance();
      return fail("trailing characters");
    }
    return true;
  }

  std::string error;

private:
  std::string_view t_;
  std::size_t i_ = 0;
  Pos pos_;

  bool fail(const std::string& m) {
    error = at(m, pos_);
    return false;
  }
  bool eof() const { return i_ >= t_.size(); }
  // Needs !eof(); callers test for the end first, since there is no terminator to run into.
  char peek() const { return t_[i_]; }
  // Counts one column per byte. A newline resets the column to 0, so the first character of the
  // next line becomes column 1.
  void advance() {
    if (t_[i_] == '\n') {
      ++pos_.line;
      pos_.column = 0;
    } else {
      ++pos_.column;
    }
    ++i_;
  }
  void skip_ws() {
    while (!eof() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) advance();
  }
  Pos next_pos() const { return Pos{pos_.line, pos_.column + 1}; }

  // Stops at the first differing character and does not look past the word. In `nullx` the null is
  // accepted and the x is then rejected by whoever reads on, here as trailing characters.
  bool literal(std::string_view word) {
    for (char c : word) {
      if (eof()) return fail("EOF while parsing a value");
      if (peek() != c) {
        advance();
        return fail("expected value");
      }
      advance();
    }
    return true;
  }

  // Expects a freshly made Value with whitespace already skipped: the `false` branch leaves
  // boolean at its default, and the containers append to whatever is there. After a failure v may
  // be partly filled.
  bool parse_value(Value& v, int depth) {
    if (depth > kMaxDepth) return fail("recursion limit exceeded");
    if (eof()) return fail("EOF while parsing a value");
    v.pos = next_pos();
    char c = peek();
    bool ok;
    switch (c) {
      case 'n': v.kind = Value::Kind::Null; ok = literal("null"); break;
      case 't': v.kind = Value::Kind::Bool; v.boolean = true; ok = literal("true"); break;
      case 'f': v.kind = Value::Kind::Bool; ok = literal("false"); break;
      case '"': v.kind = Value::Kind::String; ok = parse_string(v.text); break;
      case '[': v.kind = Value::Kind::Array; ok = parse_array(v, depth); break;
      case '{': v.kind = Value::Kind::Object; ok = parse_object(v, depth); break;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          v.kind = Value::Kind::Number;
          ok = parse_number(v.text);
        } else {
          advance();
          ok = fail("expected value");
        }
    }
    // Set on failure as well. For `true` at the start of the text, pos is column 1 and end is
    // column 4, the last character read.
    v.end = pos_;
    return ok;
  }

  // Requires at least one digit, which is what rejects `-x`, `1.` and `2e+`.
  bool digits() {
    if (eof() || peek() < '0' || peek() > '9') {
      if (!eof()) advance();
      return fail("invalid number");
    }
    while (!eof() && peek() >= '0' && peek() <= '9') advance();
    return true;
  }

  // Checks the grammar and keeps the exact characters, with no conversion, so large integers and
  // long fractions lose no precision here. `-0.5e+3` passes as a whole.
  bool parse_number(std::string& out) {
    std::size_t start = i_;
    if (peek() == '-') advance();
    if (eof()) return fail("EOF while parsing a value");
    if (peek() == '0') {
      advance();
      // A leading zero must stand alone: `0` and `0.5` are fine, `01` is not.
      if (!eof() && peek() >= '0' && peek() <= '9') return fail("invalid number");
    } else if (!digits()) {
      return false;
    }
    if (!eof() && peek() == '.') {
      advance();
      if (!digits()) return false;
    }
    if (!eof() && (peek() == 'e' || peek() == 'E')) {
      advance();
      if (!eof() && (peek() == '+' || peek() == '-')) advance();
      if (!digits()) return false;
    }
    out.assign(t_.substr(start, i_ - start));
    return true;
  }

  // Reads exactly four hex digits, most significant first. For `00e9` the value runs 0, 0, 14, 14
  // * 16 + 9 = 233.
  bool hex4(unsigned& out) {
    out = 0;
    for (int k = 0; k < 4; ++k) {
      if (eof()) return fail("EOF while parsing a string");
      char c = peek();
      advance();
      unsigned d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else return fail("invalid escape");
      out = out * 16 + d;
    }
    return true;
  }

  bool parse_string(std::string& out) {
    advance();  // opening quote
    out.clear();
    while (true) {
      if (eof()) return fail("EOF while parsing a string");
      char c = peek();
      if (c == '"') {
        advance();
        return true;
      }
      // The cast matters where char is signed: without it, bytes of 0x80 and above would be
      // negative and every non-ASCII character would be taken for a control character.
      if (static_cast<unsigned char>(c) < 0x20) {
        advance();
        return fail("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c != '\\') {
        out += c;
        // Columns count characters, not bytes.
        ++i_;
        // UTF-8 continuation bytes look like 10xxxxxx and add no column. An é, bytes C3 A9, moves
        // the column by one at C3 and not at A9. Newlines cannot get here, so bypassing advance()
        // loses no line count.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++pos_.column;
        continue;
      }
      advance();
      if (eof()) return fail("EOF while parsing a string");
      char e = peek();
      advance();
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned cp;
          if (!hex4(cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i_ + 1 >= t_.size() || t_[i_] != '\\' || t_[i_ + 1] != 'u')
              return fail("unexpected end of hex escape");
            advance();
            advance();
            unsigned lo;
            if (!hex4(lo)) return false;
            if (lo < 0xDC00 || lo > 0xDFFF) return fail("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return fail("lone leading surrogate in hex escape");
          }
          utf8::append(out, static_cast<char32_t>(cp));
          break;
        }
        default: return fail("invalid escape");
      }
    }
  }

  bool parse_array(Value& v, int depth) {
    advance();
    skip_ws();
    if (!eof() && peek() == ']') {
      advance();
      return true;
    }
    while (true) {
      skip_ws();
      // The element is built in place, so a failed one stays in items. After a comma the loop
      // demands another value, so `[1,]` fails with "expected value" at the bracket.
      v.items.emplace_back();
      if (!parse_value(v.items.back(), depth + 1)) return false;
      skip_ws();
      if (eof()) return fail("EOF while parsing a list");
      char c = peek();
      advance();
      if (c == ']') return true;
      if (c != ',') return fail("expected `,` or `]`");
    }
  }

  bool parse_object(Value& v, int depth) {
    advance();
    skip_ws();
    if (!eof() && peek() == '}') {
      advance();
      return true;
    }
    while (true) {
      skip_ws();
      if (eof()) return fail("EOF while parsing an object");
      if (peek() != '"') {
        advance();
        return fail("key must be a string");
      }
      // Unlike array items, a member joins the list only after its value has parsed. Keys are not
      // compared with earlier ones.
      Member m;
      m.key_pos = next_pos();
      if (!parse_string(m.key)) return false;
      skip_ws();
      if (eof()) return fail("EOF while parsing an object");
      if (peek() != ':') {
        advance();
        return fail("expected `:`");
      }
      advance();
      skip_ws();
      if (!parse_value(m.value, depth + 1)) return false;
      v.members.push_back(std::move(m));
      skip_ws();
      if (eof()) return fail("EOF while parsing an object");
      char c = peek();
      advance();
      if (c == '}') return true;
      if (c != ',') return fail("expected `,` or `}`");
    }
  }
};

}  // namespace

// The text has to live only for this call, as strings and numbers are copied into the tree. When
// ok is false, value may hold the part read before the error.
ParseResult parse(std::string_view text) {
  ParseResult r;
  Parser p(text);
  r.ok = p.parse_document(r.value);
  if (!r.ok) r.error = p.error;
  return r;
}

}  // namespace orvak::catalog::json
