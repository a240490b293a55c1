// Live streaming transcription: a worker thread that opens a stream on the native engine,
// feeds it the recorder's blocks as they arrive and answers the stop with the final text.
// Every failure ends in a one-pass transcription of the recording instead.

#include <pthread.h>

#include <thread>

#include "log/log.h"
#include "managers/model/model_manager.h"
#include "managers/transcription/language.h"
#include "managers/transcription/loaded_engine.h"
#include "managers/transcription/manager.h"
#include "managers/transcription/stream_events.h"
#include "settings/settings.h"

namespace orvak::managers::transcription {

namespace {

namespace pr = orvak::engine_supervisor::protocol;

// Gives the language of the text that comes out, not of the speech: a translated stream yields
// "en" whatever was spoken. Unknown yields no value, which leaves the script variant open at the
// start of the stream.
std::optional<std::string> language_of(const LanguageSource& source) {
  switch (source.kind) {
    case LanguageSource::Kind::UserSelected:
    case LanguageSource::Kind::ModelConstrained:
    case LanguageSource::Kind::ModelDetected:
    case LanguageSource::Kind::TextDetected: return source.code;
    case LanguageSource::Kind::TranslatedToEnglish: return std::string("en");
    case LanguageSource::Kind::Unknown: break;
  }
  return std::nullopt;
}

// Waits for the stream's next message; false once every sender is gone. Into a message of the
// caller's rather than an optional: GCC 12 misreads a variant moved out of an optional as used
// before it is set.
bool next_stream_message(Receiver<StreamMessage>& messages, StreamMessage& out) {
  // The far-off deadline makes this a wait without a timeout, so the worker sleeps here between
  // blocks and wakes for a message or the end of the channel.
  return messages.recv_until(std::chrono::steady_clock::time_point::max(), out) == RecvStatus::message;
}

// Discards what is queued until the stream's end; a finalize gets "no text".
void drain_stream_messages(Receiver<StreamMessage>& messages) {
  // The worker uses this when it cannot stream. A finalize must still get its reply, because
  // finish_stream blocks on it; the empty answer sends that caller to the one-pass route. Finalize
  // and Stop both end the loop, as does the loss of the last sender.
  StreamMessage m;
  while (next_stream_message(messages, m)) {
    if (std::holds_alternative<stream_msg::Samples>(m)) continue;
    if (auto* fin = std::get_if<stream_msg::Finalize>(&m)) fin->reply.send(std::monostate{});
    break;
  }
}

// Clears the worker's ownership of the stream when it ends, however it ends.
struct WorkerTokenGuard {
  std::atomic<std::uint64_t>& owner;
  std::atomic<bool>& active;
  std::uint64_t token;
  ~WorkerTokenGuard() {
    // The active flag is cleared while the token is still held, so a new worker cannot have
    // claimed the stream in between. The exchange then resets the owner to 0, meaning no worker,
    // only if it still holds this token.
    if (owner.load() == token) active.store(false);
    std::uint64_t expected = token;
    owner.compare_exchange_strong(expected, 0);
  }
};

}  // namespace

// --- the slot ---

void StreamSlot::push_stream_samples(std::span<const float> samples) {
  // A cheap exit without the lock while no stream is running. The sender is tested again under the
  // lock, since take_sender or clear may have emptied it after this check.
  if (!accepting_.load()) return;
  std::lock_guard lock(mutex_);
  // The span is copied into a vector of its own because the worker reads the block later, on
  // another thread.
  if (sender_) sender_->send(stream_msg::Samples{std::vector<float>(samples.begin(), samples.end())});
}

void StreamSlot::install(Sender<StreamMessage> sender) {
  {
    std::lock_guard lock(mutex_);
    sender_ = std::move(sender);
  }
  // Set only after the sender is in place, so a recorder block that sees the flag finds a queue to
  // go to.
  accepting_.store(true);
}

std::optional<Sender<StreamMessage>> StreamSlot::take_sender() {
  // The flag goes down first to turn new blocks away early. A block already past the check either
  // gets the lock first and is queued, or finds no sender and is dropped, so nothing is queued
  // through the slot after the sender is handed out.
  accepting_.store(false);
  std::lock_guard lock(mutex_);
  return std::exchange(sender_, std::nullopt);
}

void StreamSlot::clear() {
  accepting_.store(false);
  // Declared before the lock so that it is destroyed after it: the old sender is then released
  // with the mutex already free.
  std::optional<Sender<StreamMessage>> dropped;
  std::lock_guard lock(mutex_);
  dropped = std::exchange(sender_, std::nullopt);
}

// --- the manager's side ---

void TranscriptionManager::start_stream() {
  // The two tests cover different moments. The slot stops accepting as soon as a stop or finish
  // takes the sender, but the worker may still be finishing and holds its token until it returns.
  if (slot_->accepting() || stream_worker_token_.load() != 0) {
    log::warn(kManagerLogTarget, "start_stream called while a stream worker is already active");
    return;
  }
  const std::uint64_t token = next_stream_worker_token_.fetch_add(1);
  std::uint64_t expected = 0;
  // The check above and this claim are separate steps, so two callers can both pass the check. The
  // exchange from 0 lets just one of them go on; the other leaves the slot untouched.
  if (!stream_worker_token_.compare_exchange_strong(expected, token)) {
    log::warn(kManagerLogTarget, "start_stream lost a race with another stream worker");
    return;
  }
  auto [tx, rx] = make_channel<StreamMessage>();
  // The queue is installed before the thread exists, so blocks recorded while the worker starts or
  // waits for the model are kept and fed later in order.
  slot_->install(std::move(tx));
  // Stays false until the engine has really opened the stream; the worker sets it after
  // begin_stream succeeds.
  live_stream_active_->store(false);
  try {
    // The thread is detached, so it holds a shared pointer to the manager to keep it alive until
    // the worker returns.
    std::thread([self = shared_from_this(), rx = std::move(rx), token]() mutable {
      pthread_setname_np(pthread_self(), "live-stream");
      stream_worker(std::move(self), std::move(rx), token);
    }).detach();
  } catch (const std::system_error& e) {
    log::error(kManagerLogTarget, "Could not start the live stream worker: {}", e.what());
    // No worker ran, so no WorkerTokenGuard will tidy up. The slot and the token are released by
    // hand here, otherwise later starts would be refused as already active.
    slot_->clear();
    expected = token;
    stream_worker_token_.compare_exchange_strong(expected, 0);
  }
}

void TranscriptionManager::stop_stream() {
  // Stop queues behind the blocks already sent, and this call does not wait for the worker to
  // reach it.
  if (auto sender = slot_->take_sender()) sender->send(stream_msg::Stop{});
  live_stream_active_->store(false);
}

StreamFinish TranscriptionManager::finish_stream() {
  // Taking the sender ends the intake before Finalize is queued, so the worker feeds the blocks
  // queued earlier and then finalizes. The caller blocks until the answer comes. An empty result
  // means there is no stream text to use, while Failed carries an engine error.
  auto sender = slot_->take_sender();
  if (!sender) return {};
  auto [tx, rx] = make_channel<FinalizeAnswer>();
  if (!sender->send(stream_msg::Finalize{std::move(tx)})) return {};
  auto answer = rx.recv();
  if (!answer || std::holds_alternative<std::monostate>(*answer)) return {};
  if (auto* e = std::get_if<engine_supervisor::supervisor::EngineError>(&*answer)) return {StreamFinish::Kind::Failed, e->display()};
  auto& outcome = std::get<StreamOutcome>(*answer);
  // Settings are read again here, so the clean-up follows what is set at the end of the recording,
  // not at its start.
  const settings::AppSettings s = settings::get_settings(app_);
  std::string text = finalize_transcript_text(outcome.text, s, false, outcome.language_source, outcome.languages);
  maybe_unload_immediately("streaming transcription");
  return {StreamFinish::Kind::Text, std::move(text)};
}

// --- the worker ---

void TranscriptionManager::stream_worker(std::shared_ptr<TranscriptionManager> self, Receiver<StreamMessage> messages,
                                         std::uint64_t token) {
  TranscriptionManager& m = *self;
  // Declared ahead of the engine stream below, so it is destroyed after it: the token is given up
  // only once the engine's stream has been released.
  WorkerTokenGuard owner{m.stream_worker_token_, *m.live_stream_active_, token};
  // The model may still be loading when recording starts, so its id and capabilities are read only
  // after this wait.
  m.wait_for_loading();
  const std::string model_id = m.current_model_id().value_or("");
  auto loaded = m.loaded_worker_info();
  if (!loaded) {
    log::info(kManagerLogTarget,
              "Live preview: model '{}' is not a loaded murmex-core model; streaming is unavailable, using batch "
              "transcription",
              model_id);
    // Dropping the slot's sender lets the drain end without a stop. If finish_stream took the
    // sender first, its Finalize is still answered by the drain.
    m.slot_->clear();
    drain_stream_messages(messages);
    return;
  }
  const auto& caps = loaded->capabilities;
  log::info(kManagerLogTarget, "Live preview: model '{}' arch='{}' variant='{}' supports_streaming={} supports_translate={} languages={}",
            model_id, loaded->arch, loaded->variant, bool_text(caps.supports_streaming), bool_text(caps.supports_translate),
            code_list_text(caps.languages));
  if (!caps.supports_streaming) {
    m.slot_->clear();
    drain_stream_messages(messages);
    return;
  }

  const std::vector<std::string> languages = caps.languages;
  const settings::AppSettings s = settings::get_settings(m.app_);
  const std::string intent = resolve_language_intent(s.selected_language, *m.models_, model_id);
  const WorkerLanguagePlan plan =
      plan_worker_language(s.translate_to_english, intent, languages, caps.supports_translate);
  // The source records how the language is known. Its last argument tells whether the output is
  // translated to English, in which case the spoken language no longer describes the text.
  LanguageSource source = decide_language_source(s.selected_language, plan.language, languages,
                                                 plan.target_language == std::optional<std::string>("en"));
  pr::RunOptions run = worker_run_options(plan);
  pr::StreamOptions stream_options;  // Auto commit, no agreement count, the family's own defaults

  auto stats = std::make_shared<SharedPreviewStats>();
  auto live = std::make_shared<LiveTextState>();
  live->app = &m.app_;
  live->languages = languages;
  live->stats = stats;
  live->chinese_script = s.chinese_script;
  // Two routes lead to script conversion. A known language fixes the variant now; an unknown one
  // turns on detection from the live text. With as_transcribed neither applies, and the text
  // passes unchanged.
  const auto known = language_of(source);
  if (s.chinese_script != settings::ChineseScript::as_transcribed && known)
    live->variant = chinese_script::chinese_variant(*known);
  live->detect = source.kind == LanguageSource::Kind::Unknown && s.chinese_script != settings::ChineseScript::as_transcribed;

  // The callback holds its own reference to the live state, so that state lasts as long as the
  // engine keeps the callback, even past this function's locals.
  auto begun = m.supervisor_.begin_stream(run, stream_options,
                                          [live](engine_supervisor::supervisor::StreamEvent event) { emit_stream_text(*live, event); });
  if (!begun) {
    const std::string failure = engine_stopped_text(begun.error());
    log::error(kManagerLogTarget, "Failed to begin stream: {}", failure);
    m.handle_worker_model_lost(model_id, failure);
    drain_stream_messages(messages);  // the slot keeps its sender until the stop takes it
    return;
  }
  std::unique_ptr<engine_supervisor::supervisor::LiveStream> guard = std::move(*begun);
  m.live_stream_active_->store(true);
  m.touch();
  log::info(kManagerLogTarget, "Live streaming transcription started (model '{}', backend '{}')", model_id, loaded->backend);

  StreamMessage message;
  while (next_stream_message(messages, message)) {
    if (auto* block = std::get_if<stream_msg::Samples>(&message)) {
      m.touch();
      {
        // The engine thread updates the same statistics in emit_stream_text. The lock ends before
        // feed, so the two threads do not hold each other up during the feed.
        std::lock_guard lock(stats->mutex);
        ++stats->stats.frames_fed;
        stats->stats.samples_fed += block->samples.size();
      }
      guard->feed(std::move(block->samples));
      continue;
    }
    if (auto* fin = std::get_if<stream_msg::Finalize>(&message)) {
      // The engine is asked for a language only when neither the settings nor the model had
      // settled one.
      const bool want_language = source.kind == LanguageSource::Kind::Unknown;
      auto got = guard->finalize(want_language);
      // The engine stream is released before the reply goes out, so the waiting caller does not
      // resume while this worker still holds it.
      guard.reset();
      FinalizeAnswer answer;
      std::size_t chars = 0;
      if (!got) {
        const engine_supervisor::supervisor::FinalizeFailure& failure = got.error();
        // A failure without an error value means the model is lost: the answer stays empty and the
        // recording is transcribed in one pass. With an error value, that error is passed on and
        // finish_stream reports Failed.
        if (!failure) {
          log::error(kManagerLogTarget, "Live transcription could not be finalized; falling back to batch transcription");
          m.handle_worker_model_lost(model_id, "live transcription failed and the model could not be restarted");
        } else {
          log::info(kManagerLogTarget, "Live transcription finalize stopped: {}", failure->display());
          answer = *failure;
        }
      } else {
        engine_supervisor::supervisor::StreamFinal& final = *got;
        {
          std::lock_guard lock(stats->mutex);
          stats->stats.compute += final.latency;
          stats->stats.input_received_ms = final.update.input_received_ms;
          stats->stats.audio_committed_ms = final.update.audio_committed_ms;
          stats->stats.buffered_ms = final.update.buffered_ms;
          stats->stats.revision = final.update.revision;
        }
        LanguageSource final_source = source;
        // A detected code replaces the source only if it names a language. An empty code or "auto"
        // says nothing, so the source stays Unknown for the clean-up.
        if (source.kind == LanguageSource::Kind::Unknown && final.language && !final.language->empty() &&
            *final.language != "auto") {
          final_source = LanguageSource::ModelDetected(*final.language);
        }
        // Read before the next line moves the text away.
        chars = final.text.full.size();
        answer = StreamOutcome{final_source, std::move(final.text.full), languages};
      }
      {
        std::lock_guard lock(stats->mutex);
        const auto& st = stats->stats;
        // At 16000 samples a second, 480000 samples are 30 s of audio; with 6 s of compute the
        // line shows 5.00x real-time. Zero compute prints 0 to avoid the division.
        const double audio = static_cast<double>(st.samples_fed) / 16000.0;
        const double compute = std::chrono::duration<double>(st.compute).count();
        log::info(kManagerLogTarget,
                  "Live preview finalized in {:.2f}s model compute for {:.2f}s streamed audio ({:.2f}x real-time): "
                  "input_received={:.2f}s, committed_audio={:.2f}s, buffered={}ms, revision={}, {} frames fed, {} "
                  "updates emitted, {} chars",
                  compute, audio, compute == 0 ? 0.0 : audio / compute, st.input_received_ms / 1000.0,
                  st.audio_committed_ms / 1000.0, st.buffered_ms, st.revision, st.frames_fed, st.updates_emitted, chars);
      }
      fin->reply.send(std::move(answer));
      return;
    }
    break;  // Stop: the guard's release resets the engine's stream
  }
}

}  // namespace orvak::managers::transcription
