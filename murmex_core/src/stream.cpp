/*
 * Drives incremental transcription on a session: begin_stream opens a stream, feed supplies audio,
 * read_text fetches the current text, and finalize, reset or release ends it. Native calls that
 * change the stream hold the model's lock. The model's stream_active flag admits one stream per
 * model and blocks run meanwhile, and owns_active_ records whether this NativeStream is the one
 * that must clear it.
 */
#include "murmex_core/binding.h"
#include "murmex_core/src/api.h"
#include "utils/utf8.h"

#include <fmt/format.h>

#include <cstring>
#include <limits>

namespace murmex_core {

using namespace orvak::engine_supervisor::protocol;

namespace {

// The family extension record of a stream, in its own heap block.
struct StreamExt {
  // At most one slot is filled, the one for the chosen family. The object only keeps the record
  // alive while the library reads it.
  std::unique_ptr<transcribe_parakeet_stream_ext> parakeet;
  std::unique_ptr<transcribe_parakeet_buffered_stream_ext> buffered;
  std::unique_ptr<transcribe_moonshine_streaming_stream_ext> moonshine;
  std::unique_ptr<transcribe_voxtral_realtime_stream_ext> voxtral;
};

// Zeroes the record before init runs, so a field that init does not set is still defined. The slot
// keeps ownership; the returned pointer is for filling in options.
template <class T, class Init>
T* make_ext(std::unique_ptr<T>& slot, Init init) {
  slot = std::make_unique<T>();
  std::memset(slot.get(), 0, sizeof(T));
  init(slot.get());
  return slot.get();
}

// Returns null when no family is chosen. Otherwise the result points into ext, which must outlive
// the call that uses it. Options left unset keep the values from the library's init function.
const void* build_ext(const StreamOptions& o, StreamExt& ext) {
  if (!o.family) return nullptr;
  const Api& a = api();
  return std::visit(
      [&](const auto& f) -> const void* {
        using T = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<T, ParakeetStreamOptions>) {
          auto* r = make_ext(ext.parakeet, a.transcribe_parakeet_stream_ext_init);
          if (f.att_context_right) r->att_context_right = *f.att_context_right;
          return r;
        } else if constexpr (std::is_same_v<T, ParakeetBufferedStreamOptions>) {
          auto* r = make_ext(ext.buffered, a.transcribe_parakeet_buffered_stream_ext_init);
          if (f.left_ms) r->left_ms = *f.left_ms;
          if (f.chunk_ms) r->chunk_ms = *f.chunk_ms;
          if (f.right_ms) r->right_ms = *f.right_ms;
          return r;
        } else if constexpr (std::is_same_v<T, MoonshineStreamingOptions>) {
          auto* r = make_ext(ext.moonshine, a.transcribe_moonshine_streaming_stream_ext_init);
          if (f.min_decode_interval_ms) r->min_decode_interval_ms = *f.min_decode_interval_ms;
          return r;
        } else {
          // This branch tests no type, so a new alternative in the variant would land here and
          // needs its own branch above.
          auto* r = make_ext(ext.voxtral, a.transcribe_voxtral_realtime_stream_ext_init);
          if (f.num_delay_tokens) r->num_delay_tokens = *f.num_delay_tokens;
          if (f.min_decode_interval_ms) r->min_decode_interval_ms = *f.min_decode_interval_ms;
          return r;
        }
      },
      *o.family);
}

// The values are positional, so their order must follow the members of StreamUpdate. The C flags
// are turned into bools by comparing with 0.
StreamUpdate to_update(const transcribe_stream_update& u) {
  return StreamUpdate{u.result_changed != 0, u.is_final != 0,        u.revision,          u.input_received_ms,
                      u.audio_committed_ms,  u.buffered_ms,           u.committed_changed != 0, u.tentative_changed != 0};
}

transcribe_stream_update fresh_update() {
  transcribe_stream_update u;
  std::memset(&u, 0, sizeof u);
  api().transcribe_stream_update_init(&u);
  return u;
}

}  // namespace

Result<std::unique_ptr<NativeStream>> begin_stream(NativeSession& session, const RunOptions& run,
                                                   const StreamOptions& stream) {
  auto params = build_run_params(run);
  if (!params.ok()) return {std::nullopt, params.error};
  transcribe_stream_params sp;
  std::memset(&sp, 0, sizeof sp);
  api().transcribe_stream_params_init(&sp);
  sp.commit_policy = static_cast<int32_t>(stream.commit_policy);
  sp.stable_prefix_agreement_n = stream.stable_prefix_agreement_n;
  // Declared at function scope because sp.family_ext points into it until transcribe_stream_begin
  // returns.
  StreamExt ext;
  sp.family_ext = build_ext(stream, ext);
  // Held from the flag test through setting the flag, so two threads cannot both find the model
  // free and begin a stream.
  std::lock_guard lock(session.model().lock);
  if (session.model().stream_active)
    return {std::nullopt, BindingError{ErrorKind::ModelBusy, "a stream is already active on this model", std::nullopt}};
  int32_t status = api().transcribe_stream_begin(session.handle(), params.value->record(), &sp);
  if (status != 0) return {std::nullopt, status_error(status, "stream begin")};
  // Set only after the library accepted the stream; a failed begin leaves the model available.
  session.model().stream_active = true;
  auto s = std::make_unique<NativeStream>(session);
  s->owns_active_ = true;
  return {std::move(s), std::nullopt};
}

// Each call passes a fresh update record, and its contents are returned only on status 0. A failed
// feed does not end the stream here: stream_active stays set until finalize, reset or release.
Result<StreamUpdate> NativeStream::feed(std::span<const float> samples) {
  if (samples.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    return {std::nullopt,
            BindingError{ErrorKind::InvalidArgument, fmt::format("length {} exceeds i32::MAX", samples.size()), std::nullopt}};
  transcribe_stream_update u = fresh_update();
  int32_t status;
  {
    std::lock_guard lock(session_->model().lock);
    status = api().transcribe_stream_feed(session_->handle(), samples.data(), static_cast<int32_t>(samples.size()), &u);
  }
  if (status != 0) return {std::nullopt, status_error(status, "stream feed")};
  return {to_update(u), std::nullopt};
}

Result<StreamUpdate> NativeStream::finalize() {
  transcribe_stream_update u = fresh_update();
  int32_t status;
  {
    std::lock_guard lock(session_->model().lock);
    status = api().transcribe_stream_finalize(session_->handle(), &u);
    // Cleared whatever the status, so a failed finalize does not leave the model busy.
    if (owns_active_) session_->model().stream_active = false;
  }
  // Giving up ownership keeps a later reset or release of this object from clearing the flag after
  // another stream has set it.
  owns_active_ = false;
  if (status != 0) return {std::nullopt, status_error(status, "stream finalize")};
  return {to_update(u), std::nullopt};
}

// The status is ignored and no lock is taken. The three texts are copied, so the result does not
// depend on later feeds.
StreamText NativeStream::read_text() {
  transcribe_stream_text t;
  std::memset(&t, 0, sizeof t);
  api().transcribe_stream_text_init(&t);
  (void)api().transcribe_stream_get_text(session_->handle(), &t);
  return StreamText{orvak::utils::utf8::from_c(t.full), orvak::utils::utf8::from_c(t.committed), orvak::utils::utf8::from_c(t.tentative)};
}

// Discards the stream without a final result and frees the model for run or another stream. Unlike
// release, it acts every time it is called.
void NativeStream::reset() {
  {
    std::lock_guard lock(session_->model().lock);
    api().transcribe_stream_reset(session_->handle());
    if (owns_active_) session_->model().stream_active = false;
  }
  owns_active_ = false;
}

void NativeStream::release() {
  // Makes repeated calls harmless: only the first one resets the native stream and gives the model
  // back.
  if (released_) return;
  released_ = true;
  std::lock_guard lock(session_->model().lock);
  api().transcribe_stream_reset(session_->handle());
  if (owns_active_) session_->model().stream_active = false;
  owns_active_ = false;
}

}  // namespace murmex_core
