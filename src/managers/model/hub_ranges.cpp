/*
 * Keeps the progress of an unfinished hub download as text and turns that text back into a map.
 * text() writes the map and read() accepts it again, refusing the whole map at the first malformed
 * line rather than keeping the good part. range_length() is what the byte count and the check of
 * partial ranges both rest on.
 */
#include "managers/model/hub_ranges.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

namespace orvak::managers::model {

namespace {

// Digits only, whatever the process locale.
std::optional<std::uint64_t> number(const std::string& word) {
  std::uint64_t n = 0;
  if (word.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), n);
  // The whole word must be digits: "12x" stops early, and a value past 64 bits sets ec, so both
  // give none.
  if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return n;
}

}  // namespace

std::uint64_t HubRangeMap::range_length(std::uint64_t index) const {
  std::uint64_t start = index * chunk;
  // The last range may be short: with size 10 and chunk 4, range 2 starts at 8 and has 2 bytes;
  // range 3 starts past the end and has 0.
  return start >= size ? 0 : std::min(chunk, size - start);
}

std::uint64_t HubRangeMap::bytes_done() const {
  std::uint64_t n = 0;
  for (auto i : done) n += range_length(i);
  for (const auto& [i, bytes] : part)
    if (!done.count(i)) n += std::min(bytes, range_length(i));
  return n;
}

std::string HubRangeMap::text() const {
  std::string out = "size " + std::to_string(size) + " chunk " + std::to_string(chunk) + "\n";
  if (!file.empty()) out += "file " + file + "\n";
  for (auto i : done) out += std::to_string(i) + "\n";
  for (const auto& [i, bytes] : part)
    if (!done.count(i) && bytes > 0) out += "part " + std::to_string(i) + " " + std::to_string(bytes) + "\n";
  return out;
}

std::optional<HubRangeMap> HubRangeMap::read(const std::filesystem::path& p, std::optional<std::uint64_t> size,
                                             std::optional<std::uint64_t> chunk) {
  std::ifstream in(p);
  if (!in) return std::nullopt;
  std::string first;
  if (!std::getline(in, first)) return std::nullopt;
  std::istringstream head(first);
  std::string word_size, n_size, word_chunk, n_chunk, rest;
  if (!(head >> word_size >> n_size >> word_chunk >> n_chunk) || (head >> rest) || word_size != "size" ||
      word_chunk != "chunk")
    return std::nullopt;
  HubRangeMap m;
  auto s = number(n_size), c = number(n_chunk);
  if (!s || !c || *c == 0) return std::nullopt;
  m.size = *s;
  m.chunk = *c;
  // Indices mean nothing under another chunk size, so a map with other figures is refused before
  // its lines are read.
  if ((size && m.size != *size) || (chunk && m.chunk != *chunk)) return std::nullopt;
  const std::uint64_t count = m.range_count();
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (line.rfind("file ", 0) == 0) {
      // Taken as the raw rest of the line, so a path with spaces survives.
      m.file = line.substr(5);
      continue;
    }
    std::istringstream words(line);
    std::string a, b, c2, extra;
    words >> a;
    if (a == "part") {
      if (!(words >> b >> c2) || (words >> extra)) return std::nullopt;
      auto i = number(b), bytes = number(c2);
      // A partial range must be shorter than its full length; a full one is written as a plain
      // index.
      if (!i || !bytes || *i >= count || *bytes >= m.range_length(*i)) return std::nullopt;
      m.part[*i] = *bytes;
      continue;
    }
    if (words >> extra) return std::nullopt;
    auto i = number(a);
    if (!i || *i >= count) return std::nullopt;
    m.done.insert(*i);
  }
  // Lines may come in any order, so a completed index wins over its part line only once all are
  // read.
  for (auto i : m.done) m.part.erase(i);
  return m;
}

}  // namespace orvak::managers::model
