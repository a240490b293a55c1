// The Whisper engine library (libtranscribe.so) through the real `orvak --transcribe-worker`,
// the engine supervisor and the headless mode, with tiny Whisper models of random weights
// (tests/whisper_models): they transcribe speech into arbitrary tokens, so these tests check
// the shape of what comes back (times inside the audio, words made of tokens, whole UTF-8,
// languages) and the engine's refusals, never the words themselves.
#include "audio_toolkit/audio/wav.h"
#include "engine_supervisor/protocol/codec.h"
#include "engine_supervisor/supervisor/supervisor.h"
#include "murmex_core/whisper/model_file.h"
#include "murmex_core/whisper/text.h"
#include "tests/support/gguf_writer.h"
#include "tests/support/log_capture.h"
#include "tests/support/private_env.h"
#include "tests/support/process.h"
#include "tests/support/pulse_mic.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "tests/support/worker_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

namespace orvak::engine_supervisor::protocol {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::WorkerProcess;

const fs::path kModels = ORVAK_TEST_WHISPER_MODELS;
const std::string kMultilingual = (kModels / "tiny-whisper.bin").string();
const std::string kEnglishOnly = (kModels / "tiny-whisper.en.bin").string();
const std::string kAssertsInRuns = (kModels / "tiny-whisper-f32.bin").string();

// The engine under test, named explicitly so that nothing in the environment swaps it.
const std::map<std::string, std::string> kEngine = {{"ORVAK_TRANSCRIBE_LIBRARY", ORVAK_WHISPER_LIBRARY}};

const std::vector<float>& speech() {
  static const std::vector<float> samples =
      test::to_float(test::make_speech("Hello there. This is a short dictation for the speech engine.", 16000));
  return samples;
}

int64_t length_ms(const std::vector<float>& samples) { return static_cast<int64_t>(samples.size()) * 1000 / 16000; }

bool valid_utf8(const std::string& s) {
  // The binding turns broken sequences into U+FFFD, so whole characters mean none of those.
  return s.find("\xEF\xBF\xBD") == std::string::npos;
}

std::string reply_json(const std::optional<Response>& r) { return r ? response_json(*r) : "<no reply>"; }

std::string error_of(const std::optional<Response>& r) {
  if (!r || !std::holds_alternative<resp::Error>(*r)) return "<not an error: " + reply_json(r) + ">";
  return std::get<resp::Error>(*r).message;
}

// Decoded greedily: the random weights never pass whisper.cpp's thresholds, so with the
// engine's temperature increment every step would sample the whole vocabulary at each rising
// temperature. No case here is about that fallback; the headless case below runs the engine's
// own defaults, the fallback included.
RunOptions transcribe_options(std::optional<std::string> language = std::nullopt) {
  RunOptions o;
  o.timestamps = TimestampKind::Auto;
  o.language = std::move(language);
  o.spec_k_drafts = -1;
  WhisperRunOptions greedy;
  greedy.temperature_inc = 0.0f;
  o.family = greedy;
  return o;
}

class WhisperWorker : public ::testing::Test {
protected:
  void load(WorkerProcess& w, const std::string& path) {
    auto r = w.call(req::Load{path, Backend::Auto, DeviceAuto{}});
    ASSERT_TRUE(r && std::holds_alternative<resp::Loaded>(*r)) << reply_json(r);
    loaded_ = std::get<resp::Loaded>(*r).info;
  }
  // A run on a busy machine may take a while: the reply is awaited longer than a call's.
  Transcript run(WorkerProcess& w, const RunOptions& o, const std::vector<float>& samples = speech()) {
    EXPECT_TRUE(w.send(req::Run{o}, samples));
    auto frame = w.reply(std::chrono::seconds(120));
    std::optional<Response> r;
    if (frame) r = frame->message;  // nothing when the frame could not be decoded
    EXPECT_TRUE(r && std::holds_alternative<resp::TranscriptReply>(*r)) << reply_json(r);
    if (!r || !std::holds_alternative<resp::TranscriptReply>(*r)) return {};
    return std::get<resp::TranscriptReply>(*r).transcript;
  }

  test::TempDir dir_;
  LoadedInfo loaded_;
};

TEST_F(WhisperWorker, LoadReportsTheModelFromItsFile) {
  WorkerProcess w({}, kEngine);
  load(w, kMultilingual);
  EXPECT_EQ(loaded_.arch, "whisper");
  EXPECT_EQ(loaded_.variant, "custom");
  EXPECT_EQ(loaded_.backend, "cpu");
  EXPECT_FALSE(loaded_.on_gpu);
  EXPECT_TRUE(loaded_.supports_initial_prompt);
  const Capabilities& c = loaded_.capabilities;
  EXPECT_EQ(c.native_sample_rate, 16000);
  EXPECT_EQ(c.languages.size(), 99u);
  EXPECT_EQ(c.languages.front(), "en");
  EXPECT_NE(std::find(c.languages.begin(), c.languages.end(), "de"), c.languages.end());
  EXPECT_TRUE(c.supports_language_detect);
  EXPECT_TRUE(c.supports_translate);
  EXPECT_EQ(c.translate_target_languages, std::vector<std::string>{"en"});
  EXPECT_FALSE(c.supports_streaming);
  EXPECT_EQ(c.max_timestamp_kind, TimestampKind::Token);

  load(w, kEnglishOnly);
  EXPECT_EQ(loaded_.variant, "custom.en");
  EXPECT_EQ(loaded_.capabilities.languages, std::vector<std::string>{"en"});
  EXPECT_FALSE(loaded_.capabilities.supports_language_detect);
  EXPECT_FALSE(loaded_.capabilities.supports_translate);
  EXPECT_TRUE(loaded_.capabilities.translate_target_languages.empty());
}

// No GPU back end is built: a request for one loads on the CPU.
TEST_F(WhisperWorker, AGpuBackendRequestLoadsOnTheCpu) {
  WorkerProcess w({}, kEngine);
  auto r = w.call(req::Load{kMultilingual, Backend::Vulkan, DeviceIndex{0}});
  ASSERT_TRUE(r && std::holds_alternative<resp::Loaded>(*r)) << reply_json(r);
  EXPECT_EQ(std::get<resp::Loaded>(*r).info.backend, "cpu");
  EXPECT_FALSE(std::get<resp::Loaded>(*r).info.on_gpu);
  EXPECT_TRUE(w.stderr_contains("no Vulkan back end is built; loading on the CPU"));
}

TEST_F(WhisperWorker, HelloListsTheCpu) {
  WorkerProcess w({}, kEngine);
  auto hello = w.call(req::Hello{true});
  ASSERT_TRUE(hello && std::holds_alternative<resp::Hello>(*hello)) << reply_json(hello);
  const auto& devices = *std::get<resp::Hello>(*hello).devices;
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].kind, "cpu");
  EXPECT_EQ(devices[0].device_type, DeviceType::Cpu);
  EXPECT_EQ(devices[0].key, R"(["cpu","id","cpu0"])");
  EXPECT_GT(devices[0].memory_total, 0u);
  // The processor's model name where the system gives one, else "CPU"; trimmed, never blank.
  const std::string& description = devices[0].description;
  ASSERT_FALSE(description.empty());
  EXPECT_FALSE(std::isspace(static_cast<unsigned char>(description.front())) ||
               std::isspace(static_cast<unsigned char>(description.back())))
      << description;
}

// `model` with header integer `index` (0: the vocabulary size ... 10: the weight type) set to `value`.
std::string with_header_field(std::string model, int index, int32_t value) {
  std::memcpy(model.data() + 4 + 4 * index, &value, sizeof value);
  return model;
}

// Where each vocabulary entry of `model` begins (its length field), and where the vocabulary ends.
std::vector<size_t> vocabulary_entries(const std::string& model) {
  int32_t n_mel = 0, n_fft = 0, n_tokens = 0;
  size_t at = 4 + 11 * 4;
  std::memcpy(&n_mel, model.data() + at, 4);
  std::memcpy(&n_fft, model.data() + at + 4, 4);
  at += 8 + size_t(n_mel) * size_t(n_fft) * 4;
  std::memcpy(&n_tokens, model.data() + at, 4);
  at += 4;
  std::vector<size_t> entries;
  for (int32_t i = 0; i < n_tokens; ++i) {
    entries.push_back(at);
    uint32_t len = 0;
    std::memcpy(&len, model.data() + at, 4);
    at += 4 + len;
  }
  entries.push_back(at);
  return entries;
}

// `model` with its lone-space vocabulary entry turned into "x": whisper.cpp looks the space up
// by name in every run and ends the process when it is missing.
std::string without_space_token(std::string model) {
  const auto entries = vocabulary_entries(model);
  for (size_t i = 0; i + 1 < entries.size(); ++i)
    if (entries[i + 1] - entries[i] == 5 && model[entries[i] + 4] == ' ') model[entries[i] + 4] = 'x';
  return model;
}

// `model` with the length of vocabulary entry `index` set to `len`.
std::string with_entry_length(std::string model, size_t index, uint32_t len) {
  std::memcpy(model.data() + vocabulary_entries(model)[index], &len, sizeof len);
  return model;
}

// Files the engine cannot read fail their load with a status and a reason, naming the file;
// the worker lives on and loads the next file.
TEST_F(WhisperWorker, FilesItCannotReadAreRefusedWithTheirReason) {
  const std::string model = test::read_file(kMultilingual);
  const std::vector<size_t> vocabulary = vocabulary_entries(model);
  const std::string kEndsInVocabulary =
      "model load failed: load {}: not a Whisper model file this engine can read: the file is damaged or truncated "
      "(it ends inside the vocabulary) (status 4)";
  const fs::path gguf = dir_.path() / "model.gguf";
  test::GgufWriter().str("general.architecture", "whisper").write(gguf, 4096);
  struct Case {
    std::string name;
    std::string bytes;  // empty: no file at all
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"missing.bin", "", "model file not found: load {}: model file not found (status 3)"},
      {"model.gguf", test::read_file(gguf),
       "model load failed: load {}: not a Whisper model file this engine can read (a GGUF file; this engine reads "
       "whisper.cpp's own ggml format) (status 4)"},
      {"notes.bin", "These are notes, not a model.\n",
       "model load failed: load {}: not a Whisper model file this engine can read (unknown file format) (status 4)"},
      {"empty.bin", "x", "model load failed: load {}: not a Whisper model file this engine can read (the file is too short "
                         "to be a model) (status 4)"},
      {"header-only.bin", model.substr(0, 30), "model load failed: load {}: not a Whisper model file this engine can read: "
                                               "the file is damaged or truncated (it ends inside the model's header) (status 4)"},
      {"half.bin", model.substr(0, model.size() / 2), "model load failed: load {}: not a Whisper model file this engine can "
                                                      "read: the file is damaged or truncated (it ends inside tensor "
                                                      "'decoder.token_embedding.weight') (status 4)"},
      {"short-by-one.bin", model.substr(0, model.size() - 1), "the file is damaged or truncated (it ends inside tensor '"},
      // Cut inside the vocabulary: within its first entries, in the middle of an entry's text
      // far into it, and right after the last entry's length.
      {"vocabulary-start.bin", model.substr(0, vocabulary[3] + 2), kEndsInVocabulary},
      {"vocabulary-middle.bin", model.substr(0, vocabulary[vocabulary.size() / 2] + 5), kEndsInVocabulary},
      {"vocabulary-end.bin", model.substr(0, vocabulary[vocabulary.size() - 2] + 4), kEndsInVocabulary},
      {"vocabulary-entry.bin", with_entry_length(model, 1000, 5000),
       "the file is damaged or truncated (a vocabulary entry of 5000 bytes) (status 4)"},
      // An entry that claims the rest of the file and more.
      {"vocabulary-overrun.bin", with_entry_length(model, 2000, 4000).substr(0, vocabulary[2000] + 4 + 1000),
       kEndsInVocabulary},
      // Header values whisper.cpp would take and then abort on, or misread.
      {"81-mels.bin", with_header_field(model, 9, 81),
       "model load failed: load {}: a Whisper model this engine does not support (81 mel bands) (status 5)"},
      {"weight-type.bin", with_header_field(model, 10, 6),
       "model load failed: load {}: a Whisper model this engine does not support (weight type 6) (status 5)"},
      {"no-space.bin", without_space_token(model),
       "model load failed: load {}: a Whisper model this engine does not support (a vocabulary without the space "
       "token) (status 5)"},
      {"widths.bin", with_header_field(model, 6, 128),
       "a Whisper model this engine does not support (encoder width 64 and decoder width 128) (status 5)"},
  };
  WorkerProcess w({}, kEngine);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir_.path() / c.name;
    if (!c.bytes.empty()) test::write_file(path, c.bytes);
    std::string expected = c.expected;
    if (auto at = expected.find("{}"); at != std::string::npos) expected.replace(at, 2, path.string());
    const std::string error = error_of(w.call(req::Load{path.string(), Backend::Auto, DeviceAuto{}}));
    EXPECT_NE(error.find(expected), std::string::npos) << error;
    EXPECT_EQ(error.rfind("Failed to load model: ", 0), 0u) << error;
  }
  load(w, kMultilingual);
}

TEST_F(WhisperWorker, TranscribesSpeechIntoSegmentsAndWordsInsideTheAudio) {
  WorkerProcess w({}, kEngine);
  load(w, kMultilingual);
  const Transcript t = run(w, transcribe_options());
  const int64_t audio_ms = length_ms(speech());
  EXPECT_FALSE(t.text.empty());
  EXPECT_TRUE(valid_utf8(t.text)) << t.text;
  EXPECT_EQ(t.timestamp_kind, TimestampKind::Word);
  ASSERT_FALSE(t.segments.empty());
  ASSERT_FALSE(t.words.empty());
  for (const Segment& s : t.segments) {
    EXPECT_LE(0, s.t0_ms);
    EXPECT_LE(s.t0_ms, s.t1_ms);
    EXPECT_LE(s.t1_ms, audio_ms);
    EXPECT_TRUE(valid_utf8(s.text)) << s.text;
  }
  int32_t covered = 0;
  for (size_t i = 0; i < t.words.size(); ++i) {
    const Word& word = t.words[i];
    EXPECT_LE(0, word.t0_ms);
    EXPECT_LE(word.t0_ms, word.t1_ms);
    EXPECT_LE(word.t1_ms, audio_ms);
    EXPECT_FALSE(word.text.empty());
    EXPECT_TRUE(valid_utf8(word.text)) << word.text;
    ASSERT_GE(word.first_token, 0);
    ASSERT_GT(word.n_tokens, 0);
    ASSERT_LE(word.first_token + word.n_tokens, static_cast<int32_t>(t.tokens.size()));
    std::string joined;
    for (int32_t k = word.first_token; k < word.first_token + word.n_tokens; ++k) {
      EXPECT_EQ(t.tokens[k].word_index, static_cast<int32_t>(i));
      joined += t.tokens[k].text;
    }
    EXPECT_NE(joined.find(word.text), std::string::npos) << joined << " / " << word.text;
    covered += word.n_tokens;
  }
  EXPECT_GT(covered, 0);
  for (const Token& tok : t.tokens) EXPECT_LE(tok.t1_ms, audio_ms);
  EXPECT_GE(t.timings.mel_ms, 0);
  EXPECT_GT(t.timings.encode_ms + t.timings.decode_ms, 0);
}

TEST_F(WhisperWorker, DetectsOrKeepsTheLanguage) {
  WorkerProcess w({}, kEngine);
  load(w, kMultilingual);
  const Transcript detected = run(w, transcribe_options());
  ASSERT_TRUE(detected.language);
  const auto& known = loaded_.capabilities.languages;
  EXPECT_NE(std::find(known.begin(), known.end(), *detected.language), known.end()) << *detected.language;
  EXPECT_EQ(run(w, transcribe_options("de")).language, std::optional<std::string>("de"));

  load(w, kEnglishOnly);
  EXPECT_EQ(run(w, transcribe_options()).language, std::optional<std::string>("en"));
}

// The session keeps one whisper.cpp state: a second run on it replaces the first one's
// results (its times fit the second, shorter audio).
TEST_F(WhisperWorker, SecondRunInTheSameSessionReplacesTheResults) {
  WorkerProcess w({}, kEngine);
  load(w, kMultilingual);
  const Transcript first = run(w, transcribe_options("en"));
  ASSERT_FALSE(first.segments.empty());
  const std::vector<float> second_audio(speech().begin(), speech().begin() + 16000);
  const Transcript second = run(w, transcribe_options("en"), second_audio);
  EXPECT_FALSE(second.text.empty());
  ASSERT_FALSE(second.segments.empty());
  for (const Segment& s : second.segments) EXPECT_LE(s.t1_ms, 1000);
  for (const Word& word : second.words) EXPECT_LE(word.t1_ms, 1000);
  // A run without audio leaves nothing of the one before.
  const Transcript empty = run(w, transcribe_options("en"), {});
  EXPECT_EQ(empty.text, "");
  EXPECT_TRUE(empty.segments.empty());
  EXPECT_TRUE(empty.words.empty());
  EXPECT_TRUE(empty.tokens.empty());
}

// The initial prompt reaches the decoder: the same audio decoded greedily (no temperature
// fallback) with and without it gives tokens of other probabilities, whatever tokens they are.
TEST_F(WhisperWorker, InitialPromptSteersTheDecoder) {
  WorkerProcess w({}, kEngine);
  load(w, kMultilingual);
  auto greedy = [](std::optional<std::string> prompt) {
    RunOptions o = transcribe_options("en");
    WhisperRunOptions whisper;
    whisper.temperature_inc = 0.0f;
    whisper.initial_prompt = std::move(prompt);
    o.family = whisper;
    return o;
  };
  auto probabilities = [](const Transcript& t) {
    std::vector<float> p;
    for (const Token& tok : t.tokens) p.push_back(tok.p);
    return p;
  };
  const Transcript plain = run(w, greedy(std::nullopt));
  const Transcript steered = run(w, greedy(" w5 w6 w7 w8"));
  ASSERT_FALSE(plain.tokens.empty());
  ASSERT_FALSE(steered.tokens.empty());
  EXPECT_NE(probabilities(plain), probabilities(steered));
}

// What the engine cannot do, or values it would take silently and misuse, are refused with
// the library's status; the worker stays ready for the next run.
TEST_F(WhisperWorker, RefusesWhatWhisperCannotDo) {
  auto with = [](auto change) {
    RunOptions o = transcribe_options();
    change(o);
    return o;
  };
  auto whisper_with = [&](auto change) {
    return with([&](RunOptions& o) {
      WhisperRunOptions w;
      change(w);
      o.family = w;
    });
  };
  struct Case {
    const char* name;
    RunOptions options;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"unknown language", transcribe_options("xx"),
       "unsupported request: run: 'xx' is not a language this model knows (status 11)"},
      {"instructions", with([](RunOptions& o) { o.task = Task::Instruct; }),
       "unsupported request: run: Whisper models take no instructions (status 10)"},
      {"translation into German", with([](RunOptions& o) {
         o.task = Task::Translate;
         o.target_language = "de";
       }),
       "unsupported request: run: Whisper translates into English only, not 'de' (status 11)"},
      {"diarisation", with([](RunOptions& o) { o.diarize = Toggle::On; }),
       "unsupported request: run: this engine does not tell speakers apart (status 12)"},
      {"vocabulary", with([](RunOptions& o) { o.vocabulary = {"Orvak"}; }),
       "unsupported request: run: this engine has no vocabulary boosting (status 12)"},
      {"speculative decoding", with([](RunOptions& o) { o.spec_k_drafts = 4; }),
       "unsupported request: run: Whisper models have no speculative decoding (status 12)"},
      {"other family", with([](RunOptions& o) { o.family = SortformerStreamOptions{}; }),
       "unsupported request: run: the options of another model family (kind 2) (status 12)"},
      {"temperature", whisper_with([](WhisperRunOptions& w) { w.temperature = -0.5f; }),
       "invalid argument: run: temperature -0.5 is outside 0 to 1 (status 1)"},
      {"no-speech threshold", whisper_with([](WhisperRunOptions& w) { w.no_speech_thold = 2.0f; }),
       "invalid argument: run: no-speech threshold 2 is outside 0 to 1 (status 1)"},
      {"context tokens", whisper_with([](WhisperRunOptions& w) { w.max_prev_context_tokens = -3; }),
       "invalid argument: run: previous-context token count -3 is outside 0 to 16384 (status 1)"},
  };
  WorkerProcess w({}, kEngine);
  load(w, kMultilingual);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(w.call(req::Run{c.options}, speech())), c.expected);
  }
  EXPECT_EQ(error_of(w.call(req::StreamBegin{transcribe_options(), StreamOptions{}})),
            "unsupported request: stream begin: this engine does not stream; the recording is transcribed in one pass "
            "(status 16)");
  EXPECT_FALSE(run(w, transcribe_options()).text.empty());
}

TEST_F(WhisperWorker, EnglishOnlyModelRefusesTranslationAndOtherLanguages) {
  WorkerProcess w({}, kEngine);
  load(w, kEnglishOnly);
  RunOptions translate = transcribe_options();
  translate.task = Task::Translate;
  translate.target_language = "en";
  EXPECT_EQ(error_of(w.call(req::Run{translate}, speech())),
            "unsupported request: run: this custom.en model cannot translate (status 10)");
  EXPECT_EQ(error_of(w.call(req::Run{transcribe_options("de")}, speech())),
            "unsupported request: run: this English-only model cannot transcribe 'de' (status 11)");
  EXPECT_FALSE(run(w, transcribe_options("en")).text.empty());

  load(w, kMultilingual);
  EXPECT_FALSE(run(w, translate).text.empty());
}

// ---- whole characters from token pieces ----

TEST(WhisperText, PiecesEndOnWholeCharacters) {
  struct Case {
    std::string bytes;
    size_t whole;
  };
  const std::vector<Case> cases = {
      {"", 0},
      {" hello", 6},
      {" caf\xC3", 4},               // the first byte of "é" waits for the next token
      {" caf\xC3\xA9", 6},           // "é" complete
      {"\xE6\x97", 0},              // two of the three bytes of "日"
      {"\xE6\x97\xA5", 3},          // "日"
      {"a\xF0\x9F\x98", 1},        // three of the four bytes of an emoji
      {"a\xF0\x9F\x98\x80", 5},    // the emoji
      {"\xA9 rest", 6},              // a stray continuation byte is not waited on
      {"x\xFF", 2},                  // nor is a byte that starts nothing
  };
  for (const Case& c : cases) EXPECT_EQ(murmex_whisper::whole_utf8_prefix(c.bytes), c.whole) << c.bytes;
  EXPECT_EQ(murmex_whisper::trim_spaces("  two words \n"), "two words");
  EXPECT_EQ(murmex_whisper::trim_spaces(" \t"), "");
}

// The variant name and the translation ability follow the shape in the model's header.
TEST(WhisperHeader, VariantAndTranslationFromTheShape) {
  struct Case {
    int32_t n_vocab, audio_layers, text_layers;
    const char* variant;
    bool translates;
  };
  const std::vector<Case> cases = {
      {51864, 4, 4, "tiny.en", false},         {51865, 12, 12, "small", true},
      {51865, 24, 24, "medium", true},         {51865, 32, 32, "large", true},
      {51866, 32, 32, "large-v3", true},       {51866, 32, 4, "large-v3-turbo", false},
      {51866, 32, 2, "large-v3-distil", false}, {51865, 1, 1, "custom", true},
  };
  for (const Case& c : cases) {
    murmex_whisper::ModelHeader h;
    h.n_vocab = c.n_vocab;
    h.n_audio_layer = c.audio_layers;
    h.n_text_layer = c.text_layers;
    EXPECT_EQ(h.variant(), c.variant);
    EXPECT_EQ(h.can_translate(), c.translates) << c.variant;
  }
}

// ---- through the supervisor ----

class WhisperSupervisor : public ::testing::Test {
protected:
  supervisor::EngineSupervisor start() {
    supervisor::WorkerLaunch launch{test::orvak_executable(), kEngine, std::nullopt};
    auto spawned = supervisor::spawn_engine_thread(false, launch);
    EXPECT_TRUE(spawned.ok());
    supervisor::EngineSupervisor engine = std::move(spawned).value();
    engines_.push_back(engine.shared());
    return engine;
  }
  void TearDown() override {
    for (auto& engine : engines_)
      EXPECT_TRUE(test::wait_until([&] { return engine.expired(); }, 60s)) << "engine thread still running";
  }
  static supervisor::ModelSpec spec(std::string path) {
    return supervisor::ModelSpec{std::move(path), Backend::Auto, DeviceAuto{}, false};
  }

  test::LogCapture logs_;
  std::vector<std::weak_ptr<supervisor::SupervisorShared>> engines_;
};

TEST_F(WhisperSupervisor, LoadsAndTranscribesInItsWorker) {
  auto engine = start();
  auto loaded = engine.load(spec(kMultilingual));
  ASSERT_TRUE(loaded.ok()) << loaded.error().display();
  EXPECT_EQ(loaded.value().arch, "whisper");
  auto reply = engine.transcribe(speech(), transcribe_options());
  ASSERT_TRUE(reply.ok()) << reply.error().display();
  EXPECT_FALSE(reply.value().text.empty());
  engine.unload().recv();
}

// An internal assertion of whisper.cpp ends the worker process: the supervisor reports the
// crash with the library's last words, and the next request is served by a fresh worker.
TEST_F(WhisperSupervisor, AnAssertionInARunIsReportedAsACrashAndTheNextRequestWorks) {
  auto engine = start();
  ASSERT_TRUE(engine.load(spec(kAssertsInRuns)).ok());
  auto crashed = engine.transcribe(speech(), transcribe_options("en"));
  ASSERT_FALSE(crashed.ok());
  const std::string crash = crashed.error().display();
  EXPECT_EQ(crash.rfind("transcription worker crashed (killed by signal 6", 0), 0u) << crash;
  EXPECT_NE(crash.find("whisper.cpp stopped the engine: "), std::string::npos) << crash;
  EXPECT_NE(crash.find("GGML_ASSERT("), std::string::npos) << crash;
  ASSERT_TRUE(engine.load(spec(kMultilingual)).ok());
  auto reply = engine.transcribe(speech(), transcribe_options());
  ASSERT_TRUE(reply.ok()) << reply.error().display();
  EXPECT_FALSE(reply.value().text.empty());
  engine.unload().recv();
}

// ---- the installed layout ----

// The engine as `cmake --install` lays it out: <prefix>/bin/orvak, and libtranscribe.so with
// whisper.cpp's and ggml's libraries and the CPU back end's modules in <prefix>/lib/orvak,
// where the worker finds the library and each library finds the others, with nothing of the
// build tree.
class InstalledEngine : public WhisperWorker {
protected:
  void SetUp() override {
    test::ChildProcess install(ORVAK_CMAKE_COMMAND,
                               {"--install", ORVAK_BUILD_DIR, "--component", "speech_engine", "--prefix", prefix_.string()},
                               {}, dir_.path());
    const auto code = install.wait(std::chrono::minutes(5));
    ASSERT_EQ(code, std::optional<int>(0)) << install.out() << install.err();
    fs::create_directories(prefix_ / "bin");
    fs::copy_file(test::orvak_executable(), program());
  }
  fs::path program() const { return prefix_ / "bin" / "orvak"; }
  fs::path libraries() const { return prefix_ / "lib" / "orvak"; }
  // The worker with no library named, as a user starts it.
  std::map<std::string, std::string> plain_env() const { return {{"ORVAK_TRANSCRIBE_LIBRARY", ""}}; }

  const fs::path prefix_ = dir_.path() / "prefix";
};

TEST_F(InstalledEngine, TheWorkerLoadsTheEngineAndItsCpuBackEndFromTheLibraryFolder) {
  WorkerProcess w({}, plain_env(), program());
  auto hello = w.call(req::Hello{false});
  ASSERT_TRUE(hello && std::holds_alternative<resp::Hello>(*hello)) << reply_json(hello);
  load(w, kMultilingual);
  EXPECT_FALSE(run(w, transcribe_options("en")).segments.empty());

  // Every library of the engine that the worker mapped is the installed one.
  std::ifstream maps("/proc/" + std::to_string(w.pid()) + "/maps");
  std::set<std::string> mapped;
  for (std::string line; std::getline(maps, line);) {
    const size_t slash = line.find('/');
    if (slash == std::string::npos) continue;
    const fs::path file = line.substr(slash);
    const std::string name = file.filename().string();
    if (name.starts_with("libtranscribe") || name.starts_with("libwhisper") || name.starts_with("libggml"))
      mapped.insert(file.string());
  }
  bool cpu_module = false;
  for (const std::string& file : mapped) {
    EXPECT_EQ(fs::path(file).parent_path(), libraries()) << file;
    cpu_module = cpu_module || fs::path(file).filename().string().starts_with("libggml-cpu");
  }
  EXPECT_TRUE(cpu_module) << "no CPU module mapped";
}

// The libraries look for each other in their own folder alone, installed and in the build tree
// (where scripts/run starts the program): an empty entry in a search path means the folder the
// program was started from, where a planted library would be loaded.
TEST_F(InstalledEngine, EachLibrarySearchesItsOwnFolderAlone) {
  auto engine_file = [](const fs::path& p) {
    const std::string name = p.filename().string();
    return (name.starts_with("libtranscribe.") || name.starts_with("libwhisper.") || name.starts_with("libggml")) &&
           name.find(".so") != std::string::npos && !fs::is_symlink(p);
  };
  for (const fs::path& folder : {libraries(), fs::path(ORVAK_WHISPER_LIBRARY).parent_path()}) {
    int seen = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (!engine_file(entry.path())) continue;
      ++seen;
      test::ChildProcess readelf("/usr/bin/readelf", {"-d", entry.path().string()}, {}, dir_.path());
      ASSERT_EQ(readelf.wait(std::chrono::seconds(60)), std::optional<int>(0)) << readelf.err();
      const std::string out = readelf.out();
      const size_t at = out.find("Library runpath: [");
      ASSERT_NE(at, std::string::npos) << entry.path() << " has no search path\n" << out;
      const size_t start = at + std::strlen("Library runpath: [");
      EXPECT_EQ(out.substr(start, out.find(']', start) - start), "$ORIGIN") << entry.path();
      EXPECT_EQ(out.find("Library rpath:"), std::string::npos) << entry.path();
    }
    EXPECT_GE(seen, 5) << folder;  // the engine, whisper.cpp, ggml, its base and a CPU module
  }
}

TEST_F(InstalledEngine, AMissingCpuBackEndIsNamedAtStartAndRefusesTheLoad) {
  for (const auto& entry : fs::directory_iterator(libraries()))
    if (entry.path().filename().string().starts_with("libggml-cpu")) fs::remove(entry.path());
  WorkerProcess w({}, plain_env(), program());
  const std::string hello = error_of(w.call(req::Hello{false}));
  EXPECT_NE(hello.find("Failed to initialize murmex.core backends"), std::string::npos) << hello;
  EXPECT_NE(hello.find("CPU back end (libggml-cpu*.so) is missing from " + libraries().string()), std::string::npos)
      << hello;
  const std::string load = error_of(w.call(req::Load{kMultilingual, Backend::Auto, DeviceAuto{}}));
  EXPECT_NE(load.find("no CPU back end in " + libraries().string()), std::string::npos) << load;
}

// ---- the headless mode ----

TEST(WhisperHeadless, TranscribeFileWithTheModelUnderABuiltInWhisperName) {
  test::TempDir dir;
  const fs::path models = dir.path() / "data" / "co.kalvorend.orvak" / "models";
  fs::create_directories(models);
  fs::copy_file(kMultilingual, models / "ggml-small.bin");
  auto wav = audio_toolkit::audio::save_wav_and_verify(dir.path() / "speech.wav", speech());
  ASSERT_TRUE(wav) << wav.error();
  test::EnvOverrides env = test::private_env(dir.path(), {{"DISPLAY", std::nullopt},
                                                          {"ORVAK_LOG", std::nullopt},
                                                          {"ORVAK_TRANSCRIBE_LIBRARY", ORVAK_WHISPER_LIBRARY}});
  test::ChildProcess child(test::orvak_executable(), {"--transcribe-file", wav->string(), "--model", "small"}, env,
                           dir.path());
  auto code = child.wait(120s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0) << child.err();
  // "text: " and the transcript: arbitrary tokens, but some.
  const std::string out = child.out();
  const size_t at = out.find("\ntext: ");
  ASSERT_NE(at, std::string::npos) << out << child.err();
  const std::string text = out.substr(at + 7, out.find('\n', at + 1) - at - 7);
  EXPECT_NE(text.find_first_not_of(' '), std::string::npos) << out;
}

}  // namespace
}  // namespace orvak::engine_supervisor::protocol
