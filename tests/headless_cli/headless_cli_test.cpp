// The headless transcription mode, through the real executable with no display: its output
// lines, exit codes, and a transcription by an in-process engine on a synthetic model.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <fstream>

#include "tests/support/hub_layout.h"
#include "tests/support/private_env.h"
#include "tests/support/process.h"
#include "tests/support/synthetic_models.h"
#include "tests/support/temp_dir.h"
#include "tests/support/standin_engine.h"

namespace {

// These tests script the engine: they run the worker on the stand-in library.
[[maybe_unused]] const bool kStandin = orvak::test::use_standin_engine();

namespace fs = std::filesystem;
using orvak::test::ChildProcess;

// Handed to the worker through ORVAK_STANDIN_DEVICES. One device has a description and the other
// an empty one, so that both ways of naming a device are seen in the output.
const char* kDevices = R"([
  {"name":"Stand-in CPU","description":"Stand-in processor","kind":"cpu","type":0,"id":"cpu0","memory":0},
  {"name":"Test GPU","description":"","kind":"vulkan","type":1,"id":"gpu0","memory":8589934592}
])";
// What the program must print for kDevices: the index is the position in the list, the name is the
// description or, when that is empty, the name field, and the memory is in units of 1048576 bytes,
// so 8589934592 becomes 8192MB.
const char* kDeviceLines =
    "murmex-core compute devices:\n"
    "  index=0 kind=cpu name=Stand-in processor vram=0MB\n"
    "  index=1 kind=vulkan name=Test GPU vram=8192MB\n";

// The transcript expected from the synthetic in-process model, whatever the audio holds; the tests
// feed it only a constant signal.
const char* kScriptedText =
    "Hello world. This is a test. Count one two three four five six seven eight nine ten eleven twelve!";

// Both helpers copy the number in the machine's own byte order. WAV headers are little-endian, so
// the files come out right on a little-endian machine.
void put16(std::string& b, std::uint16_t v) { b.append(reinterpret_cast<const char*>(&v), 2); }
void put32(std::string& b, std::uint32_t v) { b.append(reinterpret_cast<const char*>(&v), 4); }

// A WAV file of `frames` frames of a quiet constant signal in the given format.
fs::path write_wav(const fs::path& path, std::uint32_t rate, std::uint16_t channels, std::uint16_t bits, bool is_float,
                   std::uint32_t frames) {
  std::string data;
  // One sample per channel and frame: 100 frames of stereo are 200 samples, or 400 bytes at 16
  // bits.
  for (std::uint32_t i = 0; i < frames * channels; ++i) {
    // The sample width follows from `is_float` alone, 4 bytes or 2, while `bits` goes only into
    // the header. Callers have to pass 32 with float and 16 without, or the header will not match
    // the data.
    if (is_float) {
      float v = 0.01f;
      data.append(reinterpret_cast<const char*>(&v), 4);
    } else {
      // 328 is about 0.01 of the 16-bit full scale, 0.01 * 32768 = 327.68, the same level as the
      // float branch.
      put16(data, 328);
    }
  }
  std::string b = "RIFF";
  // The RIFF size leaves out its own 8 bytes: 4 for WAVE, 24 for the format chunk and 8 for the
  // data chunk's header make 36, and the samples come on top.
  put32(b, static_cast<std::uint32_t>(36 + data.size()));
  b += "WAVEfmt ";
  put32(b, 16);
  // The WAVE format tag: 3 is IEEE float and 1 is integer PCM.
  put16(b, is_float ? 3 : 1);
  put16(b, channels);
  put32(b, rate);
  // Bytes per second: 16000 * 1 * 16 / 8 = 32000 for the format the program accepts.
  put32(b, rate * channels * bits / 8);
  put16(b, static_cast<std::uint16_t>(channels * bits / 8));
  put16(b, bits);
  b += "data";
  put32(b, static_cast<std::uint32_t>(data.size()));
  b += data;
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // its path is returned.
  std::ofstream(path, std::ios::binary) << b;
  return path;
}

// Standard error without the log lines that the console output writes there too.
std::string errors(const std::string& err) {
  std::string out;
  std::size_t pos = 0;
  while (pos < err.size()) {
    std::size_t nl = err.find('\n', pos);
    // A last line without a newline ends at the end of the text, so it is kept and the loop still
    // stops.
    std::size_t end = nl == std::string::npos ? err.size() : nl + 1;
    // A log line is told by its opening bracket alone: `[a] b` is dropped and `error: c` stays. An
    // error message that began with a bracket would be lost too.
    if (err[pos] != '[') out += err.substr(pos, end - pos);
    pos = end;
  }
  return out;
}

// Each test gets its own temporary folder, and run() starts the real executable in an environment
// built around it. What a test puts under data_dir() before run() is what the program finds as its
// own data.
class HeadlessCli : public ::testing::Test {
protected:
  orvak::test::TempDir dir;

  fs::path data_dir() const { return dir.path() / "data" / "co.kalvorend.orvak"; }

  // The code is -1 when the program did not end in time, and both streams are kept whole; errors()
  // is what strips the log lines from `err`.
  struct Run {
    int code;
    std::string out, err;
  };
  // `redirect`, when given, is a shell redirection the program runs under (">/dev/full").
  Run run(std::vector<std::string> args, orvak::test::EnvOverrides extra = {}, const std::string& redirect = {}) {
    orvak::test::EnvOverrides env = orvak::test::private_env(
        dir.path(), {{"DISPLAY", std::nullopt}, {"ORVAK_LOG", std::nullopt}, {"ORVAK_STANDIN_DEVICES", kDevices}});
    // Applied last, so a test can replace a default, as with `[]` for the devices, or pass nullopt
    // to take the variable away.
    for (auto& [k, v] : extra) env[k] = v;
    fs::create_directories(dir.path() / "out");
    fs::path program = orvak::test::orvak_executable();
    if (!redirect.empty()) {
      // The program becomes $0 and its arguments "$@", so the shell passes them on without parsing
      // them again; only `redirect` is read as shell text. With exec the program takes the shell's
      // place, and the exit code waited for is its own.
      args.insert(args.begin(), {"-c", "exec \"$0\" \"$@\" " + redirect, program.string()});
      program = "/bin/sh";
    }
    ChildProcess child(program, args, env, dir.path() / "out");
    auto code = child.wait(std::chrono::seconds(60));
    // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used in a function
    // that returns a Run.
    EXPECT_TRUE(code.has_value());
    return {code.value_or(-1), child.out(), child.err()};
  }

  void install_synthetic_parakeet() { orvak::test::install_synthetic_parakeet(data_dir() / "models"); }
};

// Model x does not exist either, yet the file is what gets reported: the input is opened before
// the model is loaded. Exit code 2 stands for such input errors, while a failed load gives 1.
TEST_F(HeadlessCli, MissingFileIsAnInputError) {
  auto r = run({"--transcribe-file", (dir.path() / "nope.wav").string(), "--model", "x"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(errors(r.err), "error: cannot open " + (dir.path() / "nope.wav").string() + ": No such file or directory\n");
  EXPECT_EQ(r.out, "");
}

// A FIFO in place of the file or of the settings store is refused at once: an open() that
// waited for a writer would never return.
TEST_F(HeadlessCli, AFifoInPlaceOfAFileIsRefusedAtOnce) {
  fs::create_directories(data_dir());
  ASSERT_EQ(::mkfifo((data_dir() / "settings_store.json").c_str(), 0600), 0);
  auto list = run({"--list-models"});
  EXPECT_EQ(list.code, 0);
  // rfind with position 0 can match only at the start, so this is a starts-with check; the tests
  // below use it in the same way.
  EXPECT_EQ(list.out.rfind("Available models (✓ = installed):\n", 0), 0u) << list.out;

  const fs::path pipe = dir.path() / "pipe.wav";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  auto r = run({"--transcribe-file", pipe.string(), "--model", "x"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(errors(r.err), "error: cannot open " + pipe.string() + ": not a regular file\n");
}

// A file longer than one transcription takes is refused from its header, before its samples
// are read. The file is sparse and takes no room on the disk.
TEST_F(HeadlessCli, AWavLongerThanOneTranscriptionIsRefused) {
  // Written with no samples to get a valid 44-byte header, whose two sizes are then overwritten in
  // place.
  const fs::path p = write_wav(dir.path() / "long.wav", 16000, 1, 16, false, 0);
  // At 16000 frames a second this is 16777 seconds, or 279.6 minutes, which the message cuts to
  // 279. Two bytes a frame give 536870914, still within the header's 32-bit sizes.
  const std::uint32_t frames = 268'435'457;
  std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
  const std::uint32_t riff = 36 + frames * 2, data = frames * 2;
  // The RIFF size is at offset 4 and the data size at offset 40; they have to agree with the
  // length set below.
  f.seekp(4);
  f.write(reinterpret_cast<const char*>(&riff), 4);
  f.seekp(40);
  f.write(reinterpret_cast<const char*>(&data), 4);
  // Closing writes out the buffered header before the file is extended to its full length.
  f.close();
  fs::resize_file(p, 44 + std::uint64_t(frames) * 2);
  auto r = run({"--transcribe-file", p.string(), "--model", "x"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(errors(r.err),
            "error: failed to read " + p.string() + ": too long for one transcription: 279 minutes (limit 60 minutes)\n");
}

TEST_F(HeadlessCli, NotAWavFile) {
  fs::path p = dir.path() / "text.wav";
  std::ofstream(p) << "this is not audio at all";
  auto r = run({"--transcribe-file", p.string(), "--model", "x"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(errors(r.err), "error: cannot open " + p.string() + ": not a RIFF/WAVE file\n");
}

// One WAV format the program refuses, with the whole error text it must print for it.
struct FormatCase {
  std::uint32_t rate;
  std::uint16_t channels, bits;
  bool is_float;
  const char* message;
};

TEST_F(HeadlessCli, WrongFormatsAreRefusedBeforeTheModelIsChosen) {
  const FormatCase cases[] = {
      {16000, 1, 32, true, "error: expected 16 kHz mono 16-bit PCM WAV, got 16000 Hz / 1 ch / 32-bit Float\n"},
      {44100, 2, 16, false, "error: expected 16 kHz mono 16-bit PCM WAV, got 44100 Hz / 2 ch / 16-bit Int\n"},
  };
  for (const auto& c : cases) {
    auto p = write_wav(dir.path() / "f.wav", c.rate, c.channels, c.bits, c.is_float, 100);
    auto r = run({"--transcribe-file", p.string()});  // no model either: the format is reported first
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(errors(r.err), c.message);
  }
}

// The file is in the accepted format, so the run gets past the input checks, and the fresh data
// folder holds no settings that pick a model.
TEST_F(HeadlessCli, NoModelSelected) {
  auto p = write_wav(dir.path() / "a.wav", 16000, 1, 16, false, 1600);
  auto r = run({"--transcribe-file", p.string()});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(errors(r.err), "error: no model selected (pass --model or pick one in the app)\n");
}

// The id is a known one, but nothing is installed in the fresh data folder. The input is fine
// here, so the code is 1 and not 2.
TEST_F(HeadlessCli, ModelNotInstalledFailsToLoad) {
  auto p = write_wav(dir.path() / "a.wav", 16000, 1, 16, false, 1600);
  auto r = run({"--transcribe-file", p.string(), "--model", "parakeet-tdt-0.6b-v2"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(errors(r.err), "error: load_model('parakeet-tdt-0.6b-v2') failed: Model not downloaded\n");
}

TEST_F(HeadlessCli, ListModelsAsTextAndJson) {
  install_synthetic_parakeet();
  auto text = run({"--list-models"});
  EXPECT_EQ(text.code, 0);
  ASSERT_EQ(text.out.rfind("Available models (✓ = installed):\n", 0), 0u) << text.out;
  EXPECT_NE(text.out.find("  ✓  parakeet-tdt-0.6b-v2 "), std::string::npos) << text.out;

  auto json = run({"--list-models", "--json"});
  EXPECT_EQ(json.code, 0);
  auto list = nlohmann::json::parse(json.out);
  ASSERT_TRUE(list.is_array());
  ASSERT_FALSE(list.empty());
  EXPECT_TRUE(list[0].contains("id"));
  EXPECT_NE(json.out.find("\n  {"), std::string::npos);  // two-space indentation
}

TEST_F(HeadlessCli, ListedModelsKeepTheirFieldsInRecordOrder) {
  install_synthetic_parakeet();
  auto json = run({"--list-models", "--json"});
  ASSERT_EQ(json.code, 0);
  const std::vector<std::string> fields = {"id", "name", "description", "filename", "source", "size_mb",
                                           "is_downloaded", "is_downloading", "partial_size", "is_directory",
                                           "engine_type", "accuracy_score", "speed_score", "supports_translation",
                                           "is_recommended", "supported_languages", "supports_language_selection",
                                           "is_custom", "supports_streaming", "supports_language_detection"};
  // ordered_json keeps the keys as they stand in the text. The plain json type sorts them, and the
  // comparison with `fields` would then say nothing about the order.
  auto list = nlohmann::ordered_json::parse(json.out);
  ASSERT_TRUE(list.is_array());
  ASSERT_FALSE(list.empty());
  bool saw_url = false, saw_hub = false;
  for (const auto& record : list) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : record.items()) keys.push_back(key);
    EXPECT_EQ(keys, fields) << record.dump();
    const auto& source = record["source"];
    // Some records may carry a source that is not an object; it has no inner fields to compare.
    if (!source.is_object()) continue;
    std::vector<std::string> inner;
    // The source object wraps its fields under a key that names the kind, so the first value is
    // the record to look into.
    for (const auto& [key, value] : source.begin().value().items()) inner.push_back(key);
    if (source.contains("Url")) {
      saw_url = true;
      EXPECT_EQ(inner, (std::vector<std::string>{"url", "sha256"})) << source.dump();
    } else if (source.contains("HuggingFace")) {
      saw_hub = true;
      EXPECT_EQ(inner, (std::vector<std::string>{"repo_id", "revision"})) << source.dump();
    }
  }
  // Without a record of either kind the checks on the inner fields would never have run, and the
  // test would pass for nothing.
  EXPECT_TRUE(saw_url || saw_hub) << json.out;
}

// With both flags given, the output has to equal the device lines exactly, so the model list is
// not printed.
TEST_F(HeadlessCli, ListDevicesThroughTheWorkerAndNothingElse) {
  auto r = run({"--list-devices", "--list-models"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, kDeviceLines);
}

// An empty list is a success, not an error, and gives the same plain sentence even with --json.
TEST_F(HeadlessCli, ListDevicesWithNoneRegistered) {
  auto r = run({"--list-devices", "--json"}, {{"ORVAK_STANDIN_DEVICES", "[]"}});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "No murmex-core compute devices registered.\n");
}

TEST_F(HeadlessCli, ListDevicesWithoutAWorkingEngineFails) {
  auto r = run({"--list-devices"}, {{"ORVAK_TRANSCRIBE_LIBRARY", (dir.path() / "missing.so").string()}});
  EXPECT_EQ(r.code, 1);
  // The worker's own complaint about the library reaches standard error too.
  EXPECT_NE(errors(r.err).find("\nerror: compute devices could not be listed (see the log for why)\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out, "");
}

TEST_F(HeadlessCli, ListDevicesThenTranscribes) {
  install_synthetic_parakeet();
  auto p = write_wav(dir.path() / "speech.wav", 16000, 1, 16, false, 32000);
  auto r = run({"--list-devices", "--transcribe-file", p.string(), "--model", "parakeet-tdt-0.6b-v2"});
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(r.out.rfind(kDeviceLines, 0), 0u) << r.out;
  // 32000 frames at 16000 a second make the 2.00s. No --device-index is passed, which is reported
  // as device=settings.
  EXPECT_NE(r.out.find("\nmodel=parakeet-tdt-0.6b-v2 device=settings backend=onnx audio=2.00s"), std::string::npos);
  EXPECT_NE(r.out.find(std::string("\ntext: ") + kScriptedText + "\n"), std::string::npos);
}

TEST_F(HeadlessCli, TranscribesWithAWorkerModel) {
  fs::create_directories(data_dir() / "models");
  // A file placed in the models folder is offered under its name without .bin. Its JSON is the
  // script: the backend to report and the text to return.
  std::ofstream(data_dir() / "models" / "scripted.bin")
      << R"({"backend":"stand-in-cpu","runs":[{"text":"a known transcript"}]})";
  auto p = write_wav(dir.path() / "speech.wav", 16000, 1, 16, false, 8000);
  auto r = run({"--transcribe-file", p.string(), "--model", "scripted", "--json", "--repeat", "2"});
  ASSERT_EQ(r.code, 0) << r.err;
  auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["text"], "a known transcript");
  EXPECT_EQ(j["bound_backend"], "stand-in-cpu");
  // One time for each repeat; the script's single run serves both.
  EXPECT_EQ(j["transcribe_ms"].size(), 2u);
}

TEST_F(HeadlessCli, WorkerModelThatFailsToLoad) {
  fs::create_directories(data_dir() / "models");
  std::ofstream(data_dir() / "models" / "broken.bin") << R"({"load":{"status":3}})";
  auto p = write_wav(dir.path() / "speech.wav", 16000, 1, 16, false, 8000);
  auto r = run({"--transcribe-file", p.string(), "--model", "broken"});
  EXPECT_EQ(r.code, 1);
  // Only the start is compared, since the engine's own reason follows it.
  EXPECT_EQ(errors(r.err).rfind("error: load_model('broken') failed: Failed to load model broken: ", 0), 0u) << r.err;
}

// The selected model's file in the shared hub cache is a FIFO: the run ends at once with the
// reason instead of waiting for a writer.
TEST_F(HeadlessCli, AFifoInPlaceOfTheModelFileFailsTheLoad) {
  orvak::test::HubLayout hub(dir.path() / "hf" / "hub");
  // The ref `main` points to abc, and the snapshot folder below has to bear that same name for the
  // cached file to be found.
  hub.ref("ggerganov/whisper.cpp", "main", "abc");
  const fs::path snapshot = hub.repo_dir("ggerganov/whisper.cpp") / "snapshots" / "abc";
  fs::create_directories(snapshot);
  ASSERT_EQ(::mkfifo((snapshot / "ggml-small.bin").c_str(), 0600), 0);
  auto p = write_wav(dir.path() / "speech.wav", 16000, 1, 16, false, 8000);
  // HF_HOME is the parent of the hub folder built above, not the hub folder itself.
  auto r = run({"--transcribe-file", p.string(), "--model", "small"}, {{"HF_HOME", (dir.path() / "hf").string()}});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(errors(r.err), "error: load_model('small') failed: Failed to load model small: the model file `" +
                               (snapshot / "ggml-small.bin").string() + "` is not a regular file\n")
      << r.err;
}

// The same for the in-process engine: a FIFO in place of any file of its model folder.
TEST_F(HeadlessCli, AFifoInTheInProcessModelFolderFailsTheLoad) {
  for (const char* file : {"encoder-model.onnx", "vocab.txt"}) {
    SCOPED_TRACE(file);
    // Starting from a fresh install leaves one FIFO per pass; otherwise the one from the first
    // pass would still be there and could cause the second failure.
    fs::remove_all(data_dir() / "models");
    install_synthetic_parakeet();
    const fs::path fifo = data_dir() / "models" / "parakeet-tdt-0.6b-v2-int8" / file;
    // mkfifo fails on a path that exists, so the real file has to go first.
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto p = write_wav(dir.path() / "speech.wav", 16000, 1, 16, false, 8000);
    auto r = run({"--transcribe-file", p.string(), "--model", "parakeet-tdt-0.6b-v2"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(errors(r.err).find("not a regular file"), std::string::npos) << r.err;
  }
}

// The stand-in library in place of a real engine says so, under one device name, wherever a
// user meets it: the device list, the engine's start-up log line and a real model's load error.
TEST_F(HeadlessCli, TheStandInEngineSaysWhatItIs) {
  const std::string name = "Test stand-in engine (no speech recognition)";
  auto listed = run({"--list-devices"}, {{"ORVAK_STANDIN_DEVICES", std::nullopt}});
  ASSERT_EQ(listed.code, 0) << listed.err;
  EXPECT_EQ(listed.out, "murmex-core compute devices:\n  index=0 kind=cpu name=" + name + " vram=0MB\n");
  // Searched in the raw text, because errors() would drop this log line.
  EXPECT_NE(listed.err.find("murmex-core initialized with 1 compute device(s): [" + name + " (cpu)]"),
            std::string::npos)
      << listed.err;

  fs::create_directories(data_dir() / "models");
  // The length is given because the text holds null bytes; without it the string would end after
  // the fifth byte.
  std::ofstream(data_dir() / "models" / "real.bin", std::ios::binary) << std::string("GGUF\x03\0\0\0", 8);
  auto p = write_wav(dir.path() / "speech.wav", 16000, 1, 16, false, 8000);
  auto r = run({"--transcribe-file", p.string(), "--model", "real"}, {{"ORVAK_STANDIN_DEVICES", std::nullopt}});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(errors(r.err).find("error: load_model('real') failed: Failed to load model real: "), std::string::npos)
      << r.err;
  EXPECT_NE(errors(r.err).find("invalid model file (the native speech engine installed here is the test stand-in; it "
                               "runs only its scripted test models)"),
            std::string::npos)
      << r.err;
}

TEST_F(HeadlessCli, TranscribesWithTheInProcessEngineAsJson) {
  install_synthetic_parakeet();
  auto p = write_wav(dir.path() / "speech.wav", 16000, 1, 16, false, 32000);
  auto r = run({"--transcribe-file", p.string(), "--model", "parakeet-tdt-0.6b-v2", "--json", "--repeat", "3"});
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.back(), '\n');
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);  // one line
  auto j = nlohmann::json::parse(r.out);
  // This json type sorts its keys, so the list shows which fields are there, not the order they
  // were printed in.
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"audio_secs", "best_ms", "bound_backend", "load_ms", "model",
                                            "requested_device", "rtf", "text", "transcribe_ms"}));
  EXPECT_DOUBLE_EQ(j["audio_secs"].get<double>(), 2.0);
  EXPECT_EQ(j["bound_backend"], "onnx");
  EXPECT_EQ(j["model"], "parakeet-tdt-0.6b-v2");
  EXPECT_EQ(j["requested_device"], "settings");
  EXPECT_EQ(j["text"], kScriptedText);
  ASSERT_EQ(j["transcribe_ms"].size(), 3u);
  auto times = j["transcribe_ms"].get<std::vector<std::uint64_t>>();
  EXPECT_EQ(j["best_ms"].get<std::uint64_t>(), *std::min_element(times.begin(), times.end()));
}

TEST_F(HeadlessCli, InProcessEngineLeavesNoTelemetryFiles) {
  install_synthetic_parakeet();
  const fs::path tmp = dir.path() / "tmp";
  fs::create_directories(tmp);
  auto p = write_wav(dir.path() / "speech.wav", 16000, 1, 16, false, 16000);
  // TMPDIR leads temporary files into a folder the test can search, and the telemetry switch is
  // taken out of the environment, so a clean result cannot come from a variable set outside.
  auto r = run({"--transcribe-file", p.string(), "--model", "parakeet-tdt-0.6b-v2"},
               {{"TMPDIR", tmp.string()}, {"ORT_DISABLE_TELEMETRY", std::nullopt}});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<std::string> left;
  for (const fs::path& folder : {tmp, dir.path() / "cache", dir.path() / "home"}) {
    if (!fs::exists(folder)) continue;
    // Folders are listed too, so even an empty one left behind fails the test.
    for (const auto& e : fs::recursive_directory_iterator(folder)) left.push_back(e.path().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{});
}

TEST_F(HeadlessCli, TranscribesAsTextLines) {
  install_synthetic_parakeet();
  auto p = write_wav(dir.path() / "speech.wav", 16000, 1, 16, false, 32000);
  // Index 0 is a real choice and is shown as `index 0`, not as `settings`. A repeat count of 0
  // still transcribes once, since a best time and the text are expected.
  auto r = run({"--transcribe-file", p.string(), "--model", "parakeet-tdt-0.6b-v2", "--device-index", "0",
                "--repeat", "0"});
  ASSERT_EQ(r.code, 0) << r.err;
  auto nl = r.out.find('\n');
  ASSERT_NE(nl, std::string::npos);
  const std::string first = r.out.substr(0, nl);
  EXPECT_EQ(first.rfind("model=parakeet-tdt-0.6b-v2 device=index 0 backend=onnx audio=2.00s load=", 0), 0u) << first;
  EXPECT_NE(first.find("ms best="), std::string::npos);
  EXPECT_EQ(first.substr(first.size() - 1), "x");
  EXPECT_EQ(r.out.substr(nl + 1), std::string("text: ") + kScriptedText + "\n");
}

// Results that cannot be written are a failure, not a success with the transcript lost: the
// write error is reported as a panic and the exit code is 1.
TEST_F(HeadlessCli, AFullStandardOutputFailsTheRun) {
  install_synthetic_parakeet();
  auto p = write_wav(dir.path() / "speech.wav", 16000, 1, 16, false, 32000);
  // One run for each form of output: the text list, the JSON list and a transcript.
  const std::vector<std::vector<std::string>> runs = {
      {"--list-models"},
      {"--list-models", "--json"},
      {"--transcribe-file", p.string(), "--model", "parakeet-tdt-0.6b-v2"},
  };
  for (const auto& args : runs) {
    // Writes to /dev/full fail with the no-space error, which stands in for a full disk.
    auto r = run(args, {}, ">/dev/full");
    EXPECT_EQ(r.code, 1) << args.at(0) << " " << r.err;
    EXPECT_EQ(errors(r.err),
              "error: headless transcription panicked: failed to write to standard output: No space left on device\n")
        << args.back();
  }
}

// An error line that cannot be written fails the run the same way, instead of the input
// error's own code.
TEST_F(HeadlessCli, AFullStandardErrorFailsTheRun) {
  // The same arguments give code 2 in MissingFileIsAnInputError; only the unwritable standard
  // error turns it into 1.
  auto r = run({"--transcribe-file", (dir.path() / "nope.wav").string(), "--model", "x"}, {}, "2>/dev/full");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
}

TEST_F(HeadlessCli, AModelsFolderThatCannotBeMadeStopsTheStart) {
  fs::create_directories(data_dir());
  std::ofstream(dir.path() / "plain-file") << "x";
  // The link leads below a plain file, where no folder can be made. Unlike a folder without write
  // permission, this also fails when the tests run as root.
  fs::create_symlink(dir.path() / "plain-file" / "models", data_dir() / "models");
  auto r = run({"--list-models"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(errors(r.err).rfind("Failed to initialize model manager: ", 0), 0u) << r.err;
  EXPECT_EQ(r.out, "");
}

}  // namespace
