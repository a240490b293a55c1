#pragma once
// Token tables and vocabularies of the in-process engines, and turning ids or pieces into
// display text.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vocalith/onnx/speech_engine_error.h"

namespace vocalith::decode {

// Token id to piece; ids need not be contiguous.
using TokenTable = std::map<int64_t, std::string>;

struct Vocabulary {
  std::vector<std::string> pieces;  // indexed by id; "▁" already replaced by a space
  std::optional<int32_t> blank_id;  // the id of the "<blk>" line, when there is one
};

// Vocabulary ids above this are treated as malformed lines: no real vocabulary comes near it,
// and sizing the piece list by such an id would ask for gigabytes.
inline constexpr uint64_t kMaxVocabularyId = (1u << 24) - 1;

// "piece<white space>id" per line. Fails only on reading (Io kind).
onnx::EngineResult<TokenTable> load_token_table(const std::filesystem::path& path);
// Replaces each piece that is standard base64 of UTF-8 text by that text.
void decode_nano_tokens(TokenTable& table);
// "piece id" per line (one U+0020 between them). Fails only on reading (Io kind).
onnx::EngineResult<Vocabulary> load_vocabulary(const std::filesystem::path& path);

// The pieces of the ids, skipping ids outside the vocabulary and "<unk>".
std::vector<std::string_view> join_token_pieces(std::span<const uint64_t> ids, const std::vector<std::string>& pieces);
std::string pieces_to_text(std::span<const std::string_view> pieces);
// Byte-fallback sentencepiece decoding: special and empty pieces dropped, invalid UTF-8 as U+FFFD.
std::string decode_sentencepiece_ids(const std::vector<std::string>& pieces, std::span<const int64_t> ids);
// "<0xNN>" stands for the byte NN.
std::optional<uint8_t> parse_byte_piece(std::string_view piece);
// Every "▁" becomes one space.
std::string clean_ctc_text(std::string_view text);
// Every " '" becomes "'".
std::string tidy_apostrophes(std::string_view text);

// Strict standard base64 ("=" fill required, no stray trailing bits); nothing when invalid.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace vocalith::decode
