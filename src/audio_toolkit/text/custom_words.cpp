#include <algorithm>
#include <cmath>
#include <cstdint>

#include "audio_toolkit/text/text.h"
#include "utils/unicode_text/unicode.h"

namespace orvak::audio_toolkit {

using text::decode_utf8;
using text::is_alphanumeric;

namespace {

constexpr std::size_t kMaxCandidateLength = 50;

std::string match_form(std::string_view s) {
  std::string kept;
  kept.reserve(s.size());
  for (const auto& c : decode_utf8(s)) {
    if (is_alphanumeric(c.cp)) kept.append(s.substr(c.offset, c.length));
  }
  return text::to_lower(kept);
}

bool ascii_alnum(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

bool ascii_letters(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

struct Key {
  std::string form;
  std::string soundex;  // empty unless the form is letters only
  std::size_t word;
};

void add_key(std::vector<Key>& keys, std::string form, std::size_t word) {
  if (form.empty() || !ascii_alnum(form)) return;
  std::string code = ascii_letters(form) ? soundex(form) : std::string();
  keys.push_back({std::move(form), std::move(code), word});
}

std::vector<Key> build_keys(const std::vector<std::string>& words) {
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
  return keys;
}

// Leading and trailing punctuation around a word's first and last alphanumeric character.
struct Edges {
  std::string_view leading;
  std::string_view trailing;
};

Edges edge_punctuation(std::string_view word) {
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

struct Scored {
  double score;
  std::size_t word;
};

std::optional<Scored> best_key(const std::string& candidate, const std::vector<Key>& keys, double threshold) {
  std::optional<Scored> best;
  std::string cand_code;
  bool cand_letters = ascii_letters(candidate);
  bool code_done = false;
  for (const auto& key : keys) {
    double lc = static_cast<double>(candidate.size());
    double lk = static_cast<double>(key.form.size());
    double m = std::max(lc, lk);
    if (std::fabs(lc - lk) > std::max(0.25 * m, 2.0)) continue;
    double score = m == 0 ? 1.0 : static_cast<double>(levenshtein(candidate, key.form)) / m;
    if (cand_letters && !key.soundex.empty()) {
      if (!code_done) {
        cand_code = soundex(candidate);
        code_done = true;
      }
      if (cand_code == key.soundex) score *= 0.3;
    }
    if (score < threshold && (!best || score < best->score)) best = Scored{score, key.word};
  }
  return best;
}

std::string cased(std::string_view spoken, const std::string& word) {
  auto chars = decode_utf8(spoken);
  bool all_upper = !chars.empty() && std::all_of(chars.begin(), chars.end(), [](const text::Utf8Char& c) {
    return text::is_alphabetic(c.cp) && text::is_uppercase(c.cp);
  });
  if (all_upper) return text::to_upper(word);
  if (!chars.empty() && text::is_alphabetic(chars[0].cp) && text::is_uppercase(chars[0].cp) && !word.empty()) {
    std::size_t len = 0;
    char32_t first = text::decode_utf8_at(word, 0, len);
    std::string up = text::upper_of(first);
    std::size_t up_len = 0;
    char32_t up_first = text::decode_utf8_at(up, 0, up_len);
    std::string out;
    text::append_utf8(out, up_first);
    out.append(word.substr(len));
    return out;
  }
  return word;
}

}  // namespace

std::size_t levenshtein(std::string_view a, std::string_view b) {
  if (a.size() < b.size()) std::swap(a, b);
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diag = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t up = row[j];
      std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + cost});
      diag = up;
    }
  }
  return row[b.size()];
}

std::string soundex(std::string_view s) {
  if (s.empty()) return {};
  auto digit = [](char c) -> char {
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
  };
  std::string digits;
  for (std::size_t i = 1; i < s.size(); ++i) {
    char d = digit(s[i]);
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
  auto words = text::split_white_space(input);
  std::vector<Edges> edges;
  edges.reserve(words.size());
  for (auto w : words) edges.push_back(edge_punctuation(w));
  std::vector<std::string> forms;
  forms.reserve(words.size());
  for (auto w : words) forms.push_back(match_form(w));

  std::string out;
  out.reserve(input.size());
  std::size_t i = 0;
  const std::size_t n = words.size();
  while (i < n) {
    std::optional<Scored> choice;
    std::size_t choice_size = 0;
    if (!keys.empty()) {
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
        auto best = best_key(candidate, keys, threshold);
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

}  // namespace orvak::audio_toolkit
