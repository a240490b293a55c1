#pragma once
// What a Whisper model file in whisper.cpp's own format says about itself, read and checked
// before whisper.cpp sees the file: whisper.cpp trusts its input (a wrong header value or a
// truncated file ends in an assertion or in reading past what is there), so every size,
// count and type the loader would rely on is checked here against the file itself.

#include <cstdint>
#include <string>
#include <variant>

namespace murmex_whisper {

struct ModelHeader {
  int32_t n_vocab = 0;
  int32_t n_audio_ctx = 0;
  int32_t n_audio_state = 0;
  int32_t n_audio_head = 0;
  int32_t n_audio_layer = 0;
  int32_t n_text_ctx = 0;
  int32_t n_text_state = 0;
  int32_t n_text_head = 0;
  int32_t n_text_layer = 0;
  int32_t n_mels = 0;
  int32_t ftype = 0;  // without the quantisation version

  // The vocabulary decides the tokens: 51864 entries for English-only models, more for
  // multilingual ones (one language token each beyond the English-only set).
  bool multilingual() const { return n_vocab >= 51865; }
  int n_languages() const { return n_vocab - 51765 - (multilingual() ? 1 : 0); }
  // "tiny", "base", "small", "medium", "large" by the encoder's depth, with ".en" for an
  // English-only model, "-v3" for the large-v3 vocabulary and "-turbo" or "-distil" for a
  // large model's shortened decoder; "custom" for other shapes.
  std::string variant() const;
  // A decoder shortened against its encoder (turbo, distilled) was trained without the
  // translation task; English-only models have no task tokens at all.
  bool can_translate() const { return multilingual() && n_text_layer == n_audio_layer; }
};

// Why a file cannot be used, as a library status and a reason for the user.
struct FileProblem {
  int32_t status = 0;
  std::string reason;
};

std::variant<ModelHeader, FileProblem> inspect_model_file(const char* path);

}  // namespace murmex_whisper
