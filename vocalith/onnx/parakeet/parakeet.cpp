/*
 * Turns 16 kHz samples into text and timed segments by running three ONNX sessions in sequence.
 * The preprocessor makes features from the waveforms, the encoder turns them into frames, and
 * decode_row steps the decoder-joint session over each row's frames, emitting vocabulary pieces
 * until every valid frame is used up. transcribe handles a batch of rows; transcribe_samples wraps
 * it for one recording, adds leading silence and takes that silence off the segment times again.
 * load must have filled the sessions, vocabulary and blank id first, and decoding only reads them.
 * Each failing step ends the call with an error.
 */
#include "vocalith/onnx/parakeet/parakeet.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <fmt/format.h>

#include "log/log.h"
#include "vocalith/decode/tokens.h"
#include "vocalith/onnx/outputs.h"
#include "vocalith/onnx/parakeet/timestamps.h"
#include "vocalith/onnx/session.h"

namespace vocalith::onnx::parakeet {
namespace {

constexpr const char* kTarget = "vocalith::onnx::parakeet";

using onnx::NamedInput;
using onnx::Value;

SpeechEngineError ort(const OrtError& e) { return SpeechEngineError::from(e); }

// An output of the right element type, or the inference error that names what is wrong.
template <class T>
EngineResult<Value> take_output(onnx::RunOutputs& outputs, const char* name) {
  // The value leaves the run's results here, so a given name can be taken once. The data<T>() call
  // serves only to check the element type; its span is dropped.
  Value v = outputs.take(name);
  if (!v) return fail(SpeechEngineError::inference(std::string("Missing output: ") + name));
  if (auto d = v.data<T>(); !d) return fail(ort(d.error()));
  return v;
}

// A float output moved out of the run's results, with its elements and shape.
struct FloatOutput {
  // Kept next to the view because the view's data is a span over elements it does not own; the
  // pair has to live as long as the elements are read.
  Value value;
  onnx::TensorView<float> view;
};

EngineResult<FloatOutput> take_float(onnx::RunOutputs& outputs, const char* name) {
  Value v = outputs.take(name);
  if (!v) return fail(SpeechEngineError::inference(std::string("Missing output: ") + name));
  auto view = v.view<float>();
  if (!view) return fail(ort(view.error()));
  return FloatOutput{std::move(v), std::move(*view)};
}

// Zero states shaped [declared dim 0, 1, declared dim 2]. A model that declares fewer than
// three dimensions, or dynamic first or third ones, cannot be decoded.
EngineResult<Value> initial_state(const onnx::Session& decoder, const char* name) {
  const onnx::ValueInfo* info = decoder.find_input(name);
  if (!info) return fail(SpeechEngineError::inference(std::string("Missing input: ") + name));
  if (!info->is_tensor) return fail(SpeechEngineError::inference(std::string("Failed to get tensor shape for ") + name));
  const auto& s = info->shape;
  if (s.size() < 3 || s[0] <= 0 || s[2] <= 0) {
    return fail(SpeechEngineError::inference(
        fmt::format("Unexpected shape for {}: {}; expected three dimensions with fixed first and third", name, shape_text(s))));
  }
  // The middle extent is 1 whatever the model declares there, because decode_row feeds one row per
  // run. A declared [2, -1, 640] gives zeros of [2, 1, 640].
  auto v = Value::zeros<float>({s[0], 1, s[2]});
  if (!v) return fail(ort(v.error()));
  return std::move(*v);
}

// Greatest score, the higher index on ties; NaN compares as equal.
size_t parakeet_argmax(std::span<const float> scores) {
  size_t best = 0;
  for (size_t i = 1; i < scores.size(); ++i) {
    // The negated comparison is what gives ties to the later index: for {0.2, 0.7, 0.7} best moves
    // 0, 1, 2. Writing it as scores[i] > scores[best] would answer 1 and could change which token
    // is emitted.
    if (!(scores[best] > scores[i])) best = i;
  }
  return best;
}

// The pattern is compiled on the first call and the same code object serves all later ones;
// initialising a function-local static is thread-safe. A failed compile leaves null, which
// normalize_parakeet_text answers by returning its input unchanged.
const pcre2_code* whitespace_pattern() {
  static pcre2_code* code = [] {
    int err = 0;
    PCRE2_SIZE offset = 0;
    // The first alternative matches white space at the very start, the second white space not
    // followed by a word character, the third white space right before a word. So " Hello , world"
    // becomes "Hello, world", and of two spaces before a word only the second one survives as a
    // space.
    const char* pattern = R"(\A\s|\s\B|(\s)\b)";
    return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, PCRE2_UTF | PCRE2_UCP, &err,
                         &offset, nullptr);
  }();
  return code;
}

}  // namespace

std::string normalize_parakeet_text(const std::string& text) {
  const pcre2_code* code = whitespace_pattern();
  if (!code || text.empty()) return text;
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(code, nullptr);
  // "${1:+ :}": one space where the third alternative (white space before a word) matched,
  // nothing otherwise.
  const char* replacement = "${1:+ :}";
  // Each match is replaced by at most one space, so the result is no longer than the input; the
  // extra byte is for the terminating zero PCRE2 writes. If the buffer were still too small,
  // OVERFLOW_LENGTH makes the call report the size it needs in out_len, and the second call uses
  // that size.
  std::string out(text.size() + 1, '\0');
  PCRE2_SIZE out_len = out.size();
  int rc = pcre2_substitute(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                            PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_EXTENDED | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH, md,
                            nullptr, reinterpret_cast<PCRE2_SPTR>(replacement), PCRE2_ZERO_TERMINATED,
                            reinterpret_cast<PCRE2_UCHAR*>(out.data()), &out_len);
  if (rc == PCRE2_ERROR_NOMEMORY) {
    out.assign(out_len, '\0');
    rc = pcre2_substitute(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                          PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_EXTENDED, md, nullptr,
                          reinterpret_cast<PCRE2_SPTR>(replacement), PCRE2_ZERO_TERMINATED,
                          reinterpret_cast<PCRE2_UCHAR*>(out.data()), &out_len);
  }
  pcre2_match_data_free(md);
  // Input that is not valid UTF-8 ends up here, since the pattern is compiled with PCRE2_UTF; the
  // caller then gets the text as it came.
  if (rc < 0) return text;
  // On success out_len is the length without the terminating zero, so this also cuts off the
  // unused tail of the buffer.
  out.resize(out_len);
  return out;
}

EngineResult<ParakeetEngine> ParakeetEngine::load(const std::filesystem::path& model_dir) {
  ParakeetEngine engine;
  // The encoder and decoder paths go through resolve_model_path with Int8, while the preprocessor
  // has one fixed file name.
  auto encoder_path = resolve_model_path(model_dir, "encoder-model", Quantization::Int8);
  auto decoder_path = resolve_model_path(model_dir, "decoder_joint-model", Quantization::Int8);
  auto encoder = create_session(encoder_path);
  if (!encoder) return fail(ort(encoder.error()));
  auto decoder = create_session(decoder_path);
  if (!decoder) return fail(ort(decoder.error()));
  auto preprocessor = create_session(model_dir / "nemo128.onnx");
  if (!preprocessor) return fail(ort(preprocessor.error()));
  auto vocab = decode::load_vocabulary(model_dir / "vocab.txt");
  if (!vocab) return fail(vocab.error());
  // decode_row cannot work without the blank id: it is the target for the first step and the
  // answer that moves the search on to the next frame.
  if (!vocab->blank_id) return fail(SpeechEngineError::io("Missing <blk> token in vocabulary"));
  engine.encoder_ = std::move(*encoder);
  engine.decoder_joint_ = std::move(*decoder);
  engine.preprocessor_ = std::move(*preprocessor);
  engine.vocab_ = std::move(vocab->pieces);
  engine.blank_id_ = *vocab->blank_id;
  orvak::log::info(kTarget, "Loaded vocabulary with {} tokens, blank_idx={}", engine.vocab_.size(), engine.blank_id_);
  return engine;
}

EngineResult<TranscriptionResult> ParakeetEngine::transcribe_samples(std::span<const float> samples) const {
  // The vector starts out as zeros and the samples are copied in behind the first 4000, so the
  // lead is true silence. The length passed on counts the lead as well.
  std::vector<float> row(kLeadSamples + samples.size(), 0.0f);
  std::copy(samples.begin(), samples.end(), row.begin() + kLeadSamples);
  const int64_t lens[] = {static_cast<int64_t>(row.size())};
  auto results = transcribe(row, 1, lens);
  if (!results) return fail(results.error());
  if (results->empty()) return fail(SpeechEngineError::inference("No transcription result returned"));
  const TimestampedResult& r = results->front();
  auto tokens = parakeet::build_timed_tokens(r.tokens, r.timestamps);
  auto words = parakeet::group_tokens_into_words(tokens);
  auto segments = parakeet::split_words_into_segments(words);
  // 4000 / 16000 is 0.25 s. A segment from 1.28 to 2.00 s in the padded row is reported as 1.03 to
  // 1.75 s, and one that begins inside the lead is clamped to 0.
  const float lead = static_cast<float>(kLeadSamples) / 16000.0f;
  for (auto& s : segments) {
    s.start = std::max(s.start - lead, 0.0f);
    s.end = std::max(s.end - lead, 0.0f);
  }
  return TranscriptionResult{r.text, std::move(segments)};
}

EngineResult<std::vector<TimestampedResult>> ParakeetEngine::transcribe(std::span<const float> waveforms, size_t rows,
                                                                        std::span<const int64_t> lens) const {
  // The zero test has to come first, as it guards the modulo and the division below. With 2 rows,
  // 32000 values give 16000 samples per row and lens must have 2 entries.
  if (rows == 0 || waveforms.size() % rows != 0 || lens.size() != rows) {
    return fail(SpeechEngineError::inference("waveforms and waveforms_lens do not match"));
  }
  const int64_t samples = static_cast<int64_t>(waveforms.size() / rows);
  auto wave = Value::copy_of<float>(waveforms, {static_cast<int64_t>(rows), samples});
  if (!wave) return fail(ort(wave.error()));
  auto wave_lens = Value::copy_of<int64_t>(lens, {static_cast<int64_t>(rows)});
  if (!wave_lens) return fail(ort(wave_lens.error()));

  auto pre = preprocessor_.run({{"waveforms", &*wave}, {"waveforms_lens", &*wave_lens}});
  if (!pre) return fail(ort(pre.error()));
  auto features = take_output<float>(*pre, "features");
  if (!features) return fail(features.error());
  auto features_lens = take_output<int64_t>(*pre, "features_lens");
  if (!features_lens) return fail(features_lens.error());

  auto enc = encoder_.run({{"audio_signal", &*features}, {"length", &*features_lens}});
  if (!enc) return fail(ort(enc.error()));
  auto encoded = take_output<float>(*enc, "outputs");
  if (!encoded) return fail(encoded.error());
  auto encoded_lengths = take_output<int64_t>(*enc, "encoded_lengths");
  if (!encoded_lengths) return fail(encoded_lengths.error());

  auto shape = encoded->shape();
  if (shape.size() != 3) {
    return fail(SpeechEngineError::inference("Unexpected shape for encoder outputs: " + shape_text(shape)));
  }
  orvak::log::debug(kTarget, "Encoder outputs shape {}", shape_text(shape));
  const size_t batch = static_cast<size_t>(shape[0]), width = static_cast<size_t>(shape[1]),
               frame_count = static_cast<size_t>(shape[2]);
  auto view = std::as_const(*encoded).view<float>();
  if (!view) return fail(ort(view.error()));
  auto lengths = std::as_const(*encoded_lengths).data<int64_t>();
  if (!lengths) return fail(ort(lengths.error()));

  std::vector<TimestampedResult> results;
  // Only rows that have both encoder data and a length are decoded; the result can therefore hold
  // fewer entries than the batch.
  const size_t walk = std::min(batch, lengths->size());
  // This covers every offset the loop hands to decode_row and rejects a negative width or frame
  // extent before the casts above are used. With walk 2, width 4 and 3 frames it asks for 24
  // values, and row 1 starts at value 12.
  auto data = onnx::values_read(*view, "outputs", {static_cast<int64_t>(walk), shape[1], shape[2]});
  if (!data) return fail(data.error());
  for (size_t b = 0; b < walk; ++b) {
    // Read as unsigned: a negative length is as wrong as one past the end.
    const uint64_t length = static_cast<uint64_t>((*lengths)[b]);
    if (length > frame_count) {
      return fail(SpeechEngineError::inference(
          fmt::format("Encoded length {} exceeds the encoder output's {} frames", (*lengths)[b], frame_count)));
    }
    auto row = decode_row(data->data() + b * width * frame_count, width, frame_count, static_cast<size_t>(length));
    if (!row) return fail(row.error());
    results.push_back(std::move(*row));
  }
  return results;
}

// Greedy transducer search over one row; `frames` is that row's [D, T] block of the encoder
// output.
EngineResult<TimestampedResult> ParakeetEngine::decode_row(const float* frames, size_t width, size_t frame_count,
                                                           size_t length) const {
  // Each row starts from fresh zero states, so nothing carries over from one row to the next.
  auto state1 = initial_state(decoder_joint_, "input_states_1");
  if (!state1) return fail(state1.error());
  auto state2 = initial_state(decoder_joint_, "input_states_2");
  if (!state2) return fail(state2.error());

  // The per-step inputs are allocated once and rewritten in place; the decoder's output
  // states are moved back in as the next inputs without a copy.
  auto frame = Value::zeros<float>({1, static_cast<int64_t>(width), 1});
  auto targets = Value::zeros<int32_t>({1, 1});
  auto target_length = Value::zeros<int32_t>({1});
  if (!frame || !targets || !target_length) {
    return fail(ort((!frame ? frame : !targets ? targets : target_length).error()));
  }
  // These pointers are taken once and stay good because frame and targets are neither replaced nor
  // moved during the loop.
  float* frame_data = frame->data<float>()->data();
  int32_t* target_data = targets->data<int32_t>()->data();
  target_length->data<int32_t>()->front() = 1;

  std::vector<int32_t> emitted;
  std::vector<size_t> emitted_frames;
  // No frame index can equal SIZE_MAX here, so the first pass loads frame 0. Later passes reload
  // only when t has moved, as several symbols may come from one frame.
  size_t loaded_frame = SIZE_MAX;
  size_t t = 0;
  int symbols = 0;
  while (t < length) {
    if (loaded_frame != t) {
      // The block stores all frames of one channel together, so a frame is gathered with a stride
      // of frame_count. For width 2, 3 frames and t = 1 it reads values 1 and 4.
      for (size_t d = 0; d < width; ++d) frame_data[d] = frames[d * frame_count + t];
      loaded_frame = t;
    }
    *target_data = emitted.empty() ? blank_id_ : emitted.back();
    const NamedInput inputs[] = {{"encoder_outputs", &*frame},
                                 {"targets", &*targets},
                                 {"target_length", &*target_length},
                                 {"input_states_1", &*state1},
                                 {"input_states_2", &*state2}};
    auto out = decoder_joint_.run(inputs);
    if (!out) return fail(ort(out.error()));
    auto logits = take_float(*out, "outputs");
    if (!logits) return fail(logits.error());
    auto next1 = take_float(*out, "output_states_1");
    if (!next1) return fail(next1.error());
    auto next2 = take_float(*out, "output_states_2");
    if (!next2) return fail(next2.error());
    for (const auto* s : {&*next1, &*next2}) {
      if (s->view.shape.size() != 3) {
        return fail(SpeechEngineError::inference(
            fmt::format("Unexpected shape for {}: {}; expected three dimensions",
                        s == &*next1 ? "output_states_1" : "output_states_2", shape_text(s->view.shape))));
      }
    }
    const auto& logit_shape = logits->view.shape;
    if (logit_shape.empty()) return fail(SpeechEngineError::inference("Logits not contiguous"));
    // Batch row 0: the first 1/dim0 of the row-major values.
    const auto all = logits->view.data;
    size_t row_len = logit_shape[0] > 0 ? all.size() / static_cast<size_t>(logit_shape[0]) : 0;
    // Cutting the row to the vocabulary size keeps k a valid index into vocab_. With 1030 scores
    // and 1025 pieces the last 5 scores are never considered.
    auto scores = all.subspan(0, std::min(row_len, vocab_.size()));

    // An empty row counts as blank, which moves the search forward instead of calling
    // parakeet_argmax, whose 0 would be taken for a token.
    size_t k = scores.empty() ? static_cast<size_t>(blank_id_) : parakeet_argmax(scores);
    // The new states are dropped on a blank, so the decoder's state reflects emitted tokens only.
    // Moving them into state1 and state2 before this test would change the decoding of later
    // frames.
    if (k == static_cast<size_t>(blank_id_)) {
      ++t;
      symbols = 0;
      continue;
    }
    *state1 = std::move(next1->value);
    *state2 = std::move(next2->value);
    emitted.push_back(static_cast<int32_t>(k));
    emitted_frames.push_back(t);
    // The cap guarantees that the loop ends even if the model never answers blank: each frame
    // costs at most 10 runs, either 10 symbols or up to 9 followed by a blank.
    if (++symbols == kMaxSymbolsPerFrame) {
      ++t;
      symbols = 0;
    }
  }

  TimestampedResult r;
  std::string joined;
  for (size_t i = 0; i < emitted.size(); ++i) {
    r.tokens.push_back(vocab_[static_cast<size_t>(emitted[i])]);
    joined += r.tokens.back();
    // Frame 16 becomes 1.28 s. Tokens emitted on the same frame get equal timestamps, and the
    // order of emission is kept.
    r.timestamps.push_back(static_cast<float>(emitted_frames[i]) * kFrameSeconds);
  }
  r.text = normalize_parakeet_text(joined);
  orvak::log::debug(kTarget, "Decoded {} tokens over {} of {} frames", emitted.size(), length, frame_count);
  return r;
}

// ---- behind the common interface ----

namespace {

// Adapts ParakeetEngine to the common SpeechEngine interface. The request is ignored, so a chosen
// language has no effect on this engine, and only the text is returned.
class ParakeetEngineSpeech final : public HeldEngine<ParakeetEngine> {
public:
  using HeldEngine::HeldEngine;
  std::string_view name() const override { return "Parakeet"; }
  EngineResult<std::string> transcribe_text(std::span<const float> samples,
                                            const SpeechRequest& /*request*/) const override {
    // A dictation's recording gets the engine's lead of silence (kLeadSamples) in front, ahead
    // of the lead transcribe_samples adds itself.
    std::vector<float> input(ParakeetEngine::kLeadSamples, 0.0f);
    input.insert(input.end(), samples.begin(), samples.end());
    return text_of(engine_.transcribe_samples(input));
  }
};

}  // namespace

EngineResult<std::unique_ptr<SpeechEngine>> load_speech_engine(const ParakeetLoadOptions& options) {
  return load_behind_interface<ParakeetEngineSpeech>(options, [&] { return ParakeetEngine::load(options.model_dir); });
}

}  // namespace vocalith::onnx::parakeet
