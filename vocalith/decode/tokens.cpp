/*
 * Loads id-to-piece tables from text files and turns decoded ids back into display text. Both
 * loaders read the whole file first, then go line by line and skip lines that do not parse. Text
 * is rebuilt either from views, by join_token_pieces and then pieces_to_text, or in one call by
 * decode_sentencepiece_ids, which collects raw bytes before checking UTF-8. Both ways end by
 * trimming the text and closing the gap before apostrophes.
 */
#include "vocalith/decode/tokens.h"

#include <charconv>

#include "log/log.h"
#include "utils/regular_file.h"
#include "utils/text.h"
#include "utils/utf8.h"

namespace vocalith::decode {
namespace {

constexpr const char* kTarget = "vocalith::decode::tokens";
constexpr std::string_view kWordMark = "\xE2\x96\x81";  // U+2581

// Read whole, so that a failing read is an error and not a vocabulary cut short; a folder or
// a FIFO in the file's place is refused rather than read as empty or waited on.
onnx::EngineResult<std::string> read_utf8_file(const std::filesystem::path& path) {
  auto read = orvak::utils::read_regular_file(path);
  if (!read) return onnx::fail(onnx::SpeechEngineError::io(read.error().text()));
  std::string text = std::move(read).value();
  if (!orvak::utils::utf8::is_valid(text)) return onnx::fail(onnx::SpeechEngineError::io("stream did not contain valid UTF-8"));
  return text;
}

// Calls fn on each line, without its line feed and a carriage return just before it.
template <class Fn>
void for_each_line(std::string_view text, Fn fn) {
  while (!text.empty()) {
    size_t nl = text.find('\n');
    // Without a line feed nl is npos and substr takes the rest, so an unterminated last line is
    // delivered as well.
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    fn(line);
    // Going on would compute npos + 1, which wraps to 0: nothing would be removed and the loop
    // would not end.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<int64_t> parse_i64(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Also refuses an empty string and a lone sign.
  if (!all_digits(s)) return std::nullopt;
  // Parse the magnitude as unsigned so that the most negative value fits.
  uint64_t mag = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), mag);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  if (negative) {
    if (mag > static_cast<uint64_t>(INT64_MAX) + 1) return std::nullopt;
    // The subtraction wraps in unsigned arithmetic, so a magnitude of 2^63 becomes INT64_MIN
    // without the overflow that negating a signed value would cause.
    return static_cast<int64_t>(0 - mag);
  }
  if (mag > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(mag);
}

std::optional<uint64_t> parse_u64(std::string_view s) {
  // Only a plus sign is accepted; "-1" fails the digit check below.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (!all_digits(s)) return std::nullopt;
  uint64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// Position of the last white-space character of s, and its length.
std::optional<std::pair<size_t, size_t>> last_space(std::string_view s) {
  std::optional<std::pair<size_t, size_t>> found;
  char32_t c;
  // White space can take several bytes, so the scan runs forward by whole code points and keeps
  // the latest hit.
  for (size_t i = 0; i < s.size();) {
    size_t n = orvak::utils::utf8::decode_at(s, i, c);
    // A byte that does not decode is stepped over singly, which keeps the scan moving; c is not
    // read in that case.
    if (!n) n = 1;
    else if (orvak::utils::is_unicode_space(c)) found = std::make_pair(i, n);
    i += n;
  }
  return found;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Left to right, without overlap.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  // The search resumes after the match in the source, so inserted text is not searched again.
  // `from` must not be empty, or pos would stand still.
  for (size_t hit; (hit = s.find(from, pos)) != std::string_view::npos; pos = hit + from.size()) {
    out.append(s.substr(pos, hit - pos)).append(to);
  }
  out.append(s.substr(pos));
  return out;
}

}  // namespace

onnx::EngineResult<TokenTable> load_token_table(const std::filesystem::path& path) {
  auto text = read_utf8_file(path);
  if (!text) return onnx::fail(text.error());
  TokenTable table;
  for_each_line(*text, [&](std::string_view raw) {
    std::string_view line = orvak::utils::trim_unicode_whitespace(raw);
    if (line.empty()) return;
    // Splitting at the last white space lets a piece contain spaces: "a b 7" gives the piece "a b"
    // with id 7. A line with a blank piece trims down to its id alone and is skipped.
    auto sep = last_space(line);
    if (!sep) return;
    auto id = parse_i64(line.substr(sep->first + sep->second));
    if (!id) return;
    // When an id occurs twice, the later line wins.
    table[*id] = std::string(line.substr(0, sep->first));
  });
  orvak::log::info(kTarget, "Loaded {} tokens from {}", table.size(), path.string());
  return table;
}

// A piece that fails either test stays as it is. Run this once per table: a decoded text that is
// itself valid base64 of UTF-8 would be decoded again.
void decode_nano_tokens(TokenTable& table) {
  for (auto& [id, piece] : table) {
    auto decoded = decode_base64(piece);
    if (decoded && orvak::utils::utf8::is_valid(*decoded)) piece = std::move(*decoded);
  }
}

onnx::EngineResult<Vocabulary> load_vocabulary(const std::filesystem::path& path) {
  auto text = read_utf8_file(path);
  if (!text) return onnx::fail(text.error());
  Vocabulary vocab;
  // The pieces stay views into the file text until the largest id is known and the list can be
  // sized once.
  std::vector<std::pair<std::string_view, uint64_t>> entries;
  uint64_t largest = 0;
  for_each_line(*text, [&](std::string_view raw) {
    // Only the end is trimmed, so the line " 5" stores an empty piece for id 5 instead of losing
    // its separator.
    std::string_view line = orvak::utils::trim_unicode_whitespace_end(raw);
    size_t space = line.find(' ');
    if (space == std::string_view::npos) return;
    std::string_view piece = line.substr(0, space);
    std::string_view rest = line.substr(space + 1);
    // Anything after a second space is ignored: "a 3 x" gives id 3.
    auto id = parse_u64(rest.substr(0, rest.find(' ')));
    if (!id || *id > kMaxVocabularyId) return;
    // The id limit checked above keeps this narrowing to 32 bits lossless.
    if (piece == "<blk>") vocab.blank_id = static_cast<int32_t>(static_cast<uint32_t>(*id));
    entries.emplace_back(piece, *id);
    if (*id > largest) largest = *id;
  });
  // Ids without a line keep an empty piece: ids 0 and 3 alone give four pieces. With no usable
  // line the list still holds one empty piece.
  vocab.pieces.assign(entries.empty() ? 1 : largest + 1, std::string());
  for (const auto& [piece, id] : entries) vocab.pieces[id] = clean_ctc_text(piece);
  orvak::log::info(kTarget, "Loaded {} vocab tokens from {}", vocab.pieces.size(), path.string());
  return vocab;
}

// The result points into `pieces`, which must outlive it and stay unchanged meanwhile.
std::vector<std::string_view> join_token_pieces(std::span<const uint64_t> ids, const std::vector<std::string>& pieces) {
  std::vector<std::string_view> out;
  for (uint64_t id : ids) {
    if (id >= pieces.size() || pieces[id] == "<unk>") continue;
    out.emplace_back(pieces[id]);
  }
  return out;
}

std::string pieces_to_text(std::span<const std::string_view> pieces) {
  std::string joined;
  // Trimming waits until all pieces are joined, because their leading spaces separate the words: "
  // it" and " 's" join to " it 's" and end as "it's".
  for (auto p : pieces) joined += clean_ctc_text(p);
  return tidy_apostrophes(orvak::utils::trim_unicode_whitespace(joined));
}

std::string decode_sentencepiece_ids(const std::vector<std::string>& pieces, std::span<const int64_t> ids) {
  // One character can be spread over several byte pieces: "<0xC3>" and "<0xA9>" are valid UTF-8
  // only together, so the conversion waits for the whole sequence.
  std::string bytes;
  for (int64_t id : ids) {
    if (id < 0 || static_cast<uint64_t>(id) >= pieces.size()) continue;
    const std::string& piece = pieces[id];
    // Pieces made only of white space are dropped as well as empty ones.
    if (orvak::utils::trim_unicode_whitespace(piece).empty()) continue;
    if (piece.starts_with("<|") || piece == "<unk>" || piece == "<pad>") continue;
    if (auto byte = parse_byte_piece(piece)) bytes.push_back(static_cast<char>(*byte));
    else bytes += piece;
  }
  std::string text = orvak::utils::utf8::lossy(bytes);
  return tidy_apostrophes(orvak::utils::trim_unicode_whitespace(text));
}

std::optional<uint8_t> parse_byte_piece(std::string_view piece) {
  if (piece.size() != 6 || !piece.starts_with("<0x") || piece.back() != '>') return std::nullopt;
  int hi = hex_value(piece[3]), lo = hex_value(piece[4]);
  if (hi < 0 || lo < 0) return std::nullopt;
  return static_cast<uint8_t>(hi * 16 + lo);
}

std::string clean_ctc_text(std::string_view text) { return replace_all(text, kWordMark, " "); }

std::string tidy_apostrophes(std::string_view text) { return replace_all(text, " '", "'"); }

std::optional<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int pad = 0;
    // Fill is recognised only in the last group; an "=" anywhere else has no value and makes the
    // text invalid.
    if (last && text[i + 3] == '=') pad = (text[i + 2] == '=') ? 2 : 1;
    uint32_t acc = 0;
    for (int k = 0; k < 4; ++k) {
      int v = 0;
      if (k >= 4 - pad) {
        if (text[i + k] != '=') return std::nullopt;
      } else {
        v = value(text[i + k]);
        if (v < 0) return std::nullopt;
      }
      // Four 6-bit values fill 24 bits, with fill places counting as 0. "QQ==" gives 16, 16, 0, 0,
      // so acc is 0x410000 and its top byte is "A"; "QR==" leaves 0x1000 in the lower bits and is
      // refused below.
      acc = (acc << 6) | static_cast<uint32_t>(v);
    }
    // Bits that the fill leaves over must be zero.
    if ((pad == 1 && (acc & 0xFF)) || (pad == 2 && (acc & 0xFFFF))) return std::nullopt;
    out.push_back(static_cast<char>((acc >> 16) & 0xFF));
    if (pad < 2) out.push_back(static_cast<char>((acc >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(acc & 0xFF));
  }
  return out;
}

}  // namespace vocalith::decode
