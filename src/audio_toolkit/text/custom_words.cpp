#include <algorithm>
#include <array>
#include <unordered_map>
#include <bit>
#include <cmath>
#include <cstdint>

#include "audio_toolkit/text/text.h"
#include "utils/unicode_text/unicode.h"
#include "utils/utf8.h"

namespace orvak::audio_toolkit::text {

using utils::unicode_text::decode_utf8;
using utils::unicode_text::is_alphanumeric;

namespace {

constexpr std::size_t kMaxCandidateLength = 50;

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

inline bool ascii_alnum_char(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::string match_form(std::string_view s) {
  std::string kept;
  kept.reserve(s.size());
  // Most transcript words are ASCII: their letters and digits, lower-cased, are the same form
  // without decoding or case mapping.
  if (is_ascii(s)) {
    for (char c : s) {
      if (ascii_alnum_char(c)) kept.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return kept;
  }
  for (const auto& c : decode_utf8(s)) {
    if (is_alphanumeric(c.cp)) kept.append(s.substr(c.offset, c.length));
  }
  return utils::unicode_text::to_lower(kept);
}

bool ascii_alnum(std::string_view s) { return std::all_of(s.begin(), s.end(), ascii_alnum_char); }

bool ascii_letters(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

struct Key {
  std::string form;
  std::uint32_t soundex = 0;  // packed code; 0 unless the form is letters only
  std::size_t word;
  std::uint64_t letters = 0;  // which of a-z, 0-9 occur
};

// Bits set in a letter mask. The scoring loop below is built twice, for processors with and
// without a popcount instruction, and the right one is chosen when the program loads.
inline std::size_t bit_count(std::uint64_t x) { return static_cast<std::size_t>(std::popcount(x)); }

// The soundex digit of a lower-case letter; 0 for the letters that are skipped (h, w).
char soundex_digit(char c) {
  switch (c) {
    case 'b': case 'f': case 'p': case 'v': return '1';
    case 'c': case 'g': case 'j': case 'k': case 'q': case 's': case 'x': case 'z': return '2';
    case 'd': case 't': return '3';
    case 'l': return '4';
    case 'm': case 'n': return '5';
    case 'r': return '6';
    case 'h': case 'w': return 0;
    default: return '0';
  }
}

// soundex(s) packed into four bytes, without building the text (it runs once per candidate).
std::uint32_t packed_soundex(std::string_view s) {
  if (s.empty()) return 0;
  char code[4] = {s[0], '0', '0', '0'};
  std::size_t n = 1;
  char last = 0;
  for (std::size_t i = 1; i < s.size() && n < 4; ++i) {
    const char d = soundex_digit(s[i]);
    if (!d || d == last) continue;
    last = d;
    if (d != '0') code[n++] = d;
  }
  std::uint32_t packed = 0;
  for (char c : code) packed = (packed << 8) | static_cast<unsigned char>(c);
  return packed;
}

// The a-z part of a letter mask (digits are the bits above it).
constexpr std::uint64_t kAlphabetBits = (std::uint64_t{1} << 26) - 1;

std::uint64_t letter_mask(std::string_view s) {
  std::uint64_t mask = 0;
  for (char c : s) {
    unsigned bit = (c >= 'a' && c <= 'z') ? static_cast<unsigned>(c - 'a') : (c >= '0' && c <= '9') ? 26u + static_cast<unsigned>(c - '0') : 63u;
    mask |= std::uint64_t{1} << bit;
  }
  return mask;
}

// Keys grouped by length, each group in key order, so a candidate meets only keys that the
// length rule lets through.
// Keys of one length, in clusters of keys with the same letters (digits aside), such as one
// word with several number suffixes: one test against the cluster's letters can pass over all
// its keys. The visiting order does not change the result: the best key is the lowest
// (score, key order) pair, and every bound only passes over pairs that score worse than the
// best so far.
struct KeyCluster {
  std::uint64_t letters = 0;            // the letters (a-z bits) every key of the cluster has
  std::vector<std::uint32_t> members;   // positions in the group's arrays
  std::vector<std::uint32_t> soundex;   // the members' non-zero sound codes
};
struct KeyGroup {
  // Parallel arrays, so that the scoring loop reads the numbers it tests first from
  // contiguous memory.
  std::vector<std::uint32_t> ids;
  std::vector<std::uint64_t> letters;
  std::vector<std::uint32_t> soundex;
  std::vector<KeyCluster> clusters;
};
struct KeyIndex {
  std::vector<Key> keys;
  std::vector<KeyGroup> by_length;
};

void add_key(std::vector<Key>& keys, std::string form, std::size_t word) {
  if (form.empty() || !ascii_alnum(form)) return;
  std::uint32_t code = ascii_letters(form) ? packed_soundex(form) : 0;
  std::uint64_t mask = letter_mask(form);
  keys.push_back({std::move(form), std::move(code), word, mask});
}

KeyIndex build_keys(const std::vector<std::string>& words) {
  std::vector<Key> keys;
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::string form = match_form(words[i]);
    add_key(keys, form, i);
    if (words[i].find('&') != std::string::npos) {
      std::string spelled;
      for (char c : words[i]) {
        if (c == '&') spelled += " and ";
        else spelled.push_back(c);
      }
      std::string alt = match_form(spelled);
      if (alt != form) add_key(keys, std::move(alt), i);
    }
  }
  KeyIndex index;
  std::vector<std::unordered_map<std::uint64_t, std::size_t>> cluster_of;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    std::size_t len = keys[i].form.size();
    if (index.by_length.size() <= len) index.by_length.resize(len + 1);
    if (cluster_of.size() <= len) cluster_of.resize(len + 1);
    KeyGroup& group = index.by_length[len];
    const auto position = static_cast<std::uint32_t>(group.ids.size());
    group.ids.push_back(static_cast<std::uint32_t>(i));
    group.letters.push_back(keys[i].letters);
    group.soundex.push_back(keys[i].soundex);
    const std::uint64_t alphabet = keys[i].letters & kAlphabetBits;
    auto [slot, added] = cluster_of[len].try_emplace(alphabet, group.clusters.size());
    if (added) group.clusters.push_back(KeyCluster{alphabet, {}, {}});
    KeyCluster& cluster = group.clusters[slot->second];
    cluster.members.push_back(position);
    if (keys[i].soundex != 0) cluster.soundex.push_back(keys[i].soundex);
  }
  index.keys = std::move(keys);
  return index;
}

// Leading and trailing punctuation around a word's first and last alphanumeric character.
struct Edges {
  std::string_view leading;
  std::string_view trailing;
};

Edges edge_punctuation(std::string_view word) {
  if (is_ascii(word)) {
    const auto first = std::find_if(word.begin(), word.end(), ascii_alnum_char);
    if (first == word.end()) return {word, {}};
    const auto last = std::find_if(word.rbegin(), word.rend(), ascii_alnum_char);
    const std::size_t lead_end = static_cast<std::size_t>(first - word.begin());
    const std::size_t trail_start = word.size() - static_cast<std::size_t>(last - word.rbegin());
    return {word.substr(0, lead_end), word.substr(trail_start)};
  }
  auto chars = decode_utf8(word);
  std::size_t first = chars.size();
  for (std::size_t i = 0; i < chars.size(); ++i) {
    if (is_alphanumeric(chars[i].cp)) {
      first = i;
      break;
    }
  }
  if (first == chars.size()) return {word, {}};
  std::size_t last = first;
  for (std::size_t i = chars.size(); i-- > first;) {
    if (is_alphanumeric(chars[i].cp)) {
      last = i;
      break;
    }
  }
  std::size_t lead_end = chars[first].offset;
  std::size_t trail_start = chars[last].offset + chars[last].length;
  return {word.substr(0, lead_end), word.substr(trail_start)};
}

// Levenshtein distance, or cap + 1 as soon as the distance must exceed `cap`. Only the band
// of cells within `cap` of the diagonal can stay at or under the cap.
std::size_t bounded_levenshtein(std::string_view a, std::string_view b, std::size_t cap) {
  if (a.size() < b.size()) std::swap(a, b);
  if (a.size() - b.size() > cap) return cap + 1;
  const std::size_t inf = cap + 1;
  constexpr std::size_t kStack = 128;
  std::size_t stack_row[kStack];
  std::vector<std::size_t> heap_row;
  std::size_t* row = stack_row;
  if (b.size() + 1 > kStack) {
    heap_row.resize(b.size() + 1);
    row = heap_row.data();
  }
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = std::min(j, inf);
  for (std::size_t i = 1; i <= a.size(); ++i) {
    const std::size_t lo = i > cap ? i - cap : 1;
    const std::size_t hi = std::min(b.size(), i + cap);
    std::size_t diag = row[lo - 1];
    row[lo - 1] = lo == 1 ? std::min(i, inf) : inf;
    std::size_t row_min = row[lo - 1];
    for (std::size_t j = lo; j <= hi; ++j) {
      const std::size_t up = row[j];
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      std::size_t v = std::min({up + 1, row[j - 1] + 1, diag + cost});
      if (v > inf) v = inf;
      row[j] = v;
      diag = up;
      row_min = std::min(row_min, v);
    }
    if (hi < b.size()) row[hi + 1] = inf;
    if (row_min >= inf) return inf;
  }
  return std::min(row[b.size()], inf);
}

struct Scored {
  double score;
  std::size_t word;
  std::size_t key;  // position in key order: breaks ties
};

[[gnu::target_clones("popcnt", "default")]]
std::optional<Scored> best_key(const std::string& candidate, const KeyIndex& index, double threshold) {
  std::optional<Scored> best;
  const bool cand_letters = ascii_letters(candidate);
  const std::uint32_t cand_code = cand_letters ? packed_soundex(candidate) : 0;
  // The code a key must have to sound alike: keys without a code have 0, and a candidate that
  // is not letters only matches no key (a candidate's code is never 0: its first byte is not).
  const std::uint32_t cand_key_code = cand_letters ? cand_code : ~std::uint32_t{0};
  const std::uint64_t cand_mask = letter_mask(candidate);
  const double lc = static_cast<double>(candidate.size());
  for (std::size_t len = 0; len < index.by_length.size(); ++len) {
    const KeyGroup& group = index.by_length[len];
    const double lk = static_cast<double>(len);
    const double m = std::max(lc, lk);
    if (group.ids.empty() || std::fabs(lc - lk) > std::max(0.25 * m, 2.0)) continue;
    // Only a score below the threshold (and not above the best so far) can matter, so the
    // distance is computed only up to that bound; the bounds change only with the best.
    double limit = 0;
    std::size_t cap_plain = 0;
    std::size_t cap_alike = 0;
    auto set_caps = [&] {
      limit = best ? std::min(threshold, best->score) : threshold;
      cap_plain = static_cast<std::size_t>(limit * m / 1.0) + 1;
      cap_alike = static_cast<std::size_t>(limit * m / 0.3) + 1;
    };
    set_caps();
    const std::uint64_t* letters = group.letters.data();
    const std::uint32_t* codes = group.soundex.data();
    const std::uint64_t cand_alphabet = cand_mask & kAlphabetBits;
    for (const KeyCluster& cluster : group.clusters) {
      if (cluster.members.size() > 1) {
        // Each cluster key has all of the cluster's letters and no other a-z letter, so the
        // letters one side has and the other lacks bound every key of the cluster.
        const std::size_t surely =
            std::max(bit_count(cluster.letters & ~cand_mask), bit_count(cand_alphabet & ~cluster.letters));
        const bool any_alike = std::find(cluster.soundex.begin(), cluster.soundex.end(), cand_key_code) !=
                               cluster.soundex.end();
        if (surely > (any_alike ? cap_alike : cap_plain)) continue;
      }
      for (std::uint32_t g : cluster.members) {
        // Each letter that one side has and the other lacks costs at least one edit: a cheap
        // first bound, tested for every key before anything else.
        const std::uint64_t only_cand = cand_mask & ~letters[g];
        const std::uint64_t only_key = letters[g] & ~cand_mask;
        const std::size_t missing = std::max(bit_count(only_cand), bit_count(only_key));
        if (missing > cap_alike) continue;
        const bool sounds_alike = codes[g] == cand_key_code;
        const std::size_t cap = sounds_alike ? cap_alike : cap_plain;
        if (missing > cap) continue;
        const std::uint32_t k = group.ids[g];
        const Key& key = index.keys[k];
        const std::size_t d = bounded_levenshtein(candidate, key.form, cap);
        if (d > cap) continue;
        double score = m == 0 ? 1.0 : static_cast<double>(d) / m;
        if (sounds_alike) score *= 0.3;
        if (score >= threshold) continue;
        if (!best || score < best->score || (score == best->score && k < best->key)) {
          best = Scored{score, key.word, k};
          set_caps();
        }
      }
    }
  }
  return best;
}

std::string cased(std::string_view spoken, const std::string& word) {
  auto chars = decode_utf8(spoken);
  bool all_upper = !chars.empty() && std::all_of(chars.begin(), chars.end(), [](const utils::unicode_text::Utf8Char& c) {
    return utils::unicode_text::is_alphabetic(c.cp) && utils::unicode_text::is_uppercase(c.cp);
  });
  if (all_upper) return utils::unicode_text::to_upper(word);
  if (!chars.empty() && utils::unicode_text::is_alphabetic(chars[0].cp) && utils::unicode_text::is_uppercase(chars[0].cp) && !word.empty()) {
    std::size_t len = 0;
    char32_t first = utils::unicode_text::decode_utf8_at(word, 0, len);
    std::string up = utils::unicode_text::upper_of(first);
    std::size_t up_len = 0;
    char32_t up_first = utils::unicode_text::decode_utf8_at(up, 0, up_len);
    std::string out;
    utils::utf8::append(out, up_first);
    out.append(word.substr(len));
    return out;
  }
  return word;
}

}  // namespace

std::size_t levenshtein(std::string_view a, std::string_view b) {
  return bounded_levenshtein(a, b, std::max(a.size(), b.size()));
}

std::string soundex(std::string_view s) {
  if (s.empty()) return {};
  std::string digits;
  for (std::size_t i = 1; i < s.size(); ++i) {
    char d = soundex_digit(s[i]);
    if (d) digits.push_back(d);
  }
  std::string merged;
  for (char d : digits) {
    if (merged.empty() || merged.back() != d) merged.push_back(d);
  }
  std::string code(1, s[0]);
  for (char d : merged) {
    if (d != '0') code.push_back(d);
  }
  code.resize(4, '0');
  return code;
}

std::string correct_custom_words(std::string_view input, const std::vector<std::string>& custom_words,
                                 double threshold) {
  auto keys = build_keys(custom_words);
  auto words = utils::unicode_text::split_white_space(input);
  std::vector<Edges> edges;
  edges.reserve(words.size());
  for (auto w : words) edges.push_back(edge_punctuation(w));
  std::vector<std::string> forms;
  forms.reserve(words.size());
  for (auto w : words) forms.push_back(match_form(w));

  std::unordered_map<std::string, std::optional<Scored>> seen;
  std::string out;
  out.reserve(input.size());
  std::size_t i = 0;
  const std::size_t n = words.size();
  while (i < n) {
    std::optional<Scored> choice;
    std::size_t choice_size = 0;
    if (!keys.keys.empty()) {
      for (std::size_t k = 3; k >= 1; --k) {
        if (i + k > n) continue;
        bool blocked = false;
        for (std::size_t j = i; j + 1 < i + k; ++j) {
          if (!edges[j].trailing.empty()) blocked = true;
        }
        if (blocked) continue;
        std::string candidate;
        for (std::size_t j = i; j < i + k; ++j) candidate += forms[j];
        if (candidate.empty() || !ascii_alnum(candidate) || candidate.size() > kMaxCandidateLength) continue;
        // Transcripts repeat words: score each distinct candidate once per call.
        auto memo = seen.find(candidate);
        if (memo == seen.end()) memo = seen.emplace(candidate, best_key(candidate, keys, threshold)).first;
        const auto& best = memo->second;
        if (best && (!choice || best->score < choice->score)) {
          choice = best;
          choice_size = k;
        }
      }
    }
    if (!out.empty()) out.push_back(' ');
    if (choice) {
      out.append(edges[i].leading);
      out.append(cased(words[i], custom_words[choice->word]));
      out.append(edges[i + choice_size - 1].trailing);
      i += choice_size;
    } else {
      out.append(words[i]);
      ++i;
    }
  }
  return out;
}

}  // namespace orvak::audio_toolkit::text
