/*
 * Cuts a typed search down to a bounded size and turns it into the forms the searches need. Both
 * word lists split at white space, drop quotes and NULs, and skip pieces without a letter or
 * digit, but only search_words folds case and accents. The match expression is built from the
 * unfolded words, while the LIKE pattern keeps the text as typed apart from its escapes. The
 * functions share no state.
 */
#include "notetaker/store/search_text.h"

#include "utils/unicode_text/unicode.h"

namespace orvak::notetaker::store {
namespace {

// Expects a lower-cased character: U+00C9 passes through unchanged, while U+00E9 gives 'e'. Each
// replacement is ASCII, which lets fold_search_text append it as one byte.
char32_t fold_accent(char32_t cp) {
  if (cp >= 0xE0 && cp <= 0xE5) return U'a';
  if (cp == 0xE7) return U'c';
  if (cp >= 0xE8 && cp <= 0xEB) return U'e';
  if (cp >= 0xEC && cp <= 0xEF) return U'i';
  if (cp == 0xF1) return U'n';
  if (cp >= 0xF2 && cp <= 0xF6) return U'o';
  if (cp >= 0xF9 && cp <= 0xFC) return U'u';
  if (cp == 0xFD || cp == 0xFF) return U'y';
  return cp;
}

// FTS5 reads its query text only up to a NUL, which would leave the phrase's quote open
// (a syntax error for the whole search); a NUL goes the way of the quotes.
std::string without_quotes(std::string_view word) {
  std::string out;
  out.reserve(word.size());
  for (char c : word)
    if (c != '"' && c != '\0') out += c;
  return out;
}

bool has_alphanumeric(std::string_view text) {
  for (const auto& c : utils::unicode_text::decode_utf8(text))
    if (utils::unicode_text::is_alphanumeric(c.cp)) return true;
  return false;
}

}  // namespace

std::string fold_search_text(std::string_view input) {
  std::string lower = utils::unicode_text::to_lower(input);
  std::string out;
  out.reserve(lower.size());
  for (const auto& c : utils::unicode_text::decode_utf8(lower)) {
    char32_t folded = fold_accent(c.cp);
    // Offsets and lengths refer to the lower-cased text, not to the input, whose byte lengths can
    // differ.
    if (folded == c.cp)
      out.append(lower, c.offset, c.length);
    else
      out += static_cast<char>(folded);
  }
  return out;
}

std::string_view bounded_search(std::string_view trimmed) {
  std::string_view window = trimmed;
  bool partial_last = false;
  if (trimmed.size() > kMaxSearchBytes) {
    // Steps back to the start of the character that crosses the limit: a three-byte character
    // starting at byte 1023 moves the end from 1024 to 1023.
    std::size_t end = kMaxSearchBytes;
    while (end > 0 && (static_cast<unsigned char>(trimmed[end]) & 0xC0) == 0x80) --end;
    window = trimmed.substr(0, end);
    // The word at the cut goes on past it unless white space begins there.
    auto after = utils::unicode_text::split_white_space(trimmed.substr(end, 8));
    partial_last = !after.empty() && after.front().data() == trimmed.data() + end;
  }
  auto pieces = utils::unicode_text::split_white_space(window);
  // The last piece is dropped only if it touches the window's end. When the window ends in white
  // space, that piece is a whole word even though another begins at the cut. A lone piece stays,
  // so a very long word still searches.
  if (partial_last && pieces.size() > 1 && pieces.back().data() + pieces.back().size() == window.data() + window.size())
    pieces.pop_back();
  std::size_t words = 0, end = 0;
  for (auto piece : pieces) {
    // The end moves before the word is counted, so pieces of punctuation between words stay in the
    // result but use up none of the 32. With no pieces it remains 0 and the result is empty.
    end = static_cast<std::size_t>(piece.data() + piece.size() - trimmed.data());
    if (has_alphanumeric(without_quotes(piece)) && ++words == kMaxSearchWords) break;
  }
  return trimmed.substr(0, end);
}

std::vector<std::string> search_words(std::string_view input) {
  std::vector<std::string> words;
  for (auto piece : utils::unicode_text::split_white_space(input)) {
    std::string word = fold_search_text(without_quotes(piece));
    if (has_alphanumeric(word)) words.push_back(std::move(word));
  }
  return words;
}

std::vector<std::string> match_words(std::string_view trimmed) {
  std::vector<std::string> words;
  for (auto piece : utils::unicode_text::split_white_space(trimmed)) {
    std::string word = without_quotes(piece);
    if (has_alphanumeric(word)) words.push_back(std::move(word));
  }
  return words;
}

std::string build_match_expression(std::string_view trimmed) { return match_expression_of(match_words(trimmed)); }

// The words must hold no double quote, which match_words ensures. The words foo and bar give
// "foo"* "bar"*, and FTS5 requires both to match.
std::string match_expression_of(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& word : words) {
    if (!out.empty()) out += ' ';
    out += '"';
    out += word;
    out += "\"*";
  }
  return out;
}

// The text 50% becomes %50\%%, and an empty text becomes %%, which matches any text that is not
// NULL.
std::string like_pattern(std::string_view trimmed) {
  std::string out = "%";
  for (char c : trimmed) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  out += '%';
  return out;
}

}  // namespace orvak::notetaker::store
