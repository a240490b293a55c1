// The transcribe_ C API of libtranscribe.so over the Whisper engine. Only these functions
// are exported; every record is checked for its size and ABI version before it is read or
// written, and what whisper.cpp cannot do answers an "unsupported" status.
#pragma GCC visibility push(default)
#include "murmex_core/transcribe_api.h"
#pragma GCC visibility pop
#include "murmex_core/whisper/cpu_backend.h"
#include "murmex_core/whisper/engine.h"
#include "murmex_core/whisper/status.h"

#include <unistd.h>
#include <whisper.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

using namespace murmex_whisper;

namespace {

// The CPU, the one device of this build. It is described here rather than by ggml's CPU back
// end: loading and registering that back end builds its lookup tables (about 11 million
// instructions, more than the rest of a worker's start), which listing the devices does not
// need; loading a model loads it. The description is the one ggml gives: the processor's model
// name, else "CPU".
std::string cpu_model_name() {
  std::string name;
  if (std::FILE* f = std::fopen("/proc/cpuinfo", "r")) {
    char line[1024];
    while (name.empty() && std::fgets(line, sizeof line, f)) {
      if (std::strncmp(line, "model name", 10) != 0) continue;
      const char* colon = std::strchr(line, ':');
      if (!colon) continue;
      std::string_view value(colon + 1);
      auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
      while (!value.empty() && space(value.front())) value.remove_prefix(1);
      while (!value.empty() && space(value.back())) value.remove_suffix(1);
      name = value;
    }
    std::fclose(f);
  }
  return name.empty() ? "CPU" : name;
}

transcribe_device& cpu_device() {
  static transcribe_device device = [] {
    transcribe_device d;
    d.name = "CPU";
    d.description = cpu_model_name();
    return d;
  }();
  return device;
}

// The physical memory, all of it counted as free, as ggml's CPU back end reports it.
uint64_t cpu_memory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGE_SIZE);
  return pages > 0 && page_size > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size) : 0;
}

const std::string& version_text() {
  // The binding accepts libraries whose version begins with its own.
  static const std::string text = std::string("0.3.1 (whisper.cpp ") + whisper_version() + ")";
  return text;
}

template <class T>
int32_t copy_item(const std::vector<T>& items, int32_t i, T* out) {
  if (!header_ok(out)) return kStructSizeMismatch;
  if (i < 0 || static_cast<size_t>(i) >= items.size()) return kInvalidArgument;
  *out = items[static_cast<size_t>(i)];
  return kOk;
}

int32_t no_stream() {
  return fail(kUnsupportedStream, "this engine does not stream; the recording is transcribed in one pass");
}

}  // namespace

#pragma GCC visibility push(default)
extern "C" {

// ---- start-up, logging, backends, version ----

void transcribe_log_set(transcribe_log_callback cb, void* user_data) {
  set_log_callback(cb, user_data);
  install_whisper_log();  // ggml reports its back ends on first use: from then on through us
}

void transcribe_backend_init_params_init(transcribe_backend_init_params* p) {
  init_header(p);
  p->provider_dir = nullptr;
  p->cpu_only = 0;
}

// The CPU back end's modules are found here and loaded with the first model: from the
// record's folder, or from beside ggml's library (the bundled ones). The CPU is the only back
// end, so "CPU only" changes nothing.
int32_t transcribe_init_backends_ex(const transcribe_backend_init_params* p) {
  if (!header_ok(p)) return fail(kStructSizeMismatch, "the backend record has the wrong size or version");
  return choose_backend_dir(p->provider_dir);
}

int32_t transcribe_init_backends_default(void) { return choose_backend_dir(nullptr); }

uint32_t transcribe_allowed_backends(void) { return 0x1u; }

const char* transcribe_status_string(int32_t status) { return failure_text(status); }

const char* transcribe_version(void) { return version_text().c_str(); }

// ---- devices ----

int32_t transcribe_device_count(void) { return 1; }

transcribe_device* transcribe_device_get(int32_t index) { return index == 0 ? &cpu_device() : nullptr; }

int32_t transcribe_device_get_info(transcribe_device* d, transcribe_device_info* info) {
  if (d != &cpu_device()) return fail(kInvalidArgument, "not a device of this library");
  if (!header_ok(info)) return fail(kStructSizeMismatch, "the device record has the wrong size or version");
  info->name = d->name.c_str();
  info->description = d->description.c_str();
  info->kind = "cpu";
  info->device_id = "cpu0";
  info->memory_total = cpu_memory();
  info->memory_free = cpu_memory();
  info->device_type = 0;
  return kOk;
}

// ---- models ----

int32_t transcribe_model_load_file(const char* path, const transcribe_model_load_params* p, transcribe_model** out) {
  if (p && p->device && p->device != &cpu_device()) return fail(kInvalidArgument, "not a device of this library");
  return load_model(path, p, out);
}

void transcribe_model_free(transcribe_model* model) { delete model; }

const char* transcribe_model_backend(transcribe_model*) { return "cpu"; }
const char* transcribe_model_arch_string(transcribe_model*) { return "whisper"; }
const char* transcribe_model_variant_string(transcribe_model* m) { return m->variant.c_str(); }
transcribe_device* transcribe_model_device(transcribe_model*) { return &cpu_device(); }

int32_t transcribe_model_get_capabilities(transcribe_model* m, transcribe_capabilities* c) {
  if (!header_ok(c)) return fail(kStructSizeMismatch, "the capabilities record has the wrong size or version");
  c->native_sample_rate = WHISPER_SAMPLE_RATE;
  c->n_languages = static_cast<int32_t>(m->language_ptrs.size());
  c->languages = m->language_ptrs.data();
  c->max_timestamp_kind = 4;
  c->supports_language_detect = m->header.multilingual();
  c->supports_translate = !m->translate_target_ptrs.empty();
  c->supports_streaming = 0;
  c->supports_spec_decode = 0;
  // Long audio is transcribed window by window; the sample count of one call is the limit.
  c->max_audio_ms = int64_t{INT32_MAX} / (WHISPER_SAMPLE_RATE / 1000);
  c->n_translate_target_languages = static_cast<int32_t>(m->translate_target_ptrs.size());
  c->translate_target_languages = m->translate_target_ptrs.empty() ? nullptr : m->translate_target_ptrs.data();
  return kOk;
}

// Feature 0: an initial prompt (the Whisper options' initial_prompt) steers the decoder.
uint8_t transcribe_model_supports(transcribe_model*, int32_t feature) { return feature == 0 ? 1 : 0; }

// ---- sessions and runs ----

void transcribe_session_params_init(transcribe_session_params* p) {
  init_header(p);
  p->flags = 0;
  p->threads = 0;
}

int32_t transcribe_session_init(transcribe_model* m, const transcribe_session_params* p, transcribe_session** out) {
  if (!m || !out) return fail(kInvalidArgument, "no model");
  if (!header_ok(p)) return fail(kStructSizeMismatch, "the session record has the wrong size or version");
  return init_session(m, out);
}

void transcribe_session_free(transcribe_session* s) { delete s; }

void transcribe_whisper_run_ext_init(transcribe_whisper_run_ext* p) {
  init_header(p);
  whisper_run_ext_defaults(p);
}

int32_t transcribe_run(transcribe_session* s, const float* samples, int32_t n, const transcribe_run_params* p) {
  return run(s, samples, n, p);
}

int32_t transcribe_n_segments(transcribe_session* s) { return static_cast<int32_t>(s->result.segments.size()); }
int32_t transcribe_n_words(transcribe_session* s) { return static_cast<int32_t>(s->result.words.size()); }
int32_t transcribe_n_tokens(transcribe_session* s) { return static_cast<int32_t>(s->result.tokens.size()); }
int32_t transcribe_n_speaker_segments(transcribe_session*) { return 0; }
const char* transcribe_full_text(transcribe_session* s) { return s->result.text.c_str(); }
const char* transcribe_raw_text(transcribe_session* s) { return s->result.raw_text.c_str(); }
const char* transcribe_detected_language(transcribe_session* s) {
  return s->result.language.empty() ? nullptr : s->result.language.c_str();
}
int32_t transcribe_returned_timestamp_kind(transcribe_session* s) { return s->result.timestamp_kind; }

int32_t transcribe_get_segment(transcribe_session* s, int32_t i, transcribe_segment* r) {
  return copy_item(s->result.segments, i, r);
}
int32_t transcribe_get_speaker_segment(transcribe_session*, int32_t, transcribe_speaker_segment*) {
  return kInvalidArgument;  // no speaker segments: the count is always 0
}
int32_t transcribe_get_word(transcribe_session* s, int32_t i, transcribe_word* r) {
  return copy_item(s->result.words, i, r);
}
int32_t transcribe_get_token(transcribe_session* s, int32_t i, transcribe_token* r) {
  return copy_item(s->result.tokens, i, r);
}
int32_t transcribe_get_timings(transcribe_session* s, transcribe_timings* r) {
  if (!header_ok(r)) return kStructSizeMismatch;
  *r = s->result.timings;
  return kOk;
}

// ---- streams: whisper.cpp has no incremental decoding ----

void transcribe_parakeet_stream_ext_init(transcribe_parakeet_stream_ext* p) {
  init_header(p);
  p->kind = TRANSCRIBE_EXT_PARAKEET_STREAM;
}
void transcribe_parakeet_buffered_stream_ext_init(transcribe_parakeet_buffered_stream_ext* p) {
  init_header(p);
  p->kind = TRANSCRIBE_EXT_PARAKEET_BUFFERED;
}
void transcribe_moonshine_streaming_stream_ext_init(transcribe_moonshine_streaming_stream_ext* p) {
  init_header(p);
  p->kind = TRANSCRIBE_EXT_MOONSHINE_STREAMING;
}
void transcribe_voxtral_realtime_stream_ext_init(transcribe_voxtral_realtime_stream_ext* p) {
  init_header(p);
  p->kind = TRANSCRIBE_EXT_VOXTRAL_REALTIME;
}

int32_t transcribe_stream_begin(transcribe_session*, const transcribe_run_params*, const transcribe_stream_params*) {
  return no_stream();
}

int32_t transcribe_stream_feed(transcribe_session*, const float*, int32_t, transcribe_stream_update*) {
  return fail(kInvalidState, "no stream is open");
}

int32_t transcribe_stream_finalize(transcribe_session*, transcribe_stream_update*) {
  return fail(kInvalidState, "no stream is open");
}

int32_t transcribe_stream_get_text(transcribe_session*, transcribe_stream_text* t) {
  if (!header_ok(t)) return kStructSizeMismatch;
  t->full = t->committed = t->tentative = "";
  t->full_len = t->committed_len = t->tentative_len = 0;
  return kOk;
}

void transcribe_stream_reset(transcribe_session*) {}

}  // extern "C"
#pragma GCC visibility pop
