/*
 * Compares each microphone line with the other side's lines spoken at about the same time, and
 * drops it when enough words are shared. The time test comes first, so texts are split into words
 * only for pairs that could match. The other side's word lists are kept across microphone lines,
 * since one long remote line may meet many of them.
 */
#include "notetaker/process/echo_removal.h"

#include <algorithm>

#include "utils/unicode_text/unicode.h"

namespace orvak::notetaker::process {

std::vector<std::string> words_of(std::string_view text) {
  const std::string lower = utils::unicode_text::to_lower(text);
  std::vector<std::string> words;
  std::string word;
  for (const auto& ch : utils::unicode_text::decode_utf8(lower)) {
    if (utils::unicode_text::is_alphanumeric(ch.cp)) {
      word.append(lower, ch.offset, ch.length);
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      // A moved-from string has no set content, so it is cleared before the next word.
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

namespace {

// Share of the shorter list's words (each occurrence counted) found in the longer list.
float word_share(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const auto& shorter = a.size() <= b.size() ? a : b;
  const auto& longer = a.size() <= b.size() ? b : a;
  size_t shared = 0;
  for (const auto& w : shorter) {
    if (std::find(longer.begin(), longer.end(), w) != longer.end()) ++shared;
  }
  // Both lists must hold a word, or this divides by zero; drop_echo_segments checks that first.
  return static_cast<float>(shared) / static_cast<float>(shorter.size());
}

bool overlaps(const TranscriptSegment& m, const TranscriptSegment& t) {
  // A line ending at 5000 ms still meets one starting at 5999, but not one starting at 6000.
  return t.start_ms < m.end_ms + kEchoSlackMs && m.start_ms < t.end_ms + kEchoSlackMs;
}

}  // namespace

std::vector<TranscriptSegment> drop_echo_segments(std::vector<TranscriptSegment> me,
                                                  const std::vector<TranscriptSegment>& them) {
  // Word lists of the other side, made at most once each.
  std::vector<std::vector<std::string>> them_words(them.size());
  std::vector<bool> them_split(them.size(), false);
  std::vector<TranscriptSegment> kept;
  kept.reserve(me.size());
  for (auto& m : me) {
    bool echo = false;
    std::vector<std::string> mine;
    bool mine_split = false;
    for (size_t i = 0; i < them.size() && !echo; ++i) {
      if (!overlaps(m, them[i])) continue;
      if (!mine_split) {
        mine = words_of(m.text);
        mine_split = true;
      }
      if (mine.empty()) break;  // no words: never an echo
      if (!them_split[i]) {
        them_words[i] = words_of(them[i].text);
        them_split[i] = true;
      }
      if (them_words[i].empty()) continue;
      // Three shared words of five reach the limit (0.6); four of seven do not (0.57). The first
      // match ends the search.
      echo = word_share(mine, them_words[i]) >= kEchoWordShare;
    }
    if (!echo) kept.push_back(std::move(m));
  }
  return kept;
}

}  // namespace orvak::notetaker::process
