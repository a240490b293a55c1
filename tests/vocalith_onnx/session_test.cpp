/*
 * Exercises the path from a model folder to tensor results on ONNX Runtime: choosing a file by
 * precision, opening a session, running it and reading its outputs. Small models from a folder set
 * at build time serve the session cases, and temporary folders serve the file lookups. Log records
 * are part of the expected behaviour, so a capture is set up before the call under test. The
 * accelerator choice is shared state that session creation reads, so the test that changes it also
 * resets it. The last test covers where the runtime library itself is looked for.
 */
#include "vocalith/onnx/session.h"
#include "vocalith/onnx/outputs.h"
#include "vocalith/onnx/ort_library_path.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <fstream>

#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using orvak::log::Level;
using orvak::test::touch;
using vocalith::onnx::OrtAccelerator;
using vocalith::onnx::Quantization;
using vocalith::onnx::SpeechEngineError;

constexpr const char* kTarget = "vocalith::onnx::session";

std::filesystem::path model_dir(const std::string& module) {
  return std::filesystem::path(ORVAK_TEST_ONNX_MODELS) / module;
}

TEST(ResolveModelPath, PrecisionRules) {
  struct Case {
    const char* name;
    bool quantised_present;
    bool full_present;
    const char* expected_file;
    Level expected_level;
  };
  // When neither file exists, the full-precision path is still returned. Resolving does not fail;
  // the missing file comes to light when a session is created from that path.
  const Case cases[] = {
      {"int8 present", true, true, "model.int8.onnx", Level::info},
      {"only full precision", false, true, "model.onnx", Level::warn},
      {"neither", false, false, "model.onnx", Level::warn},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    orvak::test::TempDir dir;
    if (c.quantised_present) touch(dir / "model.int8.onnx");
    if (c.full_present) touch(dir / "model.onnx");
    orvak::test::LogCapture logs;
    auto path = vocalith::onnx::resolve_model_path(dir.path(), "model", Quantization::Int8);
    EXPECT_EQ(path, dir / c.expected_file);
    auto lines = logs.of(kTarget);
    // Each lookup logs exactly one line, at info level when the int8 file is found and at warn
    // level when it falls back.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, c.expected_level);
    if (c.quantised_present) {
      EXPECT_EQ(lines[0].message, "Loading int8 model: " + (dir / "model.int8.onnx").string());
    } else {
      EXPECT_EQ(lines[0].message,
                "int8 model not found at " + (dir / "model.int8.onnx").string() + ", falling back to model.onnx");
    }
  }
}

TEST(ResolveModelPath, SuffixesAndFp32NeverLooks) {
  orvak::test::TempDir dir;
  touch(dir / "enc.fp16.onnx");
  touch(dir / "enc.int4.onnx");
  orvak::test::LogCapture logs;
  EXPECT_EQ(vocalith::onnx::resolve_model_path(dir.path(), "enc", Quantization::FP16), dir / "enc.fp16.onnx");
  EXPECT_EQ(vocalith::onnx::resolve_model_path(dir.path(), "enc", Quantization::Int4), dir / "enc.int4.onnx");
  // Drops the records of the two lookups above, so the emptiness check below covers the FP32 call
  // alone.
  logs.clear();
  // A folder that does not exist: FP32 still answers without touching the disk or logging.
  EXPECT_EQ(vocalith::onnx::resolve_model_path("/nonexistent/folder", "enc", Quantization::FP32),
            std::filesystem::path("/nonexistent/folder/enc.onnx"));
  EXPECT_TRUE(logs.records().empty());
}

TEST(CreateSession, MissingFileIsInferenceErrorWithNoSuchFile) {
  orvak::test::TempDir dir;
  // The folder is empty, so the Int8 request resolves to model.onnx, and that is the name the
  // error text carries.
  auto path = vocalith::onnx::resolve_model_path(dir.path(), "model", Quantization::Int8);
  auto session = vocalith::onnx::create_session(path);
  ASSERT_FALSE(session);
  // In ONNX Runtime's error codes, 3 is ORT_NO_SUCHFILE.
  EXPECT_EQ(session.error().code, 3);
  EXPECT_EQ(SpeechEngineError::from(session.error()).text(),
            "inference error: File at `" + (dir / "model.onnx").string() + "` does not exist");
}

// A FIFO in the model file's place is refused at once: the runtime's open would wait for a
// writer that may never come.
TEST(CreateSession, AFifoInPlaceOfTheModelIsRefused) {
  orvak::test::TempDir dir;
  const auto fifo = dir / "model.onnx";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The call runs on its own thread so that an open that blocks would hold up that thread and
  // leave this one free to time out.
  auto pending = std::async(std::launch::async, [&] { return vocalith::onnx::create_session(fifo); });
  const bool ended = pending.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  if (!ended) {
    // Opening a FIFO for writing without blocking succeeds only while a reader has it open or is
    // waiting to, and fails otherwise, hence the check on fd. Closing it again gives the reader
    // end of file.
    int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // lets the waiting open go on
    if (fd >= 0) ::close(fd);
  }
  // The result is collected before any assertion can leave the test, because the future from
  // std::async would otherwise wait for the thread in its destructor.
  auto session = pending.get();
  ASSERT_TRUE(ended);
  ASSERT_FALSE(session);
  EXPECT_EQ(SpeechEngineError::from(session.error()).text(),
            "inference error: File at `" + fifo.string() + "` is not a regular file");
}

TEST(CreateSession, ListsInputsThenOutputsAndRuns) {
  orvak::test::LogCapture logs;
  auto session = vocalith::onnx::create_session(model_dir("session_basics") / "model.onnx", 0u);
  ASSERT_TRUE(session) << session.error().message;
  auto lines = logs.of(kTarget);
  ASSERT_EQ(lines.size(), 3u);
  // The first dimension is shown by its name because the model leaves it open; the run below fills
  // it with 2.
  EXPECT_EQ(lines[0].message, "Model input: name=x, type=tensor(float32)[batch, 3]");
  EXPECT_EQ(lines[1].message, "Model input: name=y, type=tensor(float32)[batch, 3]");
  EXPECT_EQ(lines[2].message, "Model output: name=sum, type=tensor(float32)[batch, 3]");

  const float x[] = {1, 2, 3, 4, 5, 6};
  const float y[] = {10, 20, 30, 40, 50, 60};
  auto vx = vocalith::onnx::Value::copy_of<float>(x, {2, 3});
  auto vy = vocalith::onnx::Value::copy_of<float>(y, {2, 3});
  ASSERT_TRUE(vx && vy);
  // The inputs are passed as pointers to the values, so vx and vy must stay alive through the run.
  // Results are then looked up by output name, and an unknown name gives a null pointer.
  auto out = session->run({{"x", &*vx}, {"y", &*vy}});
  ASSERT_TRUE(out) << out.error().message;
  auto* sum = out->find("sum");
  ASSERT_NE(sum, nullptr);
  EXPECT_EQ(sum->shape(), (std::vector<int64_t>{2, 3}));
  auto data = sum->data<float>();
  ASSERT_TRUE(data);
  EXPECT_EQ(std::vector<float>(data->begin(), data->end()), (std::vector<float>{11, 22, 33, 44, 55, 66}));
  EXPECT_EQ(out->find("missing"), nullptr);
  // Reading as the wrong element type is refused, not reinterpreted.
  EXPECT_FALSE(sum->data<int64_t>());

  auto meta = session->custom_metadata("vocab_size");
  ASSERT_TRUE(meta);
  // There are two layers to check: the outer result says whether the lookup worked, the inner
  // optional whether the key exists. An absent key is therefore a success with no value, not an
  // error.
  EXPECT_EQ(meta->value_or(""), "42");
  auto absent = session->custom_metadata("no_such_key");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());
}

TEST(CreateSession, RunErrorsAreOrtMessages) {
  auto session = vocalith::onnx::create_session(model_dir("session_basics") / "model.onnx");
  ASSERT_TRUE(session);
  const float x[] = {1, 2, 3};
  auto vx = vocalith::onnx::Value::copy_of<float>(x, {1, 3});
  auto out = session->run({{"x", &*vx}});  // y missing
  ASSERT_FALSE(out);
  EXPECT_FALSE(out.error().message.empty());
}

TEST(CreateSession, AcceleratorPreferenceFallsBackToCpu) {
  struct Case {
    OrtAccelerator accel;
    const char* warning;  // nullptr: no accelerator line
  };
  const Case cases[] = {
      {OrtAccelerator::Auto, nullptr},
      {OrtAccelerator::Cpu, nullptr},
      {OrtAccelerator::Cuda, "CUDA accelerator requested but CUDA support is not enabled in this build; falling back to CPU"},
      {OrtAccelerator::DirectMl, "DirectML accelerator requested but DirectML support is not enabled in this build; falling back to CPU"},
      {OrtAccelerator::Rocm, "ROCm accelerator requested but ROCm support is not enabled in this build; falling back to CPU"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(vocalith::onnx::ort_accelerator_text(c.accel)));
    // The choice is not an argument of create_session but a setting it reads, so it must be made
    // before the session is created.
    vocalith::onnx::set_ort_accelerator(c.accel);
    orvak::test::LogCapture logs;
    auto session = vocalith::onnx::create_session(model_dir("session_basics") / "model.onnx");
    // An accelerator this build lacks costs a warning and not the session, which must still open.
    EXPECT_TRUE(session);
    std::vector<std::string> warnings;
    // The lines listing the model's inputs and outputs share this log target, so only warnings are
    // kept for the comparison.
    for (auto& r : logs.of(kTarget)) {
      if (r.level == Level::warn) warnings.push_back(r.message);
    }
    if (c.warning) {
      EXPECT_EQ(warnings, std::vector<std::string>{c.warning});
    } else {
      EXPECT_TRUE(warnings.empty());
    }
  }
  // Leaves later tests with the automatic choice. The loop uses EXPECT checks only, so a failed
  // case does not return early and skip this reset.
  vocalith::onnx::set_ort_accelerator(OrtAccelerator::Auto);
}

TEST(SpeechEngineError, Texts) {
  EXPECT_EQ(SpeechEngineError::model_not_found("/m").text(), "model not found: /m");
  EXPECT_EQ(SpeechEngineError::inference("boom").text(), "inference error: boom");
  EXPECT_EQ(SpeechEngineError::audio("short").text(), "audio error: short");
  EXPECT_EQ(SpeechEngineError::config("bad").text(), "config error: bad");
  // Input/output errors carry the system's text as it is, while the four kinds above put a prefix
  // before theirs.
  EXPECT_EQ(SpeechEngineError::io("No such file or directory").text(), "No such file or directory");
}

TEST(OrtValue, ZeroSizedTensorsAndShapes) {
  // A dimension of 0 is valid: the tensor holds 1 * 0 = 0 values and keeps its shape.
  auto empty = vocalith::onnx::Value::zeros<int64_t>({1, 0});
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_EQ(empty->element_count(), 0u);
  EXPECT_EQ(empty->shape(), (std::vector<int64_t>{1, 0}));
  auto flags = vocalith::onnx::Value::zeros<bool>({3});
  ASSERT_TRUE(flags);
  EXPECT_EQ(flags->element_type(), vocalith::onnx::ElementType::Bool);
  // Two values cannot fill a shape that calls for three, so the copy is refused.
  auto mismatch = vocalith::onnx::Value::copy_of<float>(std::vector<float>{1, 2}, {3});
  EXPECT_FALSE(mismatch);
}

// What a reader takes from an output must lie in it, whatever the output's other dimensions
// say; an output that holds less is an inference error naming it.
TEST(ModelOutputs, ValuesReadLieInTheTensor) {
  struct Case {
    std::vector<int64_t> shape;
    std::vector<int64_t> read;
    const char* error;  // empty: the read is allowed
  };
  // The product of the read dimensions is held against the values present: reading 3 * 4 = 12 fits
  // in 24 but not in the 8 of [1, 2, 4]. The last row needs an overflow check: in wrapping 64-bit
  // arithmetic INT64_MAX * INT64_MAX * 4 comes to 4, which would seem to fit in 12.
  const Case cases[] = {
      {{1, 3, 4}, {3, 4}, ""},
      {{2, 3, 4}, {3, 4}, ""},
      {{1, 3, 4}, {0, 4}, ""},
      {{0, 3, 4}, {3, 4}, "inference error: Unexpected shape for out: [0, 3, 4], needs 12 values"},
      {{1, 2, 4}, {3, 4}, "inference error: Unexpected shape for out: [1, 2, 4], needs 12 values"},
      {{1, 1, 20}, {21}, "inference error: Unexpected shape for out: [1, 1, 20], needs 21 values"},
      {{1, 3, 4}, {-1, 4}, "inference error: Unexpected shape for out: [1, 3, 4], cannot read [-1, 4] values"},
      {{1, 3, 4},
       {INT64_MAX, INT64_MAX, 4},
       "inference error: Unexpected shape for out: [1, 3, 4], cannot read [9223372036854775807, 9223372036854775807, 4] values"},
  };
  for (const auto& c : cases) {
    auto value = vocalith::onnx::Value::zeros<float>(std::span<const int64_t>(c.shape));
    ASSERT_TRUE(value) << value.error().message;
    auto view = value->view<float>();
    ASSERT_TRUE(view);
    size_t held = view->data.size();
    auto count = vocalith::onnx::count_read("out", view->shape, held, c.read);
    if (!*c.error) {
      ASSERT_TRUE(count) << count.error().text();
      // A read may take fewer values than the tensor holds, so the count is bounded rather than
      // matched.
      EXPECT_LE(*count, held);
    } else {
      ASSERT_FALSE(count) << vocalith::onnx::shape_text(c.shape);
      EXPECT_EQ(count.error().kind(), vocalith::onnx::SpeechEngineErrorKind::Inference);
      EXPECT_EQ(count.error().text(), c.error);
    }
  }
  // Scores of a vocabulary of none are no logits to pick from.
  auto narrow = vocalith::onnx::Value::zeros<float>({1, 2, 0});
  ASSERT_TRUE(narrow);
  // The tensor itself is valid, but its last dimension is 0, so no position has a score to choose
  // from and an error comes back instead of an empty view.
  auto logits = vocalith::onnx::decoder_logits(*narrow);
  ASSERT_FALSE(logits);
  EXPECT_EQ(logits.error().kind(), vocalith::onnx::SpeechEngineErrorKind::Inference);
}

}  // namespace

// The runtime is looked for beside the program (a build tree, a portable copy), then in
// <prefix>/lib/orvak for <prefix>/bin/orvak, and never on the system's search path.
TEST(OrtLibraryPath, FoundRelativeToTheProgram) {
  namespace fs = std::filesystem;
  orvak::test::TempDir dir;
  const fs::path lib = "libonnxruntime.so.1";
  // The content is a mere placeholder, since the lookup only has to find a file of this name and
  // nothing here loads it. The program files named in the cases are not created at all; their
  // paths alone steer the search.
  orvak::test::write_file(dir / "build/src/main" / lib, "x");
  orvak::test::write_file(dir / "usr/lib/orvak" / lib, "x");
  orvak::test::write_file(dir / "both/bin" / lib, "x");
  orvak::test::write_file(dir / "both/lib/orvak" / lib, "x");
  struct Case {
    fs::path exe, found;
  };
  // When no library is found, a path is still returned, and the program's folder decides which.
  // For empty/bin it is the lib/orvak folder next to bin, and for copy, which is not a bin folder,
  // it is the place beside the program.
  const std::vector<Case> cases = {
      {dir / "build/src/main/orvak", dir / "build/src/main" / lib},
      {dir / "usr/bin/orvak", dir / "usr/lib/orvak" / lib},
      {dir / "both/bin/orvak", dir / "both/bin" / lib},        // beside the program first
      {dir / "empty/bin/orvak", dir / "empty/lib/orvak" / lib},  // missing: the layout's place is named
      {dir / "copy/orvak", dir / "copy" / lib},
  };
  for (const auto& c : cases) EXPECT_EQ(vocalith::onnx::ort_library_path_for(c.exe), c.found.string()) << c.exe;
}
