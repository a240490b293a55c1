// Wraps PCRE2 for UTF-8 text: compiling, testing, walking matches, replacing them, escaping
// literals and caching compiled patterns. A Regex holds its compiled code through a shared
// pointer, while match results live in a MatchData made for the call. for_each_match drives both
// replace functions, so they share its rules for empty matches and errors. The width macro must
// come before pcre2.h, which uses it to choose the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "utils/unicode_text/regex.h"

#include <pcre2.h>

#include <mutex>
#include <unordered_map>

namespace orvak::utils::unicode_text {

// Owns the PCRE2 objects; both free functions accept null, so a partly filled Code can be
// destroyed.
struct Regex::Code {
  pcre2_code* code = nullptr;
  pcre2_match_context* context = nullptr;  // only with a match limit
  ~Code() {
    pcre2_match_context_free(context);
    pcre2_code_free(code);
  }
};

// A group that does not exist and one that took no part in the match both give an empty view, the
// same as a group that matched nothing.
std::string_view RegexMatch::group(std::size_t n) const {
  if (n >= groups.size() || !groups[n]) return {};
  return text.substr(groups[n]->first, groups[n]->second - groups[n]->first);
}

std::optional<Regex> Regex::compile(std::string_view pattern, std::optional<uint32_t> match_limit) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
  if (!code) return std::nullopt;
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // best effort: falls back to the interpreter
  auto holder = std::make_shared<Code>();
  holder->code = code;
  if (match_limit) {
    holder->context = pcre2_match_context_create(nullptr);
    // The holder already owns the code and frees it on this return.
    if (!holder->context) return std::nullopt;
    pcre2_set_match_limit(holder->context, *match_limit);
  }
  return Regex(std::move(holder));
}

namespace {

// Sized from the pattern, so there is room for the whole match and every capture group.
struct MatchData {
  explicit MatchData(const pcre2_code* code) : data(pcre2_match_data_create_from_pattern(code, nullptr)) {}
  ~MatchData() { pcre2_match_data_free(data); }
  pcre2_match_data* data;
};

// Character length from the lead byte alone: 0xE2 >> 4 is 0xE, so 3. Any other byte gives 1, so
// that a scan still moves forward.
std::size_t utf8_char_len(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;
}

}  // namespace

void Regex::for_each_match(std::string_view text, const std::function<void(const RegexMatch&)>& fn) const {
  MatchData md(code_->code);
  auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  std::size_t pos = 0;
  uint32_t options = 0;
  // Texts may hold invalid UTF-8 from an engine: check once, then let PCRE2 trust it.
  bool checked = false;
  // The end of the text is included, because a pattern may match empty there.
  while (pos <= text.size()) {
    // The first call starts at 0 and so checks the whole text. Later calls may skip that only
    // because pos stays on character boundaries.
    uint32_t opts = options | (checked ? PCRE2_NO_UTF_CHECK : 0);
    int rc = pcre2_match(code_->code, subject, text.size(), pos, opts, md.data, code_->context);
    checked = true;
    if (rc == PCRE2_ERROR_NOMATCH && options != 0) {
      // The empty match at `pos` was already reported: step over one character.
      if (pos >= text.size()) break;
      pos += utf8_char_len(static_cast<unsigned char>(text[pos]));
      options = 0;
      continue;
    }
    // Invalid UTF-8 or an exceeded match limit ends the walk just as a plain miss does; matches
    // already passed to `fn` stand.
    if (rc < 0) break;
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.data);
    uint32_t count = pcre2_get_ovector_count(md.data);
    RegexMatch m;
    m.text = text;
    m.start = ov[0];
    m.end = ov[1];
    m.groups.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
      // Groups that took no part stay empty optionals; index 0 is the whole match.
      if (ov[2 * i] != PCRE2_UNSET) m.groups[i] = std::make_pair(ov[2 * i], ov[2 * i + 1]);
    }
    fn(m);
    pos = m.end;
    // After an empty match, first look for a non-empty one at the same place, or the loop would
    // find the empty one forever. `a*` on "ba" reports an empty match at 0, then "a", then an
    // empty match at 2.
    options = (m.start == m.end) ? (PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED) : 0;
  }
}

// Errors count as no match, including a match limit that was reached.
bool Regex::matches(std::string_view text) const {
  MatchData md(code_->code);
  return pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, md.data,
                     code_->context) >= 0;
}

std::string Regex::replace_all_with(std::string_view text,
                                    const std::function<std::string(const RegexMatch&)>& fn) const {
  std::string out;
  std::size_t last = 0;
  bool any = false;
  for_each_match(text, [&](const RegexMatch& m) {
    if (!any) out.reserve(text.size());
    any = true;
    // Copies the text between the previous match and this one; the tail after the last match is
    // added at the end.
    out.append(text.substr(last, m.start - last));
    out.append(fn(m));
    last = m.end;
  });
  if (!any) return std::string(text);
  out.append(text.substr(last));
  return out;
}

std::string Regex::replace_all(std::string_view text, std::string_view replacement) const {
  return replace_all_with(text, [&](const RegexMatch& m) {
    std::string r;
    for (std::size_t i = 0; i < replacement.size(); ++i) {
      char c = replacement[i];
      if (c == '$' && i + 1 < replacement.size() && replacement[i + 1] >= '0' && replacement[i + 1] <= '9') {
        std::size_t n = 0;
        std::size_t j = i + 1;
        // Takes all the digits, so $10 means group 10, not group 1 followed by a zero. A $ without
        // a digit after it stays literal.
        while (j < replacement.size() && replacement[j] >= '0' && replacement[j] <= '9') {
          n = n * 10 + static_cast<std::size_t>(replacement[j] - '0');
          ++j;
        }
        r.append(m.group(n));
        i = j - 1;
      } else {
        r.push_back(c);
      }
    }
    return r;
  });
}

// Letters and digits are left alone, since a backslash would give some of them a meaning, as in
// \d. "a.b" becomes "a\.b".
std::string regex_escape(std::string_view literal) {
  static constexpr std::string_view meta = "\\^$.|?*+()[]{}-#&~";
  std::string out;
  out.reserve(literal.size() * 2);
  for (char c : literal) {
    if (meta.find(c) != std::string_view::npos) {
      out.push_back('\\');
    }
    out.push_back(c);
  }
  return out;
}

// Returns null for a pattern that does not compile, and caches that too, so a bad pattern is not
// compiled again while its entry lasts.
std::shared_ptr<const Regex> cached_regex(const std::string& pattern) {
  static std::mutex mutex;
  static std::unordered_map<std::string, std::shared_ptr<const Regex>> cache;
  constexpr std::size_t kMaxEntries = 4096;
  {
    std::lock_guard lock(mutex);
    auto it = cache.find(pattern);
    if (it != cache.end()) return it->second;
  }
  // Compiled outside the lock so that other patterns need not wait. Two threads may compile the
  // same pattern; emplace keeps the entry already there, and each caller gets a usable one.
  auto compiled = Regex::compile(pattern);
  std::shared_ptr<const Regex> entry = compiled ? std::make_shared<const Regex>(std::move(*compiled)) : nullptr;
  std::lock_guard lock(mutex);
  // A full cache is emptied at once; callers' shared pointers keep their expressions alive.
  if (cache.size() >= kMaxEntries) cache.clear();
  cache.emplace(pattern, entry);
  return entry;
}

}  // namespace orvak::utils::unicode_text
