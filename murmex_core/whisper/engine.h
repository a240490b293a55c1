#pragma once
// The Whisper engine behind the transcribe_ C API: models, sessions (one whisper.cpp state
// each), batch runs and their results, and the library's log and failure texts.

#include "murmex_core/record_header.h"
#include "murmex_core/transcribe_api.h"
#include "murmex_core/whisper/job_threads.h"
#include "murmex_core/whisper/model_file.h"

#include <memory>
#include <string>
#include <vector>

struct whisper_context;
struct whisper_state;

// The one compute device: this build has the CPU back end only.
struct transcribe_device {
  std::string name, description;
};

struct transcribe_model {
  whisper_context* ctx = nullptr;
  murmex_whisper::ModelHeader header;
  std::string variant;
  std::vector<std::string> languages;  // the codes the model knows, in whisper.cpp's order
  std::vector<const char*> language_ptrs;
  std::vector<const char*> translate_target_ptrs;  // "en" for a model that can translate
  float load_ms = 0;
  ~transcribe_model();
};

namespace murmex_whisper {

// What one run produced, in the records the C API hands out. Texts are owned here and stay
// valid until the session's next run or its release.
struct RunResult {
  std::string text, raw_text, language;
  int32_t timestamp_kind = 0;
  std::vector<transcribe_segment> segments;
  std::vector<transcribe_word> words;
  std::vector<transcribe_token> tokens;
  std::vector<std::unique_ptr<std::string>> strings;
  transcribe_timings timings{};
  const char* keep(std::string s);
};

}  // namespace murmex_whisper

struct transcribe_session {
  transcribe_model* model = nullptr;
  whisper_state* state = nullptr;
  murmex_whisper::RunResult result;
  murmex_whisper::JobThreads threads;  // the automatic thread count, from how the last runs fared
  ~transcribe_session();
};

namespace murmex_whisper {

using murmex_core::header_ok;
using murmex_core::init_header;

// Native log levels of the C API: 1 info, 2 warn, 3 error, 4 debug.
void set_log_callback(transcribe_log_callback cb, void* user_data);
void log_line(uint32_t level, const std::string& text);
// Routes whisper.cpp's and ggml's own log through the callback (once per process).
void install_whisper_log();

// A failing call records why; the status text of that status then says it, on the thread
// that made the call, until the next failure there.
int32_t fail(int32_t status, std::string reason);
const char* failure_text(int32_t status);

int32_t load_model(const char* path, const transcribe_model_load_params* p, transcribe_model** out);
int32_t init_session(transcribe_model* model, transcribe_session** out);
int32_t run(transcribe_session* s, const float* samples, int32_t n, const transcribe_run_params* p);

void whisper_run_ext_defaults(transcribe_whisper_run_ext* p);

}  // namespace murmex_whisper
