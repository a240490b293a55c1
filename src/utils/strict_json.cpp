/*
 * Reads JSON text by recursive descent into a tree of nodes, with a strict mode and a salvaging
 * mode over the same grammar code. One position, p_, moves through the text: value() picks a
 * reader by the first byte, and arrays and objects call value() again one level deeper. In strict
 * mode the first error unwinds everything as Stop and becomes the result. While salvaging, objects
 * catch it, keep their finished members and set stopped_, so that the containers around them end
 * too. parse() and salvage() each build a fresh Parser, since its state serves one read.
 */
#include "utils/strict_json.h"

#include "utils/utf8.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <optional>

namespace orvak::utils::strict_json {
namespace {

// Thrown inside the parser only; parse() turns it into its Result.
struct Stop {
  Error error;
};
// While salvaging: an array that was open at the damage point gives up the member holding it.
struct Cut {};
// While salvaging: a container past the nesting limit, dropped by the nearest object around it.
struct TooDeep {};

// Only the four JSON whitespace bytes; std::isspace would also let vertical tab and form feed
// through.
bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

class Parser {
public:
  // Keeps a view, so the text must outlive the parser; the nodes it returns own their strings.
  Parser(std::string_view s, int limit) : s_(s), limit_(limit) {}

  Node run() {
    skip_ws();
    if (p_ >= s_.size()) fail("EOF while parsing a value");
    Node n = value(0);
    skip_ws();
    // For "1 x" the value ends at 1 and the x stands at 2, so the error offset is 3, with the x
    // counted in.
    if (p_ < s_.size()) fail_at("trailing characters", p_ + 1);
    return n;
  }

  // Reads what can be read: objects open at the damage point keep their complete members, the
  // member being read there is dropped with any array it was in, and a container past the
  // nesting limit costs only the object member that holds it.
  Salvaged salvage() {
    salvaging_ = true;
    Salvaged out;
    try {
      skip_ws();
      if (p_ >= s_.size()) fail("EOF while parsing a value");
      out.value = value(0);
      // Only an undamaged value is checked for text after it, because after damage the rest is
      // unread anyway. "{} x" keeps the empty object and notes damage at offset 4.
      if (!damage_) {
        skip_ws();
        if (p_ < s_.size()) note_damage(Error{"trailing characters", std::min(p_ + 1, s_.size())});
      }
    } catch (Stop& stop) {
      // A Stop gets this far only when no object was open to catch it, as in "[1, 2", so nothing
      // can be kept.
      note_damage(stop.error);
      out.value = Node{};
    } catch (Cut&) {
      // The root is an array around an object that met the damage. That object has noted the error
      // already, so only the value is cleared.
      out.value = Node{};
    } catch (TooDeep&) {
      // No object surrounds the container that went too deep, so there is no member to give up and
      // the whole value is lost.
      note_damage(Error{"recursion limit exceeded", deep_at_});
      out.value = Node{};
    }
    out.damage = damage_;
    out.dropped = std::move(dropped_);
    return out;
  }

private:
  // Takes p_ as the offset without counting a byte in, which suits errors at the end of the text.
  [[noreturn]] void fail(const std::string& m) { throw Stop{Error{m, p_}}; }
  // `at` counts the offending byte in; at the end of the text it is the end.
  [[noreturn]] void fail_at(const std::string& m, size_t at) { throw Stop{Error{m, std::min(at, s_.size())}}; }

  void skip_ws() {
    while (p_ < s_.size() && is_ws(s_[p_])) ++p_;
  }

  // `depth` is the number of containers around the value: 0 for the root, and one more is passed
  // on to a container opened here.
  Node value(int depth) {
    skip_ws();
    if (p_ >= s_.size()) fail("EOF while parsing a value");
    const size_t begin = p_;
    char c = s_[p_];
    Node n;
    switch (c) {
      case 'n': literal("null"); n.kind = Kind::Null; break;
      case 't': literal("true"); n.kind = Kind::Bool; n.boolean = true; break;
      case 'f': literal("false"); n.kind = Kind::Bool; n.boolean = false; break;
      case '"': n.kind = Kind::String; n.text = string(); break;
      case '[': n = array(depth + 1); break;
      case '{': n = object(depth + 1); break;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          n = number();
        } else {
          fail_at("expected value", p_ + 1);
        }
    }
    // Set last, because the container and number readers replace the whole node. For an object cut
    // by damage, `end` is the place where reading stopped.
    n.begin = begin;
    n.end = p_;
    return n;
  }

  // Checks the first letter again and stops right after the word. "nule" fails at offset 4, while
  // the x of "nullx" is left for the caller to refuse.
  void literal(std::string_view word) {
    for (char w : word) {
      if (p_ >= s_.size()) fail("EOF while parsing a value");
      if (s_[p_] != w) fail_at("expected ident", p_ + 1);
      ++p_;
    }
  }

  // Checks the grammar only and converts nothing, so 1e999 is accepted and range checks fall to
  // whoever converts the text. A fraction or an exponent makes it a Float, even for 1e3; "-0"
  // stays an Int.
  Node number() {
    size_t start = p_;
    bool is_float = false;
    if (s_[p_] == '-') ++p_;
    if (p_ >= s_.size()) fail("EOF while parsing a value");
    if (s_[p_] == '0') {
      ++p_;
      // JSON numbers have no leading zeros.
      if (p_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[p_]))) fail_at("invalid number", p_ + 1);
    } else if (s_[p_] >= '1' && s_[p_] <= '9') {
      while (p_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[p_]))) ++p_;
    } else {
      fail_at("invalid number", p_ + 1);
    }
    if (p_ < s_.size() && s_[p_] == '.') {
      is_float = true;
      ++p_;
      // At least one digit must follow the point; "1." fails with its offset held to the text's
      // length, 2.
      if (p_ >= s_.size() || !std::isdigit(static_cast<unsigned char>(s_[p_]))) fail_at("invalid number", p_ + 1);
      while (p_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[p_]))) ++p_;
    }
    if (p_ < s_.size() && (s_[p_] == 'e' || s_[p_] == 'E')) {
      is_float = true;
      ++p_;
      if (p_ < s_.size() && (s_[p_] == '+' || s_[p_] == '-')) ++p_;
      if (p_ >= s_.size() || !std::isdigit(static_cast<unsigned char>(s_[p_]))) fail_at("invalid number", p_ + 1);
      while (p_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[p_]))) ++p_;
    }
    Node n;
    n.kind = is_float ? Kind::Float : Kind::Int;
    n.text = std::string(s_.substr(start, p_ - start));
    return n;
  }

  // Reads exactly four digits, shifting in four bits for each: "00e9" gives 0xE9.
  unsigned hex4() {
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      if (p_ >= s_.size()) fail("EOF while parsing a string");
      // p_ moves before the digit is judged, so the error below passes p_, not p_ + 1, to count
      // the bad byte in.
      char c = s_[p_++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= c - '0';
      else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
      else fail_at("invalid escape", p_);
    }
    return v;
  }

  size_t utf8_len(size_t p) const { return utf8::sequence_length(s_, p); }

  // The caller must stand on the opening quote. Returns the decoded text with p_ just past the
  // closing quote.
  std::string string() {
    ++p_;  // opening quote
    std::string out;
    while (true) {
      if (p_ >= s_.size()) fail("EOF while parsing a string");
      unsigned char c = static_cast<unsigned char>(s_[p_]);
      if (c == '"') {
        ++p_;
        return out;
      }
      if (c < 0x20) fail_at("control character (\\u0000-\\u001F) found while parsing a string", p_ + 1);
      if (c == '\\') {
        ++p_;
        if (p_ >= s_.size()) fail("EOF while parsing a string");
        char e = s_[p_++];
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
            uint32_t cp = hex4();
            // A low surrogate is valid only as the second half of a pair, which the branch below
            // reads.
            if (cp >= 0xDC00 && cp <= 0xDFFF) fail_at("lone leading surrogate in hex escape", p_);
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              if (p_ + 1 >= s_.size() || s_[p_] != '\\' || s_[p_ + 1] != 'u')
                fail_at("unexpected end of hex escape", p_);
              p_ += 2;
              uint32_t lo = hex4();
              if (lo < 0xDC00 || lo > 0xDFFF) fail_at("lone leading surrogate in hex escape", p_);
              // Joins the halves of a pair: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
              // 0x1F600.
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            }
            utf8::append(out, static_cast<char32_t>(cp));
            break;
          }
          default: fail_at("invalid escape", p_);
        }
        continue;
      }
      if (c < 0x80) {
        out += static_cast<char>(c);
        ++p_;
        continue;
      }
      // A multi-byte character is copied whole once its length is known; 0 means that the bytes
      // are not a valid sequence.
      size_t n = utf8_len(p_);
      if (n == 0) fail_at("invalid unicode code point", p_ + 1);
      out.append(s_.substr(p_, n));
      p_ += n;
    }
  }

  // Called before the bracket is consumed, so p_ + 1 counts it in. With a limit of 3, "[[1]]"
  // passes at depths 1 and 2, and a third bracket fails. This also bounds the recursion of
  // value().
  void enter(int depth) {
    if (depth < limit_) return;
    if (salvaging_) {
      deep_at_ = std::min(p_ + 1, s_.size());
      throw TooDeep{};
    }
    fail_at("recursion limit exceeded", p_ + 1);
  }

  // The first error wins.
  void note_damage(const Error& e) {
    if (!damage_) damage_ = e;
  }

  // Drops the member `key` of the object at `path_`, and what was dropped inside it before.
  void drop(const std::string& key, DropReason reason) {
    std::vector<std::string> path = path_;
    path.push_back(key);
    // Whole keys are compared and only longer paths go: dropping a removes a/b, but not ab/c. An
    // equal path stays, so two dropped members with the same key give two entries.
    std::erase_if(dropped_, [&](const Dropped& d) {
      return d.path.size() > path.size() && std::equal(path.begin(), path.end(), d.path.begin());
    });
    dropped_.push_back(Dropped{std::move(path), reason});
  }

  // Steps over one value without building it and without recursion; at the end of the text it
  // stops as the reader would.
  void skip_value() {
    size_t open = 0;
    while (true) {
      if (p_ >= s_.size()) fail("EOF while parsing a value");
      const char c = s_[p_];
      // Strings are stepped over as a unit, so that brackets inside them do not count.
      if (c == '"') {
        ++p_;
        while (true) {
          if (p_ >= s_.size()) fail("EOF while parsing a string");
          if (s_[p_] == '\\') {
            // Skips the escaped byte too, or an escaped quote would end the string early.
            p_ += 2;
            continue;
          }
          if (s_[p_++] == '"') break;
        }
      } else if (c == '[' || c == '{') {
        ++open;
        ++p_;
      } else if (c == ']' || c == '}') {
        if (open == 0) fail_at("expected value", p_ + 1);
        --open;
        ++p_;
      } else {
        ++p_;
      }
      if (open == 0) return;
    }
  }

  Node array(int depth) {
    enter(depth);
    Node n;
    n.kind = Kind::Array;
    ++p_;
    skip_ws();
    if (p_ < s_.size() && s_[p_] == ']') {
      ++p_;
      return n;
    }
    do {
      n.items.push_back(value(depth));
      // An object inside met the damage and returned normally. An array with a missing tail must
      // not pass for a complete one, so Cut makes the nearest object drop the member:
      // {"a":1,"b":[{"c":2 yields only a, with b dropped as cut_short.
      if (stopped_) throw Cut{};
    } while (next_element(']', "EOF while parsing a list", "expected `,` or `]`"));
    return n;
  }

  Node object(int depth) {
    enter(depth);
    Node n;
    n.kind = Kind::Object;
    ++p_;
    skip_ws();
    if (p_ < s_.size() && s_[p_] == '}') {
      ++p_;
      return n;
    }
    // Strict reading needs no recovery: an exception discards the half-built node on its way out.
    if (!salvaging_) {
      while (true) {
        member(n, depth);
        if (!next_element('}', "EOF while parsing an object", "expected `,` or `}`")) return n;
      }
    }
    while (true) {
      const size_t mark = path_.size();
      // Holds a value only while a member is unfinished, which tells the code after the handlers
      // whether there is one to drop. Damage inside the key itself leaves it empty, so nothing is
      // listed.
      std::optional<std::string> key;
      try {
        skip_ws();
        if (p_ >= s_.size()) fail("EOF while parsing an object");
        if (s_[p_] != '"') fail_at("key must be a string", p_ + 1);
        const size_t key_offset = p_;
        key = string();
        skip_ws();
        if (p_ >= s_.size()) fail("EOF while parsing an object");
        if (s_[p_] != ':') fail_at("expected `:`", p_ + 1);
        ++p_;
        skip_ws();
        const size_t value_start = p_;
        path_.push_back(*key);
        bool too_deep = false;
        Node v;
        try {
          v = value(depth);
        } catch (TooDeep&) {
          too_deep = true;
        }
        // Restored for both outcomes, because drop() adds the key to path_ itself.
        path_.resize(mark);
        if (too_deep) {
          drop(*key, DropReason::too_deep);
          key.reset();  // dropped already, whatever happens while stepping over it
          // The failed read stopped at some inner bracket, so go back and step over the member's
          // value from its start.
          p_ = value_start;
          skip_value();
        } else {
          // The three lists grow together and only after the value was read, which keeps them
          // parallel in an object that is returned early.
          n.key_offsets.push_back(key_offset);
          n.keys.push_back(*key);
          n.items.push_back(std::move(v));
          // The value is an object that was cut but kept its own finished members, so this member
          // stays and reading ends: {"a":{"b":1,"c":tru keeps a with b inside.
          if (stopped_) return n;
        }
        // The member is complete, so a bad separator after it must not drop it.
        key.reset();
        if (!next_element('}', "EOF while parsing an object", "expected `,` or `}`")) return n;
        continue;
      } catch (Stop& stop) {
        note_damage(stop.error);
      } catch (Cut&) {
      }
      path_.resize(mark);
      if (key) drop(*key, DropReason::cut_short);
      stopped_ = true;
      return n;
    }
  }

  // The strict member reader. It appends the key before the value is known to be good, which is
  // harmless because a failure throws the node away.
  void member(Node& n, int depth) {
    skip_ws();
    if (p_ >= s_.size()) fail("EOF while parsing an object");
    if (s_[p_] != '"') fail_at("key must be a string", p_ + 1);
    n.key_offsets.push_back(p_);
    n.keys.push_back(string());
    skip_ws();
    if (p_ >= s_.size()) fail("EOF while parsing an object");
    if (s_[p_] != ':') fail_at("expected `:`", p_ + 1);
    ++p_;
    n.items.push_back(value(depth));
  }

  // After an element: a comma (not followed by the closer) means another one, the closer ends
  // the container.
  bool next_element(char close, const char* eof_text, const char* expected_text) {
    skip_ws();
    if (p_ >= s_.size()) fail(eof_text);
    if (s_[p_] == ',') {
      ++p_;
      skip_ws();
      // "[1,]" fails at offset 4, the bracket counted in. If the text ends after the comma, the
      // next read reports that.
      if (p_ < s_.size() && s_[p_] == close) fail_at("trailing comma", p_ + 1);
      return true;
    }
    if (s_[p_] != close) fail_at(expected_text, p_ + 1);
    ++p_;
    return false;
  }

  std::string_view s_;
  int limit_;
  size_t p_ = 0;
  // Salvaging only.
  bool salvaging_ = false;
  bool stopped_ = false;  // the damage point was reached: every open container returns
  std::optional<Error> damage_;
  // TooDeep carries no data, so enter() leaves the offending offset here for salvage().
  size_t deep_at_ = 0;
  std::vector<std::string> path_;  // keys of the members being read, outermost first
  std::vector<Dropped> dropped_;
};

}  // namespace

Result<Node, Error> parse(std::string_view text, int nesting_limit) {
  try {
    return Parser(text, nesting_limit).run();
  } catch (Stop& stop) {
    return fail(std::move(stop.error));
  }
}

Salvaged salvage(std::string_view text, int nesting_limit) { return Parser(text, nesting_limit).salvage(); }

std::string position_suffix(std::string_view text, size_t offset, Columns columns) {
  if (offset > text.size()) offset = text.size();
  size_t line = 1;
  size_t column = 0;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else if (columns == Columns::Bytes || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++column;  // a UTF-8 continuation byte belongs to the character before it
    }
  }
  return fmt::format(" at line {} column {}", line, column);
}

// String contents go in as they are, without escaping quotes or line feeds.
std::string describe(const Node& n) {
  switch (n.kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return fmt::format("boolean `{}`", n.boolean ? "true" : "false");
    case Kind::Int: return fmt::format("integer `{}`", n.text);
    case Kind::Float: return fmt::format("floating point `{}`", n.text);
    case Kind::String: return fmt::format("string \"{}\"", n.text);
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "value";
}

}  // namespace orvak::utils::strict_json
