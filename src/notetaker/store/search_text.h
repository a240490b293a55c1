#pragma once
// Turning what the user typed into search input: the folded words the snippet test compares,
// the FTS5 match expression and the LIKE pattern of the substring fallback. User text only
// ever reaches SQL as a bound value, and inside the match expression only within quotes.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvak::notetaker::store {

// Full Unicode lower-casing, then the common Latin accents of U+00E0..U+00FF removed
// ("Café" -> "cafe"); U+00E6, U+00F0, U+00F7, U+00F8, U+00FE and "ß" stay.
std::string fold_search_text(std::string_view text);

// The most of a search that is used: its first kMaxSearchWords words with a letter or digit,
// within kMaxSearchBytes. More words only narrow a search, and a match over thousands of terms
// would run in one step of the database, past any time limit.
inline constexpr std::size_t kMaxSearchWords = 32;
inline constexpr std::size_t kMaxSearchBytes = 1024;

// The leading part of a trimmed search within those limits: whole words, unless a single
// first word is longer than kMaxSearchBytes, which is cut at a character's start.
std::string_view bounded_search(std::string_view trimmed);

// The words of a search: split at white space, double quotes removed, folded, and kept only
// when they hold a letter or digit (order and duplicates kept).
std::vector<std::string> search_words(std::string_view text);

// The words of the match expression, in order: split at white space, double quotes removed,
// kept when they hold a letter or digit; letter case and accents as written.
std::vector<std::string> match_words(std::string_view trimmed);

// The FTS5 expression of a trimmed search: each word with a letter or digit as a quoted
// prefix phrase ("word"*), joined by spaces; empty when no word is left.
std::string build_match_expression(std::string_view trimmed);
// The same expression over words already taken from a search (as match_words gives them).
std::string match_expression_of(const std::vector<std::string>& words);

// The tokens of the index one word of a search keeps, and all its words together (see
// bounded_phrases in snippet.h): a phrase's work grows with its tokens times the positions of
// each in a note, and a note can hold 16 MiB of one word said over and over.
inline constexpr std::size_t kMaxPhraseTokens = 8;
inline constexpr std::size_t kMaxSearchTokens = 16;

// The LIKE pattern "%text%" for `... LIKE ? ESCAPE '\'`: "\", "%" and "_" are escaped so
// that each matches only itself.
std::string like_pattern(std::string_view trimmed);

}  // namespace orvak::notetaker::store
