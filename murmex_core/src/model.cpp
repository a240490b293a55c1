/*
 * Loads models, opens sessions on them, and runs transcriptions. A model is shared by its
 * sessions, and each session keeps it alive. build_run_params turns RunOptions into a C record
 * together with the storage its pointers refer to; run passes that record to the library under the
 * model's lock and read_transcript copies the result out. The same lock guards stream_active, and
 * run is refused while that flag is set.
 */
#include "murmex_core/binding.h"
#include "murmex_core/src/api.h"
#include "utils/text.h"
#include "utils/utf8.h"

#include <fmt/format.h>

#include <cstring>
#include <limits>

namespace murmex_core {

using namespace orvak::engine_supervisor::protocol;
using orvak::utils::utf8::from_c;

NativeModel::~NativeModel() {
  if (handle) api().transcribe_model_free(handle);
}

// The session is freed before the model reference is dropped. If this is the last reference,
// model_.reset() frees the native model, and the reverse order would leave the session pointing at
// a freed model.
NativeSession::~NativeSession() {
  if (handle_) api().transcribe_session_free(handle_);
  model_.reset();
}

namespace {

// The numbers are the C interface's backend codes, so they must not follow a reordering of the
// enum. A value outside the enumerators falls through to 0, the same as Auto.
int32_t backend_code(Backend b) {
  switch (b) {
    case Backend::Auto: return 0;
    case Backend::Cpu: return 1;
    case Backend::Metal: return 2;
    case Backend::Vulkan: return 3;
    case Backend::CpuAccel: return 4;
    case Backend::Cuda: return 5;
    case Backend::Rocm: return 6;
  }
  return 0;
}

// T cannot be deduced from the error, so callers name it explicitly.
template <class T>
Result<T> failed(BindingError e) {
  return {std::nullopt, std::move(e)};
}

// A C text for the library; a zero byte inside fails.
std::optional<BindingError> c_text(const std::string& s) {
  // The library reads up to the first zero byte, so "en" followed by a zero and "x" would arrive
  // as "en". Such a text is refused with position 2 instead of being cut silently.
  size_t nul = s.find('\0');
  if (nul != std::string::npos) return interior_nul(nul);
  return std::nullopt;
}

}  // namespace

// Everything that can be checked without the library's loader is checked first: version, then
// UTF-8, then zero bytes. On success the returned NativeModel owns the handle and frees it in its
// destructor.
Result<std::shared_ptr<NativeModel>> load_model(const std::string& path, Backend backend, transcribe_device* device) {
  if (const auto& gate = check_library_version())
    return failed<std::shared_ptr<NativeModel>>(BindingError{ErrorKind::VersionMismatch, *gate, std::nullopt});
  if (!orvak::utils::utf8::is_valid(path))
    return failed<std::shared_ptr<NativeModel>>(
        BindingError{ErrorKind::InvalidArgument, "non-UTF-8 path: " + orvak::utils::utf8::lossy(path), std::nullopt});
  if (auto e = c_text(path)) return failed<std::shared_ptr<NativeModel>>(*e);
  transcribe_model_load_params params;
  std::memset(&params, 0, sizeof params);
  api().transcribe_model_load_params_init(&params);
  params.backend = backend_code(backend);
  params.device = device;
  transcribe_model* handle = nullptr;
  int32_t status = api().transcribe_model_load_file(path.c_str(), &params, &handle);
  // check_status rather than status_error, so that a load that fails because no backend is
  // registered carries the hint about loading backend modules.
  if (auto e = check_status(status, "load " + path)) return failed<std::shared_ptr<NativeModel>>(*e);
  return {std::make_shared<NativeModel>(handle), std::nullopt};
}

// The session receives the shared pointer, so the model outlives every session opened on it even
// if the caller lets go of its own reference.
Result<std::unique_ptr<NativeSession>> init_session(const std::shared_ptr<NativeModel>& model) {
  transcribe_session_params params;
  std::memset(&params, 0, sizeof params);
  api().transcribe_session_params_init(&params);
  params.flags = 0;
  params.threads = 0;
  transcribe_session* handle = nullptr;
  int32_t status = api().transcribe_session_init(model->handle, &params, &handle);
  if (status != 0) return failed<std::unique_ptr<NativeSession>>(status_error(status, "session init"));
  return {std::make_unique<NativeSession>(model, handle), std::nullopt};
}

std::string model_backend(const NativeModel& m) { return from_c(api().transcribe_model_backend(m.handle)); }
std::string model_arch(const NativeModel& m) { return from_c(api().transcribe_model_arch_string(m.handle)); }
std::string model_variant(const NativeModel& m) { return from_c(api().transcribe_model_variant_string(m.handle)); }

// ---- run parameters ----

struct RunParams::Blocks {
  // Its pointer fields refer to the strings, the pointer array and the extension records below, so
  // these must stay alive and unchanged for as long as the record is in use.
  transcribe_run_params record;
  // Short strings may keep their characters inside the string object itself, so moving one can
  // change its c_str(). Keeping Blocks on the heap lets RunParams move without moving them.
  std::string language, target_language, prompt, prefix, initial_prompt;
  std::vector<std::string> vocabulary;
  std::vector<const char*> vocabulary_ptrs;
  std::unique_ptr<transcribe_whisper_run_ext> whisper;
  std::unique_ptr<transcribe_sortformer_stream_ext> sortformer;
};

RunParams::RunParams() : blocks_(std::make_unique<Blocks>()) {}
// Defaulted here because Blocks is complete only in this source, and destroying or moving the
// unique_ptr to it needs the full type.
RunParams::~RunParams() = default;
RunParams::RunParams(RunParams&&) noexcept = default;
RunParams& RunParams::operator=(RunParams&&) noexcept = default;
// Must not be called on a moved-from RunParams, whose blocks_ is null.
const transcribe_run_params* RunParams::record() const { return &blocks_->record; }

// Fills the record in place, starting from the library's own defaults. Any error returns early and
// discards the half-built blocks.
Result<RunParams> build_run_params(const RunOptions& o) {
  RunParams params;
  RunParams::Blocks& b = *params.blocks_;
  std::memset(&b.record, 0, sizeof b.record);
  api().transcribe_run_params_init(&b.record);
  // Copies v into store and points slot at the copy, so store must live in Blocks. An absent
  // option gives a null pointer, whereas a present but empty text gives a pointer to an empty
  // string.
  auto text = [&](const std::optional<std::string>& v, std::string& store, const char*& slot) -> std::optional<BindingError> {
    if (!v) {
      slot = nullptr;
      return std::nullopt;
    }
    if (auto e = c_text(*v)) return e;
    store = *v;
    slot = store.c_str();
    return std::nullopt;
  };
  if (auto e = text(o.language, b.language, b.record.language)) return failed<RunParams>(*e);
  if (auto e = text(o.target_language, b.target_language, b.record.target_language)) return failed<RunParams>(*e);
  b.record.family_ext = nullptr;
  if (o.family) {
    if (auto* w = std::get_if<WhisperRunOptions>(&*o.family)) {
      b.whisper = std::make_unique<transcribe_whisper_run_ext>();
      std::memset(b.whisper.get(), 0, sizeof *b.whisper);
      api().transcribe_whisper_run_ext_init(b.whisper.get());
      transcribe_whisper_run_ext& x = *b.whisper;
      // An unset prompt leaves the value from the init call, unlike language or prefix, which are
      // set to null when absent.
      if (w->initial_prompt) {
        const char* slot = nullptr;
        if (auto e = text(w->initial_prompt, b.initial_prompt, slot)) return failed<RunParams>(*e);
        x.initial_prompt = slot;
      }
      // Only options that are set overwrite the record; the others keep the library's defaults, so
      // those need not be repeated here.
      if (w->condition_on_prev_tokens) x.condition_on_prev_tokens = *w->condition_on_prev_tokens ? 1 : 0;
      if (w->max_prev_context_tokens) x.max_prev_context_tokens = *w->max_prev_context_tokens;
      if (w->temperature) x.temperature = *w->temperature;
      if (w->temperature_inc) x.temperature_inc = *w->temperature_inc;
      if (w->compression_ratio_thold) x.compression_ratio_thold = *w->compression_ratio_thold;
      if (w->logprob_thold) x.logprob_thold = *w->logprob_thold;
      if (w->no_speech_thold) x.no_speech_thold = *w->no_speech_thold;
      if (w->seed) x.seed = *w->seed;
      if (w->max_initial_timestamp) x.max_initial_timestamp = *w->max_initial_timestamp;
      b.record.family_ext = b.whisper.get();
    } else {
      // Whatever is not Whisper is taken as Sortformer. Another alternative in the variant would
      // make std::get throw, so it needs its own branch.
      const auto& s = std::get<SortformerStreamOptions>(*o.family);
      b.sortformer = std::make_unique<transcribe_sortformer_stream_ext>();
      std::memset(b.sortformer.get(), 0, sizeof *b.sortformer);
      api().transcribe_sortformer_stream_ext_init(b.sortformer.get());
      if (s.preset) b.sortformer->preset = static_cast<int32_t>(*s.preset);
      b.record.family_ext = b.sortformer.get();
    }
  }
  b.vocabulary.reserve(o.vocabulary.size());
  for (const std::string& word : o.vocabulary) {
    if (auto e = c_text(word)) return failed<RunParams>(*e);
    b.vocabulary.push_back(word);
  }
  if (auto e = text(o.prompt, b.prompt, b.record.prompt)) return failed<RunParams>(*e);
  if (auto e = text(o.prefix, b.prefix, b.record.prefix)) return failed<RunParams>(*e);
  // The count is passed as a 32-bit signed number, so a longer list is refused before the cast
  // below can change its value.
  if (o.vocabulary.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    return failed<RunParams>(
        BindingError{ErrorKind::InvalidArgument, fmt::format("length {} exceeds i32::MAX", o.vocabulary.size()), std::nullopt});
  // Pointers are taken only after the vocabulary is complete, since growing a vector can move its
  // strings and invalidate earlier pointers.
  for (const std::string& word : b.vocabulary) b.vocabulary_ptrs.push_back(word.c_str());
  // An empty list is passed as a null pointer with count 0.
  b.record.vocabulary = b.vocabulary_ptrs.empty() ? nullptr : b.vocabulary_ptrs.data();
  b.record.n_vocabulary = static_cast<int32_t>(b.vocabulary_ptrs.size());
  // The enum values go to the library unchanged, so the enumerators of these options must keep the
  // numbers of the C interface.
  b.record.task = static_cast<int32_t>(o.task);
  b.record.timestamps = static_cast<int32_t>(o.timestamps);
  b.record.pnc = static_cast<int32_t>(o.pnc);
  b.record.itn = static_cast<int32_t>(o.itn);
  b.record.diarize = static_cast<int32_t>(o.diarize);
  b.record.keep_special_tags = o.keep_special_tags ? 1 : 0;
  b.record.spec_k_drafts = o.spec_k_drafts;
  return {std::move(params), std::nullopt};
}

// ---- runs and results ----

Transcript read_transcript(NativeSession& session) {
  // Copies everything out of the session, because the library's pointers may not survive its next
  // run. No lock is taken here, so the same session must not be run on another thread meanwhile.
  transcribe_session* s = session.handle();
  const Api& a = api();
  int32_t n_segments = a.transcribe_n_segments(s);
  int32_t n_words = a.transcribe_n_words(s);
  int32_t n_tokens = a.transcribe_n_tokens(s);
  int32_t n_speakers = a.transcribe_n_speaker_segments(s);
  Transcript t;
  t.text = from_c(a.transcribe_full_text(s));
  t.raw_text = from_c(a.transcribe_raw_text(s));
  std::string language = from_c(a.transcribe_detected_language(s));
  // Left unset when the library reports no language, so an empty string never stands for a
  // language.
  if (!language.empty()) t.language = language;
  t.timestamp_kind = timestamp_kind_from_code(a.transcribe_returned_timestamp_kind(s));
  // The status of each fetch is ignored, yet an entry is still added. Positions therefore stay in
  // step with the cross references such as first_word and seg_index.
  for (int32_t i = 0; i < n_segments; ++i) {
    transcribe_segment r;
    std::memset(&r, 0, sizeof r);
    a.transcribe_segment_init(&r);
    (void)a.transcribe_get_segment(s, i, &r);
    t.segments.push_back(Segment{r.t0_ms, r.t1_ms, r.first_word, r.n_words, r.first_token, r.n_tokens, from_c(r.text), r.speaker_id});
  }
  for (int32_t i = 0; i < n_speakers; ++i) {
    transcribe_speaker_segment r;
    std::memset(&r, 0, sizeof r);
    a.transcribe_speaker_segment_init(&r);
    (void)a.transcribe_get_speaker_segment(s, i, &r);
    t.speaker_segments.push_back(SpeakerSegment{r.t0_ms, r.t1_ms, r.speaker_id, r.p});
  }
  for (int32_t i = 0; i < n_words; ++i) {
    transcribe_word r;
    std::memset(&r, 0, sizeof r);
    a.transcribe_word_init(&r);
    (void)a.transcribe_get_word(s, i, &r);
    t.words.push_back(Word{r.t0_ms, r.t1_ms, r.seg_index, r.first_token, r.n_tokens, from_c(r.text)});
  }
  for (int32_t i = 0; i < n_tokens; ++i) {
    transcribe_token r;
    std::memset(&r, 0, sizeof r);
    a.transcribe_token_init(&r);
    (void)a.transcribe_get_token(s, i, &r);
    t.tokens.push_back(Token{r.id, r.p, r.t0_ms, r.t1_ms, r.seg_index, r.word_index, from_c(r.text)});
  }
  transcribe_timings tm;
  std::memset(&tm, 0, sizeof tm);
  a.transcribe_timings_init(&tm);
  (void)a.transcribe_get_timings(s, &tm);
  t.timings = Timings{tm.load_ms, tm.mel_ms, tm.encode_ms, tm.decode_ms};
  return t;
}

BindingError too_long(size_t n) {
  return BindingError{ErrorKind::InvalidArgument, fmt::format("length {} exceeds i32::MAX", n), std::nullopt};
}

// A nonzero status always gives an error, but some of those errors also carry the transcript
// produced so far.
Result<Transcript> run(NativeSession& session, std::span<const float> samples, const RunParams& params) {
  // The library takes the length as int32_t. The limit of 2147483647 samples is about 37 hours at
  // 16000 samples per second.
  if (samples.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return failed<Transcript>(too_long(samples.size()));
  int32_t status;
  {
    // The lock belongs to the model, so sessions sharing a model run one at a time. It is held for
    // the whole native call, and testing the flag under it keeps a stream from starting between
    // test and run.
    std::lock_guard lock(session.model().lock);
    if (session.model().stream_active)
      return failed<Transcript>(BindingError{ErrorKind::ModelBusy,
                                             "a stream is active on this model; finish or drop it before run()", std::nullopt});
    status = api().transcribe_run(session.handle(), samples.data(), static_cast<int32_t>(samples.size()), params.record());
  }
  if (status == 0) return {read_transcript(session), std::nullopt};
  // Aborted, truncated and repeating runs still leave usable output in the session, so it is read
  // and attached to the error as partial. Other failures carry no transcript.
  if (status == 13 || status == 18 || status == 19) {
    Transcript partial = read_transcript(session);
    BindingError e = status_error(status, "run");
    e.partial = std::move(partial);
    return failed<Transcript>(std::move(e));
  }
  return failed<Transcript>(status_error(status, "run"));
}

}  // namespace murmex_core
