// Frames and envelopes: byte-exact encodings, size limits, reader rules, decode errors.
#include "engine_supervisor/protocol/codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <span>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

namespace orvak::engine_supervisor::protocol {
namespace {

// Turns spaced hex text into bytes, two digits at a time: "06000000 22" gives 06 00 00 00 22.
// Spaces may stand between pairs but not inside one, since a pair is cut out as two adjacent
// characters. Text that holds no hex digit makes std::stoi throw, which fails the test.
std::vector<uint8_t> hex(std::string_view s) {
  std::vector<uint8_t> out;
  // Comparing i + 1 with the size keeps both digits of a pair in range and also copes with an
  // empty string; a lone last digit would be dropped.
  for (size_t i = 0; i + 1 < s.size();) {
    if (s[i] == ' ') { ++i; continue; }
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(s.substr(i, 2)), nullptr, 16)));
    i += 2;
  }
  return out;
}

// Sized once and written in place: growing the vector a byte at a time had GCC 12 at -O3 warn
// of a write past its end.
std::vector<uint8_t> frame_of(std::string_view json, std::vector<uint8_t> pcm = {}) {
  // The 8 is the two four-byte lengths. For the 6 bytes of "Feed" with its quotes the frame is 14
  // bytes: JSON length at 0, JSON at 4, PCM length at 10, and the PCM, if there is any, from 14.
  std::vector<uint8_t> f(8 + json.size() + pcm.size());
  auto u32 = [&](size_t at, uint32_t v) {
    // Low byte first, whatever the byte order of the machine: 6 is stored as 06 00 00 00.
    for (size_t i = 0; i < 4; ++i) f[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  u32(0, static_cast<uint32_t>(json.size()));
  for (size_t i = 0; i < json.size(); ++i) f[4 + i] = static_cast<uint8_t>(json[i]);
  u32(4 + json.size(), static_cast<uint32_t>(pcm.size()));
  for (size_t i = 0; i < pcm.size(); ++i) f[8 + json.size() + i] = pcm[i];
  return f;
}

// Checks the encoder against bytes written out by hand, so a mistake shared by encoder and decoder
// can't hide. In the first frame 06 is the length of "Feed" with its quotes, 08 is the PCM length
// in bytes rather than samples, 0.5 is 0x3f000000 and -1.0 is 0xbf800000, each stored low byte
// first.
TEST(FrameBytes, KnownVectors) {
  float two[] = {0.5f, -1.0f};
  EXPECT_EQ(encode_request_frame(req::Feed{}, two).value(),
            hex("06000000 22466565 6422 08000000 0000003f 000080bf"));
  EXPECT_EQ(encode_request_frame(req::Feed{}).value(), hex("06000000 2246656564 22 00000000"));
  // An explicit empty span, whose data pointer is null, must give the same frame as no audio
  // argument: the PCM length is still written, as zero.
  EXPECT_EQ(encode_request_frame(req::Feed{}, std::span<const float>()).value(),
            hex("06000000 2246656564 22 00000000"));
  EXPECT_EQ(response_frame_bytes(resp::Ok{}).value(), hex("04000000 224f6b22 00000000"));
  auto reset = encode_request_frame(req::StreamReset{}).value();
  // 13 bytes of JSON, which is 11 letters and two quotes, plus the 8 bytes of lengths.
  EXPECT_EQ(reset.size(), 21u);
  EXPECT_EQ(reset, frame_of("\"StreamReset\""));
  auto hello = encode_request_frame(req::Hello{true}).value();
  // 31 bytes of JSON plus the 8 bytes of lengths.
  EXPECT_EQ(hello.size(), 39u);
  EXPECT_EQ(hello, frame_of(R"({"Hello":{"list_devices":true}})"));
}

// Every message kind: canonical JSON, and decoding then encoding gives the same bytes.
TEST(Envelopes, RoundTripByteForByte) {
  RunOptions run;
  run.task = Task::Translate;
  run.language = "de";
  // The second entry holds a quote, a backslash and a line feed, so the expected JSON below has to
  // carry all three as escapes.
  run.vocabulary = {"Orvak", "q\"uo\\te\n"};
  // The fields are given by position, and an empty brace leaves an optional unset, which is
  // written as null. 1.0f must come out as 1.0 and not 1, 0.2f in its short form and not as
  // 0.200000003, and the seed is the largest value 32 bits hold.
  run.family = RunFamily{WhisperRunOptions{"hi", true, 1.0f, 0.2f, {}, {}, {}, 3, 4294967295u, {}}};
  StreamOptions so{CommitPolicy::StablePrefix, 2, StreamFamily{ParakeetBufferedStreamOptions{{}, 40, {}}}};
  // The expected texts are raw strings, so a backslash in them is part of the JSON. Unset
  // optionals are written out as null instead of being left out, and ü passes through as plain
  // UTF-8.
  const std::vector<std::pair<Request, std::string>> requests = {
      {req::Hello{false}, R"({"Hello":{"list_devices":false}})"},
      {req::Load{"/m/ü\\x.json", Backend::CpuAccel, DeviceIndex{1}},
       R"({"Load":{"path":"/m/ü\\x.json","backend":"CpuAccel","device":{"Index":1}}})"},
      {req::Load{"m", Backend::Auto, DeviceKey{"[\"k\"]"}},
       R"({"Load":{"path":"m","backend":"Auto","device":{"Key":"[\"k\"]"}}})"},
      {req::Run{RunOptions{}},
       R"({"Run":{"options":{"task":"Transcribe","timestamps":"Auto","pnc":"Default","itn":"Default","diarize":"Default","language":null,"target_language":null,"keep_special_tags":false,"spec_k_drafts":-1,"family":null,"vocabulary":[],"prompt":null,"prefix":null}}})"},
      {req::Run{run},
       R"({"Run":{"options":{"task":"Translate","timestamps":"Auto","pnc":"Default","itn":"Default","diarize":"Default","language":"de","target_language":null,"keep_special_tags":false,"spec_k_drafts":-1,"family":{"Whisper":{"initial_prompt":"hi","condition_on_prev_tokens":true,"temperature":1.0,"temperature_inc":0.2,"compression_ratio_thold":null,"logprob_thold":null,"no_speech_thold":null,"max_prev_context_tokens":3,"seed":4294967295,"max_initial_timestamp":null}},"vocabulary":["Orvak","q\"uo\\te\n"],"prompt":null,"prefix":null}}})"},
      {req::StreamBegin{RunOptions{}, so},
       R"({"StreamBegin":{"run":{"task":"Transcribe","timestamps":"Auto","pnc":"Default","itn":"Default","diarize":"Default","language":null,"target_language":null,"keep_special_tags":false,"spec_k_drafts":-1,"family":null,"vocabulary":[],"prompt":null,"prefix":null},"stream":{"commit_policy":"StablePrefix","stable_prefix_agreement_n":2,"family":{"ParakeetBuffered":{"left_ms":null,"chunk_ms":40,"right_ms":null}}}}})"},
      {req::Feed{}, R"("Feed")"},
      {req::Finalize{true}, R"({"Finalize":{"want_language":true}})"},
      {req::StreamReset{}, R"("StreamReset")"},
  };
  // Both directions are compared as text against the literal. A field that the decoder dropped
  // would come back as its default in the second encoding, and that shows as long as the sample
  // value differs from the default.
  for (const auto& [r, json] : requests) {
    EXPECT_EQ(request_json(r), json);
    auto back = decode_request_json(json);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(request_json(back.value()), json);
  }

  Transcript t;
  t.text = "hello world";
  t.language = "en";
  t.timestamp_kind = TimestampKind::Word;
  t.segments = {Segment{0, 900, 0, 2, 0, 2, "hello world", 1}};
  t.speaker_segments = {SpeakerSegment{0, 900, 1, 0.75f}};
  t.words = {Word{0, 400, 0, 0, 1, "hello"}};
  t.tokens = {Token{7, kNoProbability, 0, 400, 0, 0, "hel\u0001"}};
  // Whole numbers in float fields keep a decimal: 2 is written as 2.0.
  t.timings = Timings{1.5f, 2, 3, 4};
  DeviceInfo dev{"GPU0", "Test GPU", "vk", DeviceType::Igpu, std::nullopt, 1024, 0, R"(["vk","name","GPU0"])"};
  LoadedInfo li{"a", "v", "cpu", "CPU", false, Capabilities{16000, {"en"}, {}, TimestampKind::Token, true, false, true, false, 30000}, true};
  // Fed may carry no text, written as null, while Finalized has a text object even when its three
  // strings are empty.
  const std::vector<std::pair<Response, std::string>> replies = {
      {resp::Hello{}, R"({"Hello":{"devices":null}})"},
      {resp::Hello{std::vector<DeviceInfo>{dev}},
       R"({"Hello":{"devices":[{"name":"GPU0","description":"Test GPU","kind":"vk","device_type":"Igpu","device_id":null,"memory_total":1024,"index":0,"key":"[\"vk\",\"name\",\"GPU0\"]"}]}})"},
      {resp::Loaded{li},
       R"({"Loaded":{"arch":"a","variant":"v","backend":"cpu","device":"CPU","on_gpu":false,"capabilities":{"native_sample_rate":16000,"languages":["en"],"translate_target_languages":[],"max_timestamp_kind":"Token","supports_language_detect":true,"supports_translate":false,"supports_streaming":true,"supports_spec_decode":false,"max_audio_ms":30000},"supports_initial_prompt":true}})"},
      {resp::TranscriptReply{t},
       R"({"Transcript":{"text":"hello world","raw_text":"","language":"en","timestamp_kind":"Word","segments":[{"t0_ms":0,"t1_ms":900,"first_word":0,"n_words":2,"first_token":0,"n_tokens":2,"text":"hello world","speaker_id":1}],"speaker_segments":[{"t0_ms":0,"t1_ms":900,"speaker_id":1,"p":0.75}],"words":[{"t0_ms":0,"t1_ms":400,"seg_index":0,"first_token":0,"n_tokens":1,"text":"hello"}],"tokens":[{"id":7,"p":null,"t0_ms":0,"t1_ms":400,"seg_index":0,"word_index":0,"text":"hel\u0001"}],"timings":{"load_ms":1.5,"mel_ms":2.0,"encode_ms":3.0,"decode_ms":4.0}}})"},
      {resp::Fed{StreamUpdate{true, false, 3, 640, 320, 80, true, false}, StreamText{"a b", "a", " b"}},
       R"({"Fed":{"update":{"result_changed":true,"is_final":false,"revision":3,"input_received_ms":640,"audio_committed_ms":320,"buffered_ms":80,"committed_changed":true,"tentative_changed":false},"text":{"full":"a b","committed":"a","tentative":" b"}}})"},
      {resp::Fed{StreamUpdate{}, std::nullopt},
       R"({"Fed":{"update":{"result_changed":false,"is_final":false,"revision":0,"input_received_ms":0,"audio_committed_ms":0,"buffered_ms":0,"committed_changed":false,"tentative_changed":false},"text":null}})"},
      {resp::Finalized{StreamUpdate{}, StreamText{}, std::string("en")},
       R"({"Finalized":{"update":{"result_changed":false,"is_final":false,"revision":0,"input_received_ms":0,"audio_committed_ms":0,"buffered_ms":0,"committed_changed":false,"tentative_changed":false},"text":{"full":"","committed":"","tentative":""},"language":"en"}})"},
      {resp::Ok{}, R"("Ok")"},
      {resp::Error{"no active stream"}, R"({"Error":"no active stream"})"},
  };
  for (const auto& [r, json] : replies) {
    EXPECT_EQ(response_json(r), json);
    auto back = decode_response_json(json);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(response_json(back.value()), json);
  }
}

// Silence of `count` samples that costs no memory until read: untouched anonymous pages all
// map the one zero page, so the limit cases need neither gigabytes of RAM nor the time to fill them.
class ZeroSamples {
public:
  // The count is in samples and the mapping in bytes. If mmap fails, data_ stays null and ok()
  // reports it, so the caller must check ok() before taking a span.
  explicit ZeroSamples(size_t count) : count_(count) {
    void* p = mmap(nullptr, bytes(), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p != MAP_FAILED) data_ = static_cast<const float*>(p);
  }
  ~ZeroSamples() {
    if (data_) munmap(const_cast<float*>(data_), bytes());
  }
  // The object owns its mapping; a copy would unmap the same range a second time.
  ZeroSamples(const ZeroSamples&) = delete;
  ZeroSamples& operator=(const ZeroSamples&) = delete;
  bool ok() const { return data_ != nullptr; }
  // n is not checked against count_: a larger n would give a span that runs past the mapping.
  std::span<const float> first(size_t n) const { return {data_, n}; }

private:
  // Used for both mmap and munmap, so the length released is the length that was mapped.
  size_t bytes() const { return count_ * sizeof(float); }
  const float* data_ = nullptr;
  size_t count_;
};

// The limit is on bytes: 2^28 samples of 4 bytes are 2^30 bytes, the value of kSectionLimit.
// Counting samples against it would let four times as much audio through.
TEST(FrameLimits, AudioAtAndPastTheSectionLimit) {
  // P exactly at the limit encodes; one sample more is refused.
  constexpr size_t at_limit = size_t{1} << 28;
  // 300 minutes at 16000 samples a second: 300 * 60 * 16000 = 288,000,000. That is enough for all
  // three lengths tried below.
  ZeroSamples silence(288'000'000);
  ASSERT_TRUE(silence.ok());
  {
    // The inner scope releases this frame of more than 1 GiB before the refused lengths are tried.
    auto at = encode_request_frame(req::Run{}, silence.first(at_limit));
    ASSERT_TRUE(at.ok()) << at.error();
    EXPECT_EQ(at.value().size(), 8 + request_json(req::Run{}).size() + (size_t{1} << 30));
  }
  // The minutes are rounded down. 2^28 samples at 16000 a second are about 279.6 minutes, and one
  // sample more changes nothing visible, so the message shows 279 for both the audio and the
  // limit.
  EXPECT_EQ(encode_request_frame(req::Run{}, silence.first(at_limit + 1)).error(),
            "failed to encode request: audio too long for one transcription: 279 minutes (limit 279 minutes)");
  EXPECT_EQ(encode_request_frame(req::Run{}, silence.first(288'000'000)).error(),
            "failed to encode request: audio too long for one transcription: 300 minutes (limit 279 minutes)");
}

// The three bytes have the UTF-8 pattern of the surrogate U+D800, which UTF-8 does not allow. The
// path can't be sent as JSON text, so the encoder returns an error instead of a frame with altered
// characters.
TEST(FrameLimits, InvalidUtf8PathIsRefused) {
  EXPECT_EQ(encode_request_frame(req::Load{"/m/\xed\xa0\x80", Backend::Auto, DeviceAuto{}}).error(),
            "failed to encode request: path contains invalid UTF-8 characters");
}

// Runs the reader over bytes written into a pipe by a helper thread.
FrameReader::Frame<Request> read_one(const std::vector<uint8_t>& bytes, FrameReader::Frame<Request>* second = nullptr) {
  // Returns the first frame's result. With `second` given, the next read is stored there;
  // otherwise reading goes on until a status other than Frame.
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  // A pipe holds a limited number of bytes, so writing a long frame on the reading thread could
  // block with nobody to empty the pipe.
  std::thread writer([&] {
    (void)write_all(fds[1], bytes.data(), bytes.size());
    // Closing the write end is what gives the reader its end of file. Left open, a read past the
    // last byte would wait forever.
    close(fds[1]);
  });
  FrameReader reader(fds[0]);
  auto first = reader.read_request();
  if (second) *second = reader.read_request();
  else
    while (reader.read_request().status == FrameReader::Status::Frame) {}
  // The join comes before the read end is closed, since writing to a pipe with no reader raises
  // SIGPIPE. The thread also refers to fds and bytes, so it must be finished before this function
  // returns.
  writer.join();
  close(fds[0]);
  return first;
}

// A bare length field with nothing behind it, for announcing a section that never arrives.
std::vector<uint8_t> le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
}

TEST(FrameReading, ReaderRules) {
  using S = FrameReader::Status;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    S status;
    std::string error;
  };
  auto feed = frame_of("\"Feed\"");
  // Takes its vector by value, so `feed` stays whole for later cases. Of its 14 bytes, 7 leave
  // half of the JSON, 10 leave the JSON without a PCM length, and 11 leave one byte of that
  // length.
  auto cut = [](std::vector<uint8_t> v, size_t n) { v.resize(n); return v; };
  auto cat = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) { a.insert(a.end(), b.begin(), b.end()); return a; };
  // At the limit the length passes and the reader then runs out of bytes, so "unexpected end of
  // file" proves acceptance, while one more gives the size error. An end before the first byte of
  // a frame is a clean End; after it, an Error. In the last case the two PCM bytes are not a whole
  // float either, but the JSON error is the one reported, so the JSON is decoded first.
  std::vector<Case> cases = {
      {"empty stream ends cleanly", {}, S::End, ""},
      {"two bytes of a length", {1, 0}, S::Error, "unexpected end of file"},
      {"end inside the JSON section", cut(feed, 7), S::Error, "unexpected end of file"},
      {"end inside the PCM length", cut(feed, 11), S::Error, "unexpected end of file"},
      {"JSON length one past the limit", le32(kSectionLimit + 1), S::Error, "frame section too large: 1073741825"},
      {"JSON length at the limit is accepted", le32(kSectionLimit), S::Error, "unexpected end of file"},
      {"PCM length one past the limit", cat(cut(feed, 10), le32(kSectionLimit + 1)), S::Error, "frame section too large: 1073741825"},
      {"PCM length at the limit is accepted", cat(cut(feed, 10), le32(kSectionLimit)), S::Error, "unexpected end of file"},
      {"PCM of 6 bytes", frame_of("\"Feed\"", {0, 0, 0, 0, 0, 0}), S::Error, "PCM section is not a whole number of f32s"},
      {"JSON followed by a line feed", frame_of("\"Feed\"\n"), S::Frame, ""},
      {"JSON followed by a letter", frame_of("\"Feed\"x"), S::Error, "trailing characters at line 1 column 7"},
      {"bad JSON stops before the PCM section", frame_of("\"feed\"", {1, 2}), S::Error,
       "unknown variant `feed`, expected one of `Hello`, `Load`, `Run`, `StreamBegin`, `Feed`, `Finalize`, `StreamReset` at line 1 column 6"},
  };
  for (const auto& c : cases) {
    auto r = read_one(c.bytes);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.error, c.error) << c.name;
  }
}

// Infinity and -0.0 are among the samples because audio bypasses JSON and must not be changed. The
// bytes are compared with memcmp, since == would take -0.0 and 0.0 for the same value.
TEST(FrameReading, SamplesArriveBitForBitAndStreamEndsBetweenFrames) {
  std::vector<float> samples = {0.5f, -1.0f, std::numeric_limits<float>::infinity(), -0.0f};
  auto f = encode_request_frame(req::Feed{}, samples).value();
  FrameReader::Frame<Request> second;
  auto first = read_one(f, &second);
  ASSERT_EQ(first.status, FrameReader::Status::Frame);
  // Must be an ASSERT: the memcmp below reads 16 bytes, four floats of four bytes, and would
  // overrun a shorter vector.
  ASSERT_EQ(first.samples.size(), 4u);
  EXPECT_EQ(std::memcmp(first.samples.data(), samples.data(), 16), 0);
  EXPECT_EQ(second.status, FrameReader::Status::End);
}

TEST(EnvelopeDecoding, ErrorTable) {
  struct Case {
    bool request;
    const char* json;
    const char* error;  // empty: decodes
  };
  const Case cases[] = {
      {true, R"("Feed")", ""},
      {true, R"({"Feed":null})", ""},
      {true, R"({"Feed":{}})", "invalid type: map, expected unit at line 1 column 10"},
      {true, R"("Hello")", "invalid type: unit variant, expected struct variant at line 1 column 7"},
      {false, R"("Error")", "invalid type: unit variant, expected newtype variant at line 1 column 7"},
      {false, R"({"Ok":null})", ""},
      {true, R"({"Finalize":{"want_language":true,"extra":{"a":[1,2]}}})", ""},
      {true, R"({"Finalize":{}})", "missing field `want_language` at line 1 column 14"},
      {true, R"({"Finalize":{"want_language":true,"want_language":true}})", "duplicate field `want_language` at line 1 column 54"},
      {true, R"({"Finalize":[true]})", ""},
      {true, R"({"Finalize":[]})", "invalid length 0, expected struct variant Request::Finalize with 1 element at line 1 column 14"},
      {true, R"({"Finalize":[true,false]})", "trailing characters at line 1 column 24"},
      {true, R"({"Load":5})", "invalid type: integer `5`, expected struct variant Request::Load at line 1 column 9"},
      {true, R"({"Hello":{"list_devices":5}})", "invalid type: integer `5`, expected a boolean at line 1 column 26"},
      {true, R"({"Load":{"path":null,"backend":"Auto","device":"Auto"}})", "invalid type: null, expected a string at line 1 column 20"},
      {false, R"({"Hello":{}})", ""},
      {false, R"({"Hello":{"devices":null}})", ""},
      {false, R"({"Fed":{"update":{}}})", ""},
      {false, R"({"Finalized":{"update":{}}})", "missing field `text` at line 1 column 26"},
      {false, R"({"Ok":null,"Error":"x"})", "expected value at line 1 column 10"},
      {true, "", "EOF while parsing a value at line 1 column 0"},
      {true, "5", "expected value at line 1 column 1"},
      {true, R"({"Load":{"path":"m","backend":"cuda","device":"Auto"}})",
       "unknown variant `cuda`, expected one of `Auto`, `Cpu`, `CpuAccel`, `Metal`, `Vulkan`, `Cuda`, `Rocm` at line 1 column 36"},
      {true, R"({"Load":{"path":"m","backend":"Auto","device":"Index"}})",
       "invalid type: unit variant, expected newtype variant at line 1 column 53"},
      {true, R"({"Load":{"path":"m","backend":"Auto","device":{"Index":18446744073709551615}}})", ""},
      {true, "{\n\"Feed\":1}", "invalid type: integer `1`, expected unit at line 2 column 8"},
  };
  for (const auto& c : cases) {
    // error() is asked for only when decoding failed; a success counts as the empty string, which
    // is what the table uses for texts that decode.
    std::string err = c.request ? (decode_request_json(c.json).ok() ? "" : decode_request_json(c.json).error())
                                : (decode_response_json(c.json).ok() ? "" : decode_response_json(c.json).error());
    EXPECT_EQ(err, c.error) << c.json;
  }
}

// In object form an optional field may be left out, so {"Hello":{}} decodes. In array form
// position is all that names a field, so the message needs its full count: {"Fed":[{}]} has 1 of 2
// elements and fails, while {"Fed":[{},null]} passes. The inner records are looser, as the empty
// update objects show.
TEST(EnvelopeDecoding, ShortFieldArraysAreInvalidLengthsEvenWhenTheMissingFieldsAreOptional) {
  struct Case {
    const char* json;
    const char* error;  // empty: decodes
  };
  const Case cases[] = {
      {R"({"Hello":[]})", "invalid length 0, expected struct variant Response::Hello with 1 element at line 1 column 11"},
      {R"({"Hello":[null]})", ""},
      {R"({"Fed":[{}]})", "invalid length 1, expected struct variant Response::Fed with 2 elements at line 1 column 11"},
      {R"({"Fed":[{},null]})", ""},
      {R"({"Finalized":[{},{}]})",
       "invalid length 2, expected struct variant Response::Finalized with 3 elements at line 1 column 20"},
      {R"({"Finalized":[{},{},null]})", ""},
      {R"({"Finalized":[{},{},null,1]})", "trailing characters at line 1 column 27"},
  };
  for (const auto& c : cases) {
    auto decoded = decode_response_json(c.json);
    EXPECT_EQ(decoded.ok() ? "" : decoded.error(), c.error) << c.json;
  }
}

TEST(EnvelopeDecoding, NestingLimit) {
  // The message object is level 1; unknown keys may hold nested arrays.
  auto nested = [](int levels) {
    std::string s = R"({"Finalize":{"want_language":true,"x":)";
    // The message object and the Finalize object are two of the levels and the arrays make up the
    // rest: nested(127) has 125 brackets. levels must be at least 2, or the repeat count below
    // goes negative.
    int inner = levels - 2;
    s += std::string(inner, '[') + std::string(inner, ']') + "}}";
    return s;
  };
  // 127 levels is the deepest accepted text and 128 the first refused.
  EXPECT_TRUE(decode_request_json(nested(127)).ok()) << decode_request_json(nested(127)).error();
  auto deep = decode_request_json(nested(128));
  ASSERT_FALSE(deep.ok());
  // rfind with start 0 is a prefix test, so the position that follows the message is not pinned.
  EXPECT_EQ(deep.error().rfind("recursion limit exceeded", 0), 0u) << deep.error();
}

}  // namespace
}  // namespace orvak::engine_supervisor::protocol
