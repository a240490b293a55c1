// Option, model, device and result records: defaults, lenient forms, refusals, device keys
// and the redacted diagnostic text.
#include "engine_supervisor/protocol/codec.h"
#include "engine_supervisor/protocol/device_key.h"
#include "engine_supervisor/protocol/diagnostic.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/scoped_locale.h"

namespace orvak::engine_supervisor::protocol {
namespace {

// Returns the decode error of a Run message built around the given options, or an empty string if
// it decodes. The " at line" tail is cut off because its column would count the wrapper too; if
// there is no tail, find gives npos and substr keeps the whole text.
std::string run_error(const std::string& options_json) {
  auto r = decode_request_json(R"({"Run":{"options":)" + options_json + "}}");
  return r.ok() ? "" : r.error().substr(0, r.error().find(" at line"));
}

// For options that are expected to decode; run_error is the counterpart for refusals.
RunOptions run_of(const std::string& options_json) {
  auto r = decode_request_json(R"({"Run":{"options":)" + options_json + "}}");
  EXPECT_TRUE(r.ok()) << r.error();
  return std::get<req::Run>(r.value()).options;
}

// An empty object and an empty array both give the defaults, and a short array fills fields from
// the front, so ["Translate"] sets the task alone. Keys are case-sensitive: "Task" is an unknown
// key and is skipped, which leaves the task at Transcribe. A variant without data may be written
// as a name or as {"On":null}.
TEST(RunOptionsDecoding, DefaultsAndLenientForms) {
  EXPECT_EQ(run_of("{}"), RunOptions{});
  EXPECT_EQ(run_of("[]"), RunOptions{});
  EXPECT_EQ(run_of("{}").timestamps, TimestampKind::Auto);
  EXPECT_EQ(run_of("{}").spec_k_drafts, -1);
  EXPECT_EQ(run_of(R"(["Translate"])").task, Task::Translate);
  EXPECT_EQ(run_of(R"({"Task":"Instruct"})").task, Task::Transcribe);
  EXPECT_EQ(run_of(R"({"pnc":{"On":null}})").pnc, Toggle::On);
  EXPECT_FALSE(run_of(R"({"family":null})").family.has_value());
  EXPECT_EQ(run_of(R"({"family":{"Whisper":{}}})").family, RunFamily{WhisperRunOptions{}});
  EXPECT_EQ(run_of(R"({"family":{"Sortformer":{"preset":{"LowLatency":null}}}})").family,
            RunFamily{SortformerStreamOptions{SortformerLatency::LowLatency}});
  // An integer is accepted where a float is expected, though not the other way round: the refusals
  // below include 2.0 for an i32.
  auto w = std::get<WhisperRunOptions>(*run_of(R"({"family":{"Whisper":{"temperature":1,"seed":4294967295}}})").family);
  EXPECT_EQ(w.temperature, 1.0f);
  EXPECT_EQ(w.seed, 4294967295u);
  EXPECT_EQ(run_of(R"({"spec_k_drafts":-2147483648})").spec_k_drafts, INT32_MIN);
  EXPECT_TRUE(run_of(R"({"vocabulary":[]})").vocabulary.empty());
}

// A worker started on a German or French desktop reads the options' decimals as sent.
TEST(RunOptionsDecoding, DecimalsUnderADecimalCommaLocale) {
  // C functions such as strtof follow the locale's decimal sign and, where that is a comma, would
  // stop at the point and read 0.25 as 0. The decoder has to give the same values under each of
  // these locales.
  for (const char* name : orvak::test::kDecimalCommaLocales) {
    orvak::test::ScopedLocale locale(name);
    ORVAK_ASSERT_LOCALE(locale, name);
    auto w = std::get<WhisperRunOptions>(
        *run_of(R"({"family":{"Whisper":{"temperature":0.25,"temperature_inc":0.2,"logprob_thold":-1.5}}})").family);
    EXPECT_EQ(w.temperature, 0.25f) << name;
    EXPECT_EQ(w.temperature_inc, 0.2f) << name;
    EXPECT_EQ(w.logprob_thold, -1.5f) << name;
  }
}

// Variant names must match in case, and a whole float is still not an integer. null stands for an
// unset option, so "family":null is fine, but it is refused for the vocabulary list and for the
// content of a Whisper family. RunOptions has 13 fields, which makes the 14th array element the
// trailing one. 2147483648 is one more than an i32 holds.
TEST(RunOptionsDecoding, Refusals) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"task":"transcribe"})", "unknown variant `transcribe`, expected one of `Transcribe`, `Translate`, `Instruct`"},
      {R"({"pnc":"On","pnc":"On"})", "duplicate field `pnc`"},
      {R"({"family":"Whisper"})", "invalid type: unit variant, expected newtype variant"},
      {R"({"family":{"Whisper":null}})", "invalid type: null, expected struct WhisperRunOptions"},
      {R"({"family":{"Parakeet":{}}})", "unknown variant `Parakeet`, expected `Whisper` or `Sortformer`"},
      {R"({"spec_k_drafts":2.0})", "invalid type: floating point `2.0`, expected i32"},
      {R"({"spec_k_drafts":2147483648})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"family":{"Whisper":{"seed":-1}}})", "invalid value: integer `-1`, expected u32"},
      {R"({"vocabulary":null})", "invalid type: null, expected a sequence"},
      {R"(["Transcribe","Auto","Default","Default","Default",null,null,false,-1,null,[],null,null,1])", "trailing characters"},
      {R"(["Transcribe",])", "trailing comma"},
      {"5", "invalid type: integer `5`, expected struct RunOptions"},
      {R"({"pnc":{"On":1}})", "invalid type: integer `1`, expected unit"},
  };
  for (const auto& [json, err] : cases) EXPECT_EQ(run_error(json), err) << json;
}

TEST(StreamOptionsDecoding, DefaultsAndLimits) {
  // Wraps stream options in a StreamBegin whose run options are left at their defaults, so a
  // failure comes from the stream part.
  auto begin = [](const std::string& stream) {
    return decode_request_json(R"({"StreamBegin":{"run":{},"stream":)" + stream + "}}");
  };
  auto d = begin("{}");
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(std::get<req::StreamBegin>(d.value()).stream, StreamOptions{});
  // 4294967295 is the largest u32; the next number must be refused, not wrapped to 0.
  EXPECT_TRUE(begin(R"({"stable_prefix_agreement_n":4294967295})").ok());
  EXPECT_FALSE(begin(R"({"stable_prefix_agreement_n":4294967296})").ok());
  auto fam = begin(R"({"family":{"ParakeetStream":{"att_context_right":2}}})");
  ASSERT_TRUE(fam.ok());
  EXPECT_EQ(request_json(fam.value()).find(R"({"ParakeetStream":{"att_context_right":2}})") != std::string::npos, true);
}

// JSON has no NaN, so a NaN temperature is written as null and comes back as an unset option: this
// one value does not survive the round trip. Strings do, including control characters.
TEST(RunOptionsEncoding, FloatsAndStrings) {
  RunOptions o;
  o.family = RunFamily{WhisperRunOptions{}};
  std::get<WhisperRunOptions>(*o.family).temperature = std::nanf("");
  std::get<WhisperRunOptions>(*o.family).temperature_inc = 1.0f;
  o.prompt = std::string("a\"b\\c\nd\x01\x7f/é");
  std::string json = request_json(req::Run{o});
  EXPECT_NE(json.find(R"("temperature":null,"temperature_inc":1.0)"), std::string::npos) << json;
  // The literal is split around \x7f because a raw string can't hold an escape. Byte 0x01 is
  // escaped in the JSON, while 0x7f, the slash and é go through as they are.
  EXPECT_NE(json.find(R"("prompt":"a\"b\\c\nd\u0001)" "\x7f" R"(/é")"), std::string::npos) << json;
  auto back = decode_request_json(json);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(std::get<req::Run>(back.value()).options.prompt, o.prompt);
  EXPECT_FALSE(std::get<WhisperRunOptions>(*std::get<req::Run>(back.value()).options.family).temperature);
}

Result<Response> transcript_of(const std::string& body) { return decode_response_json(R"({"Transcript":)" + body + "}"); }
std::string transcript_error(const std::string& body) {
  auto r = transcript_of(body);
  return r.ok() ? "" : r.error().substr(0, r.error().find(" at line"));
}
// After a refusal it records the failure and hands back a default Transcript, since value() would
// have no reply to give.
Transcript transcript_value(const std::string& body) {
  auto r = transcript_of(body);
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? std::get<resp::TranscriptReply>(r.value()).transcript : Transcript{};
}

// A missing field takes its default, in objects and in short arrays: [5,9] sets t0_ms and t1_ms
// and leaves n_words at 0. Language keeps null apart from an empty string, because the first means
// none was given. Times may be negative.
TEST(ResultRecords, DefaultsAndLenientForms) {
  Transcript t = transcript_value("{}");
  EXPECT_EQ(t.text, "");
  EXPECT_FALSE(t.language);
  EXPECT_EQ(t.timestamp_kind, TimestampKind::Auto);
  EXPECT_TRUE(t.segments.empty() && t.words.empty() && t.tokens.empty() && t.speaker_segments.empty());
  EXPECT_EQ(t.timings, Timings{});
  EXPECT_FALSE(transcript_value(R"({"language":null})").language);
  EXPECT_EQ(transcript_value(R"({"language":""})").language, std::string());
  // A missing probability and a null one both become NaN. This needs isnan, as comparing with NaN
  // is never true.
  EXPECT_TRUE(std::isnan(transcript_value(R"({"tokens":[{}]})").tokens[0].p));
  EXPECT_TRUE(std::isnan(transcript_value(R"({"tokens":[{"p":null}]})").tokens[0].p));
  EXPECT_EQ(transcript_value(R"({"tokens":[{"p":0.25}]})").tokens[0].p, 0.25f);
  EXPECT_EQ(transcript_value(R"({"segments":[{"text":"a","x":{"y":1}}]})").segments[0].text, "a");
  Segment s = transcript_value(R"({"segments":[[5,9]]})").segments[0];
  EXPECT_EQ(s.t0_ms, 5);
  EXPECT_EQ(s.t1_ms, 9);
  EXPECT_EQ(s.n_words, 0);
  EXPECT_EQ(transcript_value(R"({"words":[{"t0_ms":-20}]})").words[0].t0_ms, -20);
  auto fed = decode_response_json(R"({"Fed":{"update":{"buffered_ms":7}}})");
  ASSERT_TRUE(fed.ok());
  // buffered_ms is the sixth field of StreamUpdate, hence the 7 in sixth place.
  EXPECT_EQ(std::get<resp::Fed>(fed.value()).update, (StreamUpdate{false, false, 0, 0, 0, 7, false, false}));
}

// A null is refused for a timing although a token's p accepts it. Segment has 8 fields, so the 9
// in the array is one too many.
TEST(ResultRecords, Refusals) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"timings":{"decode_ms":null}})", "invalid type: null, expected f32"},
      {R"({"segments":[{"text":"a","text":"b"}]})", "duplicate field `text`"},
      {R"({"segments":[[0,0,0,0,0,0,"",0,9]]})", "trailing characters"},
      {R"({"segments":[{"n_words":2147483648}]})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"segments":[{"t0_ms":1.5}]})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"segments":null})", "invalid type: null, expected a sequence"},
      {R"({"timestamp_kind":"Line"})", "unknown variant `Line`, expected one of `None`, `Auto`, `Segment`, `Word`, `Token`"},
      {R"("x")", "invalid type: string \"x\", expected struct Transcript"},
  };
  for (const auto& [json, err] : cases) EXPECT_EQ(transcript_error(json), err) << json;
}

// Infinity has no JSON form either: it is written as null and read back as NaN, so the difference
// between the two is lost.
TEST(ResultRecords, NonFiniteValuesOnTheWire) {
  Transcript t;
  t.speaker_segments = {SpeakerSegment{0, 1, 0, std::numeric_limits<float>::infinity()}};
  t.tokens = {Token{}};
  std::string json = response_json(resp::TranscriptReply{t});
  auto back = decode_response_json(json);
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE(std::isnan(std::get<resp::TranscriptReply>(back.value()).transcript.speaker_segments[0].p));
  // A timing has no null form on the reading side, so a reply with a NaN timing encodes but is
  // refused when decoded. Whoever fills the timings must keep them finite.
  t.timings.mel_ms = std::nanf("");
  auto refused = decode_response_json(response_json(resp::TranscriptReply{t}));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("invalid type: null, expected f32", 0), 0u);
}

// A complete Loaded reply that decodes as it stands. caps_extra goes inside the capabilities
// object and info_extra after the last field of the outer one; each must begin with its own comma.
std::string loaded_json(const std::string& caps_extra = "", const std::string& info_extra = "") {
  return R"({"Loaded":{"arch":"a","variant":"v","backend":"cpu","device":"d","on_gpu":false,"capabilities":{"native_sample_rate":16000,"languages":[],"translate_target_languages":[],"max_timestamp_kind":"Word","supports_language_detect":false,"supports_translate":false,"supports_streaming":true,"supports_spec_decode":false,"max_audio_ms":1)" +
         caps_extra + "}" + R"(,"supports_initial_prompt":false)" + info_extra + "}}";
}

TEST(ModelRecords, RequiredFieldsAndRanges) {
  EXPECT_TRUE(decode_response_json(loaded_json()).ok());
  EXPECT_FALSE(decode_response_json(loaded_json(R"(,"max_audio_ms":2)")).ok());  // given twice
  // device_id and index are missing too, but they are optional, so the error is about key.
  auto no_key = decode_response_json(R"({"Hello":{"devices":[{"name":"n","description":"","kind":"k","device_type":"Cpu","memory_total":0}]}})");
  ASSERT_FALSE(no_key.ok());
  EXPECT_EQ(no_key.error().rfind("missing field `key`", 0), 0u);
  // The argument takes the place of the memory_total value and may run on into further fields, as
  // the "Npu" call does.
  auto dev = [](const std::string& extra) {
    return decode_response_json(R"({"Hello":{"devices":[{"name":"n","description":"","kind":"k","device_type":"Igpu","memory_total":)" + extra + R"(,"key":"x"}]}})");
  };
  auto ok = dev("0");
  ASSERT_TRUE(ok.ok()) << ok.error();
  const DeviceInfo& d = (*std::get<resp::Hello>(ok.value()).devices)[0];
  EXPECT_FALSE(d.device_id);
  EXPECT_FALSE(d.index);
  EXPECT_EQ(d.device_type, DeviceType::Igpu);
  EXPECT_FALSE(dev("-1").ok());
  EXPECT_FALSE(dev("1.0").ok());
  EXPECT_FALSE(dev(R"(0,"device_type":"Npu")").ok());
  // In array form the reply needs its 7 elements, with capabilities as a nested array of 9.
  // Without the last flag it is refused, not given a default.
  auto arr7 = decode_response_json(R"({"Loaded":["a","v","b","d",false,[16000,[],[],"None",false,false,false,false,0],true]})");
  EXPECT_TRUE(arr7.ok()) << arr7.error();
  EXPECT_FALSE(decode_response_json(R"({"Loaded":["a","v","b","d",false,[16000,[],[],"None",false,false,false,false,0]]})").ok());
  // The position found in one copy of the text is valid in the other because both calls build the
  // same string. The new rate is one past the i32 range.
  auto rate = decode_response_json(loaded_json().replace(loaded_json().find("16000"), 5, "2147483648"));
  EXPECT_FALSE(rate.ok());
  EXPECT_TRUE(decode_response_json(R"({"Hello":{"devices":[]}})").ok());
}

// The key is a JSON array of kind, the word id or name, and the matching value. An id that is
// present wins even when empty; the name is used only when there is none. Description, type and
// memory stay out of the key, so two devices of one kind and name without ids share a key.
TEST(DeviceKey, Forms) {
  auto key = [](std::string kind, std::string name, std::optional<std::string> id) {
    return device_identity_key(DeviceInfo{name, "desc", kind, DeviceType::Gpu, id, 1, 0, {}}).key;
  };
  EXPECT_EQ(key("vulkan", "GPU", std::string()), R"(["vulkan","id",""])");
  EXPECT_EQ(key("vulkan", "GPU", std::nullopt), R"(["vulkan","name","GPU"])");
  EXPECT_EQ(key("a\"b\nü", "G", std::string("7")), "[\"a\\\"b\\nü\",\"id\",\"7\"]");
  EXPECT_EQ(key("k", "same", std::nullopt), key("k", "same", std::nullopt));
}

// The word "secret" is planted in the transcript's text fields, from the full text down to
// segment, word and token, and must not show up in the output. Ids, times, language and
// probabilities stay readable. Error messages are not redacted, only quoted and escaped, so
// transcript text must not be put in them.
TEST(Diagnostic, TranscriptTextsAreRedacted) {
  Transcript t;
  t.text = "secret words";
  t.raw_text = "secret raw";
  t.language = "en";
  t.segments = {Segment{0, 1, 0, 0, 0, 0, "secret seg", 0}};
  t.words = {Word{0, 1, 0, 0, 0, "secret word"}};
  t.tokens = {Token{1, 0.5f, 0, 1, 0, 0, "secret tok"}};
  t.timings.load_ms = 1;
  std::string text = diagnostic_text(resp::TranscriptReply{t});
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  EXPECT_EQ(text.rfind("Transcript(Transcript { text: [REDACTED], raw_text: [REDACTED], language: Some(\"en\"), ", 0), 0u) << text;
  EXPECT_NE(text.find("Token { id: 1, p: 0.5, t0_ms: 0, t1_ms: 1, seg_index: 0, word_index: 0, text: [REDACTED] }"), std::string::npos);
  EXPECT_NE(text.find("load_ms: 1.0,"), std::string::npos);
  std::string fed = diagnostic_text(resp::Fed{StreamUpdate{}, StreamText{"secret", "secret", ""}});
  EXPECT_EQ(fed.find("secret"), std::string::npos) << fed;
  EXPECT_EQ(diagnostic_text(resp::Ok{}), "Ok");
  EXPECT_EQ(diagnostic_text(resp::Error{"no \"model\""}), "Error(\"no \\\"model\\\"\")");
  EXPECT_EQ(diagnostic_text(resp::Hello{}), "Hello { devices: None }");
}

// Whole values keep a decimal, as in 1.0. The shown switch to exponent form is at 1e16 for large
// values, and for small ones it lies between 0.0001, still written out, and 1e-5.
TEST(Diagnostic, FloatForms) {
  EXPECT_EQ(debug_float(1.0f), "1.0");
  EXPECT_EQ(debug_float(1e16f), "1e16");
  EXPECT_EQ(debug_float(1e-5f), "1e-5");
  EXPECT_EQ(debug_float(0.0001f), "0.0001");
  EXPECT_EQ(debug_float(std::nanf("")), "NaN");
  EXPECT_EQ(debug_float(-std::numeric_limits<float>::infinity()), "-inf");
}

}  // namespace
}  // namespace orvak::engine_supervisor::protocol
