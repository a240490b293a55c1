/*
 * Builds sentence segments from decoded pieces in three passes: pieces with start times become
 * timed tokens, tokens are grouped into words, and words are joined up to sentence punctuation.
 * Each pass takes the previous one's output in time order, since the start of a word or segment is
 * read from its first element and the end from its last.
 */
#include "vocalith/onnx/parakeet/timestamps.h"

#include <algorithm>

#include "utils/text.h"
#include "utils/utf8.h"

namespace vocalith::onnx::parakeet {
namespace {

constexpr std::string_view kWordMark = "\xE2\x96\x81";  // U+2581

bool starts_word(std::string_view text) { return text.starts_with(' ') || text.starts_with(kWordMark); }

void close_run(std::vector<TimedToken>& run, std::vector<TimedWord>& words) {
  if (run.empty()) return;
  TimedWord w = merge_tokens_into_word(run);
  // A run with nothing but the word mark merges to empty text and is dropped here.
  if (!w.text.empty()) words.push_back(std::move(w));
  run.clear();
}

}  // namespace

std::vector<TimedToken> build_timed_tokens(std::span<const std::string> pieces, std::span<const float> starts) {
  size_t n = std::min(pieces.size(), starts.size());
  std::vector<TimedToken> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    TimedToken t;
    t.text = pieces[i];
    t.start = starts[i];
    // Starts of 0.40 and 0.56 give tokens of 0.40 to 0.56 and 0.56 to 0.61. Equal starts give the
    // earlier token no duration.
    t.end = i + 1 < starts.size() ? starts[i + 1] : starts[i] + 0.05f;
    t.is_blank = orvak::utils::trim_unicode_whitespace(t.text).empty();
    out.push_back(std::move(t));
  }
  return out;
}

std::vector<TimedWord> group_tokens_into_words(std::span<const TimedToken> tokens) {
  std::vector<TimedWord> words;
  std::vector<TimedToken> run;
  for (const auto& token : tokens) {
    if (token.is_blank) continue;
    if (starts_word(token.text)) close_run(run, words);
    run.push_back(token);
  }
  close_run(run, words);
  return words;
}

TimedWord merge_tokens_into_word(std::span<const TimedToken> run) {
  std::string joined;
  for (const auto& token : run) {
    std::string_view t = token.text;
    if (t.empty()) continue;
    // The mark is three bytes in UTF-8, so all three must go or a broken character would remain.
    if (t.size() >= 3 && t.starts_with(kWordMark)) t.remove_prefix(3);
    else if (t.starts_with(' ')) t.remove_prefix(1);
    joined += t;
  }
  TimedWord w;
  w.text = std::string(orvak::utils::trim_unicode_whitespace(joined));
  w.tokens.assign(run.begin(), run.end());
  if (!run.empty()) {
    w.start = run.front().start;
    w.end = run.back().end;
  }
  return w;
}

std::vector<TranscriptionSegment> split_words_into_segments(std::span<const TimedWord> words) {
  std::vector<TranscriptionSegment> segments;
  size_t first = 0;
  for (size_t i = 0; i < words.size(); ++i) {
    bool ends_sentence = words[i].text.find_first_of(".!?") != std::string::npos;
    // The last word closes a segment even without punctuation: "Hi", "there.", "Bye" give "Hi
    // there." and "Bye".
    if (!ends_sentence && i + 1 < words.size()) continue;
    std::string text;
    for (size_t k = first; k <= i; ++k) {
      if (k > first) text += ' ';
      text += words[k].text;
    }
    if (!text.empty()) segments.push_back({std::move(text), words[first].start, words[i].end});
    first = i + 1;
  }
  return segments;
}

}  // namespace vocalith::onnx::parakeet
