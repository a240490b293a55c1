/*
 * Exercises the streaming Moonshine engine, from reading its config, components and tokenizer to
 * chunked transcription and decoding of ids. Here transcribe returns token ids and decode_tokens
 * turns them into text, so the two halves are checked separately. Tests of bad input copy a
 * synthetic folder and alter one file in it. Log messages under the streaming target show which
 * component files were tried and how far a load got before it failed. The helper functions for
 * config, budget, components and token records are also called directly, without an engine.
 */
#include "vocalith/onnx/moonshine/streaming.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using orvak::test::write_file;
using vocalith::onnx::moonshine::MoonshineStreamingEngine;
using vocalith::onnx::Quantization;
using vocalith::onnx::SpeechEngineErrorKind;
namespace fs = std::filesystem;

// Log target under which a component load reports itself; tests filter on it to count the
// attempts.
constexpr const char* kTarget = "vocalith::onnx::moonshine::streaming";
// One message serves for all three required sizes, whichever of them is wrong.
constexpr const char* kInvalid = "config error: Invalid streaming config: depth, decoder_dim, and vocab_size must be > 0";

fs::path models(const std::string& folder) {
  return fs::path(ORVAK_TEST_ONNX_MODELS) / "moonshine_streaming" / folder;
}

// A copy of a synthetic folder, to be altered by the test.
fs::path copy_of(const orvak::test::TempDir& dir, const std::string& folder) {
  // Without options, fs::copy creates the folder and copies the files directly inside it, not its
  // subfolders. The copy lives only as long as dir.
  const fs::path out = dir / folder;
  fs::copy(models(folder), out);
  return out;
}

int component_logs(const orvak::test::LogCapture& logs, const std::string& path) {
  // The full path is part of the message, so different suffixes of one component are told apart.
  return logs.count("Loading streaming model component: " + path);
}

std::vector<float> samples(size_t n) { return std::vector<float>(n, 0.01f); }

TEST(MoonshineStreaming, TranscribesScriptThroughAllComponents) {
  orvak::test::LogCapture logs;
  auto e = MoonshineStreamingEngine::load(models("model"), Quantization::FP32);
  ASSERT_TRUE(e) << e.error().text();
  EXPECT_TRUE(logs.contains("Loaded streaming model from " + models("model").string()));
  EXPECT_EQ(e->config().max_seq_len, 448u);
  EXPECT_EQ(e->config().c2, 7u);
  // 3000 samples: chunks of 1280, 1280 and 440 with every cache carried between them.
  auto three_chunks = e->transcribe(samples(3000));  // budget 2
  ASSERT_TRUE(three_chunks) << three_chunks.error().text();
  // The budget for 3000 samples is 3000 / 16000 * 6.5 = 1.2, rounded up to 2, so the script is cut
  // after two ids.
  EXPECT_EQ(*three_chunks, (std::vector<int64_t>{3, 4}));
  // 16000 samples allow exactly the seven ids expected. 40000 would allow 17, so there the decoder
  // ends by its own choice and not through the budget.
  for (size_t n : {16000u, 40000u}) {
    auto ids = e->transcribe(samples(n));
    ASSERT_TRUE(ids) << ids.error().text();
    // The tie at the first step goes to the lower index; index 18 (beyond vocab_size) never wins.
    EXPECT_EQ(*ids, (std::vector<int64_t>{3, 4, 5, 6, 7, 10, 11})) << n;
    EXPECT_EQ(e->decode_tokens(*ids), "Hello world<>€ b") << n;
  }
}

TEST(MoonshineStreaming, TokenBudget) {
  // The figures follow 6.5 tokens per second of 16000 samples, rounded up and capped by the second
  // argument: 8000 samples give 3.25, so 4, and 1120000 give 455, capped to 448.
  struct Case {
    size_t samples;
    uint64_t budget;
  } cases[] = {{0, 0}, {1, 1}, {8000, 4}, {16000, 7}, {960000, 390}, {1120000, 448}};
  for (const auto& c : cases) EXPECT_EQ(vocalith::onnx::moonshine::streaming_token_budget(c.samples, 448), c.budget) << c.samples;
  // The same length under a higher cap shows the uncapped value.
  EXPECT_EQ(vocalith::onnx::moonshine::streaming_token_budget(1120000, 1000), 455u);

  auto e = MoonshineStreamingEngine::load(models("model"), Quantization::FP32);
  ASSERT_TRUE(e);
  auto ids = e->transcribe(samples(4000));  // budget 2
  ASSERT_TRUE(ids) << ids.error().text();
  EXPECT_EQ(*ids, (std::vector<int64_t>{3, 4}));
}

TEST(MoonshineStreaming, EmptyResults) {
  auto e = MoonshineStreamingEngine::load(models("model"), Quantization::FP32);
  ASSERT_TRUE(e);
  // No samples at all is a success with no ids, not an error.
  auto none = e->transcribe({});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto no_frames = e->transcribe(samples(399));  // the frontend gives no frame
  ASSERT_TRUE(no_frames) << no_frames.error().text();
  EXPECT_TRUE(no_frames->empty());
  auto first = MoonshineStreamingEngine::load(models("first_end"), Quantization::FP32);
  ASSERT_TRUE(first);
  // The decoder ends at its first step, and the end token itself is not part of the result.
  auto ids = first->transcribe(samples(16000));
  ASSERT_TRUE(ids);
  EXPECT_TRUE(ids->empty());
}

TEST(MoonshineStreaming, RepeatGuard) {
  orvak::test::LogCapture logs;
  auto repeat = MoonshineStreamingEngine::load(models("repeat"), Quantization::FP32);
  ASSERT_TRUE(repeat);
  // 32000 samples allow 13 ids, so it is the repeat guard that stops this run and not the budget.
  auto ids = repeat->transcribe(samples(32000));
  ASSERT_TRUE(ids) << ids.error().text();
  // Eight are kept; the ninth equal id triggers the stop and is left out.
  EXPECT_EQ(*ids, std::vector<int64_t>(8, 9));
  auto warns = logs.of("vocalith::decode::greedy");
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_EQ(warns[0].message, "Greedy decode: token 9 repeated 9 consecutive times, stopping");

  auto alternate = MoonshineStreamingEngine::load(models("alternate"), Quantization::FP32);
  ASSERT_TRUE(alternate);
  auto alt = alternate->transcribe(samples(32000));
  ASSERT_TRUE(alt) << alt.error().text();
  // Two equal ids in a row are allowed. The run ends after four ids, well below both the guard and
  // the budget of 13.
  EXPECT_EQ(*alt, (std::vector<int64_t>{9, 9, 11, 9}));
  EXPECT_EQ(alternate->decode_tokens(*alt), "a a b a");
}

TEST(MoonshineStreaming, InferenceErrors) {
  // The model folder loads normally; the mismatch shows only once frames have gone through the
  // encoder. One frame fewer than was fed would shift the window for the following steps, so the
  // call fails.
  auto shorter = MoonshineStreamingEngine::load(models("short"), Quantization::FP32);
  ASSERT_TRUE(shorter);
  auto ids = shorter->transcribe(samples(3000));  // 7 frames fed, 6 returned
  ASSERT_FALSE(ids);
  EXPECT_EQ(ids.error().text(), "inference error: Encoder window misaligned: start=0, new_frames=7, total=6");

  auto no_logits = MoonshineStreamingEngine::load(models("no_logits"), Quantization::FP32);
  // The missing output does not stop the load; it is found when the decoder first runs.
  ASSERT_TRUE(no_logits);
  auto none = no_logits->transcribe(samples(3000));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "inference error: Missing output: logits");

  // Logits narrower than vocab_size are an error, not a read past their end.
  orvak::test::TempDir dir;
  const fs::path wide = copy_of(dir, "model");
  // The config claims 21 ids while the decoder still gives 20. Loading does not compare the two,
  // so the check has to happen on each result that is read.
  write_file(wide / "streaming_config.json", R"({"depth":2,"nheads":2,"head_dim":3,"encoder_dim":4,"decoder_dim":6,
      "d_model_frontend":3,"c1":5,"vocab_size":21,"bos_id":1,"eos_id":2})");
  auto e = MoonshineStreamingEngine::load(wide, Quantization::FP32);
  ASSERT_TRUE(e) << e.error().text();
  auto out = e->transcribe(samples(3000));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind(), SpeechEngineErrorKind::Inference);
  EXPECT_EQ(out.error().text(), "inference error: Unexpected shape for logits: [1, 1, 20], needs 21 values");

  // Frames from a batch of none: an error naming the output, not a read past its end.
  auto empty = MoonshineStreamingEngine::load(models("empty_batch"), Quantization::FP32);
  ASSERT_TRUE(empty) << empty.error().text();
  // The shape promises 3 * 4 = 12 values for one batch entry, but a batch of zero holds none.
  auto nothing = empty->transcribe(samples(3000));
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().kind(), SpeechEngineErrorKind::Inference);
  EXPECT_EQ(nothing.error().text(), "inference error: Unexpected shape for features: [0, 3, 4], needs 12 values");
}

TEST(MoonshineStreaming, ConfigValues) {
  using vocalith::onnx::moonshine::parse_streaming_config;
  // Held without braces so that each case can add further keys before closing the object.
  const std::string base = R"("depth":6,"decoder_dim":8,"vocab_size":10)";
  struct Case {
    // max_seq_len is optional and falls back to 448 unless it is a positive integer in range.
    // 200.0 is refused as a floating-point number, "200" as a string, and 9223372036854775808 is
    // one more than a signed 64-bit integer can hold.
    std::string json;
    uint64_t max_seq_len;
  } good[] = {{"{" + base + "}", 448},
              {"{" + base + R"(,"max_seq_len":0})", 448},
              {"{" + base + R"(,"max_seq_len":200})", 200},
              {"{" + base + R"(,"max_seq_len":200.0})", 448},
              {"{" + base + R"(,"max_seq_len":"200"})", 448},
              {"{" + base + R"(,"max_seq_len":9223372036854775808})", 448}};
  for (const auto& c : good) {
    auto cfg = parse_streaming_config(c.json);
    ASSERT_TRUE(cfg) << c.json << ": " << cfg.error().text();
    EXPECT_EQ(cfg->max_seq_len, c.max_seq_len) << c.json;
    EXPECT_EQ(cfg->depth, 6u);
  }
  // The required sizes have no default. A float, a zero, a missing key or a top-level value that
  // is no object all end in the same message.
  const char* invalid[] = {R"({"depth":6.0,"decoder_dim":8,"vocab_size":10})", R"([6, 8, 10])",
                           R"({"depth":6,"decoder_dim":0,"vocab_size":10})", R"({"depth":6,"decoder_dim":8})", "5"};
  for (const char* json : invalid) {
    auto cfg = parse_streaming_config(json);
    ASSERT_FALSE(cfg) << json;
    EXPECT_EQ(cfg.error().text(), kInvalid) << json;
  }
  // A negative size would wrap to a huge one: refused at load.
  auto negative = parse_streaming_config("{" + base + R"(,"nheads":-2})");
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error().text(), "config error: Invalid streaming config: nheads must not be negative, got -2");
  auto broken = parse_streaming_config("{\n  \"depth\": 6,\n  oops\n}");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), SpeechEngineErrorKind::Config);
  // Only the line is fixed here, since "oops" stands on the third; the column is left open.
  EXPECT_NE(broken.error().text().find(" at line 3 column "), std::string::npos) << broken.error().text();
}

TEST(MoonshineStreaming, LoadFailuresInOrder) {
  orvak::test::TempDir dir;
  // The blocks below share this one folder. Each of the first three puts back what it removed or
  // changed, so that the next block fails for its own reason alone.
  const fs::path m = copy_of(dir, "model");
  {
    fs::remove(m / "streaming_config.json");
    auto e = MoonshineStreamingEngine::load(m, Quantization::FP32);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().text(), "model not found: " + (m / "streaming_config.json").string());
  }
  {
    orvak::test::LogCapture logs;
    write_file(m / "streaming_config.json", R"({"depth":2})");
    auto e = MoonshineStreamingEngine::load(m, Quantization::FP32);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().text(), kInvalid);
    EXPECT_TRUE(logs.of(kTarget).empty());  // validated before any component
    // The broken config is still there, so the copy needs permission to overwrite it.
    fs::copy_file(models("model") / "streaming_config.json", m / "streaming_config.json",
                  fs::copy_options::overwrite_existing);
  }
  {
    orvak::test::LogCapture logs;
    fs::remove(m / "cross_kv.onnx");
    auto e = MoonshineStreamingEngine::load(m, Quantization::FP32);
    ASSERT_FALSE(e);
    // Neither cross_kv form exists, and the error names the .ort path because that is the first
    // one looked for.
    EXPECT_EQ(e.error().text(), "model not found: " + (m / "cross_kv.ort").string());
    EXPECT_EQ(component_logs(logs, (m / "adapter.onnx").string()), 1);
    // Three components, the adapter among them, had been announced before cross_kv was found
    // missing.
    EXPECT_EQ(logs.of(kTarget).size(), 3u);
    fs::copy_file(models("model") / "cross_kv.onnx", m / "cross_kv.onnx");
  }
  {
    orvak::test::LogCapture logs;
    fs::remove(m / "tokenizer.bin");
    auto e = MoonshineStreamingEngine::load(m, Quantization::FP32);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().text(), "model not found: " + (m / "tokenizer.bin").string());
    // The decoder component was already announced, so the tokenizer is read after the components.
    EXPECT_EQ(component_logs(logs, (m / "decoder_kv.onnx").string()), 1);
  }
  // An empty file has no records, and the single byte 0x81 announces a longer length whose second
  // byte never comes. Neither yields a token.
  for (const std::string& bytes : {std::string(), std::string("\x81", 1)}) {
    write_file(m / "tokenizer.bin", bytes);
    auto e = MoonshineStreamingEngine::load(m, Quantization::FP32);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().text(), "config error: No tokens found in tokenizer.bin");
  }
}

// ".ort" files cannot be produced here; empty ones show which candidate is chosen (and then
// fail to build as sessions).
TEST(MoonshineStreaming, ComponentFilePrecedence) {
  orvak::test::TempDir dir;
  const fs::path m = copy_of(dir, "model");
  {
    write_file(m / "encoder.ort", "");
    orvak::test::LogCapture logs;
    auto e = MoonshineStreamingEngine::load(m, Quantization::FP32);
    ASSERT_FALSE(e);
    // The empty .ort file is chosen and fails. The valid encoder.onnx beside it is not tried as a
    // second chance.
    EXPECT_EQ(e.error().kind(), SpeechEngineErrorKind::Inference);
    EXPECT_EQ(component_logs(logs, (m / "encoder.ort").string()), 1);
    EXPECT_EQ(component_logs(logs, (m / "encoder.onnx").string()), 0);
    fs::remove(m / "encoder.ort");
  }
  // An .ort file beats an .onnx file, even when only the .onnx carries the wanted quantization.
  // Within one format the quantized name comes before the plain one. FP32 looks at plain names
  // only, so adapter.int8.ort is passed over in favour of adapter.onnx.
  struct Case {
    std::vector<std::string> files;
    Quantization q;
    std::string chosen;
  } cases[] = {
      {{"adapter.ort", "adapter.int8.onnx"}, Quantization::Int8, "adapter.ort"},
      {{"adapter.int8.ort", "adapter.ort"}, Quantization::Int8, "adapter.int8.ort"},
      {{"adapter.fp16.ort", "adapter.int8.ort"}, Quantization::FP16, "adapter.fp16.ort"},
      {{"adapter.int4.ort", "adapter.ort"}, Quantization::FP32, "adapter.ort"},
      {{"adapter.int8.ort"}, Quantization::FP32, "adapter.onnx"},
      {{"adapter.int4.onnx"}, Quantization::Int4, "adapter.int4.onnx"},
  };
  for (const auto& c : cases) {
    orvak::test::TempDir d;
    // Every case has a plain .onnx to fall back on, so something can always be chosen.
    fs::copy_file(m / "adapter.onnx", d / "adapter.onnx");
    for (const auto& f : c.files) {
      if (f.ends_with(".onnx")) {
        fs::copy_file(m / "adapter.onnx", d / f);
      } else {
        write_file(d / f, "");
      }
    }
    orvak::test::LogCapture logs;
    auto s = vocalith::onnx::moonshine::load_streaming_component(d.path(), "adapter", c.q);
    // The .onnx files are real copies and load, while the .ort files are empty and fail, so the
    // chosen suffix decides the result.
    EXPECT_EQ(bool(s), c.chosen.ends_with(".onnx")) << c.chosen;
    // Exactly one message means that no second candidate was tried after the first.
    EXPECT_EQ(logs.of(kTarget).size(), 1u) << c.chosen;
    EXPECT_EQ(component_logs(logs, (d / c.chosen).string()), 1) << c.chosen;
  }
  orvak::test::TempDir empty;
  auto none = vocalith::onnx::moonshine::load_streaming_component(empty.path(), "frontend", Quantization::Int8);
  ASSERT_FALSE(none);
  // When nothing is found, the error names the first choice for the requested quantization.
  EXPECT_EQ(none.error().text(), "model not found: " + (empty / "frontend.int8.ort").string());
}

TEST(MoonshineStreaming, TokenizerRecords) {
  using vocalith::onnx::moonshine::parse_streaming_tokens;
  // Each record is a length followed by that many bytes. 0x82 0x01 is a two-byte length: the low
  // seven bits give 2 and the second byte adds 1 * 128, making 130. The explicit count of 7 keeps
  // the zero byte inside the string, and the split literals stop "\x03" from taking "abc" as more
  // hex digits.
  std::string data = std::string("\x03" "abc" "\x00" "\x82\x01", 7) + std::string(130, 'z');
  auto t = parse_streaming_tokens(data);
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0], "abc");
  // A zero length still makes an entry; dropping it would shift the ids of all later tokens.
  EXPECT_EQ(t[1], "");
  EXPECT_EQ(t[2], std::string(130, 'z'));
  // A length cut off at the end of the data is ignored, and the tokens before it stay.
  EXPECT_EQ(parse_streaming_tokens(std::string("\x01" "a" "\x81", 3)), std::vector<std::string>{"a"});
  // The last record asks for five bytes but only two follow, so it is dropped rather than returned
  // shortened.
  EXPECT_EQ(parse_streaming_tokens(std::string("\x01" "a" "\x05" "bc", 5)), std::vector<std::string>{"a"});
  EXPECT_EQ(parse_streaming_tokens(std::string("\xff\xff", 2)), std::vector<std::string>{});
}

TEST(MoonshineStreaming, DecodeTokens) {
  orvak::test::TempDir dir;
  const fs::path m = copy_of(dir, "model");
  const std::vector<std::string> tokens{"\xE2\x96\x81Hello", "\xE2\x96\x81world", "<eos>", "<>", "<unk>",
                                        "\xE2\x82", "\xAC", "", " \xE3\x80\x80"};
  std::string bin;
  // Every token here is shorter than 128 bytes, so its length fits in the single byte put in
  // front.
  for (const auto& t : tokens) bin += static_cast<char>(t.size()) + t;
  write_file(m / "tokenizer.bin", bin);
  auto e = MoonshineStreamingEngine::load(m, Quantization::FP32);
  ASSERT_TRUE(e) << e.error().text();
  // The first id past the table, used to show that such an id is skipped.
  const int64_t count = static_cast<int64_t>(tokens.size());
  // "<eos>" and "<unk>" are dropped but "<>" is kept, and -1 is skipped. Pieces are joined as
  // bytes before UTF-8 is checked, so ids 5 and 6 form "€" while 5 alone becomes the replacement
  // character. Whitespace is trimmed at both ends, including the wide space U+3000 in id 8.
  struct Case {
    std::vector<int64_t> ids;
    std::string text;
  } cases[] = {{{0, 1, 2, count}, "Hello world"},
               {{3, 4, 7, -1}, "<>"},
               {{5, 6}, "€"},
               {{5}, "\xEF\xBF\xBD"},
               {{8, 0, 8}, "Hello"},
               {{}, ""}};
  for (const auto& c : cases) EXPECT_EQ(e->decode_tokens(c.ids), c.text);
}

}  // namespace
