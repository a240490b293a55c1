// Conversations with the real `orvak --transcribe-worker` over its pipes, driving the stand-in
// speech library through scripted model files.
#include "engine_supervisor/protocol/codec.h"
#include "engine_supervisor/worker/worker_logger.h"
#include "tests/support/temp_dir.h"
#include "tests/support/worker_process.h"
#include "tests/support/standin_engine.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fstream>
#include <poll.h>
#include <thread>

namespace orvak::engine_supervisor::protocol {
namespace {

// These tests script the engine: they run the worker on the stand-in library.
[[maybe_unused]] const bool kStandin = orvak::test::use_standin_engine();

using test::WorkerProcess;
using nlohmann::json;

// A device key is a JSON array of the kind, the field that identifies the device and that field's
// value. This one must match the key the worker derives for the first entry of kDevices.
const char* kCpuKey = R"(["cpu","id","cpu0"])";

// The null sits at position 1 on purpose: it is left out of replies but still takes a number, so
// the GPU keeps index 2 and the NPU index 3. The GPU has no id and an empty description, which
// forces the fallback to its name for both the key and the reported device.
const char* kDevices = R"([
  {"name":"Stand-in CPU","description":"Stand-in processor","kind":"cpu","type":0,"id":"cpu0","memory":0},
  null,
  {"name":"Test GPU","description":"","kind":"vulkan","type":1,"memory":8589934592},
  {"name":"NPU","description":"Neural unit","kind":"npu","type":3,"id":"npu0","memory":0}
])";

class WorkerTest : public ::testing::Test {
protected:
  // Writes the script and returns its path. The stream is a temporary, so the file is flushed and
  // closed before the path goes to the worker. Calls with the default name overwrite the same file
  // within a test, so pass another name where two scripts must exist side by side.
  std::string model(const json& script, const std::string& name = "model.json") {
    auto path = dir_ / name;
    std::ofstream(path) << script.dump();
    return path.string();
  }
  // A missing reply becomes plain text instead of a dereferenced empty optional, so a comparison
  // fails with something readable when the worker has died.
  static std::string reply_json(const std::optional<Response>& r) { return r ? response_json(*r) : "<no reply>"; }
  // Anything that is not an error comes back as a marked text holding the real reply. It cannot
  // equal an expected message, so the failed check shows what the worker answered.
  static std::string error_of(const std::optional<Response>& r) {
    if (!r || !std::holds_alternative<resp::Error>(*r)) return "<not an error: " + reply_json(r) + ">";
    return std::get<resp::Error>(*r).message;
  }
  static req::Load load(const std::string& path, DeviceSelector d = DeviceAuto{}) { return req::Load{path, Backend::Auto, d}; }

  test::TempDir dir_;
};

TEST_F(WorkerTest, HelloListsDevicesByRegistryPosition) {
  WorkerProcess w({}, {{"ORVAK_STANDIN_DEVICES", kDevices}});
  EXPECT_EQ(reply_json(w.call(req::Hello{false})), R"({"Hello":{"devices":null}})");
  auto hello = w.call(req::Hello{true});
  ASSERT_TRUE(hello && std::holds_alternative<resp::Hello>(*hello)) << reply_json(hello);
  const auto& devices = *std::get<resp::Hello>(*hello).devices;
  // Four registry entries give three devices, because the null one is dropped.
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(response_json(resp::Hello{std::vector<DeviceInfo>{devices[0]}}),
            R"({"Hello":{"devices":[{"name":"Stand-in CPU","description":"Stand-in processor","kind":"cpu","device_type":"Cpu","device_id":"cpu0","memory_total":0,"index":0,"key":"[\"cpu\",\"id\",\"cpu0\"]"}]}})");
  // The second listed device has index 2, not 1: indexes count registry positions, and DeviceIndex
  // in a load request uses the same numbering.
  EXPECT_EQ(devices[1].index, 2u);
  EXPECT_EQ(devices[1].key, R"(["vulkan","name","Test GPU"])");
  EXPECT_EQ(devices[1].memory_total, 8589934592u);
  EXPECT_EQ(devices[2].device_type, DeviceType::Accel);
  // Closing the input between two frames is the normal way to stop the worker, hence status 0.
  w.close_input();
  EXPECT_EQ(w.wait_exit(), 0);
}

TEST_F(WorkerTest, CpuOnlyStartHidesTheGpu) {
  WorkerProcess w({"--cpu-only"}, {{"ORVAK_STANDIN_DEVICES", kDevices}});
  auto hello = w.call(req::Hello{true});
  ASSERT_TRUE(hello);
  // The accelerator disappears along with the GPU; of the three usable devices just the CPU is
  // left.
  EXPECT_EQ(std::get<resp::Hello>(*hello).devices->size(), 1u);
  // The flag has to match as a whole. An argument that merely begins with it must leave all three
  // devices visible.
  WorkerProcess prefix({"--cpu-only-x"}, {{"ORVAK_STANDIN_DEVICES", kDevices}});
  EXPECT_EQ(std::get<resp::Hello>(*prefix.call(req::Hello{true})).devices->size(), 3u);
}

// A failed backend start does not end the worker. The error is kept and given to both forms of
// Hello, while a load is still attempted and can succeed.
TEST_F(WorkerTest, FailedBackendInitialisationAnswersHelloButStillLoads) {
  WorkerProcess w({}, {{"ORVAK_STANDIN_INIT_STATUS", "8"}});
  const char* expected = "Failed to initialize murmex.core backends: backend error: init_backends_default: backend error (status 8)";
  EXPECT_EQ(error_of(w.call(req::Hello{false})), expected);
  EXPECT_EQ(error_of(w.call(req::Hello{true})), expected);
  auto loaded = w.call(load(model(json::object())));
  EXPECT_TRUE(loaded && std::holds_alternative<resp::Loaded>(*loaded)) << reply_json(loaded);
}

TEST_F(WorkerTest, LoadReportsTheModel) {
  json script = {{"arch", "whisper"}, {"variant", "tiny"}, {"supports_initial_prompt", true},
                 {"capabilities", {{"languages", {"en", "de"}}, {"translate_target_languages", {"en"}}, {"max_timestamp_kind", 9},
                                   {"supports_translate", true}, {"max_audio_ms", 30000}}}};
  WorkerProcess w({}, {{"ORVAK_STANDIN_DEVICES", kDevices}});
  EXPECT_EQ(reply_json(w.call(load(model(script)))),
            R"({"Loaded":{"arch":"whisper","variant":"tiny","backend":"cpu","device":"Stand-in processor","on_gpu":false,"capabilities":{"native_sample_rate":16000,"languages":["en","de"],"translate_target_languages":["en"],"max_timestamp_kind":"None","supports_language_detect":false,"supports_translate":true,"supports_streaming":true,"supports_spec_decode":false,"max_audio_ms":30000},"supports_initial_prompt":true}})");
  // By key: the GPU is chosen and reported by its name (empty description).
  auto gpu = w.call(load(model(script), DeviceKey{R"(["vulkan","name","Test GPU"])"}));
  ASSERT_TRUE(gpu && std::holds_alternative<resp::Loaded>(*gpu)) << reply_json(gpu);
  EXPECT_EQ(std::get<resp::Loaded>(*gpu).info.device, "Test GPU");
  EXPECT_TRUE(std::get<resp::Loaded>(*gpu).info.on_gpu);
  // A key that names a CPU is not a GPU: automatic selection with a warning.
  auto by_cpu_key = w.call(load(model(script), DeviceKey{kCpuKey}));
  ASSERT_TRUE(by_cpu_key && std::holds_alternative<resp::Loaded>(*by_cpu_key));
  // A log record is the byte 1, the level, a tab, the target, a tab, the message and a newline.
  // The test matches the whole record, so a change to any of these parts shows up here.
  EXPECT_TRUE(w.stderr_contains(std::string("\x01WARN\ttilvo_app_lib::engine_supervisor::worker\tStored transcribe GPU device '") +
                                kCpuKey + "' is no longer available; using automatic device selection\n"));
  // No resolved device: "unknown", and on_gpu follows the backend name.
  script["device"] = nullptr;
  // The capitals matter: the name must count as a CPU backend in this spelling too, just as the
  // lower-case one did in the first load.
  script["backend"] = "CPU";
  EXPECT_EQ(std::get<resp::Loaded>(*w.call(load(model(script)))).info.device, "unknown");
  EXPECT_FALSE(std::get<resp::Loaded>(*w.call(load(model(script)))).info.on_gpu);
  script["backend"] = "cuda";
  EXPECT_TRUE(std::get<resp::Loaded>(*w.call(load(model(script)))).info.on_gpu);
}

TEST_F(WorkerTest, LoadFailures) {
  struct Case {
    const char* name;
    json script;
    DeviceSelector device;
    std::map<std::string, std::string> env;
    std::string error;
  };
  std::string missing = (dir_ / "missing.json").string();
  // The $PATH mark stands for the script's path, which is known only at run time. In kDevices
  // index 1 is the null entry and so names no device, while index 3 exists but is an accelerator,
  // which gives a different refusal.
  const std::vector<Case> cases = {
      {"native status", {{"load", {{"status", 6}}}}, DeviceAuto{}, {}, "Failed to load model: model load failed: load $PATH: model load error (status 6)"},
      {"session status", {{"session_status", 7}}, DeviceAuto{}, {}, "Failed to create session: out of memory: session init: out of memory (status 7)"},
      {"unknown status text", {{"load", {{"status", 42}}}}, DeviceAuto{}, {}, "Failed to load model: load $PATH: status 42 (status 42)"},
      {"backend hint without devices", {{"load", {{"status", 8}}}}, DeviceAuto{}, {{"ORVAK_STANDIN_DEVICES", "[]"}},
       "Failed to load model: backend error: load $PATH: backend error (status 8); dynamic-backends builds require backend modules to be loaded before model load. Call murmex_core::init_backends_default() when modules are bundled next to libtranscribe, or init_backends(dir) for a custom provider directory."},
      {"version gate", json::object(), DeviceAuto{}, {{"ORVAK_STANDIN_VERSION", "0.3.10"}},
       "Failed to load model: native library version mismatch: loaded transcribe library is 0.3.10, but these bindings were generated for 0.3.1 (base versions must match pre-1.0)"},
      {"index of no device", json::object(), DeviceIndex{1}, {{"ORVAK_STANDIN_DEVICES", kDevices}}, "No compute device with index 1 (see --list-devices)"},
      {"index of an accelerator", json::object(), DeviceIndex{3}, {{"ORVAK_STANDIN_DEVICES", kDevices}}, "Device index 3 (npu) cannot host a model"},
  };
  for (const auto& c : cases) {
    WorkerProcess w({}, c.env);
    // The separate file name keeps this script apart from the failing one written next. The
    // assertion asks for a reply of whatever kind, since the case's environment is already in
    // force for this load.
    ASSERT_TRUE(w.call(load(model(json::object(), "good.json"))));  // a loaded model is released by a failed load
    std::string path = model(c.script);
    std::string expected = c.error;
    // The 5 is the length of the mark. Expected texts without it are compared as they stand.
    if (auto at = expected.find("$PATH"); at != std::string::npos) expected.replace(at, 5, path);
    EXPECT_EQ(error_of(w.call(load(path, c.device))), expected) << c.name;
    // If the earlier model survived the failed load, this Run would give a transcript instead of
    // the error.
    EXPECT_EQ(error_of(w.call(req::Run{})), "no model loaded") << c.name;
  }
  WorkerProcess w;
  EXPECT_EQ(error_of(w.call(load(missing))), "Failed to load model: model file not found: load " + missing + ": file not found (status 3)");
  // The explicit length 3 keeps the zero byte and the b; built from the bare literal, the string
  // would end after the a. The reported position counts from zero, so it is 1.
  EXPECT_EQ(error_of(w.call(load(std::string("a\0b", 3)))),
            "Failed to load model: string contains an interior NUL byte: nul byte found in provided data at position: 1");
}

TEST_F(WorkerTest, RunCarriesEveryResultField) {
  // JSON has no NaN or infinity, so the script spells them as strings. Some entries leave fields
  // out on purpose: the second speaker segment has no times and must arrive with zeros, and the
  // second word keeps its negative start of -20.
  json run = {{"text", "alpha beta"}, {"raw_text", "ALPHA beta"}, {"language", "en"}, {"timestamp_kind", 3},
              {"segments", {{{"t0_ms", 0}, {"t1_ms", 900}, {"first_word", 0}, {"n_words", 2}, {"first_token", 0}, {"n_tokens", 3}, {"text", "alpha beta"}, {"speaker_id", 1}}}},
              {"speaker_segments", {{{"t0_ms", 0}, {"t1_ms", 900}, {"speaker_id", 1}, {"p", 0.5}}, {{"speaker_id", 2}, {"p", "nan"}}}},
              {"words", {{{"t0_ms", 0}, {"t1_ms", 400}, {"seg_index", 0}, {"first_token", 0}, {"n_tokens", 2}, {"text", "alpha"}}, {{"t0_ms", -20}, {"text", "beta"}}}},
              {"tokens", {{{"id", 17}, {"p", 0.25}, {"t0_ms", 0}, {"t1_ms", 200}, {"seg_index", 0}, {"word_index", 0}, {"text", "al"}}, {{"id", -1}, {"p", "inf"}}}},
              {"timings", {{"load_ms", 1.5}, {"mel_ms", 2}, {"encode_ms", 3.25}, {"decode_ms", 4}}}};
  WorkerProcess w;
  // Scripted runs are used in order, one for each Run request, so the second entry answers the
  // second call below.
  ASSERT_TRUE(w.call(load(model({{"runs", {run, {{"language", ""}, {"timestamp_kind", 7}}}}}))));
  // Non-finite probabilities arrive as null here, while their neighbours 0.5 and 0.25 are carried
  // unchanged. Timestamp kind 3 is Word.
  EXPECT_EQ(reply_json(w.call(req::Run{})),
            R"({"Transcript":{"text":"alpha beta","raw_text":"ALPHA beta","language":"en","timestamp_kind":"Word","segments":[{"t0_ms":0,"t1_ms":900,"first_word":0,"n_words":2,"first_token":0,"n_tokens":3,"text":"alpha beta","speaker_id":1}],"speaker_segments":[{"t0_ms":0,"t1_ms":900,"speaker_id":1,"p":0.5},{"t0_ms":0,"t1_ms":0,"speaker_id":2,"p":null}],"words":[{"t0_ms":0,"t1_ms":400,"seg_index":0,"first_token":0,"n_tokens":2,"text":"alpha"},{"t0_ms":-20,"t1_ms":0,"seg_index":0,"first_token":0,"n_tokens":0,"text":"beta"}],"tokens":[{"id":17,"p":0.25,"t0_ms":0,"t1_ms":200,"seg_index":0,"word_index":0,"text":"al"},{"id":-1,"p":null,"t0_ms":0,"t1_ms":0,"seg_index":0,"word_index":0,"text":""}],"timings":{"load_ms":1.5,"mel_ms":2.0,"encode_ms":3.25,"decode_ms":4.0}}})");
  // An empty language is absent; an unknown timestamp kind is None.
  EXPECT_EQ(reply_json(w.call(req::Run{})),
            R"({"Transcript":{"text":"","raw_text":"","language":null,"timestamp_kind":"None","segments":[],"speaker_segments":[],"words":[],"tokens":[],"timings":{"load_ms":0.0,"mel_ms":0.0,"encode_ms":0.0,"decode_ms":0.0}}})");
}

TEST_F(WorkerTest, AudioCrossesTheProcessBoundaryUnchanged) {
  WorkerProcess w;
  // The braces count: the inner two levels make an object and the next one an array around it.
  // With a level less, runs would be an object and not a list of runs.
  ASSERT_TRUE(w.call(load(model({{"runs", {{{"echo", "audio"}}}}}))));
  // At four bytes a sample this is 192000 bytes, more than a default Linux pipe holds at once, so
  // the audio has to cross in several pieces and be put together again.
  std::vector<float> samples(48000);
  double sum = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    // A sawtooth with a period of 200 samples: index 0 gives -0.5, index 100 gives 0 and index 199
    // gives 0.495. Lost or changed samples would alter the count or the sum.
    samples[i] = static_cast<float>((i % 200) / 100.0 - 1.0) * 0.5f;
    // Adds the rounded floats in double, in sending order, because the text must agree to six
    // decimals. Each period contributes about -0.5, so the 240 periods come to about -120.
    sum += samples[i];
  }
  auto r = w.call(req::Run{}, samples);
  ASSERT_TRUE(r && std::holds_alternative<resp::TranscriptReply>(*r)) << reply_json(r);
  char expected[96];
  std::snprintf(expected, sizeof expected, "samples=48000 sum=%.6f", sum);
  EXPECT_EQ(std::get<resp::TranscriptReply>(*r).transcript.text, expected);
  // Samples sent with any other request are ignored.
  EXPECT_EQ(reply_json(w.call(req::Hello{false}, samples)), R"({"Hello":{"devices":null}})");
}

TEST_F(WorkerTest, RunOptionsReachTheEngineRecords) {
  WorkerProcess w;
  ASSERT_TRUE(w.call(load(model({{"runs", {{{"echo", "params"}}}}}))));
  RunOptions o;
  o.task = Task::Instruct;
  o.timestamps = TimestampKind::Token;
  o.pnc = Toggle::On;
  o.itn = Toggle::Off;
  // Set but empty is different from not set: the engine must receive an empty text here, and null
  // for the target language, which stays unset.
  o.language = "";
  o.keep_special_tags = true;
  o.spec_k_drafts = 4;
  o.vocabulary = {"Orvak", "Tilvo"};
  o.prefix = "pre";
  // The values are positional, so a new or moved field in WhisperRunOptions shifts them. The empty
  // braces leave an option unset, and the 7 in ninth place is the seed.
  o.family = RunFamily{WhisperRunOptions{"hint", false, 0.5f, {}, {}, {}, {}, {}, 7u, {}}};
  auto r = w.call(req::Run{o});
  ASSERT_TRUE(r && std::holds_alternative<resp::TranscriptReply>(*r)) << reply_json(r);
  json p = json::parse(std::get<resp::TranscriptReply>(*r).transcript.text);
  EXPECT_EQ(p["task"], 2);
  EXPECT_EQ(p["timestamps"], 4);
  // A toggle crosses as 2 for on, 1 for off and 0 when not set, as the three checks from here
  // show. Passing a plain bool through would lose the unset state.
  EXPECT_EQ(p["pnc"], 2);
  EXPECT_EQ(p["itn"], 1);
  EXPECT_EQ(p["diarize"], 0);
  EXPECT_EQ(p["language"], "");  // present and empty: a pointer to an empty text
  EXPECT_TRUE(p["target_language"].is_null());
  EXPECT_EQ(p["keep_special_tags"], 1);
  EXPECT_EQ(p["spec_k_drafts"], 4);
  EXPECT_EQ(p["vocabulary"], json({"Orvak", "Tilvo"}));
  EXPECT_TRUE(p["prompt"].is_null());
  EXPECT_EQ(p["prefix"], "pre");
  EXPECT_EQ(p["family"]["size"], 80);
  EXPECT_EQ(p["family"]["initial_prompt"], "hint");
  EXPECT_EQ(p["family"]["condition_on_prev_tokens"], 0);
  EXPECT_EQ(p["family"]["temperature"], 0.5);
  EXPECT_EQ(p["family"]["seed"], 7);
  // 0.2 has no exact binary form, so it is compared as a float. The 0.5 above is exact and can be
  // compared directly.
  EXPECT_FLOAT_EQ(p["family"]["temperature_inc"].get<float>(), 0.2f);  // engine default kept
  // Defaults: no vocabulary gives a null array; an absent Sortformer preset keeps the engine's.
  RunOptions d;
  d.family = RunFamily{SortformerStreamOptions{}};
  // The script holds a single run, yet this second Run is answered from it too.
  json q = json::parse(std::get<resp::TranscriptReply>(*w.call(req::Run{d})).transcript.text);
  EXPECT_TRUE(q["vocabulary_null"].get<bool>());
  EXPECT_EQ(q["family"]["kind"], "sortformer");
  EXPECT_EQ(q["family"]["preset"], 0);
  RunOptions bad;
  // Both the vocabulary and the prompt carry a zero byte, at positions 1 and 0. The expected
  // position 1 therefore also fixes the order of the checks: the vocabulary is converted before
  // the prompt.
  bad.vocabulary = {"ok", std::string("x\0y", 3)};
  bad.prompt = std::string("\0", 1);
  EXPECT_EQ(error_of(w.call(req::Run{bad})), "string contains an interior NUL byte: nul byte found in provided data at position: 1");
}

TEST_F(WorkerTest, NonFiniteTimingsAreSentAsZeroWithOneWarning) {
  WorkerProcess w;
  // Two of the four timings are non-finite, mel_ms is valid and decode_ms is left out. The warning
  // must thus count 2, and the reply must hold 0, 2, 0, 0.
  ASSERT_TRUE(w.call(load(model({{"runs", {{{"text", "kept"}, {"timings", {{"load_ms", "nan"}, {"mel_ms", 2}, {"encode_ms", "-inf"}}}}}}}))));
  auto r = w.call(req::Run{});
  ASSERT_TRUE(r && std::holds_alternative<resp::TranscriptReply>(*r)) << reply_json(r);
  const Transcript& t = std::get<resp::TranscriptReply>(*r).transcript;
  EXPECT_EQ(t.text, "kept");
  EXPECT_EQ(t.timings, (Timings{0, 2, 0, 0}));
  const std::string warn = "\x01WARN\ttilvo_app_lib::engine_supervisor::worker\tThe engine reported 2 non-finite phase timing(s); sending 0 in their place\n";
  ASSERT_TRUE(w.stderr_contains(warn));
  std::string err = w.stderr_text();
  // The first and the last match are at the same place, so the warning was written exactly once.
  EXPECT_EQ(err.find(warn), err.rfind(warn));
  // The transcript is the user's speech, so its text must not leak into the log along with the
  // warning.
  EXPECT_EQ(err.find("kept"), std::string::npos);
}

TEST_F(WorkerTest, RunFailuresAndPartialResults) {
  WorkerProcess w;
  // Three runs, used in order: truncated output that still has text, a plain failure, then a
  // success. The last one shows that failed runs leave the model loaded.
  ASSERT_TRUE(w.call(load(model({{"runs", {{{"status", 18}, {"text", "partial words"}}, {{"status", 2}}, {{"text", "fine"}}}}}))));
  auto truncated = w.call(req::Run{});
  EXPECT_EQ(error_of(truncated), "output truncated before end-of-stream: run: output truncated (status 18)");
  // The engine did hand over some text, but a failed run answers with the error alone.
  EXPECT_EQ(reply_json(truncated).find("partial"), std::string::npos);
  EXPECT_EQ(error_of(w.call(req::Run{})), "not implemented by this model: run: not implemented (status 2)");
  EXPECT_EQ(std::get<resp::TranscriptReply>(*w.call(req::Run{})).transcript.text, "fine");
}

TEST_F(WorkerTest, StreamConversation) {
  // Each feed uses the next entry: one with new text, one without a change and one that fails. The
  // finalize entry answers both Finalize requests in this test.
  json stream = {{"feeds", {{{"committed_changed", true}, {"full", "hello"}, {"committed", "hello"}, {"tentative", ""}, {"buffered_ms", 40}},
                            {{"result_changed", false}},
                            {{"status", 11}}}},
                 {"finalize", {{"language", "de"}, {"full", "hello world"}, {"committed", "hello world"}}}};
  WorkerProcess w;
  ASSERT_TRUE(w.call(load(model({{"stream", stream}}))));
  EXPECT_EQ(error_of(w.call(req::Feed{})), "no active stream");
  EXPECT_EQ(error_of(w.call(req::Finalize{true})), "no active stream");
  EXPECT_EQ(error_of(w.call(req::StreamReset{})), "no active stream");
  EXPECT_EQ(reply_json(w.call(req::StreamBegin{})), R"("Ok")");
  // 3200 samples at 16000 a second are 200 ms, which is why input_received_ms reads 200 after the
  // first feed and 400 after the second.
  std::vector<float> chunk(3200, 0.1f);
  // The text is sent because committed_changed is true, even though result_changed is false. The
  // second feed changes nothing and carries null instead.
  EXPECT_EQ(reply_json(w.call(req::Feed{}, chunk)),
            R"({"Fed":{"update":{"result_changed":false,"is_final":false,"revision":1,"input_received_ms":200,"audio_committed_ms":0,"buffered_ms":40,"committed_changed":true,"tentative_changed":false},"text":{"full":"hello","committed":"hello","tentative":""}}})");
  // The load names a file that does not exist, so the expected message also shows that the active
  // stream is checked before the file is looked at.
  for (Request r : {Request{req::Run{}}, Request{load("x")}, Request{req::Hello{true}}, Request{req::StreamBegin{}}})
    EXPECT_EQ(error_of(w.call(r)), "a stream is active; finalize or reset it first");
  EXPECT_EQ(reply_json(w.call(req::Feed{}, chunk)),
            R"({"Fed":{"update":{"result_changed":false,"is_final":false,"revision":2,"input_received_ms":400,"audio_committed_ms":0,"buffered_ms":0,"committed_changed":false,"tentative_changed":false},"text":null}})");
  // A failed feed leaves the stream open: the Finalize that follows must still succeed.
  EXPECT_EQ(error_of(w.call(req::Feed{}, chunk)), "unsupported request: stream feed: unsupported language (status 11)");
  auto fin = w.call(req::Finalize{true});
  ASSERT_TRUE(fin && std::holds_alternative<resp::Finalized>(*fin)) << reply_json(fin);
  EXPECT_EQ(std::get<resp::Finalized>(*fin).text, (StreamText{"hello world", "hello world", ""}));
  EXPECT_EQ(std::get<resp::Finalized>(*fin).language, std::string("de"));
  EXPECT_TRUE(std::get<resp::Finalized>(*fin).update.is_final);
  EXPECT_EQ(error_of(w.call(req::Feed{})), "no active stream");
  // Without want_language the language is null; a reset ends the stream too.
  ASSERT_EQ(reply_json(w.call(req::StreamBegin{})), R"("Ok")");
  EXPECT_FALSE(std::get<resp::Finalized>(*w.call(req::Finalize{false})).language);
  ASSERT_EQ(reply_json(w.call(req::StreamBegin{})), R"("Ok")");
  EXPECT_EQ(reply_json(w.call(req::StreamReset{})), R"("Ok")");
  EXPECT_EQ(error_of(w.call(req::StreamReset{})), "no active stream");
  // A batch run is accepted again once the stream has ended, which shows that the reset kept the
  // model loaded.
  EXPECT_TRUE(std::holds_alternative<resp::TranscriptReply>(*w.call(req::Run{})));
}

TEST_F(WorkerTest, StreamBeginWithoutModelAndFamilies) {
  WorkerProcess w;
  EXPECT_EQ(error_of(w.call(req::StreamBegin{})), "no model loaded");
  // The echo travels in the stream text, and a Fed reply has text only if something changed.
  // Without committed_changed there would be nothing to parse below.
  json stream = {{"feeds", {{{"echo", "stream"}, {"committed_changed", true}}}}, {"finalize", {{"status", 13}}}};
  ASSERT_TRUE(w.call(load(model({{"stream", stream}}))));
  // Only the middle value, the chunk of 40 ms, is set. The left 10000 and right 2000 expected
  // below are the engine's own defaults, which unset options must not overwrite with zero.
  StreamOptions so{CommitPolicy::StablePrefix, 3, StreamFamily{ParakeetBufferedStreamOptions{{}, 40, {}}}};
  ASSERT_EQ(reply_json(w.call(req::StreamBegin{RunOptions{}, so})), R"("Ok")");
  auto fed = w.call(req::Feed{});
  ASSERT_TRUE(fed && std::holds_alternative<resp::Fed>(*fed)) << reply_json(fed);
  json p = json::parse(std::get<resp::Fed>(*fed).text->full);
  EXPECT_EQ(p["stream"]["commit_policy"], 2);
  EXPECT_EQ(p["stream"]["stable_prefix_agreement_n"], 3);
  EXPECT_EQ(p["stream"]["family"], json({{"kind", "parakeet_buffered"}, {"left_ms", 10000}, {"chunk_ms", 40}, {"right_ms", 2000}}));
  EXPECT_EQ(p["run"]["timestamps"], 1);
  // A failed finalize still ends the stream.
  EXPECT_EQ(error_of(w.call(req::Finalize{false})), "operation aborted: stream finalize: aborted (status 13)");
  EXPECT_EQ(error_of(w.call(req::Feed{})), "no active stream");
}

// Waits no time at all. A closed output also counts as a reply, with status End, so true means
// that the worker has sent nothing and still holds its output open.
bool no_reply_pending(WorkerProcess& w) { return !w.reply(std::chrono::milliseconds(0)); }

TEST_F(WorkerTest, CrashHangExitAndStrayOutput) {
  struct Case {
    const char* name;
    json run;
    std::optional<int> exit;  // nothing: still running (hang)
  };
  // A process ended by a signal is reported as the negative signal number, so a crash reads as
  // -SIGABRT and cannot be confused with the exit code 7.
  const std::vector<Case> cases = {
      {"crash", {{"log", {{1, "about to crash"}}}, {"action", "crash"}}, -SIGABRT},
      {"exit", {{"log", {{1, "about to exit"}}}, {"action", "exit"}, {"exit_code", 7}}, 7},
      {"hang", {{"log", {{1, "about to hang"}}}, {"action", "hang"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    WorkerProcess w;
    ASSERT_TRUE(w.call(load(model({{"runs", {c.run}}}))));
    ASSERT_TRUE(w.send(req::Run{}));
    // The engine logs just before it acts, so the line must reach the pipe at once and not wait in
    // a buffer that a crash would lose. For the hang it also proves that the run has begun before
    // the checks below.
    ASSERT_TRUE(w.stderr_contains("\x01INFO\tmurmex_core::logging\tabout to")) << c.name;
    if (c.exit) {
      EXPECT_EQ(w.wait_exit(), *c.exit) << c.name;
      auto r = w.reply();
      // The supervisor must see a clean end of output, with no reply and no partial frame before
      // it.
      EXPECT_TRUE(r && r->status == FrameReader::Status::End) << c.name;
    } else {
      EXPECT_FALSE(w.wait_exit(std::chrono::milliseconds(0))) << c.name;
      EXPECT_TRUE(no_reply_pending(w)) << c.name;
      w.kill();
      EXPECT_EQ(w.wait_exit(), -SIGKILL);
    }
  }
  // Stray bytes written to standard output by native code land on standard error.
  WorkerProcess w;
  // On the reply pipe these bytes would be taken for part of a frame and spoil the framing, so the
  // good transcript below matters as much as the stray text on standard error.
  ASSERT_TRUE(w.call(load(model({{"runs", {{{"action", "stdout"}, {"bytes", "\x03garbage\n"}, {"text", "ok"}}}}}))));
  auto r = w.call(req::Run{});
  ASSERT_TRUE(r && std::holds_alternative<resp::TranscriptReply>(*r)) << reply_json(r);
  EXPECT_TRUE(w.stderr_contains("\x03garbage\n"));
}

TEST_F(WorkerTest, BrokenRequestStreamsEndTheWorker) {
  auto feed = encode_request_frame(req::Feed{}).value();
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int exit;
    std::string log;
  };
  // Seven bytes hold the four-byte length and the first three characters of the JSON, so the input
  // ends inside a section.
  std::vector<uint8_t> truncated(feed.begin(), feed.begin() + 7);
  // A frame is a little-endian length and the JSON, then a second length and the samples. Here
  // both lengths are 6; the JSON is valid, but six bytes are not a multiple of the four in a
  // float.
  std::vector<uint8_t> odd_pcm = {6, 0, 0, 0, '"', 'F', 'e', 'e', 'd', '"', 6, 0, 0, 0, 1, 2, 3, 4, 5, 6};
  // Little-endian 0x40000001, which is 1073741825 or one byte more than 1 GiB. No content follows,
  // so the length itself must be refused; waiting for the content would report an unexpected end
  // instead.
  std::vector<uint8_t> too_large = {1, 0, 0, 0x40};
  // Seven characters, and the x in column 7 is the surplus one. The empty sample section added
  // below completes the frame, so the JSON is what fails.
  std::string bad = "\"Feed\"x";
  std::vector<uint8_t> trailing = {7, 0, 0, 0};
  trailing.insert(trailing.end(), bad.begin(), bad.end());
  trailing.insert(trailing.end(), {0, 0, 0, 0});
  const std::vector<Case> cases = {
      {"end between frames", feed, 0, ""},
      {"truncated frame", truncated, 1, "Protocol read failed: unexpected end of file"},
      {"odd PCM length", odd_pcm, 1, "Protocol read failed: PCM section is not a whole number of f32s"},
      {"section too large", too_large, 1, "Protocol read failed: frame section too large: 1073741825"},
      {"trailing characters", trailing, 1, "Protocol read failed: trailing characters at line 1 column 7"},
  };
  for (const auto& c : cases) {
    WorkerProcess w;
    ASSERT_TRUE(w.send_bytes(c.bytes)) << c.name;
    w.close_input();
    EXPECT_EQ(w.wait_exit(), c.exit) << c.name;
    if (!c.log.empty()) {
      // The literal is split because a hex escape takes every hex digit that follows: joined up,
      // the E of ERROR would become part of the escape. WARN and INFO begin with no hex digit and
      // need no split.
      EXPECT_TRUE(w.stderr_contains("\x01" "ERROR\ttilvo_app_lib::engine_supervisor::worker\t" + c.log + "\n")) << c.name << w.stderr_text();
    }
  }
}

// The same inside a conversation: with a model loaded, and inside a stream, input that is cut
// off in a frame or garbled ends the worker with status 1, and an end between frames with 0.
TEST_F(WorkerTest, BrokenInputInsideAConversationEndsTheWorkerWithStatusOne) {
  auto feed = encode_request_frame(req::Feed{}).value();
  const std::vector<uint8_t> cut(feed.begin(), feed.begin() + 7);
  // Correctly framed and valid JSON, with a length of 5 for the quoted word, but no known request
  // has that name.
  const std::vector<uint8_t> garbled = {5, 0, 0, 0, '"', 'F', 'l', 'y', '"', 0, 0, 0, 0};
  json stream = {{"feeds", {{{"echo", "stream"}, {"committed_changed", true}}}}, {"finalize", {{"full", "done"}}}};
  const std::string path = model({{"runs", {{{"text", "ok"}}}}, {"stream", stream}});
  struct Case {
    const char* name;
    bool in_stream;
    std::vector<uint8_t> bytes;
    int exit;
  };
  // The last case sends nothing more: a stream left open is no error when the input ends between
  // frames.
  const std::vector<Case> cases = {
      {"cut after a load", false, cut, 1},       {"garbled after a load", false, garbled, 1},
      {"cut inside a stream", true, cut, 1},     {"garbled inside a stream", true, garbled, 1},
      {"ended inside a stream", true, {}, 0},
  };
  for (const auto& c : cases) {
    WorkerProcess w;
    ASSERT_TRUE(w.call(load(path))) << c.name;
    if (c.in_stream) {
      ASSERT_EQ(reply_json(w.call(req::StreamBegin{})), R"("Ok")") << c.name;
      // Waiting for this reply makes sure that the worker is inside the stream before the broken
      // bytes arrive.
      ASSERT_TRUE(w.call(req::Feed{})) << c.name;
    }
    if (!c.bytes.empty()) {
      ASSERT_TRUE(w.send_bytes(c.bytes)) << c.name;
    }
    w.close_input();
    EXPECT_EQ(w.wait_exit(), c.exit) << c.name << "\n" << w.stderr_text();
    if (c.exit != 0) {
      // Just the start of the message is compared, because cut and garbled input fail for
      // different reasons.
      EXPECT_TRUE(w.stderr_contains("\x01" "ERROR\ttilvo_app_lib::engine_supervisor::worker\tProtocol read failed: ")) << c.name;
    }
  }
}

// The supervisor stops reading while it keeps sending: the first reply that cannot be written
// ends the worker with status 1, while its reader is still queueing the frames that follow.
// The exit must not tear the request queue down under the reader (a sanitizer report, a crash).
TEST_F(WorkerTest, AReplyThatCannotBeWrittenEndsTheWorkerWithStatusOne) {
  auto hello = encode_request_frame(req::Hello{false}).value();
  std::vector<uint8_t> burst;
  // Many small requests in one write keep the worker's reader busy queueing while the first reply
  // fails.
  for (int i = 0; i < 64; ++i) burst.insert(burst.end(), hello.begin(), hello.end());
  // The outcome depends on how the exit and the reader thread happen to interleave, so one passing
  // round proves little; several give a bad order more chances to appear.
  for (int round = 0; round < 6; ++round) {
    WorkerProcess w;
    // Closed before anything is sent, so the first reply already has no reader. The worker must
    // survive the broken pipe signal, or its status would be negative and not 1.
    w.close_output();
    // Sends until a write fails, which happens once the worker is gone and nobody reads its input.
    // The thread uses the process object by reference and must be joined before the round ends.
    std::thread sender([&] {
      while (w.send_bytes(burst)) {
      }
    });
    auto status = w.wait_exit();
    if (!status) w.kill();  // a worker stuck in its exit: fail, and let the sender go
    sender.join();
    EXPECT_EQ(status, 1) << "round " << round << "\n" << w.stderr_text();
    // The searches for unwanted text below mean something only on the complete output, so this
    // reads until the pipe closes.
    std::string err = w.stderr_until_closed();
    EXPECT_NE(err.find("\x01" "ERROR\ttilvo_app_lib::engine_supervisor::worker\tProtocol write failed: "), std::string::npos) << err;
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("terminate"), std::string::npos) << err;
  }
}

TEST_F(WorkerTest, MissingLibraryIsOneLineAndStatusTwo) {
  WorkerProcess w({}, {{"ORVAK_TRANSCRIBE_LIBRARY", (dir_ / "nope.so").string()}});
  // The input is still open here, so the worker must give up by itself. Status 2 sets this failure
  // apart from the status 1 of protocol errors.
  EXPECT_EQ(w.wait_exit(), 2);
  w.close_input();
  // Its exit can reach us before our reader has drained the pipe: read to the end.
  std::string err = w.stderr_until_closed();
  // Finding the text at position 0 means that the output starts with it: a plain line, without the
  // byte 1 that opens a log record.
  EXPECT_EQ(err.rfind("transcribe worker: failed to load the speech library ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

TEST_F(WorkerTest, LogLevelFromTheEnvironment) {
  {
    // The mixed case checks that level names are matched regardless of case.
    WorkerProcess w({}, {{"TILVO_TRANSCRIBE_WORKER_LOG", "DeBuG"}});
    ASSERT_TRUE(w.call(req::Hello{false}));
    EXPECT_TRUE(w.stderr_contains("\x01" "DEBUG\ttilvo_app_lib::engine_supervisor::worker\tmurmex.core allowed backends: 0x2b\n"));
    EXPECT_TRUE(w.stderr_contains("\x01" "DEBUG\tmurmex_core::logging\tstand-in: default backends\n"));
  }
  {
    WorkerProcess w({}, {{"TILVO_TRANSCRIBE_WORKER_LOG", "off"}});
    // Two bytes of a four-byte length are a cut frame. That normally logs an error, but with
    // logging off the status 1 has to tell the supervisor on its own.
    ASSERT_TRUE(w.send_bytes({1, 0}));
    w.close_input();
    EXPECT_EQ(w.wait_exit(), 1);
    EXPECT_EQ(w.stderr_until_closed(), "");
  }
}

TEST(WorkerLogLines, Format) {
  using worker::format_log_record;
  // Every line becomes a full record, so a reader can split the log by lines. A carriage return
  // before the newline is dropped, the empty line in the middle is kept, and the final newline
  // adds no fourth record.
  EXPECT_EQ(format_log_record("INFO", "t", "a\r\n\nb\n"), "\x01INFO\tt\ta\n\x01INFO\tt\t\n\x01INFO\tt\tb\n");
  EXPECT_EQ(format_log_record("INFO", "t", ""), "");
  EXPECT_EQ(worker::parse_worker_log_level("TRACE"), 5);
  // An unknown name gives the same level 3 as a variable that is not set, so a typing error does
  // not silence the log.
  EXPECT_EQ(worker::parse_worker_log_level("verbose"), 3);
  EXPECT_EQ(worker::parse_worker_log_level(nullptr), 3);
}

}  // namespace
}  // namespace orvak::engine_supervisor::protocol
