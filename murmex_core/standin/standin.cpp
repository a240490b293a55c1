// Stand-in for the native speech library: a deterministic, scripted test engine.
//
// Environment (ours): ORVAK_STANDIN_VERSION (default "0.3.1"), ORVAK_STANDIN_INIT_STATUS
// (status of both backend initialisation calls, default 0), ORVAK_STANDIN_DEVICES (JSON array
// of {"name","description","kind","type","id","memory","info_status"} or null entries;
// default one CPU device).
//
// Model file: JSON. {"load":{"status","delay_ms","hang","crash","crash_on_gpu"}, "arch",
// "variant", "backend", "device" (registry index or null), "capabilities":{...},
// "supports_initial_prompt", "session_status", "runs":[script...], "stream":{"begin_status",
// "feeds":[script...], "finalize":script}}. A run script holds the result ("status","text",
// "raw_text","language","timestamp_kind","segments","speaker_segments","words","tokens",
// "timings" with numbers or "nan"/"inf"/"-inf"), "log":[[level,text]...], "delay_ms", and an
// "action": "crash", "hang", "exit" (with "exit_code") or "stdout" (writes "bytes" to fd 1).
// "echo":"audio" makes the text "samples=N sum=S"; "echo":"params" the run parameters as JSON;
// in a stream script "echo":"stream" the stream parameters. "once":"<path>" limits a script's
// delay and action to the first process that reaches it (the marker file records it). Runs and feeds take the scripts
// in order and repeat the last one.
#include "murmex_core/record_header.h"
#include "murmex_core/transcribe_api.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

using nlohmann::json;

// What a user who meets this library in place of a real engine needs to read.
#define STANDIN_NOTICE \
  "the native speech engine installed here is the test stand-in; it runs only its scripted test models"

// One entry of the registry. Entries are held by pointer and never removed, so a handle given out
// stays valid until the process ends.
struct transcribe_device {
  int index = 0;
  // False for a null entry in the device list. Such an entry keeps its index and is counted, but
  // transcribe_device_get returns null for it.
  bool present = true;
  std::string name, description, kind, id;
  bool has_id = false;
  uint64_t memory = 0;
  int32_t type = 0;
  int32_t info_status = 0;
};

// The whole script is kept because sessions look up their runs, stream and status in it long after
// loading.
struct transcribe_model {
  json script;
  std::string arch, variant, backend;
  // Set when the script gives an explicit null backend, which is reported as a null pointer
  // instead of a name.
  bool backend_null = false;
  transcribe_device* device = nullptr;
  std::vector<std::string> languages, targets;
  // Point into languages and targets, which must not change once these are filled.
  std::vector<const char*> language_ptrs, target_ptrs;
};

namespace {

// Everything one run or finalized stream produced. Item records hold raw text pointers into
// strings, so the two must be replaced together.
struct ResultRecords {
  std::string text, raw_text, language;
  bool has_language = false;
  int32_t timestamp_kind = 1;
  std::vector<transcribe_segment> segments;
  std::vector<transcribe_speaker_segment> speakers;
  std::vector<transcribe_word> words;
  std::vector<transcribe_token> tokens;
  std::vector<std::unique_ptr<std::string>> strings;  // owned texts behind the pointers
  transcribe_timings timings{};
};

}  // namespace

// Holds the playback position in the model's scripts as well as the latest result. The model
// pointer is not owned, so the model must be freed after its sessions.
struct transcribe_session {
  transcribe_model* model = nullptr;
  // Index of the next run script. It is never reset, so runs continue through the list for the
  // life of the session, whereas feeds restarts with each stream.
  size_t runs = 0;
  ResultRecords result;
  bool streaming = false;
  size_t feeds = 0;
  // Milliseconds of audio fed to the current stream, reported unless a script overrides it.
  int64_t input_ms = 0;
  std::string stream_params_json;
  std::string full, committed, tentative;
  int32_t revision = 0;
};

namespace {

// Held wherever g_devices or g_last_run_params is touched. It is not recursive, so read_devices
// relies on its caller holding it and must not lock it again.
std::mutex g_mutex;
transcribe_log_callback g_log = nullptr;
void* g_log_user = nullptr;
bool g_cpu_only = false;
std::vector<std::unique_ptr<transcribe_device>> g_devices;
bool g_devices_read = false;
std::string g_last_run_params;

// Only an unset variable takes the fallback; one that is set but empty is returned as it is.
const char* env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

// Without a callback the line is dropped. The text pointer is good only during the call, so a
// callback that keeps the message must copy it.
void emit(uint32_t level, const std::string& text) {
  if (g_log) g_log(level, text.c_str(), g_log_user);
}

// The caller must hold g_mutex. The environment is read once, at the first device query or model
// load, so later changes to the variable have no effect.
void read_devices() {
  if (g_devices_read) return;
  g_devices_read = true;
  // The default device says what this library is, under one name wherever it is shown.
  json list = json::parse(env("ORVAK_STANDIN_DEVICES",
                              R"j([{"name":"Test stand-in engine (no speech recognition)",)j"
                              R"j("description":"Test stand-in engine (no speech recognition)",)j"
                              R"j("kind":"cpu","type":0,"id":"cpu0","memory":0}])j"),
                          nullptr, false);
  // Parsing does not throw here; malformed JSON gives a discarded value that is not an array. The
  // registry then stays empty, and since the flag is already set it is not tried again.
  if (!list.is_array()) return;
  int i = 0;
  for (const json& d : list) {
    auto dev = std::make_unique<transcribe_device>();
    // Null entries use up an index too: in [A, null, B], B has index 2.
    dev->index = i++;
    if (d.is_null()) {
      dev->present = false;
    } else {
      dev->name = d.value("name", "");
      dev->description = d.value("description", "");
      dev->kind = d.value("kind", "");
      dev->has_id = d.contains("id") && d["id"].is_string();
      if (dev->has_id) dev->id = d["id"].get<std::string>();
      dev->memory = d.value("memory", uint64_t{0});
      dev->type = d.value("type", 0);
      dev->info_status = d.value("info_status", 0);
    }
    g_devices.push_back(std::move(dev));
  }
}

using murmex_core::header_ok;
using murmex_core::init_header;

void sleep_ms(int64_t ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Sleeps in a loop so that a hung call uses almost no processor time. It never returns, so the
// thread can only end with the process.
[[noreturn]] void hang() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// JSON has no literal for NaN or infinity, so those are given as strings. Any other string or type
// gives 0.
float number(const json& v) {
  if (v.is_number()) return v.get<float>();
  if (v.is_string()) {
    std::string s = v.get<std::string>();
    if (s == "nan") return std::numeric_limits<float>::quiet_NaN();
    if (s == "inf") return std::numeric_limits<float>::infinity();
    if (s == "-inf") return -std::numeric_limits<float>::infinity();
  }
  return 0;
}

// Log lines, delays and the process-level actions a script may ask for.
void perform(const json& script) {
  // Lets callers pass a script of the wrong shape without an exception; it simply asks for
  // nothing. Log lines come before the marker test, so they repeat on every use of the script.
  if (!script.is_object()) return;
  if (script.contains("log"))
    for (const json& line : script["log"]) emit(line[0].get<uint32_t>(), line[1].get<std::string>());
  // "once": a marker path; the delay and action happen only while it does not exist yet, so a
  // fresh worker of a retry behaves differently from the first one.
  if (script.contains("once")) {
    std::string marker = script["once"].get<std::string>();
    if (std::ifstream(marker)) return;
    // The temporary stream is closed at the end of this statement, so the marker is on disk before
    // a crash or exit below can end the process.
    std::ofstream(marker) << "done";
  }
  sleep_ms(script.value("delay_ms", 0));
  std::string action = script.value("action", "");
  if (action == "crash") std::abort();
  if (action == "hang") hang();
  // Ends the process at once, without destructors or exit handlers, so buffered output is not
  // flushed.
  if (action == "exit") std::_Exit(script.value("exit_code", 3));
  if (action == "stdout") {
    // Written directly to descriptor 1, bypassing the C and C++ output buffers, so the bytes
    // appear even if those streams are redirected inside the process.
    std::string bytes = script.value("bytes", "stray output\n");
    (void)!::write(1, bytes.data(), bytes.size());
  }
}

// With three scripts, n = 1 gives the second and n = 5 gives the third again. An empty or missing
// list gives an empty object, so each lookup in it takes its default.
json pick(const json& list, size_t n) {
  if (!list.is_array() || list.empty()) return json::object();
  return list[std::min(n, list.size() - 1)];
}

// Each string gets its own heap block. Growing the vector, or moving the whole result into the
// session, then leaves the returned pointer valid.
const char* keep(ResultRecords& r, const std::string& s) {
  r.strings.push_back(std::make_unique<std::string>(s));
  return r.strings.back()->c_str();
}

json opt_text(const char* p) { return p ? json(p) : json(nullptr); }

// Renders the record as it arrived, so a test can compare what crossed the C interface with the
// options it set. Null texts become JSON null and so differ from empty ones.
json params_json(const transcribe_run_params* p) {
  json j{{"task", p->task},
         {"timestamps", p->timestamps},
         {"pnc", p->pnc},
         {"itn", p->itn},
         {"diarize", p->diarize},
         {"language", opt_text(p->language)},
         {"target_language", opt_text(p->target_language)},
         {"keep_special_tags", p->keep_special_tags},
         {"spec_k_drafts", p->spec_k_drafts},
         {"prompt", opt_text(p->prompt)},
         {"prefix", opt_text(p->prefix)}};
  json vocab = json::array();
  for (int32_t i = 0; i < p->n_vocabulary; ++i) vocab.push_back(p->vocabulary[i]);
  j["vocabulary"] = vocab;
  // Records separately that the pointer was null, since the list above looks the same for a null
  // pointer and for an array of length 0.
  j["vocabulary_null"] = p->vocabulary == nullptr;
  j["family"] = nullptr;
  if (p->family_ext) {
    // The kind is read through the Whisper type before the real type is known. This works only
    // while kind sits at the same offset in every extension record.
    uint32_t kind = static_cast<const transcribe_whisper_run_ext*>(p->family_ext)->kind;
    if (kind == TRANSCRIBE_EXT_WHISPER) {
      auto* w = static_cast<const transcribe_whisper_run_ext*>(p->family_ext);
      j["family"] = {{"kind", "whisper"},
                     {"size", w->header.size},
                     {"initial_prompt", opt_text(w->initial_prompt)},
                     {"condition_on_prev_tokens", w->condition_on_prev_tokens},
                     {"max_prev_context_tokens", w->max_prev_context_tokens},
                     {"temperature", w->temperature},
                     {"temperature_inc", w->temperature_inc},
                     {"compression_ratio_thold", w->compression_ratio_thold},
                     {"logprob_thold", w->logprob_thold},
                     {"no_speech_thold", w->no_speech_thold},
                     {"seed", w->seed},
                     {"max_initial_timestamp", w->max_initial_timestamp}};
    } else if (kind == TRANSCRIBE_EXT_SORTFORMER) {
      auto* s = static_cast<const transcribe_sortformer_stream_ext*>(p->family_ext);
      j["family"] = {{"kind", "sortformer"}, {"preset", s->preset}};
    }
  }
  return j;
}

json stream_params_json(const transcribe_stream_params* p) {
  json j{{"commit_policy", p->commit_policy}, {"stable_prefix_agreement_n", p->stable_prefix_agreement_n}, {"family", nullptr}};
  if (p->family_ext) {
    // As in params_json, kind is read through one extension type and must sit at the same offset
    // in the others. An unknown kind leaves family null.
    uint32_t kind = static_cast<const transcribe_parakeet_stream_ext*>(p->family_ext)->kind;
    if (kind == TRANSCRIBE_EXT_PARAKEET_STREAM) {
      auto* e = static_cast<const transcribe_parakeet_stream_ext*>(p->family_ext);
      j["family"] = {{"kind", "parakeet_stream"}, {"att_context_right", e->att_context_right}};
    } else if (kind == TRANSCRIBE_EXT_PARAKEET_BUFFERED) {
      auto* e = static_cast<const transcribe_parakeet_buffered_stream_ext*>(p->family_ext);
      j["family"] = {{"kind", "parakeet_buffered"}, {"left_ms", e->left_ms}, {"chunk_ms", e->chunk_ms}, {"right_ms", e->right_ms}};
    } else if (kind == TRANSCRIBE_EXT_MOONSHINE_STREAMING) {
      auto* e = static_cast<const transcribe_moonshine_streaming_stream_ext*>(p->family_ext);
      j["family"] = {{"kind", "moonshine_streaming"}, {"min_decode_interval_ms", e->min_decode_interval_ms}};
    } else if (kind == TRANSCRIBE_EXT_VOXTRAL_REALTIME) {
      auto* e = static_cast<const transcribe_voxtral_realtime_stream_ext*>(p->family_ext);
      j["family"] = {{"kind", "voxtral_realtime"}, {"num_delay_tokens", e->num_delay_tokens},
                     {"min_decode_interval_ms", e->min_decode_interval_ms}};
    }
  }
  return j;
}

// Two samples of 0.5 and 0.25 give "samples=2 sum=0.750000". Summing in double keeps rounding
// small over long input.
std::string audio_echo(const float* samples, int32_t n) {
  double sum = 0;
  for (int32_t i = 0; i < n; ++i) sum += samples[i];
  // Six decimals with "." in every locale (snprintf's "%f" takes the process locale's point).
  char buf[64];
  // The buffer holds any finite sum: 2^31 samples of 3.4e38 add up to about 7.3e47, which is 48
  // digits, and with sign, point and six decimals makes 56 characters.
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, sum, std::chars_format::fixed, 6);
  return "samples=" + std::to_string(n) + " sum=" + (ec == std::errc() ? std::string(buf, end) : std::string("?"));
}

// Builds a new result aside and moves it into the session at the end, replacing the old one whole.
// Text pointers read from the previous result become invalid then. A non-empty echoed text takes
// precedence over the script's own text.
void fill_result(transcribe_session* s, const json& script, const std::string& echoed) {
  ResultRecords r;
  r.text = echoed.empty() ? script.value("text", "") : echoed;
  // Falls back to the final text, echoed or scripted, so a script need give raw_text only when the
  // two differ.
  r.raw_text = script.value("raw_text", r.text);
  if (script.contains("language") && script["language"].is_string()) {
    r.has_language = true;
    r.language = script["language"].get<std::string>();
  }
  r.timestamp_kind = script.value("timestamp_kind", 1);
  for (const json& j : script.value("segments", json::array())) {
    transcribe_segment seg{};
    // copy_item later copies the whole record over the caller's, header included, so stored items
    // need a valid header too.
    init_header(&seg);
    seg.t0_ms = j.value("t0_ms", int64_t{0});
    seg.t1_ms = j.value("t1_ms", int64_t{0});
    seg.first_word = j.value("first_word", 0);
    seg.n_words = j.value("n_words", 0);
    seg.first_token = j.value("first_token", 0);
    seg.n_tokens = j.value("n_tokens", 0);
    // A missing text stays a null pointer, which lets a script tell it apart from an empty text.
    seg.text = j.contains("text") ? keep(r, j["text"].get<std::string>()) : nullptr;
    seg.speaker_id = j.value("speaker_id", 0);
    r.segments.push_back(seg);
  }
  for (const json& j : script.value("speaker_segments", json::array())) {
    transcribe_speaker_segment sp{};
    init_header(&sp);
    sp.t0_ms = j.value("t0_ms", int64_t{0});
    sp.t1_ms = j.value("t1_ms", int64_t{0});
    sp.speaker_id = j.value("speaker_id", 0);
    // A missing probability is NaN rather than 0, so it cannot be mistaken for a real value of 0.
    sp.p = j.contains("p") ? number(j["p"]) : std::numeric_limits<float>::quiet_NaN();
    r.speakers.push_back(sp);
  }
  for (const json& j : script.value("words", json::array())) {
    transcribe_word w{};
    init_header(&w);
    w.t0_ms = j.value("t0_ms", int64_t{0});
    w.t1_ms = j.value("t1_ms", int64_t{0});
    w.seg_index = j.value("seg_index", 0);
    w.first_token = j.value("first_token", 0);
    w.n_tokens = j.value("n_tokens", 0);
    w.text = j.contains("text") ? keep(r, j["text"].get<std::string>()) : nullptr;
    r.words.push_back(w);
  }
  for (const json& j : script.value("tokens", json::array())) {
    transcribe_token t{};
    init_header(&t);
    t.id = j.value("id", 0);
    t.p = j.contains("p") ? number(j["p"]) : std::numeric_limits<float>::quiet_NaN();
    t.t0_ms = j.value("t0_ms", int64_t{0});
    t.t1_ms = j.value("t1_ms", int64_t{0});
    t.seg_index = j.value("seg_index", 0);
    t.word_index = j.value("word_index", 0);
    t.text = j.contains("text") ? keep(r, j["text"].get<std::string>()) : nullptr;
    r.tokens.push_back(t);
  }
  init_header(&r.timings);
  json tm = script.value("timings", json::object());
  r.timings.load_ms = tm.contains("load_ms") ? number(tm["load_ms"]) : 0;
  r.timings.mel_ms = tm.contains("mel_ms") ? number(tm["mel_ms"]) : 0;
  r.timings.encode_ms = tm.contains("encode_ms") ? number(tm["encode_ms"]) : 0;
  r.timings.decode_ms = tm.contains("decode_ms") ? number(tm["decode_ms"]) : 0;
  // Moving the vectors keeps their heap storage, so the text pointers inside the items still refer
  // to the strings that move along with them.
  s->result = std::move(r);
}

template <class T>
bool copy_item(const std::vector<T>& items, int32_t i, T* out) {
  // The header is tested first because the copy writes sizeof(T) bytes into the caller's record.
  // Negative and too large indexes are refused, and the callers report each of these failures as
  // status 1.
  if (!header_ok(out) || i < 0 || static_cast<size_t>(i) >= items.size()) return false;
  *out = items[static_cast<size_t>(i)];
  return true;
}

// Each field the script omits takes a default. The session's texts change only when the script
// names them, so an omitted one carries over from the previous feed.
void fill_update(transcribe_session* s, const json& script, transcribe_stream_update* u, bool final) {
  u->result_changed = script.value("result_changed", false);
  u->is_final = script.value("is_final", final);
  // The counter advances even when the script gives its own number, because the default is
  // evaluated first. If the third update is scripted as 10, it reports 10 and an unscripted fourth
  // reports 4.
  u->revision = script.value("revision", ++s->revision);
  u->input_received_ms = script.value("input_received_ms", s->input_ms);
  u->audio_committed_ms = script.value("audio_committed_ms", int64_t{0});
  u->buffered_ms = script.value("buffered_ms", int64_t{0});
  u->committed_changed = script.value("committed_changed", false);
  u->tentative_changed = script.value("tentative_changed", false);
  if (script.value("echo", "") == "stream") s->full = s->stream_params_json;
  else if (script.contains("full")) s->full = script["full"].get<std::string>();
  if (script.contains("committed")) s->committed = script["committed"].get<std::string>();
  if (script.contains("tentative")) s->tentative = script["tentative"].get<std::string>();
}

}  // namespace

extern "C" {

// ---- start-up, logging, backends, version ----

void transcribe_log_set(transcribe_log_callback cb, void* user_data) {
  std::lock_guard lock(g_mutex);
  g_log = cb;
  g_log_user = user_data;
}

void transcribe_backend_init_params_init(transcribe_backend_init_params* p) {
  init_header(p);
  // A deliberately non-null default: a caller that wants no directory must clear it after init, as
  // init_backends does.
  p->provider_dir = "/nonexistent/standin-backends";
  p->cpu_only = 0;
}

int32_t transcribe_init_backends_ex(const transcribe_backend_init_params* p) {
  if (!header_ok(p)) return 14;
  // Takes effect even if the scripted status below is a failure. From then on it narrows
  // allowed_backends, hides devices in transcribe_device_get and limits where a model can be
  // placed by its script.
  g_cpu_only = p->cpu_only != 0;
  emit(4, g_cpu_only ? "stand-in: CPU backends only" : "stand-in: all backends");
  // atoi gives 0 for text that is not a number, so such a value counts as success.
  return std::atoi(env("ORVAK_STANDIN_INIT_STATUS", "0"));
}

int32_t transcribe_init_backends_default(void) {
  emit(4, "stand-in: default backends");
  return std::atoi(env("ORVAK_STANDIN_INIT_STATUS", "0"));
}

uint32_t transcribe_allowed_backends(void) { return g_cpu_only ? 0x1u : 0x2bu; }

const char* transcribe_status_string(int32_t status) {
  // Every model file this library refuses as invalid is one it was never meant to run: say so.
  static const char* const texts[] = {"ok", "invalid argument", "not implemented", "file not found",
                                      "invalid model file (" STANDIN_NOTICE ")",
                                      "unsupported model", "model load error", "out of memory", "backend error",
                                      "invalid state", "unsupported task", "unsupported language", "unsupported option",
                                      "aborted", "struct size mismatch", "unsupported timestamps", "unsupported stream",
                                      "input too long", "output truncated", "output repeating"};
  // The status is the index into the table, so its order must match the codes that kind_of
  // handles. Outside 0 to 19 the answer is null, and status_text falls back to the bare number.
  if (status >= 0 && status < 20) return texts[status];
  return nullptr;
}

const char* transcribe_version(void) { return env("ORVAK_STANDIN_VERSION", "0.3.1"); }

// ---- devices ----

int32_t transcribe_device_count(void) {
  std::lock_guard lock(g_mutex);
  read_devices();
  // Counts null entries and hidden devices as well, so a caller must expect transcribe_device_get
  // to return null for some indexes below the count.
  return static_cast<int32_t>(g_devices.size());
}

transcribe_device* transcribe_device_get(int32_t index) {
  std::lock_guard lock(g_mutex);
  read_devices();
  if (index < 0 || static_cast<size_t>(index) >= g_devices.size()) return nullptr;
  transcribe_device* d = g_devices[static_cast<size_t>(index)].get();
  if (!d->present) return nullptr;
  // A CPU-only start hides every device but the processors.
  if (g_cpu_only && d->type != 0) return nullptr;
  return d;
}

// The name, description, kind and id pointers refer to the registry entry itself, so the caller
// does not free them.
int32_t transcribe_device_get_info(transcribe_device* d, transcribe_device_info* info) {
  if (!d) return 1;
  if (!header_ok(info)) return 14;
  // A scripted failure returns before the record is filled, which makes enumerate_devices skip the
  // device and model_device report an error.
  if (d->info_status) return d->info_status;
  info->name = d->name.c_str();
  info->description = d->description.c_str();
  info->kind = d->kind.c_str();
  info->device_id = d->has_id ? d->id.c_str() : nullptr;
  info->memory_total = d->memory;
  info->memory_free = d->memory / 2;
  info->device_type = d->type;
  return 0;
}

// ---- models ----

int32_t transcribe_model_load_file(const char* path, const transcribe_model_load_params* p, transcribe_model** out) {
  // Null pointers give 1 and a wrong record header 14, both before the file is opened. A file that
  // cannot be opened gives 3, and content that is not a JSON object gives 4.
  if (!path || !out) return 1;
  if (!header_ok(p)) return 14;
  std::ifstream in(path);
  if (!in) return 3;
  json script = json::parse(in, nullptr, false);
  if (script.is_discarded() || !script.is_object()) {
    emit(2, std::string(STANDIN_NOTICE) + "; " + path + " is not one of them");
    return 4;
  }
  json load = script.value("load", json::object());
  auto model = std::make_unique<transcribe_model>();
  model->script = script;
  {
    std::lock_guard lock(g_mutex);
    read_devices();
    // A device passed by the caller wins over the script. Otherwise the script's index is used,
    // with 0 when the key is absent; an explicit null means no device.
    if (p->device) {
      model->device = p->device;
    } else if (!script.contains("device") || !script["device"].is_null()) {
      // A negative index turns into a very large unsigned number, fails the range test below, and
      // so leaves the model without a device.
      size_t i = script.value("device", 0);
      // A CPU-only engine never places a model on a device it hides.
      if (i < g_devices.size() && g_devices[i]->present && !(g_cpu_only && g_devices[i]->type != 0))
        model->device = g_devices[i].get();
    }
  }
  bool gpu = model->device && (model->device->type == 1 || model->device->type == 2);
  // Runs after the mutex is released, so other threads can still query devices during a slow or
  // hung load. Delay, crash, hang and status are applied in this order.
  sleep_ms(load.value("delay_ms", 0));
  if (load.value("crash", false) || (gpu && load.value("crash_on_gpu", false))) std::abort();
  if (load.value("hang", false)) hang();
  int32_t status = load.value("status", 0);
  // The output pointer has not been set yet, and the unique_ptr frees the half-built model.
  if (status != 0) return status;
  model->arch = script.value("arch", "standin");
  model->variant = script.value("variant", "scripted");
  model->backend_null = script.contains("backend") && script["backend"].is_null();
  // Without a scripted backend the name follows the device: "vulkan" for types 1 and 2, "cpu" for
  // other types or no device.
  model->backend = model->backend_null ? "" : script.value("backend", gpu ? "vulkan" : "cpu");
  json caps = script.value("capabilities", json::object());
  model->languages = caps.value("languages", std::vector<std::string>{});
  model->targets = caps.value("translate_target_languages", std::vector<std::string>{});
  // The string vectors are complete by now and the model stays at one heap address after release,
  // so the pointers hold until the model is freed.
  for (auto& s : model->languages) model->language_ptrs.push_back(s.c_str());
  for (auto& s : model->targets) model->target_ptrs.push_back(s.c_str());
  emit(1, "stand-in: loaded " + model->arch + " from " + path);
  *out = model.release();
  return 0;
}

// Sessions keep a plain pointer to their model, so they must be freed first; NativeSession's
// destructor keeps that order.
void transcribe_model_free(transcribe_model* model) { delete model; }

const char* transcribe_model_backend(transcribe_model* m) { return m->backend_null ? nullptr : m->backend.c_str(); }
const char* transcribe_model_arch_string(transcribe_model* m) { return m->arch.c_str(); }
const char* transcribe_model_variant_string(transcribe_model* m) { return m->variant.c_str(); }
transcribe_device* transcribe_model_device(transcribe_model* m) { return m->device; }

// The arrays belong to the model and the caller must copy them before the model is freed. An empty
// list is reported as a null pointer.
int32_t transcribe_model_get_capabilities(transcribe_model* m, transcribe_capabilities* c) {
  if (!header_ok(c)) return 14;
  json caps = m->script.value("capabilities", json::object());
  c->native_sample_rate = caps.value("native_sample_rate", 16000);
  c->n_languages = caps.value("n_languages", static_cast<int32_t>(m->languages.size()));
  c->languages = m->language_ptrs.empty() ? nullptr : m->language_ptrs.data();
  c->max_timestamp_kind = caps.value("max_timestamp_kind", 3);
  c->supports_language_detect = caps.value("supports_language_detect", false);
  c->supports_translate = caps.value("supports_translate", false);
  c->supports_streaming = caps.value("supports_streaming", true);
  c->supports_spec_decode = caps.value("supports_spec_decode", false);
  c->max_audio_ms = caps.value("max_audio_ms", int64_t{1800000});
  c->n_translate_target_languages = static_cast<int32_t>(m->targets.size());
  c->translate_target_languages = m->target_ptrs.empty() ? nullptr : m->target_ptrs.data();
  return 0;
}

// Only feature 0 can be supported, and only if the script says so; other features give 0.
uint8_t transcribe_model_supports(transcribe_model* m, int32_t feature) {
  return feature == 0 && m->script.value("supports_initial_prompt", false) ? 1 : 0;
}

// ---- sessions and runs ----

void transcribe_session_params_init(transcribe_session_params* p) {
  init_header(p);
  // Non-zero defaults, so a test can tell whether the caller really overwrites them; init_session
  // sets both fields to 0.
  p->flags = 0x5;
  p->threads = 4;
}

int32_t transcribe_session_init(transcribe_model* m, const transcribe_session_params* p, transcribe_session** out) {
  if (!header_ok(p)) return 14;
  // A scripted failure returns before a session is created, leaving the output pointer untouched.
  int32_t status = m->script.value("session_status", 0);
  if (status) return status;
  auto* s = new transcribe_session;
  s->model = m;
  *out = s;
  return 0;
}

void transcribe_session_free(transcribe_session* s) { delete s; }

// A Whisper option the caller leaves unset arrives in transcribe_run with the value given here,
// for example temperature_inc 0.2.
void transcribe_whisper_run_ext_init(transcribe_whisper_run_ext* p) {
  init_header(p);
  p->kind = TRANSCRIBE_EXT_WHISPER;
  p->beam_size = 5;
  p->condition_on_prev_tokens = 1;
  p->max_prev_context_tokens = 224;
  p->temperature = 0.0f;
  p->temperature_inc = 0.2f;
  p->compression_ratio_thold = 2.4f;
  p->logprob_thold = -1.0f;
  p->no_speech_thold = 0.6f;
  p->seed = 0;
  p->max_initial_timestamp = 1.0f;
}

int32_t transcribe_run(transcribe_session* s, const float* samples, int32_t n, const transcribe_run_params* p) {
  if (!header_ok(p)) return 14;
  // A run is refused while the session has an open stream. The run counter has not moved yet, so
  // the refused call uses up no script.
  if (s->streaming) return 9;
  json script = pick(s->model->script.value("runs", json::array()), s->runs++);
  std::string params = params_json(p).dump();
  {
    // Stored before the script's actions, with the lock released again, so a hanging run does not
    // block another thread that asks for these parameters.
    std::lock_guard lock(g_mutex);
    g_last_run_params = params;
  }
  perform(script);
  std::string echo = script.value("echo", "");
  std::string echoed = echo == "audio" ? audio_echo(samples, n) : echo == "params" ? params : std::string();
  // The result is stored even when the status below is a failure. That is how run can read a
  // partial transcript after statuses 13, 18 and 19.
  fill_result(s, script, echoed);
  return script.value("status", 0);
}

int32_t transcribe_n_segments(transcribe_session* s) { return static_cast<int32_t>(s->result.segments.size()); }
int32_t transcribe_n_words(transcribe_session* s) { return static_cast<int32_t>(s->result.words.size()); }
int32_t transcribe_n_tokens(transcribe_session* s) { return static_cast<int32_t>(s->result.tokens.size()); }
int32_t transcribe_n_speaker_segments(transcribe_session* s) { return static_cast<int32_t>(s->result.speakers.size()); }
const char* transcribe_full_text(transcribe_session* s) { return s->result.text.c_str(); }
const char* transcribe_raw_text(transcribe_session* s) { return s->result.raw_text.c_str(); }
// Null means that the script named no language.
const char* transcribe_detected_language(transcribe_session* s) {
  return s->result.has_language ? s->result.language.c_str() : nullptr;
}
int32_t transcribe_returned_timestamp_kind(transcribe_session* s) { return s->result.timestamp_kind; }

int32_t transcribe_get_segment(transcribe_session* s, int32_t i, transcribe_segment* r) {
  return copy_item(s->result.segments, i, r) ? 0 : 1;
}
int32_t transcribe_get_speaker_segment(transcribe_session* s, int32_t i, transcribe_speaker_segment* r) {
  return copy_item(s->result.speakers, i, r) ? 0 : 1;
}
int32_t transcribe_get_word(transcribe_session* s, int32_t i, transcribe_word* r) {
  return copy_item(s->result.words, i, r) ? 0 : 1;
}
int32_t transcribe_get_token(transcribe_session* s, int32_t i, transcribe_token* r) {
  return copy_item(s->result.tokens, i, r) ? 0 : 1;
}
int32_t transcribe_get_timings(transcribe_session* s, transcribe_timings* r) {
  // The copy replaces the whole record including its header, so the caller's size must match
  // first.
  if (!header_ok(r)) return 14;
  *r = s->result.timings;
  return 0;
}

// ---- streams ----

void transcribe_parakeet_stream_ext_init(transcribe_parakeet_stream_ext* p) {
  init_header(p);
  p->kind = TRANSCRIBE_EXT_PARAKEET_STREAM;
  p->att_context_right = 1;
}
void transcribe_parakeet_buffered_stream_ext_init(transcribe_parakeet_buffered_stream_ext* p) {
  init_header(p);
  p->kind = TRANSCRIBE_EXT_PARAKEET_BUFFERED;
  // Used for whichever of the three windows the caller's options leave unset.
  p->left_ms = 10000;
  p->chunk_ms = 2000;
  p->right_ms = 2000;
}
void transcribe_moonshine_streaming_stream_ext_init(transcribe_moonshine_streaming_stream_ext* p) {
  init_header(p);
  p->kind = TRANSCRIBE_EXT_MOONSHINE_STREAMING;
  p->min_decode_interval_ms = 300;
}
void transcribe_voxtral_realtime_stream_ext_init(transcribe_voxtral_realtime_stream_ext* p) {
  init_header(p);
  p->kind = TRANSCRIBE_EXT_VOXTRAL_REALTIME;
  p->num_delay_tokens = 6;
  p->min_decode_interval_ms = 480;
}

int32_t transcribe_stream_begin(transcribe_session* s, const transcribe_run_params* run, const transcribe_stream_params* p) {
  if (!header_ok(run) || !header_ok(p)) return 14;
  // A second begin needs a finalize or a reset first.
  if (s->streaming) return 9;
  json stream = s->model->script.value("stream", json::object());
  int32_t status = stream.value("begin_status", 0);
  // A scripted failure leaves the session as it was, with no stream open.
  if (status) return status;
  // Holds the run and the stream parameters together, so one script with "echo":"stream" can show
  // both.
  json both{{"run", params_json(run)}, {"stream", stream_params_json(p)}};
  s->stream_params_json = both.dump();
  s->streaming = true;
  // Starts the feed scripts, the audio clock and the revision count again, so each stream on a
  // session plays the same way.
  s->feeds = 0;
  s->input_ms = 0;
  s->revision = 0;
  s->full.clear();
  s->committed.clear();
  s->tentative.clear();
  return 0;
}

// Plays the next feed script. Its log, delay and action happen first, then the audio is counted,
// and only on status 0 is the update filled.
int32_t transcribe_stream_feed(transcribe_session* s, const float* samples, int32_t n, transcribe_stream_update* u) {
  if (!header_ok(u)) return 14;
  if (!s->streaming) return 9;
  json stream = s->model->script.value("stream", json::object());
  json script = pick(stream.value("feeds", json::array()), s->feeds++);
  perform(script);
  // 16 samples make one millisecond at 16000 per second: 1600 samples add 100, and 1000 add 62
  // because the remainder is dropped. The audio counts even if the scripted status is a failure.
  s->input_ms += n / 16;
  if (script.value("echo", "") == "audio") {
    // A "full" text in the same script still replaces this echo, because fill_update runs later.
    s->full = audio_echo(samples, n);
  }
  int32_t status = script.value("status", 0);
  if (status) return status;
  fill_update(s, script, u, false);
  return 0;
}

int32_t transcribe_stream_finalize(transcribe_session* s, transcribe_stream_update* u) {
  if (!header_ok(u)) return 14;
  if (!s->streaming) return 9;
  json stream = s->model->script.value("stream", json::object());
  json script = stream.value("finalize", json::object());
  perform(script);
  // Cleared before the status is examined, so a scripted failure also ends the stream and a new
  // one can begin.
  s->streaming = false;
  int32_t status = script.value("status", 0);
  if (status) return status;
  // The last argument makes is_final true unless the script says otherwise.
  fill_update(s, script, u, true);
  json result = script;
  // The closing transcript takes the text accumulated in full, while segments, words and the other
  // parts come from the finalize script. The session's result getters then serve it like that of a
  // run.
  result["text"] = s->full;
  fill_result(s, result, "");
  return 0;
}

// The pointers refer to the session's own strings, so they hold only until the next feed,
// finalize, reset or begin. An open stream is not required, and the texts remain readable after
// finalize.
int32_t transcribe_stream_get_text(transcribe_session* s, transcribe_stream_text* t) {
  if (!header_ok(t)) return 14;
  t->full = s->full.c_str();
  t->full_len = s->full.size();
  t->committed = s->committed.c_str();
  t->committed_len = s->committed.size();
  t->tentative = s->tentative.c_str();
  t->tentative_len = s->tentative.size();
  return 0;
}

// Works whether or not a stream is open. The counters are left alone because
// transcribe_stream_begin sets them again, and a result stored earlier stays readable.
void transcribe_stream_reset(transcribe_session* s) {
  s->streaming = false;
  s->full.clear();
  s->committed.clear();
  s->tentative.clear();
}

// Test-only: the run parameters of the last run, as the library received them.
const char* orvak_standin_last_run_params(void) {
  // One copy per thread, so the returned pointer stays valid while other threads run, until the
  // same thread calls this again.
  static thread_local std::string copy;
  std::lock_guard lock(g_mutex);
  copy = g_last_run_params;
  return copy.c_str();
}

}  // extern "C"
