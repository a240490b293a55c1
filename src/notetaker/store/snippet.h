#pragma once
// The words around a search hit, made in time linear in the note's text.
//
// SQLite's own snippet() scores every window around every hit by walking every hit again, all
// inside one step where no time limit is asked: a common word in a long transcript took minutes.
// This one makes the same choice (the column and window the index's scoring prefers, the same
// marks and cuts) with one pass over the text and a sliding window over the hits, and it reads
// the text through the index's own tokenizer, so that words are cut exactly where the index cuts
// them.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.h"
#include "utils/sqlite/sqlite.h"

namespace orvak::notetaker::store {

// What a snippet of the notes index is made of.
struct SnippetStyle {
  std::string open = "\x02";
  std::string close = "\x03";
  std::string ellipsis = "\xE2\x80\xA6";  // …
  int tokens = 14;
};

class SnippetMaker {
public:
  // The index's tokenizer ("unicode61 remove_diacritics 2") found on the connection, and the
  // search's phrases (the words of the match expression, each a prefix phrase).
  static Result<SnippetMaker> create(utils::sqlite::Connection& db, const std::vector<std::string>& phrase_words);
  SnippetMaker(SnippetMaker&&) noexcept;
  SnippetMaker& operator=(SnippetMaker&&) noexcept;
  ~SnippetMaker();

  // The snippet over a row's indexed columns in their order (title, people, summary,
  // transcript), as the index's snippet(-1) would give it.
  std::string make(const std::vector<std::string_view>& columns, const SnippetStyle& style = {}) const;

  // Bytes of text read by make() so far (every call reads each column once, and the chosen
  // one up to the end of its window once more): the work a search spends on its snippets.
  std::size_t bytes_read() const { return bytes_read_; }

  struct Impl;  // defined in snippet.cpp alone

private:
  explicit SnippetMaker(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  mutable std::size_t bytes_read_ = 0;
};

// The words of a match expression with the work of the search bounded: the index compares a
// phrase token by token at every place its first token occurs, holding each token's positions
// in the note, all within one step of the database where no time limit is asked. So a word
// keeps at most `phrase_tokens` of the tokens the index's tokenizer makes of it (cut after the
// last one kept: the phrase then matches as a prefix of the longer one), and the words together
// at most `search_tokens`; the words past that are left out (more words only narrow a search),
// and so is a word said again. Each word's own prefix look-up holds the positions of every
// token it matches in the note: the count of words is what the memory of a search follows.
Result<std::vector<std::string>> bounded_phrases(utils::sqlite::Connection& db, const std::vector<std::string>& words,
                                                 std::size_t phrase_tokens, std::size_t search_tokens);

}  // namespace orvak::notetaker::store
