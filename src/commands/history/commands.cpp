#include "commands/history/commands.h"

#include <pthread.h>

#include <array>
#include <exception>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "actions/dictation/dictation.h"
#include "actions/post_process.h"
#include "audio_toolkit/audio/wav.h"
#include "managers/history/manager.h"
#include "managers/transcription/manager.h"
#include "settings/settings.h"
#include "shell/app_handle.h"

namespace orvak::commands::history {
namespace {

using managers::history::HistoryManager;
using shell::AppHandle;

constexpr std::array<std::string_view, 5> kPeriods = {"never", "preserve_limit", "days3", "weeks2", "months3"};

// Runs the blocking transcription on a named thread and waits for it; an exception thrown there
// becomes the task failure's text.
Result<std::string> transcribe_on_own_thread(std::shared_ptr<managers::transcription::TranscriptionManager> manager,
                                             std::vector<float> samples) {
  Result<std::string> outcome = fail("Transcription task panicked: the task did not run");
  try {
    std::thread worker([&] {
      pthread_setname_np(pthread_self(), "orvak-retranscr");
      try {
        outcome = manager->transcribe(std::move(samples));
      } catch (const std::exception& e) {
        outcome = fail(fmt::format("Transcription task panicked: {}", e.what()));
      } catch (...) {
        outcome = fail("Transcription task panicked: unknown failure");
      }
    });
    worker.join();
  } catch (const std::system_error& e) {
    return fail(fmt::format("Transcription task panicked: {}", e.what()));
  }
  return outcome;
}

}  // namespace

Status<> retry_history_entry_transcription(AppHandle& app, HistoryManager& history,
                                           const std::shared_ptr<managers::transcription::TranscriptionManager>& transcription,
                                           std::int64_t id) {
  auto entry = history.get_entry_by_id(id);
  if (!entry) return fail(entry.error());
  if (!*entry) return fail(fmt::format("History entry {} not found", id));
  // The stored name may come from a database brought in from elsewhere: only a plain name
  // inside the recordings folder is read.
  auto path = history.get_audio_file_path((*entry)->file_name);
  if (!path) return fail(fmt::format("Failed to load audio: {}", path.error()));
  auto samples = audio_toolkit::audio::read_wav_samples(*path);
  if (!samples) return fail(fmt::format("Failed to load audio: {}", samples.error()));
  if (samples->empty()) return fail("Recording has no audio samples");

  if (auto pipeline = app.try_state<actions::dictation::DictationService>()) pipeline->model_kickoff();
  auto text = transcribe_on_own_thread(transcription, std::move(*samples));
  if (!text) return fail(text.error());
  if (text->empty()) return fail("Recording contains no speech");

  // Only the language-model step's result is stored; the delivered text (with snippets) is not.
  auto prepared = actions::prepare_output(settings::get_settings(app), *text, (*entry)->post_process_requested);
  auto updated = history.update_transcription(id, *text, prepared.post_processed_text, prepared.post_process_prompt);
  if (!updated) return fail(updated.error());
  return done;
}

namespace {

// A retention rule is answered as changed only once the history follows it: when the cleanup
// fails (a full disk), the rule in force before comes back, unless another change replaced it
// meanwhile, so that the setting never shows a rule that prunes nothing.
template <class Field, class Value>
Status<> apply_retention_rule(AppHandle& app, HistoryManager& history, Field field, Value value) {
  Value previous{};
  settings::update_settings(app, [&](settings::AppSettings& s) {
    previous = s.*field;
    s.*field = value;
  });
  auto cleaned = history.cleanup_old_entries();
  if (cleaned) return done;
  settings::update_settings(app, [&](settings::AppSettings& s) {
    if (s.*field == value) s.*field = previous;
  });
  return fail(fmt::format("The history could not follow the new setting, so it was not changed: {}", cleaned.error()));
}

}  // namespace

Status<> update_history_limit(AppHandle& app, HistoryManager& history, std::size_t limit) {
  return apply_retention_rule(app, history, &settings::AppSettings::history_limit, limit);
}

Status<> update_recording_retention_period(AppHandle& app, HistoryManager& history, const std::string& period) {
  std::size_t index = kPeriods.size();
  for (std::size_t i = 0; i < kPeriods.size(); ++i)
    if (kPeriods[i] == period) index = i;
  if (index == kPeriods.size()) return fail(fmt::format("Invalid retention period: {}", period));
  return apply_retention_rule(app, history, &settings::AppSettings::recording_retention_period,
                              static_cast<settings::RecordingRetentionPeriod>(index));
}

}  // namespace orvak::commands::history
