/*
 * Transcribes audio with an encoder that runs once per call and a decoder that runs once per step.
 * The encoder's cross-attention keys and values are reused in every step, while the self-attention
 * caches pass from one step's outputs to the next step's inputs, with an offset telling the
 * decoder how far they are filled. Loading finds the files, opens both sessions and records the
 * input names they declare, because the names can differ between exports. Those names are matched
 * before the loop starts. The loop ends at the end token, at a token the repeat guard refuses, or
 * at the step limit.
 */
#include "vocalith/onnx/cohere/cohere.h"

#include <algorithm>

#include <fmt/format.h>

#include "log/log.h"
#include "vocalith/decode/greedy.h"
#include "vocalith/decode/tokens.h"
#include "vocalith/onnx/outputs.h"
#include "vocalith/onnx/session.h"

namespace vocalith::onnx::cohere {
namespace {

constexpr const char* kTarget = "vocalith::onnx::cohere";
// Shape of each self-attention cache. The fourth axis is kCachePositions, which also bounds the
// step count in transcribe, so the cache and the limit stay in agreement through that one
// constant.
constexpr int64_t kCacheShape[] = {8, 1, 8, static_cast<int64_t>(CohereEngine::kCachePositions), 128};

using onnx::NamedInput;
using onnx::Value;

SpeechEngineError ort(const OrtError& e) { return SpeechEngineError::from(e); }

// The preferred name when the decoder declares it, else the first declared alternative, else
// the preferred name.
std::string resolve_input_name(const std::vector<std::string>& declared, const char* preferred,
                               std::initializer_list<const char*> alternatives) {
  auto has = [&](std::string_view n) { return std::find(declared.begin(), declared.end(), n) != declared.end(); };
  if (has(preferred)) return preferred;
  // The order of the list is the order of preference when a decoder declares more than one of the
  // alternatives.
  for (const char* a : alternatives) {
    if (has(a)) return a;
  }
  return preferred;
}

// Moves a named output out of the run's results and turns an absent one into an error that carries
// its name, so callers need not test the value themselves.
EngineResult<Value> take(onnx::RunOutputs& outputs, const char* name) {
  Value v = outputs.take(name);
  if (!v) return fail(SpeechEngineError::inference(fmt::format("Missing expected output: {}", name)));
  return v;
}

}  // namespace

EngineResult<std::filesystem::path> find_cohere_file(const std::filesystem::path& dir, const char* first,
                                                     const char* second, const char* reported) {
  for (const auto& base : {dir, dir / "onnx"}) {
    for (const char* name : {first, second}) {
      // With an error code, exists reports trouble without throwing, and the search simply goes on
      // to the next candidate.
      std::error_code ec;
      auto p = base / name;
      if (std::filesystem::exists(p, ec)) return p;
    }
  }
  return fail(SpeechEngineError::model_not_found((dir / reported).string()));
}

EngineResult<CohereEngine> CohereEngine::load(const std::filesystem::path& model_dir) {
  // All three paths are resolved before a session is opened, so a missing vocabulary is reported
  // without first loading the models.
  auto encoder_path = find_cohere_file(model_dir, "cohere-encoder.int8.onnx", "encoder_model.int8.onnx",
                                       "cohere-encoder.int4.onnx");
  if (!encoder_path) return fail(encoder_path.error());
  auto decoder_path = find_cohere_file(model_dir, "cohere-decoder.int8.onnx", "decoder_model_merged.int8.onnx",
                                       "cohere-decoder.int4.onnx");
  if (!decoder_path) return fail(decoder_path.error());
  auto vocab_path = find_cohere_file(model_dir, "tokens.txt", "vocabulary.txt", "tokens.txt");
  if (!vocab_path) return fail(vocab_path.error());

  CohereEngine e;
  orvak::log::info(kTarget, "Loading Cohere encoder from {}...", encoder_path->string());
  auto encoder = create_session(*encoder_path);
  if (!encoder) return fail(ort(encoder.error()));
  e.encoder_ = std::move(*encoder);
  orvak::log::info(kTarget, "Loading Cohere decoder from {}...", decoder_path->string());
  auto decoder = create_session(*decoder_path);
  if (!decoder) return fail(ort(decoder.error()));
  e.decoder_ = std::move(*decoder);
  auto vocab = decode::load_vocabulary(*vocab_path);
  if (!vocab) return fail(vocab.error());
  e.vocab_ = std::move(vocab->pieces);
  // Builds the reverse of vocab_, where the index is the id. Empty entries are left out so that an
  // empty text never maps to an id; if a piece occurs twice, the higher id wins.
  for (size_t id = 0; id < e.vocab_.size(); ++id) {
    if (!e.vocab_[id].empty()) e.token_to_id_[e.vocab_[id]] = static_cast<uint32_t>(id);
  }
  // The encoder is fed by the name of its first declared input, so an export may call it what it
  // likes; "audio" stands in only when no input is declared.
  e.encoder_input_name_ = e.encoder_.inputs().empty() ? "audio" : e.encoder_.inputs().front().name;
  for (const auto& i : e.decoder_.inputs()) e.decoder_input_names_.push_back(i.name);
  auto eos = e.token_to_id_.find("<|endoftext|>");
  // A vocabulary without the end piece does not fail the load; id 3 is then taken as the end
  // token.
  e.eos_id_ = eos == e.token_to_id_.end() ? 3 : eos->second;
  return e;
}

// Reduces the language to a code the vocabulary knows: "zh-Hans" gives "<|zh|>", while "auto", no
// language and a code without a piece all give "<|en|>". The chosen piece fills two neighbouring
// places in the prompt. The result has nine ids, or fewer when pieces are missing.
std::vector<int64_t> CohereEngine::prompt_ids(const std::optional<std::string>& language) const {
  std::string code = language.value_or("en");
  if (code == "zh-Hans" || code == "zh-Hant") code = "zh";
  if (code == "auto") code = "en";
  std::string lang_token = "<|" + code + "|>";
  if (!token_to_id_.count(lang_token)) lang_token = "<|en|>";
  const std::string texts[] = {"<|startofcontext|>", "<|startoftranscript|>", "<|emo:undefined|>", lang_token,
                               lang_token, "<|pnc|>", "<|noitn|>", "<|notimestamp|>", "<|nodiarize|>"};
  std::vector<int64_t> ids;
  for (const auto& t : texts) {
    auto it = token_to_id_.find(t);
    if (it == token_to_id_.end()) {
      orvak::log::warn(kTarget, "Prompt token not found in vocab: {}", t);
      continue;
    }
    ids.push_back(it->second);
  }
  return ids;
}

EngineResult<TranscriptionResult> CohereEngine::transcribe(std::span<const float> samples,
                                                           const CohereOptions& options) const {
  if (options.translate) {
    orvak::log::warn(kTarget, "Cohere ONNX export does not support local translation; ignoring translate=true");
  }
  const std::vector<int64_t> prompt = prompt_ids(options.language);
  const size_t p = prompt.size();
  // Prompt and generated tokens share the cache, so the steps may not exceed what the prompt
  // leaves free. With 9 prompt ids, 1024 - 9 = 1015 are free and kMaxTokens sets the limit at 512.
  // The test on p keeps the unsigned subtraction from wrapping.
  const size_t step_limit = std::min(kMaxTokens, p >= kCachePositions ? 0 : kCachePositions - p);

  auto audio = Value::copy_of<float>(samples, {1, static_cast<int64_t>(samples.size())});
  if (!audio) return fail(ort(audio.error()));
  auto enc = encoder_.run({{encoder_input_name_.c_str(), &*audio}});
  if (!enc) return fail(ort(enc.error()));
  auto cross_k = take(*enc, "n_layer_cross_k");
  if (!cross_k) return fail(cross_k.error());
  auto cross_v = take(*enc, "n_layer_cross_v");
  if (!cross_v) return fail(cross_v.error());

  const auto& names = decoder_input_names_;
  // The resolved names are kept in locals that outlive the loop, because each run is handed their
  // c_str() pointers.
  const std::string tokens_name = resolve_input_name(names, "tokens", {"input_ids"});
  const std::string self_k_name =
      resolve_input_name(names, "in_n_layer_self_k_cache", {"past_key_values", "past_key_values.key"});
  const std::string self_v_name = resolve_input_name(names, "in_n_layer_self_v_cache", {"past_key_values.value"});
  const std::string cross_k_name = resolve_input_name(names, "n_layer_cross_k", {"encoder_kv_cache.key"});
  const std::string cross_v_name = resolve_input_name(names, "n_layer_cross_v", {"encoder_kv_cache.value"});
  const std::string offset_name = resolve_input_name(names, "offset", {"cache_position"});

  // Both caches start at full size and filled with zeros; offset, not the shape, tells the decoder
  // how many positions are in use.
  auto self_k = Value::zeros<float>(kCacheShape);
  if (!self_k) return fail(ort(self_k.error()));
  auto self_v = Value::zeros<float>(kCacheShape);
  if (!self_v) return fail(ort(self_v.error()));
  Value k_cache = std::move(*self_k), v_cache = std::move(*self_v);

  std::vector<int64_t> feed = prompt;
  int64_t offset = 0;
  std::vector<int64_t> generated;
  decode::RepeatGuard guard;
  for (size_t step = 0; step < step_limit; ++step) {
    auto tokens = Value::copy_of<int64_t>(feed, {1, static_cast<int64_t>(feed.size())});
    if (!tokens) return fail(ort(tokens.error()));
    // The empty shape makes this a scalar, not a one-element vector.
    auto offset_value = Value::copy_of<int64_t>(std::span<const int64_t>(&offset, 1), std::span<const int64_t>());
    if (!offset_value) return fail(ort(offset_value.error()));
    auto out = decoder_.run({{tokens_name.c_str(), &*tokens},
                             {self_k_name.c_str(), &k_cache},
                             {self_v_name.c_str(), &v_cache},
                             {cross_k_name.c_str(), &*cross_k},
                             {cross_v_name.c_str(), &*cross_v},
                             {offset_name.c_str(), &*offset_value}});
    if (!out) return fail(ort(out.error()));
    const Value* logits_value = out->find("logits");
    if (!logits_value) return fail(SpeechEngineError::inference("Missing logits output"));
    auto logits = onnx::decoder_logits(*logits_value);
    if (!logits) return fail(logits.error());
    const int64_t token = decode::greedy_argmax(logits->last_row());
    // The end token and a refused token both leave the loop before push_back, so neither becomes
    // part of the text.
    if (token == static_cast<int64_t>(eos_id_)) break;
    if (!guard.accept(token)) break;
    generated.push_back(token);
    // The caches move from this run's outputs into the next run's inputs without a copy.
    auto next_k = take(*out, "out_n_layer_self_k_cache");
    if (!next_k) return fail(next_k.error());
    auto next_v = take(*out, "out_n_layer_self_v_cache");
    if (!next_v) return fail(next_v.error());
    k_cache = std::move(*next_k);
    v_cache = std::move(*next_v);
    // The offset must grow by the length just fed, before feed is replaced. With a 9-id prompt it
    // goes from 0 to 9 after the first step, then to 10 and 11 as single tokens follow.
    offset += static_cast<int64_t>(feed.size());
    feed.assign(1, token);
  }
  TranscriptionResult result;
  // Only generated ids are decoded; the prompt was kept apart and needs no filtering here.
  result.text = decode::decode_sentencepiece_ids(vocab_, generated);
  return result;
}

// ---- behind the common interface ----

namespace {

class CohereEngineSpeech final : public HeldEngine<CohereEngine> {
public:
  using HeldEngine::HeldEngine;
  std::string_view name() const override { return "Cohere"; }
  SpeechRequest request_for(const std::string& language, bool /*translate_to_english*/) const override {
    // The export cannot translate: only the language is passed on.
    return {language == "auto" ? std::nullopt : std::optional<std::string>(language), false};
  }
  EngineResult<std::string> transcribe_text(std::span<const float> samples,
                                            const SpeechRequest& request) const override {
    // Translate is passed as false whatever the request holds, so the warning in transcribe is not
    // raised on this path.
    return text_of(engine_.transcribe(samples, CohereOptions{request.language, false}));
  }
};

}  // namespace

EngineResult<std::unique_ptr<SpeechEngine>> load_speech_engine(const CohereLoadOptions& options) {
  return load_behind_interface<CohereEngineSpeech>(options, [&] { return CohereEngine::load(options.model_dir); });
}

}  // namespace vocalith::onnx::cohere
