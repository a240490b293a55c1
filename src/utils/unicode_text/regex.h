#pragma once
// Unicode-aware regular expressions (PCRE2 with UTF and UCP always on): "\w", "\s", "\b" and
// "(?i)" follow Unicode rules. A compiled Regex is immutable and may be shared by threads.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvak::utils::unicode_text {

class Regex;

// One match: byte offsets into the searched text. A group that did not take part is nullopt.
struct RegexMatch {
  std::string_view text;
  std::size_t start = 0;
  std::size_t end = 0;
  std::vector<std::optional<std::pair<std::size_t, std::size_t>>> groups;

  std::string_view whole() const { return text.substr(start, end - start); }
  // Text of group n, empty when the group did not take part.
  std::string_view group(std::size_t n) const;
};

class Regex {
public:
  // Nullopt when the pattern does not compile. A match limit bounds the work of one match
  // attempt (PCRE2's match limit): a search that reaches it ends as if nothing more matched,
  // so that a hostile text cannot make a pattern run away.
  static std::optional<Regex> compile(std::string_view pattern,
                                      std::optional<uint32_t> match_limit = std::nullopt);

  // Every match, left to right, not overlapping.
  void for_each_match(std::string_view text, const std::function<void(const RegexMatch&)>& fn) const;
  bool matches(std::string_view text) const;
  // Replaces every match; "$N" in `replacement` stands for group N (empty when absent).
  std::string replace_all(std::string_view text, std::string_view replacement) const;
  // Replaces every match by what `fn` returns.
  std::string replace_all_with(std::string_view text,
                               const std::function<std::string(const RegexMatch&)>& fn) const;

private:
  struct Code;
  explicit Regex(std::shared_ptr<const Code> code) : code_(std::move(code)) {}
  std::shared_ptr<const Code> code_;
};

// Quotes every pattern metacharacter of `literal` so that it matches itself.
std::string regex_escape(std::string_view literal);

// A compiled pattern from a process-wide cache (patterns built from user word lists repeat on
// every transcript). Nullptr when the pattern does not compile.
std::shared_ptr<const Regex> cached_regex(const std::string& pattern);

}  // namespace orvak::utils::unicode_text
