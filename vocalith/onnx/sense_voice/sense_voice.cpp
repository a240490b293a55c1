/*
 * Recognises speech with one ONNX session whose output is decoded by greedy CTC. load reads the
 * model's metadata to set frame stacking, normalisation, blank and language ids, and decides
 * between two variants: Nano models take the features alone, the others also take length, language
 * and text-normalisation ids and put four extra positions ahead of the speech. transcribe computes
 * features with those settings, runs the session and turns the decoded tokens into text and one
 * timed segment per token. The settings are written in load and only read afterwards.
 */
#include "vocalith/onnx/sense_voice/sense_voice.h"

#include <charconv>
#include <system_error>

#include <fmt/format.h>

#include "log/log.h"
#include "vocalith/decode/ctc.h"
#include "utils/text.h"
#include "utils/utf8.h"
#include "vocalith/features/lfr.h"
#include "vocalith/features/mel.h"
#include "vocalith/onnx/outputs.h"
#include "vocalith/onnx/session.h"

namespace vocalith::onnx::sense_voice {
namespace {

constexpr const char* kTarget = "vocalith::onnx::sense_voice";
constexpr size_t kMelBands = 80;
constexpr size_t kLeadingPositions = 4;  // language, emotion, event and normalisation outputs
// The duration of one feature frame before stacking; transcribe multiplies it by the stacking
// shift to get the time between output positions.
constexpr float kFrameSeconds = 0.01f;
constexpr float kLastTokenSeconds = 0.06f;

using onnx::Value;

std::string errc_text(std::errc ec) { return std::make_error_code(ec).message(); }

// The whole text as a signed 32-bit decimal number: an optional sign, then digits only.
Expected<int32_t, std::string> parse_i32(std::string_view text) {
  // std::from_chars accepts a leading minus but no plus, so the plus is removed by hand: "+7" and
  // "7" both give 7.
  std::string_view digits = text;
  const bool plus = !digits.empty() && digits.front() == '+';
  if (plus) digits.remove_prefix(1);
  // One sign at most: "+-5" is no number.
  if (digits.empty() || digits.front() == '+' || (plus && digits.front() == '-'))
    return fail(std::string("invalid digit found in string"));
  int32_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec == std::errc::result_out_of_range) return fail(std::string("number too large to fit in target type"));
  // The end check makes trailing characters an error: "12x" would otherwise pass as 12.
  if (ec != std::errc() || end != digits.data() + digits.size()) return fail(std::string("invalid digit found in string"));
  return value;
}

Expected<float, std::string> parse_f32(std::string_view text) {
  if (text.empty()) return fail(std::string("cannot parse float from empty string"));
  float value = 0;
  // from_chars neither depends on the locale nor skips leading white space, which is why floats
  // trims each piece before calling this.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) return fail(errc_text(ec));
  if (ec != std::errc() || end != text.data() + text.size()) return fail(std::string("invalid float literal"));
  return value;
}

// Typed access to the session's custom metadata. It tells a key that is absent, an empty optional
// or list, from one that cannot be read or parsed, which is a configuration error naming the key.
// It holds a reference, so the session has to outlive it and stay in place.
class Metadata {
public:
  explicit Metadata(const onnx::Session& s) : s_(s) {}

  EngineResult<std::optional<std::string>> text(const std::string& key) const {
    auto v = s_.custom_metadata(key);
    if (!v) return fail(SpeechEngineError::config(fmt::format("failed to read metadata '{}': {}", key, v.error().message)));
    return std::move(*v);
  }

  EngineResult<std::optional<int32_t>> integer(const std::string& key) const {
    auto t = text(key);
    if (!t) return fail(t.error());
    if (!*t) return std::optional<int32_t>();
    auto v = parse_i32(**t);
    if (!v) return fail(SpeechEngineError::config(fmt::format("failed to parse '{}': {}", key, v.error())));
    return std::optional<int32_t>(*v);
  }

  // The fallback stands in for a missing key only; a value that is present but malformed still
  // fails instead of being silently replaced.
  EngineResult<int32_t> integer_or(const std::string& key, int32_t fallback) const {
    auto v = integer(key);
    if (!v) return fail(v.error());
    return v->value_or(fallback);
  }

  EngineResult<std::vector<float>> floats(const std::string& key) const {
    auto t = text(key);
    if (!t) return fail(t.error());
    std::vector<float> out;
    if (!*t) return out;
    std::string_view rest = **t;
    // Splits at commas and stops after the piece that has none behind it: "0.5, -1" gives 0.5 and
    // -1. An empty piece, as in "1,,2" or after a trailing comma, fails in parse_f32, so a damaged
    // list cannot shift the later columns.
    while (true) {
      size_t comma = rest.find(',');
      auto piece = orvak::utils::trim_unicode_whitespace(rest.substr(0, comma));
      auto v = parse_f32(piece);
      if (!v) return fail(SpeechEngineError::config(fmt::format("failed to parse floats in '{}': {}", key, v.error())));
      out.push_back(*v);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    return out;
  }

private:
  const onnx::Session& s_;
};

// Values the stacking cannot work with are configuration faults, not a division by zero or a
// read past the end of the normalisation lists.
EngineResult<size_t> positive_window(const char* key, int32_t value) {
  if (value <= 0) {
    return fail(SpeechEngineError::config(fmt::format("invalid metadata '{}': must be at least 1, got {}", key, value)));
  }
  return static_cast<size_t>(value);
}

}  // namespace

// Goes from samples to the model's input rows: log-mel frames, then stacking, then normalisation
// in place. Normalisation has to come last because its lists have one entry per stacked column,
// not per mel band. An empty neg_mean skips it.
features::LfrMatrix sense_voice_features(std::span<const float> samples, bool normalize_samples, size_t window, size_t shift,
                               std::span<const float> neg_mean, std::span<const float> inv_stddev) {
  features::MelMatrix mel = features::compute_log_mel(samples, features::sense_voice_mel_config(normalize_samples));
  orvak::log::debug(kTarget, "FBANK features: [{}, {}]", mel.frames, mel.n_mels);
  features::LfrMatrix lfr = features::stack_lfr_frames(mel, window, shift);
  orvak::log::debug(kTarget, "After LFR: [{}, {}]", lfr.rows, lfr.width);
  if (!neg_mean.empty()) features::apply_cmvn(lfr, neg_mean, inv_stddev);
  return lfr;
}

EngineResult<SenseVoiceEngine> SenseVoiceEngine::load(const std::filesystem::path& model_dir) {
  const auto model_path = resolve_model_path(model_dir, "model", Quantization::Int8);
  const auto tokens_path = model_dir / "tokens.txt";
  std::error_code ec;
  // The overload with an error code does not throw; a path that cannot be examined is reported as
  // a missing model like one that is absent.
  if (!std::filesystem::exists(model_path, ec)) return fail(SpeechEngineError::model_not_found(model_path.string()));
  if (!std::filesystem::exists(tokens_path, ec)) return fail(SpeechEngineError::model_not_found(tokens_path.string()));

  orvak::log::info(kTarget, "Loading SenseVoice model from {}...", model_path.string());
  auto session = create_session(model_path);
  if (!session) return fail(SpeechEngineError::from(session.error()));
  SenseVoiceEngine e;
  e.session_ = std::move(*session);
  // The declared order is kept because transcribe feeds the inputs by position: features, length,
  // language, normalisation.
  for (const auto& in : e.session_.inputs()) e.input_names_.push_back(in.name);
  orvak::log::debug(kTarget, "Model inputs: [{}]", fmt::join(e.input_names_, ", "));

  const Metadata meta(e.session_);
  auto comment = meta.text("comment");
  if (!comment) return fail(comment.error());
  // The variant is decided by a case-sensitive search in the comment; a model without that key is
  // handled as non-Nano. The flag selects inputs, normalisation, skipped positions and token
  // decoding further on.
  e.is_nano_ = *comment && (*comment)->find("Nano") != std::string::npos;

  auto vocab_size = meta.integer("vocab_size");
  if (!vocab_size) return fail(vocab_size.error());
  // Unlike the keys below, this one has no default, so its absence ends the load.
  if (!*vocab_size) return fail(SpeechEngineError::config("Missing required metadata key: vocab_size"));
  e.vocab_size_ = **vocab_size;

  auto blank = meta.integer_or("blank_id", 0);
  if (!blank) return fail(blank.error());
  e.blank_id_ = *blank;
  auto window = meta.integer_or("lfr_window_size", 7);
  if (!window) return fail(window.error());
  auto shift = meta.integer_or("lfr_window_shift", 6);
  if (!shift) return fail(shift.error());
  auto normalize = meta.integer_or("normalize_samples", 0);
  if (!normalize) return fail(normalize.error());
  e.normalize_samples_ = *normalize != 0;

  // Both values are checked before being stored as size_t, where a negative number would turn into
  // a huge window or shift.
  auto w = positive_window("lfr_window_size", *window);
  if (!w) return fail(w.error());
  auto s = positive_window("lfr_window_shift", *shift);
  if (!s) return fail(s.error());
  e.lfr_window_size_ = *w;
  e.lfr_window_shift_ = *s;

  if (!e.is_nano_) {
    auto with_itn = meta.integer_or("with_itn", 14);
    if (!with_itn) return fail(with_itn.error());
    auto without_itn = meta.integer_or("without_itn", 15);
    if (!without_itn) return fail(without_itn.error());
    e.with_itn_ = *with_itn;
    e.without_itn_ = *without_itn;
    static const std::pair<const char*, const char*> kLanguageKeys[] = {
        {"auto", "lang_auto"}, {"zh", "lang_zh"}, {"en", "lang_en"},
        {"ja", "lang_ja"},     {"ko", "lang_ko"}, {"yue", "lang_yue"}};
    for (const auto& [code, key] : kLanguageKeys) {
      auto id = meta.integer(key);
      if (!id) return fail(id.error());
      if (*id) e.language_ids_[code] = **id;
    }
    // The built-in ids apply only when the metadata names no language at all. A model that lists
    // some of them keeps just those, and transcribe rejects the rest as unknown.
    if (e.language_ids_.empty()) {
      e.language_ids_ = {{"auto", 0}, {"zh", 3}, {"en", 4}, {"yue", 7}, {"ja", 11}, {"ko", 12}};
    }
    auto neg_mean = meta.floats("neg_mean");
    if (!neg_mean) return fail(neg_mean.error());
    auto inv_stddev = meta.floats("inv_stddev");
    if (!inv_stddev) return fail(inv_stddev.error());
    // Normalisation needs one offset and one scale per stacked column.
    const size_t width = kMelBands * e.lfr_window_size_;
    if (!neg_mean->empty() && (neg_mean->size() < width || inv_stddev->size() < width)) {
      return fail(SpeechEngineError::config(fmt::format(
          "CMVN lists too short: neg_mean has {} and inv_stddev {} values, the features have {} columns",
          neg_mean->size(), inv_stddev->size(), width)));
    }
    e.neg_mean_ = std::move(*neg_mean);
    e.inv_stddev_ = std::move(*inv_stddev);
  }
  // transcribe indexes input_names_ up to 0 for Nano and up to 3 otherwise without checking again,
  // so this test is what keeps those accesses in range.
  const size_t needed = e.is_nano_ ? 1 : 4;
  if (e.input_names_.size() < needed) {
    return fail(SpeechEngineError::config(
        fmt::format("The model declares {} inputs; {} are needed", e.input_names_.size(), needed)));
  }
  orvak::log::info(kTarget, "Model metadata: vocab_size={}, lfr_window_size={}, lfr_window_shift={}, is_nano={}",
                   e.vocab_size_, e.lfr_window_size_, e.lfr_window_shift_, e.is_nano_);

  auto tokens = decode::load_token_table(tokens_path);
  if (!tokens) return fail(tokens.error());
  e.tokens_ = std::move(*tokens);
  // Has to happen before the engine is returned, as transcribe takes the pieces from tokens_ as
  // finished text.
  if (e.is_nano_) {
    orvak::log::info(kTarget, "FunASR Nano model detected, applying base64 decode to tokens");
    decode::decode_nano_tokens(e.tokens_);
  }
  return e;
}

EngineResult<TranscriptionResult> SenseVoiceEngine::transcribe(std::span<const float> samples,
                                                               std::string_view language, bool use_itn) const {
  const std::span<const float> none;
  features::LfrMatrix features = sense_voice_features(samples, normalize_samples_, lfr_window_size_, lfr_window_shift_,
                                            is_nano_ ? none : std::span<const float>(neg_mean_),
                                            is_nano_ ? none : std::span<const float>(inv_stddev_));
  // Audio that yields no stacked row gives an empty result rather than an error, and the model is
  // not run.
  if (features.rows == 0) return TranscriptionResult{};

  const int64_t rows = static_cast<int64_t>(features.rows);
  auto x = Value::copy_of<float>(features.values, {1, rows, static_cast<int64_t>(features.width)});
  if (!x) return fail(SpeechEngineError::from(x.error()));
  std::vector<onnx::NamedInput> inputs{{input_names_[0].c_str(), &*x}};
  // Declared outside the branch because inputs stores pointers to them, and they must still exist
  // when the session runs.
  Value length, lang, norm;
  if (!is_nano_) {
    // An empty language keeps id 0 without a lookup, while a non-empty one has to be in
    // language_ids_. Nano models skip this branch, so the language has no influence there.
    int32_t lang_id = 0;
    if (!language.empty()) {
      auto it = language_ids_.find(std::string(language));
      if (it == language_ids_.end()) return fail(SpeechEngineError::config(fmt::format("Unknown language: {}", language)));
      lang_id = it->second;
    }
    // The order matches inputs 1, 2 and 3 of the model. The length is the number of stacked rows,
    // without the four leading positions.
    const int32_t values[] = {static_cast<int32_t>(rows), lang_id, use_itn ? with_itn_ : without_itn_};
    // Wraps one entry of values as a tensor of shape [1] and moves it into out.
    auto make = [&](int i, Value& out) -> bool {
      auto v = Value::copy_of<int32_t>(std::span<const int32_t>(&values[i], 1), {1});
      if (!v) return false;
      out = std::move(*v);
      return true;
    };
    if (!make(0, length) || !make(1, lang) || !make(2, norm)) {
      return fail(SpeechEngineError::inference("Failed to create the model's id tensors"));
    }
    inputs.push_back({input_names_[1].c_str(), &length});
    inputs.push_back({input_names_[2].c_str(), &lang});
    inputs.push_back({input_names_[3].c_str(), &norm});
  }

  auto out = session_.run(inputs);
  if (!out) return fail(SpeechEngineError::from(out.error()));
  if (session_.outputs().empty()) return fail(SpeechEngineError::inference("The model produced no output"));
  // The output is looked up in out and not taken from it; logits only views the scores, so out has
  // to stay alive until decoding is done.
  const Value* logits_value = out->find(session_.outputs().front().name);
  if (!logits_value) return fail(SpeechEngineError::inference("The model produced no output"));
  auto logits = onnx::scores_3d(*logits_value, "logits");
  if (!logits) return fail(logits.error());
  orvak::log::debug(kTarget, "Logits shape: {}", onnx::shape_text(logits->view.shape));

  // A non-Nano model carries four leading positions ahead of the stacked rows; a shorter
  // output is decoded only as far as it goes.
  const size_t valid[] = {is_nano_ ? logits->positions : features.rows + kLeadingPositions};
  auto hyps = decode::ctc_greedy_decode(decode::CtcScores::row_major(logits->view.data.data(), logits->batch, logits->positions,
                                                     logits->vocab),
                                valid, static_cast<uint64_t>(static_cast<int64_t>(blank_id_)));
  TranscriptionResult result;
  if (hyps.empty()) return result;
  const decode::CtcHypothesis& h = hyps.front();
  const size_t skip = is_nano_ ? 0 : kLeadingPositions;
  // The first four decoded tokens of a non-Nano model are no speech and are dropped by count. If
  // no more than that were decoded, the result stays empty.
  if (h.tokens.size() <= skip) return result;

  // With the default shift of 6 one output position stands for 6 * 0.01 = 0.06 s.
  const float step = static_cast<float>(lfr_window_shift_) * kFrameSeconds;
  auto piece_of = [&](uint64_t id) -> const std::string* {
    auto it = tokens_.find(static_cast<int64_t>(id));
    return it == tokens_.end() ? nullptr : &it->second;
  };
  auto time_of = [&](size_t i) -> float {
    if (i >= h.frames.size()) return 0.0f;
    // Taking off the leading positions sets the first stacked row to time 0: frame 14 of a
    // non-Nano model gives (14 - 4) * 0.06 = 0.60 s.
    return static_cast<float>(h.frames[i] - static_cast<int32_t>(skip)) * step;
  };
  std::string text;
  std::vector<TranscriptionSegment> segments;
  for (size_t i = skip; i < h.tokens.size(); ++i) {
    const std::string* piece = piece_of(h.tokens[i]);
    // An id missing from the table adds nothing to the text but still gets a segment with empty
    // text, so segments stay in step with tokens. The cleaned piece goes into the text, the piece
    // as stored into the segment.
    if (piece) text += decode::clean_ctc_text(*piece);
    TranscriptionSegment seg;
    seg.text = piece ? *piece : std::string();
    seg.start = time_of(i);
    // A token lasts until the next one starts; the last one has no successor and gets 0.06 s.
    seg.end = i + 1 < h.tokens.size() ? time_of(i + 1) : seg.start + kLastTokenSeconds;
    segments.push_back(std::move(seg));
  }
  result.text = decode::tidy_apostrophes(orvak::utils::trim_unicode_whitespace(text));
  // Segments are handed out only when the decoder gave frames past the skipped ones; otherwise
  // every time would be the 0 that time_of returns for a missing frame.
  if (h.frames.size() > skip) result.segments = std::move(segments);
  return result;
}

// ---- behind the common interface ----

namespace {

// Adapts SenseVoiceEngine to the common SpeechEngine interface. request_for narrows the user's
// language choice to what the engine accepts, and transcribe_text runs the engine with it and
// returns only the text.
class SenseVoiceEngineSpeech final : public HeldEngine<SenseVoiceEngine> {
public:
  using HeldEngine::HeldEngine;
  std::string_view name() const override { return "SenseVoice"; }
  SpeechRequest request_for(const std::string& language, bool /*translate_to_english*/) const override {
    // Only the languages the model has ids for; every other choice lets it detect.
    for (const char* code : {"zh", "en", "ja", "ko", "yue"})
      if (language == code) return {language, false};
    return {};
  }
  EngineResult<std::string> transcribe_text(std::span<const float> samples,
                                            const SpeechRequest& request) const override {
    // A request without a language becomes "auto", and the final true selects the with_itn id. The
    // string made by value_or lives until the whole expression ends, so the string_view the engine
    // receives stays valid during the call.
    return text_of(engine_.transcribe(samples, request.language.value_or("auto"), true));
  }
};

}  // namespace

EngineResult<std::unique_ptr<SpeechEngine>> load_speech_engine(const SenseVoiceLoadOptions& options) {
  return load_behind_interface<SenseVoiceEngineSpeech>(
      options, [&] { return SenseVoiceEngine::load(options.model_dir); });
}

}  // namespace vocalith::onnx::sense_voice
