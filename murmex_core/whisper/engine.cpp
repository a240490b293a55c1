/*
 * Loads a Whisper model, makes decoding states for it, and turns one call's samples and options
 * into a stored transcript. load_model inspects the file, has the CPU back end loaded and keeps
 * the context in a model; init_session pairs that model with a state of its own. run translates
 * the options through plan_run, which gives a RunPlan or a Refusal, calls whisper.cpp, and has
 * build_result copy the state's segments, words and tokens into the session. Failures pass through
 * fail, which keeps the reason per thread for failure_text. whisper.cpp's log pieces are joined
 * per thread and sent to one callback shared by the process.
 */
#include "murmex_core/whisper/engine.h"
#include "murmex_core/whisper/cpu_backend.h"
#include "murmex_core/whisper/job_threads.h"
#include "murmex_core/whisper/status.h"
#include "murmex_core/whisper/text.h"

#include <whisper.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <time.h>
#include <variant>

// A session keeps the model pointer it was given and run reads ctx through it, so a model must
// outlive its sessions.
transcribe_model::~transcribe_model() {
  if (ctx) whisper_free(ctx);
}

transcribe_session::~transcribe_session() {
  if (state) whisper_free_state(state);
}

namespace murmex_whisper {
namespace {

using Clock = std::chrono::steady_clock;

float ms_since(Clock::time_point t) {
  return std::chrono::duration<float, std::milli>(Clock::now() - t).count();
}

// ---- log ----

std::mutex g_log_mutex;
// g_log and g_log_user are guarded by g_log_mutex and change together, so a callback is never
// paired with another one's user pointer.
transcribe_log_callback g_log = nullptr;
void* g_log_user = nullptr;

// whisper.cpp writes a line in pieces (a continuation level for the rest of a line), so the
// pieces are joined per thread and passed on a whole line at a time.
thread_local std::string t_log_pending;
// The level of the text waiting in t_log_pending, in this API's numbering; continuation pieces
// leave it as it is.
thread_local uint32_t t_log_level = 4;
thread_local std::string t_last_error;  // whisper.cpp's last error line on this thread

uint32_t native_level(ggml_log_level level) {
  switch (level) {
    case GGML_LOG_LEVEL_ERROR: return 3;
    case GGML_LOG_LEVEL_WARN: return 2;
    default: return 4;  // its info lines describe every tensor and buffer: debug detail for us
  }
}

// Sends the joined text under t_log_level, so it has to run before that level changes. An error is
// also remembered, trimmed, for last_error_or.
void flush_pending_log() {
  if (t_log_pending.empty()) return;
  if (t_log_level == 3) t_last_error = std::string(trim_spaces(t_log_pending));
  log_line(t_log_level, t_log_pending);
  t_log_pending.clear();
}

// A piece with a level of its own first closes an unfinished line, so the older text goes out
// under its older level. For example "ab" followed by the continuation "c\nd" sends "abc" and
// leaves "d" waiting.
void whisper_log(ggml_log_level level, const char* text, void*) {
  if (!text) return;
  if (level != GGML_LOG_LEVEL_CONT) {
    flush_pending_log();
    t_log_level = native_level(level);
  }
  t_log_pending += text;
  size_t nl;
  while ((nl = t_log_pending.find('\n')) != std::string::npos) {
    // The rest is set aside because flush_pending_log clears the buffer. Empty lines are dropped:
    // "a\n\nb" sends "a" and keeps "b".
    std::string rest = t_log_pending.substr(nl + 1);
    t_log_pending.resize(nl);
    flush_pending_log();
    t_log_pending = std::move(rest);
  }
}

// Flushes first, since an error line without its newline would still be waiting. Callers clear
// t_last_error before they call whisper.cpp, so the text found here does not come from an earlier
// call.
std::string last_error_or(const char* fallback) {
  flush_pending_log();
  return t_last_error.empty() ? fallback : t_last_error;
}

// ---- failures ----

thread_local int32_t t_fail_status = 0;
// Belongs to t_fail_status and stays until the next fail on this thread; a successful call does
// not clear it.
thread_local std::string t_fail_text;

// ---- run options ----

struct RunPlan {
  // The pointers to the language and the initial prompt are filled in by run, once the plan has
  // reached its final place: moving a plan can move the bytes of a short string and leave such a
  // pointer dangling.
  whisper_full_params params{};
  std::string language;  // what whisper.cpp is told: a code, or "auto"
  std::optional<std::string> initial_prompt;
  bool keep_special = false;
  bool want_timestamps = true;
  int32_t timestamp_kind = 0;
  bool automatic_threads = true;  // whisper.cpp's choice, cut to the cores this process may use
};

struct Refusal {
  int32_t status;
  std::string reason;
};

bool finite_in(float v, float lo, float hi) { return std::isfinite(v) && v >= lo && v <= hi; }

// Shortest form, with "." in every locale (snprintf's "%g" takes the process locale's point).
std::string number_text(float v) {
  char buf[32];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, end) : std::string("?");
}

// Every range is checked before the first field of the plan is written. Limits are inclusive, and
// NaN or infinity is refused along with values out of range. The caller must have checked the
// record's header.
std::optional<Refusal> apply_whisper_ext(const transcribe_whisper_run_ext& w, RunPlan& plan) {
  auto out_of_range = [](const char* what, std::string value, const char* range) {
    return Refusal{kInvalidArgument, std::string(what) + " " + value + " is outside " + range};
  };
  if (w.beam_size < 1 || w.beam_size > 8) return out_of_range("beam size", std::to_string(w.beam_size), "1 to 8");
  if (w.best_of < 1 || w.best_of > 8) return out_of_range("best-of", std::to_string(w.best_of), "1 to 8");
  if (w.n_threads < 0 || w.n_threads > 256)
    return out_of_range("thread count", std::to_string(w.n_threads), "0 (automatic) to 256");
  if (w.max_prev_context_tokens < 0 || w.max_prev_context_tokens > 16384)
    return out_of_range("previous-context token count", std::to_string(w.max_prev_context_tokens), "0 to 16384");
  if (!finite_in(w.temperature, 0, 1)) return out_of_range("temperature", number_text(w.temperature), "0 to 1");
  if (!finite_in(w.temperature_inc, 0, 1))
    return out_of_range("temperature increment", number_text(w.temperature_inc), "0 to 1");
  if (!finite_in(w.compression_ratio_thold, 0, 100))
    return out_of_range("compression-ratio threshold", number_text(w.compression_ratio_thold), "0 to 100");
  if (!finite_in(w.logprob_thold, -100, 0))
    return out_of_range("log-probability threshold", number_text(w.logprob_thold), "-100 to 0");
  if (!finite_in(w.no_speech_thold, 0, 1))
    return out_of_range("no-speech threshold", number_text(w.no_speech_thold), "0 to 1");
  if (!finite_in(w.max_initial_timestamp, 0, 30))
    return out_of_range("maximum initial timestamp", number_text(w.max_initial_timestamp), "0 to 30 s");

  whisper_full_params& p = plan.params;
  // A beam of 1 keeps the greedy strategy that plan_run started from.
  if (w.beam_size > 1) {
    p.strategy = WHISPER_SAMPLING_BEAM_SEARCH;
    p.beam_search.beam_size = w.beam_size;
  }
  p.greedy.best_of = w.best_of;
  // Zero leaves the count from plan_run. A positive count replaces it, even the single thread
  // given to a very narrow model, and run then neither probes nor measures the threads.
  if (w.n_threads > 0) {
    p.n_threads = w.n_threads;
    plan.automatic_threads = false;
  }
  p.no_context = !w.condition_on_prev_tokens;
  p.n_max_text_ctx = w.max_prev_context_tokens;
  p.temperature = w.temperature;
  p.temperature_inc = w.temperature_inc;
  // whisper.cpp judges repetition by the entropy of the tokens, not by a compression ratio; the
  // caller's ratio threshold is handed over unchanged as that entropy threshold.
  p.entropy_thold = w.compression_ratio_thold;
  p.logprob_thold = w.logprob_thold;
  p.no_speech_thold = w.no_speech_thold;
  p.max_initial_ts = w.max_initial_timestamp;
  // whisper.cpp seeds its samplers itself when a state is made, so the seed has no
  // counterpart there and is not used.
  if (w.initial_prompt) plan.initial_prompt = std::string(w.initial_prompt);
  return std::nullopt;
}

// Reads the same list that the capabilities record reports, so what is announced and what is
// accepted agree.
bool translation_possible(const transcribe_model& m) { return !m.translate_target_ptrs.empty(); }

// Returns the first reason to refuse, or a complete plan. It touches neither the session nor the
// audio, so a refused run costs nothing in whisper.cpp.
std::variant<RunPlan, Refusal> plan_run(const transcribe_model& m, const transcribe_run_params& r) {
  RunPlan plan;
  plan.params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  whisper_full_params& p = plan.params;
  // Up to four threads, as whisper.cpp chooses; a model narrower than the smallest published
  // one (width 384) has graphs too small to share, and its threads would only wait on each
  // other, so it gets one.
  if (m.header.n_audio_state < 384) {
    p.n_threads = 1;
    plan.automatic_threads = false;
  }
  p.print_progress = false;
  p.print_realtime = false;
  p.print_timestamps = false;
  p.print_special = false;

  switch (r.task) {
    case 0: p.translate = false; break;
    case 1:
      if (!translation_possible(m))
        return Refusal{kUnsupportedTask, "this " + m.variant + " model cannot translate"};
      // A null or empty target means English, the one language Whisper translates into.
      if (r.target_language && *r.target_language && std::strcmp(r.target_language, "en") != 0)
        return Refusal{kUnsupportedLanguage, std::string("Whisper translates into English only, not '") +
                                                 r.target_language + "'"};
      p.translate = true;
      break;
    case 2: return Refusal{kUnsupportedTask, "Whisper models take no instructions"};
    default: return Refusal{kInvalidArgument, "task " + std::to_string(r.task)};
  }
  if (r.timestamps < 0 || r.timestamps > 4) return Refusal{kInvalidArgument, "timestamp kind " + std::to_string(r.timestamps)};
  plan.want_timestamps = r.timestamps != 0;
  p.no_timestamps = !plan.want_timestamps;
  p.token_timestamps = plan.want_timestamps;
  // Kinds 1, 2 and 3 are all reported as 3, while 0 and 4 stay as asked. build_result fills
  // segment, word and token times in the same way for each kind but 0.
  plan.timestamp_kind = r.timestamps == 0 ? 0 : r.timestamps == 4 ? 4 : 3;

  // 0 leaves the matter to the model and passes. 1 and 2 are valid requests that Whisper cannot
  // honour, so they answer "unsupported"; another value, such as 5, is an invalid argument.
  auto toggle = [](int32_t v, const char* what) -> std::optional<Refusal> {
    if (v == 0) return std::nullopt;
    if (v == 1 || v == 2) return Refusal{kUnsupportedOption, std::string("Whisper models have no ") + what + " switch"};
    return Refusal{kInvalidArgument, std::string(what) + " setting " + std::to_string(v)};
  };
  if (auto refusal = toggle(r.pnc, "punctuation and casing")) return *refusal;
  if (auto refusal = toggle(r.itn, "inverse text normalisation")) return *refusal;
  // 0 and 1 pass, and the segments then carry speaker_id -1. Only 2 is refused as unsupported; the
  // next line catches values outside the range.
  if (r.diarize == 2) return Refusal{kUnsupportedOption, "this engine does not tell speakers apart"};
  if (r.diarize < 0 || r.diarize > 2) return Refusal{kInvalidArgument, "diarisation setting " + std::to_string(r.diarize)};

  // True for null, empty or "auto". The branches below read r.language only when this is false,
  // which is what guarantees it is not null there.
  const bool auto_language = !r.language || !*r.language || std::strcmp(r.language, "auto") == 0;
  if (!m.header.multilingual()) {
    if (!auto_language && std::strcmp(r.language, "en") != 0)
      return Refusal{kUnsupportedLanguage, std::string("this English-only model cannot transcribe '") + r.language + "'"};
    plan.language = "en";
  } else if (auto_language) {
    plan.language = "auto";
  } else {
    const int id = whisper_lang_id(r.language);
    // The model's languages are stored in id order, so the list's size is the first id it lacks.
    // Cantonese has id 99 in whisper.cpp: a model with 99 languages refuses it, one with 100
    // accepts it.
    if (id < 0 || id >= static_cast<int>(m.languages.size()))
      return Refusal{kUnsupportedLanguage, std::string("'") + r.language + "' is not a language this model knows"};
    plan.language = r.language;
  }

  plan.keep_special = r.keep_special_tags != 0;
  // print_special makes whisper.cpp write special tokens into its segment text, which becomes
  // raw_text; keep_special does the same for the tokens and text that build_result assembles.
  p.print_special = plan.keep_special;
  if (r.spec_k_drafts > 0) return Refusal{kUnsupportedOption, "Whisper models have no speculative decoding"};
  if (r.n_vocabulary < 0) return Refusal{kInvalidArgument, "vocabulary count " + std::to_string(r.n_vocabulary)};
  if (r.n_vocabulary > 0) return Refusal{kUnsupportedOption, "this engine has no vocabulary boosting"};
  if (r.prompt && *r.prompt)
    return Refusal{kUnsupportedOption, "Whisper models take an initial prompt (in the Whisper options), not a prompt"};
  if (r.prefix && *r.prefix) return Refusal{kUnsupportedOption, "this engine cannot force a transcript prefix"};

  if (r.family_ext) {
    const auto* w = static_cast<const transcribe_whisper_run_ext*>(r.family_ext);
    // The kind is compared before the header, so another family's record is reported as such and
    // not as a size mismatch.
    if (w->kind != TRANSCRIBE_EXT_WHISPER)
      return Refusal{kUnsupportedOption, "the options of another model family (kind " + std::to_string(w->kind) + ")"};
    if (!header_ok(w)) return Refusal{kStructSizeMismatch, "the Whisper options record has the wrong size or version"};
    if (auto refusal = apply_whisper_ext(*w, plan)) return *refusal;
  }
  return plan;
}

// ---- phase timings ----

// whisper.cpp reports no timings for a state of its own, so the phases are taken from its
// callbacks: the log-mel (and a language detection) until the first encoder pass begins, an
// encoder pass until the first decoder step looks at its logits, decoding from there until
// the next window's encoder pass or the end of the run.
struct PhaseClock {
  enum Phase { Mel, Encode, Decode } phase = Mel;
  Clock::time_point mark = Clock::now();
  float mel_ms = 0, encode_ms = 0, decode_ms = 0;

  // The logits callback comes for each decoder step, so entering the current phase again must
  // change nothing. Times add up over windows: encoder passes of 200 ms and 180 ms give encode_ms
  // 380.
  void enter(Phase next) {
    if (next == phase) return;
    float spent = ms_since(mark);
    (phase == Mel ? mel_ms : phase == Encode ? encode_ms : decode_ms) += spent;
    phase = next;
    mark = Clock::now();
  }
  // Credits the time since the last change to the current phase. It does not move the mark, so a
  // second call would count that time twice.
  void finish() {
    float spent = ms_since(mark);
    (phase == Mel ? mel_ms : phase == Encode ? encode_ms : decode_ms) += spent;
  }
  // The whole run, once finished.
  double total_s() const { return (mel_ms + encode_ms + decode_ms) / 1000.0; }
};

bool on_encoder_begin(whisper_context*, whisper_state*, void* clock) {
  static_cast<PhaseClock*>(clock)->enter(PhaseClock::Encode);
  // False would make whisper.cpp stop the run.
  return true;
}

// Serves only as a signal that decoding has begun; the logits are left as they are.
void on_logits(whisper_context*, whisper_state*, const whisper_token_data*, int, float*, void* clock) {
  static_cast<PhaseClock*>(clock)->enter(PhaseClock::Decode);
}

// ---- results ----

void build_result(transcribe_session& s, const RunPlan& plan, int32_t n_samples, const PhaseClock& clock) {
  // Everything below appends, so the result must be empty on entry; run resets it. The record's
  // text pointers come from keep and live as long as this result.
  RunResult& out = s.result;
  whisper_context* ctx = s.model->ctx;
  whisper_state* st = s.state;
  // 40000 samples at 16 kHz give 2500 ms. The 64-bit product matters: in 32 bits it would overflow
  // after about 134 seconds of audio.
  const int64_t audio_ms = int64_t(n_samples) * 1000 / WHISPER_SAMPLE_RATE;
  // whisper.cpp counts in hundredths of a second and can place an end beyond the audio, as its
  // windows are padded. With 2500 ms of audio, 120 becomes 1200 ms and 300 becomes 2500 ms, not
  // 3000.
  auto clamp_cs = [&](int64_t cs) { return std::clamp<int64_t>(cs * 10, 0, audio_ms); };
  const whisper_token eot = whisper_token_eot(ctx);

  std::string carry;  // bytes of a character that continues in the next token
  std::string full;
  const int n_segments = whisper_full_n_segments_from_state(st);
  for (int i = 0; i < n_segments; ++i) {
    transcribe_segment seg{};
    init_header(&seg);
    seg.t0_ms = clamp_cs(whisper_full_get_segment_t0_from_state(st, i));
    // An end before the start is raised to the start. The token clamps below need this, because
    // std::clamp requires its lower bound not to exceed the upper one.
    seg.t1_ms = std::max(seg.t0_ms, clamp_cs(whisper_full_get_segment_t1_from_state(st, i)));
    seg.first_token = static_cast<int32_t>(out.tokens.size());
    seg.first_word = static_cast<int32_t>(out.words.size());
    if (const char* raw = whisper_full_get_segment_text_from_state(st, i)) out.raw_text += raw;

    std::string seg_text;
    std::string word_text;
    // A word whose text is still null is open. The segment test keeps a segment without words from
    // touching the previous segment's last word, and the text test makes a second call harmless.
    auto close_word = [&] {
      if (out.words.empty() || out.words.back().seg_index != i || out.words.back().text) return;
      out.words.back().text = out.keep(std::string(trim_spaces(word_text)));
    };
    const int n_tokens = whisper_full_n_tokens_from_state(st, i);
    for (int j = 0; j < n_tokens; ++j) {
      const whisper_token_data d = whisper_full_get_token_data_from_state(st, i, j);
      // In Whisper's vocabulary the end-of-text token and the ids above it are control tokens:
      // languages, tasks and timestamps.
      const bool special = d.id >= eot;
      if (special && !plan.keep_special) continue;
      const char* piece = whisper_token_to_str(ctx, d.id);
      std::string bytes = piece ? piece : "";
      if (!special) {  // a kept special token's name is ASCII: it neither ends nor takes a character
        // If "é" is split over two tokens, the first gets empty text and leaves its byte in carry;
        // the second gets the whole character. carry is declared outside the segment loop, so a
        // character may also continue into the next segment.
        bytes = carry + bytes;
        const size_t whole = whole_utf8_prefix(bytes);
        carry = bytes.substr(whole);
        bytes.resize(whole);
      }

      transcribe_token tok{};
      init_header(&tok);
      tok.id = d.id;
      tok.p = d.p;
      // Without usable token times the token takes its segment's range. Otherwise both ends are
      // kept inside the segment and the end is never before the start.
      if (plan.want_timestamps && d.t0 >= 0 && d.t1 >= 0) {
        tok.t0_ms = std::clamp(clamp_cs(d.t0), seg.t0_ms, seg.t1_ms);
        tok.t1_ms = std::clamp(clamp_cs(d.t1), tok.t0_ms, seg.t1_ms);
      } else {
        tok.t0_ms = seg.t0_ms;
        tok.t1_ms = seg.t1_ms;
      }
      tok.seg_index = i;
      // Stays -1 for special tokens and for those whose text is blank, or empty because its bytes
      // wait in carry.
      tok.word_index = -1;
      if (!special && !trim_spaces(bytes).empty()) {
        // A word begins with a token that starts with a space (or the segment's first one);
        // the tokens after it without a space (pieces, punctuation) belong to it.
        const bool starts_word = bytes.front() == ' ' || out.words.empty() || out.words.back().seg_index != i;
        // The tokens " Hel", "lo", "," and " you" give the words "Hello," with three tokens and
        // "you" with one.
        if (starts_word) {
          close_word();
          transcribe_word w{};
          init_header(&w);
          w.t0_ms = tok.t0_ms;
          w.seg_index = i;
          w.first_token = static_cast<int32_t>(out.tokens.size());
          out.words.push_back(w);
          word_text.clear();
        }
        transcribe_word& w = out.words.back();
        w.t1_ms = std::max(w.t0_ms, tok.t1_ms);
        // The current token is pushed only at the end of the loop, hence the 1: with first_token 4
        // and six tokens stored, this is the third. Tokens in between that belong to no word are
        // counted too, so the range stays contiguous.
        w.n_tokens = static_cast<int32_t>(out.tokens.size()) + 1 - w.first_token;
        word_text += bytes;
        tok.word_index = static_cast<int32_t>(out.words.size()) - 1;
      }
      tok.text = out.keep(bytes);
      seg_text += bytes;
      out.tokens.push_back(tok);
    }
    close_word();
    if (i == n_segments - 1 && !carry.empty()) seg_text += carry;  // an unfinished character at the very end
    // The untrimmed text is joined, because a segment's leading space is what separates it from
    // the one before; only the segment's own copy is trimmed.
    full += seg_text;
    seg.n_tokens = static_cast<int32_t>(out.tokens.size()) - seg.first_token;
    seg.n_words = static_cast<int32_t>(out.words.size()) - seg.first_word;
    seg.text = out.keep(std::string(trim_spaces(seg_text)));
    seg.speaker_id = -1;
    out.segments.push_back(seg);
  }
  out.text = std::string(trim_spaces(full));

  const int lang = whisper_full_lang_id_from_state(st);
  const char* code = lang >= 0 ? whisper_lang_str(lang) : nullptr;
  // The state's language comes first, then the one asked for. "auto" is never reported: the text
  // stays empty, which the API answers with null.
  out.language = code ? code : plan.language == "auto" ? "" : plan.language;
  out.timestamp_kind = plan.timestamp_kind;
  init_header(&out.timings);
  out.timings.load_ms = s.model->load_ms;
  out.timings.mel_ms = clock.mel_ms;
  out.timings.encode_ms = clock.encode_ms;
  out.timings.decode_ms = clock.decode_ms;
}

}  // namespace

// An internal assertion of whisper.cpp or ggml ends the process right after this. Its text
// goes to the log and, as the last native output, to standard error, where the supervisor
// picks it up for the crash report; ggml's own handler would first attach a debugger to the
// worker for a backtrace, which takes seconds and says nothing to the user.
void on_ggml_abort(const char* message) {
  const std::string text = std::string("whisper.cpp stopped the engine: ") + (message ? message : "internal error");
  log_line(3, text);
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

// load_model calls this as well, so last_error_or has whisper.cpp's messages even if the caller
// never set a log callback.
void install_whisper_log() {
  static std::once_flag once;
  std::call_once(once, [] {
    whisper_log_set(whisper_log, nullptr);
    ggml_set_abort_callback(on_ggml_abort);
  });
}

// Each string has its own allocation, so growth of the list moves pointers and not characters.
// With plain strings in the vector, short texts would move and the pointers already handed out
// would dangle.
const char* RunResult::keep(std::string s) {
  strings.push_back(std::make_unique<std::string>(std::move(s)));
  return strings.back()->c_str();
}

void set_log_callback(transcribe_log_callback cb, void* user_data) {
  std::lock_guard lock(g_log_mutex);
  g_log = cb;
  g_log_user = user_data;
}

// The pair is copied under the lock and called outside it, so a callback may itself replace the
// callback without a deadlock. A replaced callback can still receive a line that was already on
// its way.
void log_line(uint32_t level, const std::string& text) {
  transcribe_log_callback cb;
  void* user;
  {
    std::lock_guard lock(g_log_mutex);
    cb = g_log;
    user = g_log_user;
  }
  if (cb) cb(level, text.c_str(), user);
}

int32_t fail(int32_t status, std::string reason) {
  t_fail_status = status;
  t_fail_text = std::move(reason);
  return status;
}

// The detailed reason is given only when the status is that of this thread's last failure;
// otherwise the general text is used. A pointer to the reason holds until the next fail on this
// thread.
const char* failure_text(int32_t status) {
  if (status != 0 && status == t_fail_status && !t_fail_text.empty()) return t_fail_text.c_str();
  return status_text(status);
}

// Each number lies within the limits of apply_whisper_ext, so an untouched record is accepted. The
// header is left to the caller.
void whisper_run_ext_defaults(transcribe_whisper_run_ext* p) {
  // whisper.cpp's own defaults for a greedy run, with five candidates when a window falls
  // back to sampling at a higher temperature.
  p->kind = TRANSCRIBE_EXT_WHISPER;
  p->initial_prompt = nullptr;
  p->beam_size = 1;
  p->best_of = 5;
  p->n_threads = 0;
  p->condition_on_prev_tokens = 0;
  p->max_prev_context_tokens = 16384;
  p->temperature = 0.0f;
  p->temperature_inc = 0.2f;
  p->compression_ratio_thold = 2.4f;
  p->logprob_thold = -1.0f;
  p->no_speech_thold = 0.6f;
  p->seed = 0;
  p->max_initial_timestamp = 1.0f;
}

// Cheap checks come first, then the file, the CPU back end and the weights. On success the caller
// owns the model in out; on failure out is not written.
int32_t load_model(const char* path, const transcribe_model_load_params* p, transcribe_model** out) {
  if (!path || !out) return fail(kInvalidArgument, "invalid argument: no model path");
  if (!header_ok(p)) return fail(kStructSizeMismatch, "the model-load record has the wrong size or version");
  install_whisper_log();
  static const char* const kGpuBackends[] = {nullptr, nullptr, "Metal", "Vulkan", nullptr, "CUDA", "ROCm"};
  // The check also guards the table index. A code with a GPU name only causes a warning, and the
  // model still loads on the CPU.
  if (p->backend < 0 || p->backend > 6) return fail(kInvalidArgument, "backend code " + std::to_string(p->backend));
  if (const char* gpu = kGpuBackends[p->backend])
    log_line(2, std::string("whisper: no ") + gpu + " back end is built; loading on the CPU");

  auto inspected = inspect_model_file(path);
  if (auto* problem = std::get_if<FileProblem>(&inspected)) {
    const std::string text = problem->status == kFileNotFound ? "model file not found" : problem->reason;
    log_line(3, std::string("whisper: cannot load ") + path + ": " + text);
    return fail(problem->status, text);
  }

  if (int32_t status = load_cpu_backend(); status != kOk) {
    log_line(3, std::string("whisper: cannot load ") + path + ": " + failure_text(status));
    return status;
  }
  // load_ms starts here and so leaves out the file inspection and the loading of the back end.
  const auto started = Clock::now();
  whisper_context_params cp = whisper_context_default_params();
  cp.use_gpu = false;
  t_last_error.clear();
  whisper_context* ctx = nullptr;
  try {
    // The context is made without a state because each session creates its own.
    ctx = whisper_init_from_file_with_params_no_state(path, cp);
  } catch (const std::bad_alloc&) {
    return fail(kOutOfMemory, "not enough memory for the model");
  } catch (const std::exception& e) {
    return fail(kModelLoadError, std::string("whisper.cpp could not load the model: ") + e.what());
  }
  if (!ctx) return fail(kModelLoadError, "whisper.cpp could not load the model: " + last_error_or("no reason given"));

  auto model = std::make_unique<transcribe_model>();
  model->ctx = ctx;
  model->header = std::get<ModelHeader>(inspected);
  model->variant = model->header.variant();
  if (model->header.multilingual()) {
    // Limits the ids to those this whisper.cpp knows, whatever count the file's header claims.
    const int n = std::min(model->header.n_languages(), whisper_lang_max_id() + 1);
    for (int i = 0; i < n; ++i) model->languages.emplace_back(whisper_lang_str(i));
  } else {
    model->languages.emplace_back("en");
  }
  // Taken only once the list is complete: adding a language could move the strings, and with them
  // the short codes stored inside. The list must not change afterwards.
  for (const auto& code : model->languages) model->language_ptrs.push_back(code.c_str());
  static const char* const kEnglish = "en";
  if (model->header.can_translate()) model->translate_target_ptrs.push_back(kEnglish);
  model->load_ms = ms_since(started);
  log_line(1, "whisper: loaded a " + model->variant + " model (" + std::to_string(model->languages.size()) +
                  " languages) in " + std::to_string(static_cast<int>(model->load_ms)) + " ms");
  *out = model.release();
  return kOk;
}

int32_t init_session(transcribe_model* model, transcribe_session** out) {
  t_last_error.clear();
  whisper_state* state = nullptr;
  try {
    state = whisper_init_state(model->ctx);
  } catch (const std::bad_alloc&) {
    return fail(kOutOfMemory, "not enough memory for a decoding state");
  }
  if (!state) return fail(kOutOfMemory, "whisper.cpp could not create a decoding state: " + last_error_or("no reason given"));
  auto* s = new transcribe_session;
  s->model = model;
  s->state = state;
  *out = s;
  return kOk;
}

int32_t run(transcribe_session* s, const float* samples, int32_t n, const transcribe_run_params* p) {
  if (!s) return fail(kInvalidArgument, "no session");
  if (!header_ok(p)) return fail(kStructSizeMismatch, "the run-parameters record has the wrong size or version");
  if (n < 0 || (n > 0 && !samples)) return fail(kInvalidArgument, "no samples");
  // Cleared before planning, so a refused or failed run leaves an empty result and not the
  // previous transcript. Text pointers from the last run end here; the argument failures above
  // leave them valid.
  s->result = RunResult{};
  auto planned = plan_run(*s->model, *p);
  if (auto* refusal = std::get_if<Refusal>(&planned)) return fail(refusal->status, refusal->reason);
  RunPlan& plan = std::get<RunPlan>(planned);
  if (n == 0) {
    // Nothing to hear: an empty transcript, without asking whisper.cpp (whose state still
    // holds the previous run's results).
    s->result.timestamp_kind = plan.timestamp_kind;
    if (plan.language != "auto") s->result.language = plan.language;
    init_header(&s->result.timings);
    s->result.timings.load_ms = s->model->load_ms;
    return kOk;
  }
  whisper_full_params wp = plan.params;
  // Before the clock starts: the probe of our threads is no part of the log-mel's time.
  if (plan.automatic_threads) {
    const int usable = usable_cores();
    const ThreadChoice choice = s->threads.choose(
        wp.n_threads, usable, probe_threads);
    wp.n_threads = choice.threads;
    auto share = [](const std::optional<double>& v) {
      char buf[16];
      // A missing measurement is passed on as an error code, so it prints as "unread"; a share of
      // 0.5 prints as "0.50".
      const auto [end, ec] = v ? std::to_chars(buf, buf + sizeof buf, *v, std::chars_format::fixed, 2)
                               : std::to_chars_result{buf, std::errc::invalid_argument};
      return ec == std::errc() ? std::string(buf, end) : std::string("unread");
    };
    std::string seen = !choice.asked ? "the last run's threads had their cores"
                                     : "the team ran " + share(choice.team_share) + " of its ready time" +
                                           (choice.alone_share ? ", one thread alone " + share(choice.alone_share) : "");
    log_line(4, "whisper: " + std::to_string(wp.n_threads) + " thread(s) for this run (" + std::to_string(usable) +
                    " usable cores; " + seen + ")");
  }
  PhaseClock clock;
  // These pointers lead into plan, and the callbacks' user data into clock; both locals outlive
  // the call to whisper.cpp below.
  wp.language = plan.language.c_str();
  wp.initial_prompt = plan.initial_prompt ? plan.initial_prompt->c_str() : nullptr;
  wp.encoder_begin_callback = on_encoder_begin;
  wp.encoder_begin_callback_user_data = &clock;
  wp.logits_filter_callback = on_logits;
  wp.logits_filter_callback_user_data = &clock;
  t_last_error.clear();
  const auto cores_before = plan.automatic_threads ? process_core_times() : std::nullopt;
  int rc;
  try {
    rc = whisper_full_with_state(s->model->ctx, s->state, wp, samples, n);
  } catch (const std::bad_alloc&) {
    return fail(kOutOfMemory, "not enough memory for the run");
  }
  clock.finish();
  if (plan.automatic_threads) {
    const auto cores_after = process_core_times();
    // Also recorded when whisper.cpp returned an error, but not after the out-of-memory return. If
    // either reading failed, the session's thread chooser is told that there is no measurement.
    s->threads.finished(cores_before && cores_after ? std::optional(*cores_after - *cores_before) : std::nullopt);
  }
  if (rc != 0)
    return fail(kRunFailed, "whisper.cpp could not transcribe the audio (error " + std::to_string(rc) +
                                "): " + last_error_or("no reason given"));
  build_result(*s, plan, n, clock);
  return kOk;
}

}  // namespace murmex_whisper
