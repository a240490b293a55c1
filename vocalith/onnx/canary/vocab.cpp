/*
 * Reads the vocabulary file into two maps, piece to id and id to piece, and uses them at both ends
 * of decoding: to build the task prompt and to turn generated ids back into text. Loading is
 * strict, so a malformed line, a bad id or a missing end token fails the whole load. Building a
 * prompt fails on an unknown piece, whereas detokenizing passes over unknown ids.
 */
#include "vocalith/onnx/canary/vocab.h"

#include <charconv>

#include <fmt/format.h>

#include "log/log.h"
#include "vocalith/decode/tokens.h"
#include "utils/regular_file.h"
#include "utils/text.h"
#include "utils/utf8.h"

namespace vocalith::onnx::canary {
namespace {

constexpr const char* kVocabLogTarget = "vocalith::onnx::canary::vocab";

// Accepts one optional sign and then digits up to the end of the text. std::from_chars understands
// '-' but not '+', so a plus is stripped by hand: "+7" gives 7 and "-7" gives -7, while "7x" fails
// because parsing stops before the end.
Expected<int64_t, std::string> parse_i64(std::string_view text) {
  if (text.empty()) return fail(std::string("cannot parse integer from empty string"));
  std::string_view digits = text;
  const bool negative = digits.front() == '-';
  const bool plus = digits.front() == '+';
  if (plus) digits.remove_prefix(1);
  // One sign at most: "+-5" is no number.
  if (digits.empty() || digits.front() == '+' || digits == "-" || (plus && digits.front() == '-'))
    return fail(std::string("invalid digit found in string"));
  int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec == std::errc::result_out_of_range) {
    return fail(std::string(negative ? "number too small to fit in target type" : "number too large to fit in target type"));
  }
  if (ec != std::errc() || end != digits.data() + digits.size()) return fail(std::string("invalid digit found in string"));
  return value;
}

}  // namespace

EngineResult<CanaryVocab> CanaryVocab::load(const std::filesystem::path& path) {
  // Read whole: a failing read is an error, not a vocabulary cut short, and a folder in the
  // file's place is refused rather than read as empty.
  auto read = orvak::utils::read_regular_file(path);
  if (!read) return fail(SpeechEngineError::config(fmt::format("Failed to read vocab file: {}", read.error().text())));
  const std::string text = std::move(read).value();
  if (!orvak::utils::utf8::is_valid(text)) {
    return fail(SpeechEngineError::config("Failed to read vocab file: stream did not contain valid UTF-8"));
  }
  CanaryVocab v;
  size_t line_no = 0;
  std::string_view rest = text;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    // Blank lines are counted too, so the number in an error message matches the line in the file.
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = orvak::utils::trim_unicode_whitespace(line);
    if (line.empty()) continue;
    // Splitting at the last space lets a piece contain spaces itself: "a b 12" gives the piece "a
    // b" with id 12.
    size_t space = line.rfind(' ');
    if (space == std::string_view::npos) {
      return fail(SpeechEngineError::config(fmt::format("Invalid vocab line {}: missing space separator", line_no)));
    }
    auto id = parse_i64(line.substr(space + 1));
    if (!id) return fail(SpeechEngineError::config(fmt::format("Invalid token ID on line {}: {}", line_no, id.error())));
    std::string token(line.substr(0, space));
    // The piece is copied into the first map before it is moved into the second, so these two
    // lines cannot swap. A repeated piece or id overwrites the earlier entry in the map keyed by
    // it.
    v.token_to_id[token] = *id;
    v.id_to_token[*id] = std::move(token);
  }
  auto eos = v.token_to_id.find("<|endoftext|>");
  if (eos == v.token_to_id.end()) {
    return fail(SpeechEngineError::config("Vocabulary missing required <|endoftext|> token"));
  }
  v.eos_id = eos->second;
  // Counts distinct pieces, not lines; the engine chooses its variant from this number.
  v.vocab_size = v.token_to_id.size();
  orvak::log::info(kVocabLogTarget, "Loaded vocabulary with {} tokens from {}", v.vocab_size, path.string());
  return v;
}

// The order of the texts is the order of the ids, with source fourth and target fifth: "de" and
// "en" put "<|de|>" and then "<|en|>" there. A piece missing from the vocabulary is an error,
// never skipped, so a successful result always holds nine ids.
EngineResult<std::vector<int64_t>> CanaryVocab::build_prompt(std::string_view source, std::string_view target,
                                                             bool pnc, bool itn) const {
  const std::string texts[] = {"<|startofcontext|>",
                               "<|startoftranscript|>",
                               "<|emo:undefined|>",
                               fmt::format("<|{}|>", source),
                               fmt::format("<|{}|>", target),
                               pnc ? "<|pnc|>" : "<|nopnc|>",
                               itn ? "<|itn|>" : "<|noitn|>",
                               "<|notimestamp|>",
                               "<|nodiarize|>"};
  std::vector<int64_t> ids;
  for (const auto& t : texts) {
    auto it = token_to_id.find(t);
    if (it == token_to_id.end()) {
      return fail(SpeechEngineError::config(fmt::format("Prompt token not found in vocabulary: {}", t)));
    }
    ids.push_back(it->second);
  }
  orvak::log::debug(kVocabLogTarget, "Built prompt ({} tokens): [{}]", ids.size(), fmt::join(ids, ", "));
  return ids;
}

std::string CanaryVocab::detokenize(std::span<const int64_t> ids) const {
  std::string text;
  for (int64_t id : ids) {
    auto it = id_to_token.find(id);
    if (it == id_to_token.end() || it->second.starts_with("<|")) continue;
    text += decode::clean_ctc_text(it->second);
  }
  // Trimming waits until the pieces are joined, since a leading space on a piece marks a word
  // boundary: "▁Good", "▁day" becomes " Good day" and then "Good day".
  return std::string(orvak::utils::trim_unicode_whitespace(text));
}

}  // namespace vocalith::onnx::canary
