/*
 * Turns raw speech samples into text with an encoder that runs once per call and a decoder that
 * runs once per token. Loading opens both sessions, records their input names and reads the
 * vocabulary; the const transcription methods then only read that stored state. Transcription
 * derives a token budget from the duration, feeds the encoder's hidden states and a key/value
 * cache through the decoder until a stop condition, and joins the pieces of the resulting ids. The
 * cache and the repeat guard live inside one call, so nothing carries over to the next.
 */
#include "vocalith/onnx/moonshine/model.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "log/log.h"
#include "vocalith/decode/greedy.h"
#include "vocalith/decode/tokens.h"
#include "utils/regular_file.h"
#include "utils/text.h"
#include "utils/utf8.h"
#include "vocalith/onnx/moonshine/json_fault.h"
#include "vocalith/onnx/outputs.h"
#include "vocalith/onnx/session.h"

namespace vocalith::onnx::moonshine {
namespace {

constexpr const char* kModelLogTarget = "vocalith::onnx::moonshine::model";
constexpr float kSampleRate = 16000.0f;

using onnx::NamedInput;
using onnx::Value;

struct VariantShape {
  int layers;
  int heads;
  int head_size;
  float tokens_per_second;
};

// The variant number is not looked at, so every variant gets the same shape. The numbers must
// match the decoder's cache inputs, because transcribe builds the tensor names and the empty
// caches from them: 8 layers need 8 * 2 * 2 = 32 cache tensors.
VariantShape variant_shape(uint8_t /*variant*/) { return {8, 8, 52, 6.0f}; }

std::string quoted(const std::filesystem::path& p) {
  std::ostringstream out;
  out << p;  // quoted, with special characters escaped
  return out.str();
}

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The cache names, layer ascending, "decoder" before "encoder", "key" before "value".
struct CacheName {
  // transcribe hands out pointers to this string's characters, so it must not change while an
  // input list uses it.
  std::string past;
  std::string present;
  // True for the cross-attention entries, which transcribe replaces on step 0 only.
  bool encoder;
};

// Position i here is also position i of the cache in transcribe, so the order ties each tensor to
// its name. Layer 0 takes positions 0 to 3: "past_key_values.0.decoder.key" with
// "present.0.decoder.key" comes first, and positions 2 and 3 are its encoder entries.
std::vector<CacheName> cache_names(int layers) {
  std::vector<CacheName> out;
  for (int l = 0; l < layers; ++l) {
    for (const char* kind : {"decoder", "encoder"}) {
      for (const char* part : {"key", "value"}) {
        out.push_back({fmt::format("past_key_values.{}.{}.{}", l, kind, part),
                       fmt::format("present.{}.{}.{}", l, kind, part), std::strcmp(kind, "encoder") == 0});
      }
    }
  }
  return out;
}

SpeechEngineError ort(const OrtError& e) { return SpeechEngineError::from(e); }

}  // namespace

// 16000 samples last 1 s and give 6 tokens; 24001 samples give just over 9, which is rounded up to
// 10. Zero samples give 0, with which the decoder loop would not run at all.
uint64_t moonshine_max_length(size_t samples) {
  const float d = static_cast<float>(samples) / kSampleRate;
  const float budget = std::ceil(d * variant_shape(7).tokens_per_second);
  // The negated test also sends a NaN to 0.
  if (!(budget > 0.0f)) return 0;
  // As a float the literal rounds to 2^64. Converting a value that large to uint64_t is undefined,
  // so it is capped before the cast.
  if (budget >= 18446744073709551615.0f) return UINT64_MAX;
  return static_cast<uint64_t>(budget);
}

EngineResult<MoonshineTokenizer> load_moonshine_tokenizer(const std::filesystem::path& path) {
  // Opened without waiting and read within a bound: a FIFO in its place held the load forever,
  // and an outsized file would be held whole while its document is built.
  auto read = orvak::utils::read_regular_file(path, kMaxMoonshineTokenizerBytes);
  if (!read) {
    // EFBIG stands for a file over the limit and gets its own message; 64 << 20 bytes shifted back
    // by 20 prints as 64 MiB.
    if (read.error().error_number == EFBIG)
      return fail(SpeechEngineError::io(
          fmt::format("tokenizer.json is larger than {} MiB", kMaxMoonshineTokenizerBytes >> 20)));
    return fail(SpeechEngineError::io(read.error().text()));
  }
  // The text is kept beside the parsed document because json_parse_fault counts lines and columns
  // in it.
  const std::string text = std::move(read.value());
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    return fail(SpeechEngineError::config(json_parse_fault(e, text)));
  }
  MoonshineTokenizer t;
  // Shared by each way the vocabulary can be absent: a wrong type on the path to "vocab", a
  // missing member, or no usable id in it.
  const SpeechEngineError no_vocab = SpeechEngineError::config("No vocabulary found in tokenizer.json");
  if (!doc.is_object()) return fail(no_vocab);
  auto model = doc.find("model");
  if (model == doc.end() || !model->is_object()) return fail(no_vocab);
  auto vocab = model->find("vocab");
  if (vocab == model->end() || !vocab->is_object()) return fail(no_vocab);
  // The object's members come in ascending byte order of their texts; a later text with the
  // same id replaces the earlier one.
  for (auto it = vocab->begin(); it != vocab->end(); ++it) {
    // Negative, fractional and non-numeric ids are skipped, not refused. The others are cut to
    // their low 32 bits, the same cut decode_tokens makes, so both sides use the same key.
    if (!it->is_number_unsigned()) continue;
    const uint32_t id = static_cast<uint32_t>(it->get<uint64_t>() & 0xffffffffu);
    t.id_to_token[id] = it.key();
  }
  if (t.id_to_token.empty()) return fail(no_vocab);
  auto added = doc.find("added_tokens");
  if (added != doc.end() && added->is_array()) {
    // Only entries flagged special with an unsigned id count. Their text is not stored, since
    // decode_tokens needs just the id to leave them out.
    for (const auto& entry : *added) {
      if (!entry.is_object()) continue;
      auto special = entry.find("special");
      auto id = entry.find("id");
      if (special == entry.end() || !special->is_boolean() || !special->get<bool>()) continue;
      if (id == entry.end() || !id->is_number_unsigned()) continue;
      t.special_ids.push_back(static_cast<uint32_t>(id->get<uint64_t>() & 0xffffffffu));
    }
  }
  return t;
}

EngineResult<MoonshineEngine> MoonshineEngine::load(const std::filesystem::path& model_dir) {
  const auto encoder_path = resolve_model_path(model_dir, "encoder_model", Quantization::FP32);
  const auto decoder_path = resolve_model_path(model_dir, "decoder_model_merged", Quantization::FP32);
  std::error_code ec;
  // Both files are looked for before either session is opened, so a missing decoder is reported
  // without loading the encoder first. With the error_code overload a file-system error counts as
  // a missing file instead of throwing.
  if (!std::filesystem::exists(encoder_path, ec)) return fail(SpeechEngineError::model_not_found(encoder_path.string()));
  if (!std::filesystem::exists(decoder_path, ec)) return fail(SpeechEngineError::model_not_found(decoder_path.string()));
  MoonshineEngine e;
  orvak::log::info(kModelLogTarget, "Loading Moonshine encoder from {}...", quoted(encoder_path));
  auto encoder = create_session(encoder_path);
  if (!encoder) return fail(ort(encoder.error()));
  e.encoder_ = std::move(*encoder);
  orvak::log::info(kModelLogTarget, "Loading Moonshine decoder from {}...", quoted(decoder_path));
  auto decoder = create_session(decoder_path);
  if (!decoder) return fail(ort(decoder.error()));
  e.decoder_ = std::move(*decoder);
  // transcribe consults these names to decide whether a model takes the optional attention masks.
  for (const auto& i : e.encoder_.inputs()) e.encoder_input_names_.push_back(i.name);
  for (const auto& i : e.decoder_.inputs()) e.decoder_input_names_.push_back(i.name);

  const auto tokenizer_path = model_dir / "tokenizer.json";
  if (!std::filesystem::exists(tokenizer_path, ec)) {
    return fail(SpeechEngineError::model_not_found(tokenizer_path.string()));
  }
  auto tokenizer = load_moonshine_tokenizer(tokenizer_path);
  if (!tokenizer) return fail(tokenizer.error());
  e.tokenizer_ = std::move(*tokenizer);
  e.model_variant_ = 7;
  return e;
}

// Audio outside the duration limits comes back as the error from transcribe, not as empty text.
EngineResult<std::string> MoonshineEngine::transcribe_samples(std::span<const float> samples) const {
  const float d = static_cast<float>(samples.size()) / kSampleRate;
  const uint64_t max_length = moonshine_max_length(samples.size());
  orvak::log::debug(kModelLogTarget, "Transcribing {} samples ({:.2f}s), max_length={}", samples.size(), d, max_length);
  auto ids = transcribe(samples, max_length);
  if (!ids) return fail(ids.error());
  return decode_tokens(*ids);
}

EngineResult<std::vector<int64_t>> MoonshineEngine::transcribe(std::span<const float> samples,
                                                               uint64_t max_length) const {
  const float d = static_cast<float>(samples.size()) / kSampleRate;
  // From 1600 to 1024000 samples pass, both ends included. Empty input lasts 0 s and is refused
  // here.
  if (d < kMinSeconds || d > kMaxSeconds) {
    return fail(SpeechEngineError::inference(fmt::format("Audio duration must be between 0.1s and 64s, got {:.2f}s", d)));
  }
  const int64_t n = static_cast<int64_t>(samples.size());
  auto input_values = Value::copy_of<float>(samples, {1, n});
  if (!input_values) return fail(ort(input_values.error()));
  // The list stores pointers, so the tensors must outlive the run; this is why the mask is
  // declared outside the branch that fills it.
  std::vector<NamedInput> enc_inputs{{"input_values", &*input_values}};
  Value mask;
  if (contains(encoder_input_names_, "attention_mask")) {
    std::vector<int64_t> ones(samples.size(), 1);
    auto m = Value::copy_of<int64_t>(ones, {1, n});
    if (!m) return fail(ort(m.error()));
    mask = std::move(*m);
    enc_inputs.push_back({"attention_mask", &mask});
  }
  Value hidden;
  {
    auto enc = encoder_.run(enc_inputs);
    if (!enc) return fail(ort(enc.error()));
    // Taking the tensor out of the outputs lets it outlive this block; each decoder step reads it
    // again.
    hidden = enc->take("last_hidden_state");
    if (!hidden) return fail(SpeechEngineError::inference("Missing output: last_hidden_state"));
    // Asking for the data as float serves as a type check before the decoder depends on it.
    if (auto v = std::as_const(hidden).data<float>(); !v) return fail(ort(v.error()));
  }
  const auto hidden_shape = hidden.shape();

  // The decoder attends over the encoder's positions, so its mask has their number, not the
  // number of samples.
  Value encoder_mask;
  if (contains(decoder_input_names_, "encoder_attention_mask")) {
    // A hidden shape of {1, 40, N} gives a mask of 40 ones; a shape with fewer than two dimensions
    // gives an empty mask.
    const int64_t positions = hidden_shape.size() >= 2 ? hidden_shape[1] : 0;
    std::vector<int64_t> ones(static_cast<size_t>(std::max<int64_t>(positions, 0)), 1);
    auto m = Value::copy_of<int64_t>(ones, {1, static_cast<int64_t>(ones.size())});
    if (!m) return fail(ort(m.error()));
    encoder_mask = std::move(*m);
  }

  const VariantShape shape = variant_shape(model_variant_);
  const std::vector<CacheName> names = cache_names(shape.layers);
  // Cache values move from one step's outputs straight into the next step's inputs.
  std::vector<Value> cache;
  cache.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    // The leading 0 means these tensors hold no values. They only fill the decoder's cache inputs
    // on step 0, when use_cache_branch is false.
    auto v = Value::zeros<float>({0, shape.heads, 1, shape.head_size});
    if (!v) return fail(ort(v.error()));
    cache.push_back(std::move(*v));
  }

  std::vector<int64_t> ids{kStartToken};
  int64_t current = kStartToken;
  decode::RepeatGuard guard;
  std::vector<NamedInput> inputs;
  inputs.reserve(4 + names.size());
  // Each step feeds just the latest token, as the cache carries the earlier ones. The loop ends at
  // the budget, at the end token or when the repeat guard refuses a token; neither of those two
  // tokens is stored.
  for (uint64_t step = 0; step < max_length; ++step) {
    auto input_ids = Value::copy_of<int64_t>(std::span<const int64_t>(&current, 1), {1, 1});
    if (!input_ids) return fail(ort(input_ids.error()));
    const bool use_cache[] = {step != 0};
    auto use_cache_branch = Value::copy_of<bool>(std::span<const bool>(use_cache, 1), {1});
    if (!use_cache_branch) return fail(ort(use_cache_branch.error()));
    // Rebuilt each step because input_ids and use_cache_branch are new tensors. The cache pointers
    // name the same slots each time, whose contents were replaced after the previous run.
    inputs.clear();
    inputs.push_back({"input_ids", &*input_ids});
    inputs.push_back({"encoder_hidden_states", &hidden});
    inputs.push_back({"use_cache_branch", &*use_cache_branch});
    if (encoder_mask) inputs.push_back({"encoder_attention_mask", &encoder_mask});
    for (size_t i = 0; i < names.size(); ++i) inputs.push_back({names[i].past.c_str(), &cache[i]});

    auto out = decoder_.run(inputs);
    if (!out) return fail(ort(out.error()));
    const Value* logits_value = out->find("logits");
    if (!logits_value) return fail(SpeechEngineError::inference("Missing output: logits"));
    auto logits = onnx::decoder_logits(*logits_value);
    if (!logits) return fail(logits.error());
    const int64_t token = decode::greedy_argmax(logits->last_row());
    if (token == kEndToken) break;
    if (!guard.accept(token)) break;
    ids.push_back(token);
    current = token;
    for (size_t i = 0; i < names.size(); ++i) {
      if (step != 0 && names[i].encoder) continue;  // cross-attention stays as step 0 made it
      Value present = out->take(names[i].present);
      // An output the model does not return leaves the slot with its earlier tensor.
      if (!present) continue;
      if (auto v = std::as_const(present).data<float>(); !v) return fail(ort(v.error()));
      cache[i] = std::move(present);
    }
  }
  return ids;
}

// Special ids and ids without a vocabulary entry add nothing to the text.
std::string MoonshineEngine::decode_tokens(std::span<const int64_t> ids) const {
  std::string bytes;
  for (int64_t raw : ids) {
    const uint32_t id = static_cast<uint32_t>(static_cast<uint64_t>(raw) & 0xffffffffu);
    if (std::find(tokenizer_.special_ids.begin(), tokenizer_.special_ids.end(), id) != tokenizer_.special_ids.end()) {
      continue;
    }
    auto it = tokenizer_.id_to_token.find(id);
    if (it == tokenizer_.id_to_token.end()) continue;
    // Byte pieces are collected raw, since one UTF-8 character can be spread over several tokens;
    // invalid sequences are dealt with only after everything is joined.
    if (auto byte = decode::parse_byte_piece(it->second)) {
      bytes.push_back(static_cast<char>(*byte));
    } else {
      bytes += decode::clean_ctc_text(it->second);
    }
  }
  std::string text = orvak::utils::utf8::lossy(bytes);
  // Removes one leading space at most, so "  a" becomes " a".
  if (!text.empty() && text.front() == ' ') text.erase(0, 1);
  return text;
}

// ---- behind the common interface ----

namespace {

class MoonshineEngineSpeech final : public HeldEngine<MoonshineEngine> {
public:
  using HeldEngine::HeldEngine;
  std::string_view name() const override { return "Moonshine"; }
  EngineResult<std::string> transcribe_text(std::span<const float> samples,
                                            const SpeechRequest& /*request*/) const override {
    return engine_.transcribe_samples(samples);
  }
};

}  // namespace

EngineResult<std::unique_ptr<SpeechEngine>> load_speech_engine(const MoonshineLoadOptions& options) {
  // The lambda defers loading, leaving load_behind_interface to decide when to call it and to wrap
  // the result.
  return load_behind_interface<MoonshineEngineSpeech>(
      options, [&] { return MoonshineEngine::load(options.model_dir); });
}

}  // namespace vocalith::onnx::moonshine
