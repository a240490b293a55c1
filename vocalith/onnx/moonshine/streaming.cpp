/*
 * Transcribes speech with five model components, feeding the audio to the first in chunks and
 * running greedy token decoding at the end. Loading reads the configuration first, then the
 * sessions, then the token table. In transcription the frontend passes its state from chunk to
 * chunk while its feature frames pile up; encoder, adapter and cross_kv then run once each over
 * all the frames, and decoder_kv runs once per token with a growing self cache. Outputs are
 * checked and reshaped before they become inputs of a later run. That state is local to the call,
 * so the engine itself stays unchanged.
 */
#include "vocalith/onnx/moonshine/streaming.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "log/log.h"
#include "vocalith/decode/greedy.h"
#include "utils/regular_file.h"
#include "utils/text.h"
#include "utils/utf8.h"
#include "vocalith/onnx/moonshine/json_fault.h"
#include "vocalith/onnx/outputs.h"

namespace vocalith::onnx::moonshine {
namespace {

constexpr const char* kStreamingLogTarget = "vocalith::onnx::moonshine::streaming";
// Used when max_seq_len is 0 after the configuration has been read.
constexpr uint64_t kDefaultMaxSeqLen = 448;

using onnx::Value;
namespace fs = std::filesystem;

SpeechEngineError ort(const OrtError& e) { return SpeechEngineError::from(e); }
SpeechEngineError missing(std::string_view name) {
  return SpeechEngineError::inference(fmt::format("Missing output: {}", name));
}

EngineResult<std::string> read_whole(const fs::path& path) {
  // A FIFO in the file's place is refused, not waited on.
  auto read = orvak::utils::read_regular_file(path);
  if (!read) return fail(SpeechEngineError::io(read.error().text()));
  return std::move(*read);
}

// Whether the file-system metadata of p can be read.
bool metadata_readable(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::status(p, ec)) && !ec;
}

// a * b * ..., or nothing when the product does not fit a signed 64-bit size.
std::optional<int64_t> product(std::initializer_list<uint64_t> factors) {
  // Two limits apply. {2^62, 4} overflows the unsigned multiplication, while {2^61, 4} gives 2^63,
  // which fits unsigned but not signed and is refused by the second test. A single factor is
  // simply checked against the signed limit.
  uint64_t out = 1;
  for (uint64_t f : factors) {
    if (__builtin_mul_overflow(out, f, &out)) return std::nullopt;
  }
  if (out > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
  return static_cast<int64_t>(out);
}

SpeechEngineError too_large() { return SpeechEngineError::inference("Tensor size from the streaming config overflows"); }

// An output as f32 with at least `dims` dimensions and `count` values.
EngineResult<onnx::TensorView<float>> f32_output(const Value& v, std::string_view name, size_t dims, size_t count) {
  auto view = v.view<float>();
  if (!view) return fail(ort(view.error()));
  if (view->shape.size() < dims) {
    return fail(SpeechEngineError::inference(
        fmt::format("Unexpected shape for {}: {}, needs {} values", name, onnx::shape_text(view->shape), count)));
  }
  if (auto read = onnx::values_read(*view, name, {static_cast<int64_t>(count)}); !read) return fail(read.error());
  return std::move(*view);
}

// The output handed on as the next input of `shape`: moved when it has that shape already,
// otherwise its first values copied (zeros after them when `pad`).
EngineResult<Value> hand_on(Value out, std::string_view name, std::vector<int64_t> shape, bool pad = false) {
  // The dimensions must not be negative, because each is cast to an unsigned size here.
  size_t count = 1;
  for (int64_t d : shape) count *= static_cast<size_t>(d);
  auto view = out.view<float>();
  if (!view) return fail(ort(view.error()));
  if (view->shape == shape) return out;
  // Only the total number of values is compared, not each dimension. Without padding a short
  // output is an error; a longer one is cut.
  if (!pad && view->data.size() < count) {
    return fail(SpeechEngineError::inference(
        fmt::format("Unexpected shape for {}: {}, needs {} values", name, onnx::shape_text(view->shape), count)));
  }
  // Values are taken in flat order, so going from {1, 12, N} to {1, 10, N} keeps the first 10
  // rows. With padding, 12 values for a shape of 16 are followed by 4 zeros.
  std::vector<float> values(view->data.begin(), view->data.begin() + std::min(count, view->data.size()));
  values.resize(count, 0.0f);
  auto copy = Value::copy_of<float>(std::span<const float>(values), std::span<const int64_t>(shape));
  if (!copy) return fail(ort(copy.error()));
  return std::move(*copy);
}

// The first value of an i64 counter output, as a fresh [1] tensor.
EngineResult<Value> counter(const Value& out, std::string_view name) {
  auto data = out.data<int64_t>();
  if (!data) return fail(ort(data.error()));
  if (data->empty()) return fail(SpeechEngineError::inference(fmt::format("Output {} is empty", name)));
  auto v = Value::copy_of<int64_t>(data->subspan(0, 1), {1});
  if (!v) return fail(ort(v.error()));
  return std::move(*v);
}

struct ConfigKey {
  const char* name;
  uint64_t MoonshineStreamingConfig::*field;
};
// Pairs each JSON key with the field it fills, so parse_streaming_config handles them all in one
// loop; a new numeric setting needs a row here to be read.
constexpr ConfigKey kConfigKeys[] = {
    {"encoder_dim", &MoonshineStreamingConfig::encoder_dim},
    {"decoder_dim", &MoonshineStreamingConfig::decoder_dim},
    {"depth", &MoonshineStreamingConfig::depth},
    {"nheads", &MoonshineStreamingConfig::nheads},
    {"head_dim", &MoonshineStreamingConfig::head_dim},
    {"vocab_size", &MoonshineStreamingConfig::vocab_size},
    {"bos_id", &MoonshineStreamingConfig::bos_id},
    {"eos_id", &MoonshineStreamingConfig::eos_id},
    {"frame_len", &MoonshineStreamingConfig::frame_len},
    {"total_lookahead", &MoonshineStreamingConfig::total_lookahead},
    {"d_model_frontend", &MoonshineStreamingConfig::d_model_frontend},
    {"c1", &MoonshineStreamingConfig::c1},
    {"c2", &MoonshineStreamingConfig::c2},
    {"max_seq_len", &MoonshineStreamingConfig::max_seq_len},
};

}  // namespace

// Fields not set from the document keep the defaults of MoonshineStreamingConfig. A document that
// is valid JSON but not an object sets none of them, and the checks at the end then judge the
// defaults.
EngineResult<MoonshineStreamingConfig> parse_streaming_config(const std::string& text) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    return fail(SpeechEngineError::config(json_parse_fault(e, text)));
  }
  MoonshineStreamingConfig c;
  if (doc.is_object()) {
    for (const auto& key : kConfigKeys) {
      auto it = doc.find(key.name);
      if (it == doc.end()) continue;
      // Must come before the integer test, which is also true for unsigned numbers. Values above
      // the signed 64-bit maximum are ignored, as are strings and fractions, so later casts to
      // int64_t keep their value.
      if (it->is_number_unsigned()) {
        const uint64_t v = it->get<uint64_t>();
        if (v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) c.*key.field = v;
      } else if (it->is_number_integer()) {
        // A negative size would wrap to a huge one; refuse it here rather than fail later.
        return fail(SpeechEngineError::config(
            fmt::format("Invalid streaming config: {} must not be negative, got {}", key.name, it->get<int64_t>())));
      }
    }
  }
  if (c.max_seq_len == 0) c.max_seq_len = kDefaultMaxSeqLen;
  // Zero in one of these would leave the caches or the logits without values to decode from.
  if (c.depth == 0 || c.decoder_dim == 0 || c.vocab_size == 0) {
    return fail(SpeechEngineError::config("Invalid streaming config: depth, decoder_dim, and vocab_size must be > 0"));
  }
  return c;
}

// Each token is a length followed by that many bytes, and its position in the file is its id.
// Zero-length entries are kept as empty strings, because dropping one would shift all later ids.
std::vector<std::string> parse_streaming_tokens(std::string_view data) {
  std::vector<std::string> tokens;
  size_t p = 0;
  while (p < data.size()) {
    const auto b = static_cast<uint8_t>(data[p]);
    size_t n = b, start = p + 1;
    // A first byte of 128 or more means a two-byte length, low part first: 0x85 0x02 gives 2 * 128
    // + 5 = 261. The largest length is 255 * 128 + 127 = 32767.
    if (b >= 128) {
      if (p + 1 >= data.size()) break;
      n = static_cast<size_t>(static_cast<uint8_t>(data[p + 1])) * 128 + (b - 128);
      start = p + 2;
    }
    // start never exceeds the data size, so the subtraction cannot wrap. A token cut off by the
    // end of the data stops the reading, and the tokens before it are kept.
    if (n > data.size() - start) break;
    tokens.emplace_back(data.substr(start, n));
    p = start + n;
  }
  return tokens;
}

EngineResult<onnx::Session> load_streaming_component(const fs::path& model_dir, std::string_view name,
                                                     Quantization q) {
  std::vector<fs::path> candidates;
  const std::string base(name);
  if (q == Quantization::FP32) {
    candidates = {model_dir / (base + ".ort"), model_dir / (base + ".onnx")};
  } else {
    const std::string suffix(quantization_suffix(q));
    // Format outranks quantization: a plain ".ort" file is chosen before a quantized ".onnx" one.
    candidates = {model_dir / (base + "." + suffix + ".ort"), model_dir / (base + ".ort"),
                  model_dir / (base + "." + suffix + ".onnx"), model_dir / (base + ".onnx")};
  }
  // The first candidate that exists decides the outcome. If its session cannot be created, that
  // error is returned and the later candidates are not tried.
  for (const auto& path : candidates) {
    if (!metadata_readable(path)) continue;
    orvak::log::info(kStreamingLogTarget, "Loading streaming model component: {}", path.string());
    auto session = create_session(path, 0u);
    if (!session) return fail(ort(session.error()));
    return std::move(*session);
  }
  // Names the preferred file, though all the candidates were looked for.
  return fail(SpeechEngineError::model_not_found(candidates.front().string()));
}

// 16000 samples give 6.5, rounded up to 7 tokens. 100 s of audio give 650, which a max_seq_len of
// 448 cuts to 448.
uint64_t streaming_token_budget(size_t samples, uint64_t max_seq_len) {
  const float budget = std::ceil(static_cast<float>(samples) / 16000.0f * 6.5f);
  uint64_t n = 0;
  // The limit is 2^64 as a float; the cast below would be undefined from there on.
  if (budget >= 18446744073709551615.0f) {
    n = UINT64_MAX;
  } else if (budget > 0.0f) {
    n = static_cast<uint64_t>(budget);
  }
  return std::min(n, max_seq_len);
}

// The small configuration is read and checked before the five sessions are opened, so a bad one
// fails early. A failure at a later step discards the partly filled engine with the sessions it
// already holds.
EngineResult<MoonshineStreamingEngine> MoonshineStreamingEngine::load(const fs::path& model_dir, Quantization q) {
  const fs::path config_path = model_dir / "streaming_config.json";
  if (!metadata_readable(config_path)) return fail(SpeechEngineError::model_not_found(config_path.string()));
  auto text = read_whole(config_path);
  if (!text) return fail(text.error());
  auto config = parse_streaming_config(*text);
  if (!config) return fail(config.error());

  MoonshineStreamingEngine e;
  e.config_ = *config;
  // The names are the base file names, and the pointers lead into the local engine, which is moved
  // out only after all of them have been filled.
  std::pair<const char*, onnx::Session*> components[] = {{"frontend", &e.frontend_},
                                                        {"encoder", &e.encoder_},
                                                        {"adapter", &e.adapter_},
                                                        {"cross_kv", &e.cross_kv_},
                                                        {"decoder_kv", &e.decoder_kv_}};
  for (auto& [name, session] : components) {
    auto s = load_streaming_component(model_dir, name, q);
    if (!s) return fail(s.error());
    *session = std::move(*s);
  }

  const fs::path tokens_path = model_dir / "tokenizer.bin";
  if (!metadata_readable(tokens_path)) return fail(SpeechEngineError::model_not_found(tokens_path.string()));
  auto data = read_whole(tokens_path);
  if (!data) return fail(data.error());
  e.tokens_ = parse_streaming_tokens(*data);
  // An empty table would make decode_tokens drop every id, so it is refused at load time.
  if (e.tokens_.empty()) return fail(SpeechEngineError::config("No tokens found in tokenizer.bin"));
  orvak::log::info(kStreamingLogTarget, "Loaded streaming model from {}", model_dir.string());
  return e;
}

// Returns the predicted ids without the begin token or the end token. Empty audio skips the chunk
// loop and gives an empty list without a model run.
EngineResult<std::vector<int64_t>> MoonshineStreamingEngine::transcribe(std::span<const float> samples) const {
  const auto& c = config_;
  // The products are not used as values; only whether they fit matters. This is settled before the
  // tensors sized by these settings are created.
  const auto conv1_count = product({c.d_model_frontend, 4});
  const auto conv2_count = product({c.c1, 4});
  const auto layer_width = product({c.depth, c.nheads, c.head_dim});
  if (!conv1_count || !conv2_count || !layer_width || !product({c.encoder_dim}) || !product({c.decoder_dim})) {
    return fail(too_large());
  }
  const auto depth = static_cast<int64_t>(c.depth), heads = static_cast<int64_t>(c.nheads),
             head = static_cast<int64_t>(c.head_dim), enc_dim = static_cast<int64_t>(c.encoder_dim),
             dec_dim = static_cast<int64_t>(c.decoder_dim);

  // Frontend state; each run's outputs become the next run's inputs.
  auto sample_buffer = Value::zeros<float>({1, static_cast<int64_t>(kSampleCarry)});
  auto sample_len = Value::zeros<int64_t>({1});
  auto conv1 = Value::zeros<float>({1, static_cast<int64_t>(c.d_model_frontend), 4});
  auto conv2 = Value::zeros<float>({1, static_cast<int64_t>(c.c1), 4});
  auto frame_count = Value::zeros<int64_t>({1});
  // Checked together before the loop, since the pointers passed to the frontend dereference all
  // five.
  for (auto* v : {&sample_buffer, &conv1, &conv2, &sample_len, &frame_count}) {
    if (!*v) return fail(ort(v->error()));
  }
  std::vector<float> features;
  int64_t total_frames = 0;
  for (size_t at = 0; at < samples.size(); at += kChunkSamples) {
    // The last chunk is shorter when the audio is not a multiple of kChunkSamples, and it is
    // passed at its real length, without padding.
    const size_t n = std::min(kChunkSamples, samples.size() - at);
    auto chunk = Value::copy_of<float>(samples.subspan(at, n), {1, static_cast<int64_t>(n)});
    if (!chunk) return fail(ort(chunk.error()));
    auto out = frontend_.run({{"audio_chunk", &*chunk},
                              {"sample_buffer", &*sample_buffer},
                              {"sample_len", &*sample_len},
                              {"conv1_buffer", &*conv1},
                              {"conv2_buffer", &*conv2},
                              {"frame_count", &*frame_count}});
    if (!out) return fail(ort(out.error()));
    const Value* feats = out->find("features");
    if (!feats) return fail(missing("features"));
    auto fv = f32_output(*feats, "features", 3, 0);
    if (!fv) return fail(fv.error());
    const int64_t k = static_cast<int32_t>(fv->shape[1]);
    // A chunk may yield no frames. Its state outputs are still carried on below, so its samples
    // are not lost to the next run.
    if (k > 0) {
      // Rows of another width would shift every later row in the flat feature list, which is read
      // back as {1, total_frames, enc_dim}.
      if (fv->shape[2] != enc_dim) {
        return fail(SpeechEngineError::inference(fmt::format("Unexpected shape for features: {}, frames of {} values",
                                                             onnx::shape_text(fv->shape), enc_dim)));
      }
      // The frames are read from batch item 0: a batch of none holds no frames, whatever k says.
      auto frames = onnx::values_read(*fv, "features", {k, enc_dim});
      if (!frames) return fail(frames.error());
      // Copied, because the outputs the view points into are gone when this iteration ends.
      features.insert(features.end(), frames->begin(), frames->end());
      total_frames += k;
    }
    struct Carry {
      const char* name;
      Expected<Value, OrtError>* state;
      std::vector<int64_t> shape;
      bool pad;
    };
    // An empty shape marks a counter. The convolution buffers may come back short and are filled
    // up with zeros, whereas a sample buffer with too few values is an error.
    Carry carries[] = {{"sample_buffer_out", &sample_buffer, {1, static_cast<int64_t>(kSampleCarry)}, false},
                       {"sample_len_out", &sample_len, {}, false},
                       {"conv1_buffer_out", &conv1, {1, static_cast<int64_t>(c.d_model_frontend), 4}, true},
                       {"conv2_buffer_out", &conv2, {1, static_cast<int64_t>(c.c1), 4}, true},
                       {"frame_count_out", &frame_count, {}, false}};
    // Replacing a state here is possible because the run that read it has finished. A missing
    // output ends the transcription, as the next chunk could not go on from an unknown state.
    for (auto& carry : carries) {
      Value v = out->take(carry.name);
      if (!v) return fail(missing(carry.name));
      auto next = carry.shape.empty() ? counter(v, carry.name) : hand_on(std::move(v), carry.name, carry.shape, carry.pad);
      if (!next) return fail(next.error());
      **carry.state = std::move(*next);
    }
  }
  // Audio that gave no frames ends with an empty result, before a tensor with no rows reaches the
  // encoder.
  if (total_frames == 0) return std::vector<int64_t>{};

  // Encoder, adapter and cross keys/values: once each over all frames.
  auto feats = Value::copy_of<float>(std::span<const float>(features), {1, total_frames, enc_dim});
  if (!feats) return fail(ort(feats.error()));
  Value encoded;
  {
    auto out = encoder_.run({{"features", &*feats}});
    if (!out) return fail(ort(out.error()));
    encoded = out->take("encoded");
    if (!encoded) return fail(missing("encoded"));
    auto view = f32_output(encoded, "encoded", 2, 0);
    if (!view) return fail(view.error());
    const int64_t total = static_cast<int32_t>(view->shape[1]);
    // The encoder must return at least one row per input frame. Extra rows are cut off by hand_on,
    // so with 10 frames and 12 rows the first 10 go on to the adapter.
    if (total < total_frames) {
      return fail(SpeechEngineError::inference(
          fmt::format("Encoder window misaligned: start={}, new_frames={}, total={}", 0, total_frames, total)));
    }
    auto rows = hand_on(std::move(encoded), "encoded", {1, total_frames, enc_dim});
    if (!rows) return fail(rows.error());
    encoded = std::move(*rows);
  }
  Value memory;
  {
    const int64_t zero = 0;
    // All frames go through the adapter in a single run, so their positions start at 0.
    auto pos_offset = Value::copy_of<int64_t>(std::span<const int64_t>(&zero, 1), {1});
    if (!pos_offset) return fail(ort(pos_offset.error()));
    auto out = adapter_.run({{"encoded", &encoded}, {"pos_offset", &*pos_offset}});
    if (!out) return fail(ort(out.error()));
    Value m = out->take("memory");
    if (!m) return fail(missing("memory"));
    // The row count stays the same, but the width changes here from enc_dim to dec_dim.
    auto rows = hand_on(std::move(m), "memory", {1, total_frames, dec_dim});
    if (!rows) return fail(rows.error());
    memory = std::move(*rows);
  }
  Value k_cross, v_cross;
  {
    auto out = cross_kv_.run({{"memory", &memory}});
    if (!out) return fail(ort(out.error()));
    Value k = out->take("k_cross");
    if (!k) return fail(missing("k_cross"));
    auto kv = f32_output(k, "k_cross", 4, 0);
    if (!kv) return fail(kv.error());
    // The length is read from the fourth dimension, which the check for four dimensions makes
    // present; a negative value becomes 0. v_cross is then held to the shape found for k_cross, so
    // keys and values have equal lengths.
    const int64_t cross_len = std::max<int32_t>(static_cast<int32_t>(kv->shape[3]), 0);
    const std::vector<int64_t> shape{depth, 1, heads, cross_len, head};
    auto kn = hand_on(std::move(k), "k_cross", shape);
    if (!kn) return fail(kn.error());
    Value v = out->take("v_cross");
    if (!v) return fail(missing("v_cross"));
    auto vn = hand_on(std::move(v), "v_cross", shape);
    if (!vn) return fail(vn.error());
    k_cross = std::move(*kn);
    v_cross = std::move(*vn);
  }

  // Greedy decoding; the returned self cache is the next step's cache in full.
  auto k_self = Value::zeros<float>({depth, 1, heads, 0, head});
  auto v_self = Value::zeros<float>({depth, 1, heads, 0, head});
  if (!k_self) return fail(ort(k_self.error()));
  if (!v_self) return fail(ort(v_self.error()));
  const uint64_t max_tokens = streaming_token_budget(samples.size(), c.max_seq_len);
  std::vector<int64_t> result;
  int64_t current = static_cast<int64_t>(c.bos_id);
  decode::RepeatGuard guard;
  // The budget limits stored tokens, and each pass either stores one or leaves the loop, so the
  // decoder runs at most max_tokens times.
  while (result.size() < max_tokens) {
    auto token = Value::copy_of<int64_t>(std::span<const int64_t>(&current, 1), {1, 1});
    if (!token) return fail(ort(token.error()));
    auto out = decoder_kv_.run({{"token", &*token},
                                {"k_self", &*k_self},
                                {"v_self", &*v_self},
                                {"out_k_cross", &k_cross},
                                {"out_v_cross", &v_cross}});
    if (!out) return fail(ort(out.error()));
    Value ks = out->take("out_k_self");
    if (!ks) return fail(missing("out_k_self"));
    auto ksv = f32_output(ks, "out_k_self", 4, 0);
    if (!ksv) return fail(ksv.error());
    // The cache length comes from the model's output instead of being counted here, and out_v_self
    // must fit the same shape.
    const int64_t self_len = std::max<int32_t>(static_cast<int32_t>(ksv->shape[3]), 0);
    const std::vector<int64_t> shape{depth, 1, heads, self_len, head};
    auto kn = hand_on(std::move(ks), "out_k_self", shape);
    if (!kn) return fail(kn.error());
    Value vs = out->take("out_v_self");
    if (!vs) return fail(missing("out_v_self"));
    auto vn = hand_on(std::move(vs), "out_v_self", shape);
    if (!vn) return fail(vn.error());
    *k_self = std::move(*kn);
    *v_self = std::move(*vn);

    const Value* logits = out->find("logits");
    if (!logits) return fail(missing("logits"));
    // vocab_size values are required because the argmax reads exactly that many from the start of
    // the logits.
    auto lv = f32_output(*logits, "logits", 1, static_cast<size_t>(c.vocab_size));
    if (!lv) return fail(lv.error());
    const int64_t next = decode::greedy_argmax(lv->data.subspan(0, static_cast<size_t>(c.vocab_size)));
    // Both tests come before the token is stored, so neither the end token nor a token refused by
    // the repeat guard appears in the result.
    if (static_cast<uint64_t>(next) == c.eos_id) break;
    if (!guard.accept(next)) break;
    result.push_back(next);
    current = next;
  }
  return result;
}

std::string MoonshineStreamingEngine::decode_tokens(std::span<const int64_t> ids) const {
  std::string bytes;
  for (int64_t raw : ids) {
    const auto id = static_cast<uint64_t>(raw);
    // A negative id turns into a huge unsigned number, so this one test covers both ends of the
    // range.
    if (id >= tokens_.size()) continue;
    const std::string& t = tokens_[id];
    if (t.empty()) continue;
    // Leaves out markers such as "<s>". The size test keeps "<>" as ordinary text, and a lone "<"
    // is kept too.
    if (t.size() >= 3 && t.front() == '<' && t.back() == '>') continue;
    bytes += t;
  }
  // Conversion waits until all pieces are joined, because a character's bytes may be split between
  // tokens.
  std::string text = orvak::utils::utf8::lossy(bytes);
  std::string spaced;
  spaced.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    // These three bytes are U+2581, the mark for a word start: "▁Hello▁world" becomes " Hello
    // world", and the trim below removes the first space. Near the end of the text compare sees
    // fewer than three bytes and simply does not match.
    if (text.compare(i, 3, "\xE2\x96\x81") == 0) {
      spaced.push_back(' ');
      i += 3;
    } else {
      spaced.push_back(text[i++]);
    }
  }
  return std::string(orvak::utils::trim_unicode_whitespace(spaced));
}

// ---- behind the common interface ----

namespace {

// The request is ignored, so its options have no effect on this engine. Ids are turned into text
// only when transcription succeeded; otherwise its error is passed on.
class MoonshineStreamingEngineSpeech final : public HeldEngine<MoonshineStreamingEngine> {
public:
  using HeldEngine::HeldEngine;
  std::string_view name() const override { return "Moonshine streaming"; }
  EngineResult<std::string> transcribe_text(std::span<const float> samples,
                                            const SpeechRequest& /*request*/) const override {
    auto ids = engine_.transcribe(samples);
    if (!ids) return fail(ids.error());
    return engine_.decode_tokens(*ids);
  }
};

}  // namespace

EngineResult<std::unique_ptr<SpeechEngine>> load_speech_engine(const MoonshineStreamingLoadOptions& options) {
  // The quantization option reaches load_streaming_component through load, where it may still fall
  // back to an unquantized file.
  return load_behind_interface<MoonshineStreamingEngineSpeech>(
      options, [&] { return MoonshineStreamingEngine::load(options.model_dir, options.quantization); });
}

}  // namespace vocalith::onnx::moonshine
