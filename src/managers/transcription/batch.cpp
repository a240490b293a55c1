// One-pass transcription of a whole recording, on whichever engine holds the model.

#include <chrono>
#include <exception>

#include "log/log.h"
#include "managers/model/model_manager.h"
#include "managers/transcription/language.h"
#include "managers/transcription/loaded_engine.h"
#include "managers/transcription/manager.h"
#include "orvak_text/orvak_text.h"
#include "settings/settings.h"

namespace orvak::managers::transcription {

namespace {

namespace pr = orvak::engine_supervisor::protocol;

// Searching backwards from position 0 can only match at the very start, so this is a prefix test:
// "orvak-hinglish-fast" passes, "my-orvak-model" does not.
bool is_hinglish_preset(std::string_view id) { return id.rfind("orvak-", 0) == 0; }

// The separator goes in only once something has been written, so {"Kafka", "Redis"} becomes
// "Kafka, Redis" and an empty list stays an empty string.
std::string join_words(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ", ";
    out += w;
  }
  return out;
}

// What a run produced, whichever engine ran it.
struct RunOutput {
  std::string text;
  // The language the engine was asked for; nullopt when the native engine was given none.
  std::optional<std::string> asked;
  bool translated = false;
  // The model's languages, later the candidates when the language must be told from the text
  // itself.
  std::vector<std::string> languages;
  // Set when the engine takes custom words as a prompt, so that the clean-up does not correct
  // towards them a second time.
  bool skip_custom_words = false;
  // Filled by the native engine's branch alone; the in-process engines report no language here.
  std::optional<std::string> detected;
};

}  // namespace

// Rethrows the stored exception to sort it by type, since an exception_ptr cannot be looked into
// directly. A null pointer, or a type not caught by name, ends in "unknown panic".
std::string panic_message(std::exception_ptr panic) {
  try {
    if (panic) std::rethrow_exception(panic);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const char* s) {
    return s;
  } catch (const std::string& s) {
    return s;
  } catch (...) {
  }
  return "unknown panic";
}

// Carries a language plan over to the native engine's options. The family options stay unset here;
// transcribe() adds them when it has a Whisper prompt.
pr::RunOptions worker_run_options(const WorkerLanguagePlan& plan) {
  pr::RunOptions o;
  o.task = plan.translate ? pr::Task::Translate : pr::Task::Transcribe;
  o.timestamps = pr::TimestampKind::Auto;
  o.language = plan.language;
  o.target_language = plan.target_language;
  o.keep_special_tags = false;
  o.spec_k_drafts = -1;
  return o;
}

// Waits for a running load, runs the samples on the native engine if it holds a model and
// otherwise on the in-process one, then settles the output language and cleans the text up. Empty
// audio succeeds with an empty string, even with no model loaded.
Result<std::string> TranscriptionManager::transcribe(std::vector<float> samples) {
  touch();
  const auto started = std::chrono::steady_clock::now();
  // Taken now because the native branch moves the samples away before the closing log line needs
  // their number.
  const std::size_t sample_count = samples.size();
  log::debug(kManagerLogTarget, "Audio vector length: {}", sample_count);
  if (samples.empty()) {
    log::debug(kManagerLogTarget, "Empty audio vector");
    maybe_unload_immediately("empty audio");
    return std::string();
  }
  {
    // The lock covers only the wait and the check, not the run. An unload can therefore still slip
    // in afterwards, which is why the in-process branch tests its engine again.
    std::unique_lock lock(loading_mutex_);
    loading_done_.wait(lock, [&] { return !loading_; });
    if (!loaded_worker_info() && !has_loaded_engine()) return fail("Model is not loaded for transcription.");
  }
  // One snapshot serves the whole run, so a settings change made meanwhile cannot mix two
  // configurations in one transcript.
  const settings::AppSettings s = settings::get_settings(app_);
  const std::string model_id = current_model_id().value_or(s.selected_model);
  const std::string resolved = resolve_language_intent(s.selected_language, *models_, model_id);
  if (resolved != s.selected_language) {
    log::debug(kManagerLogTarget, "Language intent '{}' resolved to '{}' for model '{}'", s.selected_language, resolved, model_id);
  }

  RunOutput run;
  if (auto worker = loaded_worker_info()) {
    const bool own_preset = is_hinglish_preset(model_id);
    // The Hinglish presets get neither a custom-word prompt nor translation, whatever the loaded
    // model reports about itself.
    const bool whisper_prompting = worker->arch == "whisper" && !own_preset;
    const bool translation_allowed = worker->capabilities.supports_translate && !own_preset;
    const auto& caps = worker->capabilities;
    log::debug(kManagerLogTarget, "murmex-core model '{}' on '{}': initial_prompt={}, translate={}, languages={}", s.selected_model,
               worker->backend, worker->supports_initial_prompt, translation_allowed, code_list_text(caps.languages));
    std::optional<std::string> prompt;
    if (!s.custom_words.empty() && whisper_prompting) prompt = join_words(s.custom_words);
    const WorkerLanguagePlan plan =
        plan_worker_language(s.translate_to_english, resolved, caps.languages, translation_allowed);
    pr::RunOptions options = worker_run_options(plan);
    if (prompt) {
      // The family options are attached only when there is a prompt; every other run leaves them
      // unset.
      pr::WhisperRunOptions whisper;
      whisper.initial_prompt = prompt;
      options.family = whisper;
    }
    log::debug(kManagerLogTarget, "murmex-core run: task={}, language={}, initial_prompt={}", plan.translate ? "Translate" : "Transcribe",
               plan.language ? "Some(\"" + *plan.language + "\")" : std::string("None"), prompt.has_value());
    auto reply = supervisor_.transcribe(std::move(samples), std::move(options));
    if (!reply) {
      const engine_supervisor::supervisor::EngineError& e = reply.error();
      // A cancelled run returns before the lost-model handling, so the model's state is left as it
      // is.
      if (e.kind == engine_supervisor::supervisor::EngineError::Kind::Cancelled) return fail(e.display());
      const std::string failure = engine_stopped_text(e);
      // Clears the model id only if the supervisor really holds no model any more; after an
      // ordinary failed run the model stays loaded.
      handle_worker_model_lost(model_id, failure);
      return fail("murmex-core transcription failed: " + failure);
    }
    pr::Transcript& transcript = *reply;
    run.text = std::move(transcript.text);
    run.detected = std::move(transcript.language);
    run.asked = plan.language;
    run.translated = plan.target_language == std::optional<std::string>("en");
    run.languages = caps.languages;
    run.skip_custom_words = whisper_prompting;
  } else {
    auto info = models_->get_model_info(model_id);
    run.languages = info ? info->supported_languages : std::vector<std::string>{};
    std::unique_ptr<SpeechEngine> engine;
    {
      // The engine is taken out of its slot so that the long run holds no lock. Until it is put
      // back the slot is null, and has_loaded_engine() says false.
      std::lock_guard lock(engine_mutex_);
      engine = std::move(engine_);
    }
    if (!engine) return fail("Model failed to load after auto-load attempt. Please check your model settings.");
    const SpeechRequest call = engine_call(*engine, resolved, s);
    std::optional<Result<std::string>> outcome;
    std::exception_ptr panic;
    try {
      outcome.emplace(run_engine(*engine, samples, call));
    } catch (...) {
      // Caught here so that the exception does not leave this method. The engine that threw is not
      // put back: it is destroyed when the method returns.
      panic = std::current_exception();
    }
    if (panic) {
      const std::string m = panic_message(panic);
      log::error(kManagerLogTarget, "Transcription engine panicked: {}. Model has been unloaded.", m);
      {
        std::lock_guard lock(id_mutex_);
        current_id_.reset();
      }
      emit_model_state("unloaded", std::nullopt, std::nullopt, "Engine panicked: " + m);
      return fail("Transcription engine panicked: " + m +
                  ". The model has been unloaded and will reload on next attempt.");
    }
    // Put the engine back unless the model was changed or unloaded while it ran.
    {
      // The id lock is held across the swap, so the id cannot change between the comparison and
      // the return of the engine. The id mutex is taken before the engine mutex here; code that
      // ever needs both must keep that order.
      std::lock_guard id_lock(id_mutex_);
      if (current_id_ == model_id) {
        std::unique_ptr<SpeechEngine> replaced;
        std::lock_guard lock(engine_mutex_);
        replaced = std::exchange(engine_, std::move(engine));
      }
    }
    // Still set only if the id no longer matched, because a successful swap leaves this pointer
    // null.
    if (engine) {
      log::info(kManagerLogTarget, "Model changed/unloaded during transcription; dropping stale engine (was '{}')", model_id);
      engine.reset();
    }
    // Looked at only after the engine is back in its slot, so an ordinary error, unlike an
    // exception, keeps the model loaded.
    if (!outcome->ok()) return fail(outcome->error());
    run.text = std::move(outcome->value());
    run.asked = call.language;
    run.translated = call.translate;
  }

  LanguageSource source = decide_language_source(s.selected_language, run.asked, run.languages, run.translated);
  // The engine's own detection is used only when the request and the model's language list settled
  // nothing.
  if (source.kind == LanguageSource::Kind::Unknown && run.detected && !run.detected->empty() && *run.detected != "auto") {
    source = LanguageSource::ModelDetected(*run.detected);
  }
  log::debug(kManagerLogTarget, "Output language evidence: {}", language_source_debug(source));
  // The Hinglish presets print "nan" for stretches they cannot decode.
  if (is_hinglish_preset(model_id)) run.text = text::strip_nan_artifacts(run.text);
  std::string final_text = finalize_transcript_text(run.text, s, run.skip_custom_words, source, run.languages);

  // Audio length is counted at 16000 samples a second: 48000 samples are 3 s, and if they took 1.5
  // s the log shows 2.00x. The zero test below avoids a division by zero.
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const double audio = static_cast<double>(sample_count) / 16000.0;
  log::info(kManagerLogTarget, "Transcription completed in {:.2f}s for {:.2f}s of audio ({:.2f}x real-time){}", elapsed, audio,
            elapsed == 0 ? 0.0 : audio / elapsed, s.translate_to_english ? " (translated)" : "");
  if (final_text.empty()) {
    log::info(kManagerLogTarget, "Transcription result is empty");
  } else {
    // The transcript itself stays out of the log; only the fact that there is one is written.
    log::info(kManagerLogTarget, "Transcription result: {}", "[REDACTED]");
  }
  maybe_unload_immediately("transcription");
  return final_text;
}

}  // namespace orvak::managers::transcription
