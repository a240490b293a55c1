// The dictation pipeline against real services: the PulseAudio microphone fed with espeak-ng
// speech, the built-in voice-activity detector, the synthetic Parakeet model in process, the
// transcript clean-up, and delivery into an X11 text window.

#include "tests/support/command_table.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>

#include <nlohmann/json.hpp>

#include <httplib.h>

#include "clipboard/core/input_simulator.h"
#include "llm_client/llm_client.h"
#include "tests/llm_client/provider_server.h"
#include "commands/history/commands.h"
#include "dictation_card/dictation_card.h"
#include "managers/transcription/model_commands.h"
#include "tests/actions_dictation/fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/x11_text_window.h"
#include "transcription_coordinator/coordinator.h"
#include "tests/support/standin_engine.h"
#include "utils/sqlite/sqlite.h"

using namespace orvak;
using namespace orvak::actions::dictation;
using namespace std::chrono_literals;

namespace {

// These tests script the engine: they run the worker on the stand-in library.
[[maybe_unused]] const bool kStandin = orvak::test::use_standin_engine();

using test::DictationFixture;
using test::kScriptedText;

// Under three seconds: long enough for the voice-activity detector and for the synthetic
// model's whole script, and each dictation that speaks plays it in real time.
std::vector<int16_t> speech() {
  static const auto samples = test::make_speech("The quick brown fox jumps over the lazy dog", 48000);
  return samples;
}

class Dictation : public DictationFixture {
protected:
  // Starts a dictation for `binding` and waits until the microphone delivers.
  void start_recording(const std::string& binding = "transcribe") {
    service->start(binding);
    ASSERT_TRUE(audio->is_recording());
    ASSERT_TRUE(test::wait_until([&] { return logs.contains("Microphone is receiving samples; recording is ready"); }));
  }
  void speak() {
    mic.play(speech());
    ASSERT_TRUE(mic.wait_played());
  }
  std::vector<std::string> overlay_states() const {
    std::vector<std::string> states;
    for (const auto& e : app->events())
      if (e.event == "show-overlay") states.push_back(nlohmann::json::parse(e.payload_json).get<std::string>());
      else if (e.event == "hide-overlay") states.push_back("hidden");
    return states;
  }
  // The notice shows once, after the pill's hide rather than in place of it.
  void expect_nothing_recognized_notice() const {
    auto has_notice = [&] {
      auto states = overlay_states();
      return std::find(states.begin(), states.end(), "nothing_recognized") != states.end();
    };
    ASSERT_TRUE(test::wait_until(has_notice));
    auto states = overlay_states();
    auto notice = std::find(states.begin(), states.end(), "nothing_recognized");
    ASSERT_NE(notice, states.begin());
    EXPECT_EQ(*std::prev(notice), "hidden");
    EXPECT_EQ(std::count(states.begin(), states.end(), "nothing_recognized"), 1);
  }
  test::LogCapture logs;
};

// Delivery is recorded instead of typed, for the tests that are about the task's rules.
class DictationRules : public Dictation {
protected:
  void adjust(DictationDeps& deps) override {
    deps.deliver = [this](shell::AppHandle&, const std::string& text, bool,
                          const std::optional<platform::x11::ActiveWindow>&) {
      std::lock_guard lock(mu);
      delivered.push_back(text);
      dictation_card::DeliveryOutcome outcome;
      outcome.paste_attempted = true;
      return outcome;
    };
    // A slow language model that answers once the test lets it.
    deps.chat = [this, release = chat_release](const llm_client::ChatCompletionParams&)
        -> Result<std::optional<std::string>> {
      chat_started.set_value();
      release.wait();
      chat_returned = true;
      return std::optional<std::string>("polished text");
    };
  }
  void configure(settings::AppSettings& s) override {
    settings::PostProcessProvider provider;
    provider.id = "local";
    provider.label = "Local";
    provider.base_url = "http://127.0.0.1:9/v1";
    s.post_process_providers = {provider};
    s.post_process_provider_id = "local";
    s.post_process_models["local"] = "m";
    s.post_process_api_keys["local"] = "k";
    s.post_process_prompts = {{"p", "Polish", "Fix: ${output}"}};
    s.post_process_selected_prompt_id = "p";
  }
  // A dictation whose model is gone by the time it is transcribed.
  void dictate_after_unloading_the_model() {
    start_recording();
    ASSERT_TRUE(wait_model_loaded());
    speak();
    transcription->unload_model();
    service->stop("transcribe", false);
    ASSERT_TRUE(wait_tasks(1));
  }
  std::vector<std::string> delivered_texts() {
    std::lock_guard lock(mu);
    return delivered;
  }
  std::vector<std::string> delivered;
  std::promise<void> chat_started;
  std::promise<void> release_promise;
  std::shared_future<void> chat_release = release_promise.get_future().share();
  std::atomic<bool> chat_returned{false};
};

TEST(DictationTables, RecordingErrorKinds) {
  struct Case {
    const char* detail;
    const char* kind;
  } cases[] = {
      {"Access denied (0x80070005)", "microphone_permission_denied"},
      {"Failed to open recorder: Access denied", "microphone_permission_denied"},  // PulseAudio's refusal
      {"No Input Device Found", "no_input_device"},
      {"failed to fetch preferred config from CoreAudio", "no_input_device"},
      {"failed to fetch preferred config", "unknown"},
      {"Already recording", "unknown"},
      {"Failed to open recorder: Connection refused", "unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(recording_error_type(c.detail), c.kind) << c.detail;
}

TEST(DictationTables, RecordModes) {
  EXPECT_EQ(record_mode(false, false), 0);
  EXPECT_EQ(record_mode(false, true), 0);
  EXPECT_EQ(record_mode(true, false), 1);
  EXPECT_EQ(record_mode(true, true), 2);
  EXPECT_EQ(recording_file_name(1700000000), "orvak-1700000000.wav");
}

// The start is refused before any recording, and the user is told why at once. The last case
// is a model whose folder was deleted after the registry last looked at the disk.
TEST_F(Dictation, NoUsableModelRefusesTheStartAndSaysWhy) {
  struct Case {
    std::string selected;
    std::string reason;
    bool delete_files = false;
  } cases[] = {
      {"", "Model not found: "},
      {"no-such-model", "Model not found: no-such-model"},
      {"parakeet-tdt-0.6b-v3", "Model not available: parakeet-tdt-0.6b-v3"},
      {test::kModelId, std::string("Complete model directory not found: ") + test::kModelId, true},
  };
  for (const auto& c : cases) {
    change([&](settings::AppSettings& s) { s.selected_model = c.selected; });
    if (c.delete_files) {
      ASSERT_TRUE(models->get_model_info(test::kModelId)->is_downloaded);
      std::filesystem::remove_all(dir.path() / "data" / "models" / "parakeet-tdt-0.6b-v2-int8");
    }
    logs.clear();
    app->clear_events();
    service->start("transcribe");
    EXPECT_FALSE(audio->is_recording()) << c.selected;
    EXPECT_TRUE(logs.contains("Not starting recording: no model can transcribe it (" + c.reason + ")")) << c.selected;
    EXPECT_TRUE(app->events_named("show-overlay").empty());
    auto errors = app->events_named("recording-error");
    ASSERT_EQ(errors.size(), 1u) << c.selected;
    EXPECT_EQ(nlohmann::json::parse(errors[0].payload_json),
              (nlohmann::json{{"error_type", "unknown"}, {"detail", c.reason}}));
    ASSERT_TRUE(test::wait_until([&] { return !service->model_loading(); }, 30s));
  }
  EXPECT_FALSE(models->get_model_info(test::kModelId)->is_downloaded);  // now marked missing
}

TEST_F(DictationRules, AStartWhileAnotherBindingRecordsIsRefusedAsBusy) {
  start_recording("transcribe");
  app->clear_events();
  service->start("transcribe_with_post_process");
  auto errors = app->events_named("recording-error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].payload_json, R"({"error_type":"unknown","detail":"Already recording"})");
  EXPECT_EQ(audio->recording_binding(), "transcribe");
  // A stop for the binding that is not recording gets no samples, yet frees the pipeline.
  service->stop("transcribe_with_post_process", false);
  ASSERT_TRUE(wait_tasks(1));
  EXPECT_TRUE(logs.contains("No samples retrieved from recording stop"));
  EXPECT_TRUE(audio->is_recording());
  service->stop("transcribe", false);
  ASSERT_TRUE(wait_tasks(2));
}

TEST_F(DictationRules, CancelDuringTheRecordingDiscardsItWithoutAFile) {
  start_recording();
  mic.play(speech());
  audio->cancel_recording();
  service->stop("transcribe", false);
  ASSERT_TRUE(wait_tasks(1));
  EXPECT_TRUE(logs.contains("No samples retrieved from recording stop"));
  EXPECT_TRUE(delivered_texts().empty());
  EXPECT_TRUE(recordings().empty());
  EXPECT_TRUE(history->saved().empty());
  EXPECT_EQ(overlay_states().back(), "hidden");
  EXPECT_EQ(tray_states().back(), TrayIconState::idle);
}

TEST_F(DictationRules, PostProcessingReplacesTheDeliveredTextAndTheHistoryKeepsBoth) {
  release_promise.set_value();
  start_recording("transcribe_with_post_process");
  speak();
  service->stop("transcribe_with_post_process", true);
  ASSERT_TRUE(wait_tasks(1));
  EXPECT_EQ(delivered_texts(), (std::vector<std::string>{"polished text"}));
  auto saved = history->saved();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].text, kScriptedText);
  EXPECT_TRUE(saved[0].post_process);
  EXPECT_EQ(saved[0].post_processed, "polished text");
  EXPECT_EQ(recordings(), std::vector<std::string>{saved[0].file_name});
}

// The whole path into the history: one row, its recording, one "added" event and a day row.
TEST_F(DictationRules, ADictationIsStoredCountedAndAnnounced) {
  release_promise.set_value();
  start_recording();
  speak();
  service->stop("transcribe", false);
  ASSERT_TRUE(wait_tasks(1));
  auto saved = history->saved();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].text, kScriptedText);
  EXPECT_EQ(recordings(), std::vector<std::string>{saved[0].file_name});
  auto events = app->events_named("history-update-payload");
  ASSERT_EQ(events.size(), 1u);
  auto payload = nlohmann::json::parse(events[0].payload_json);
  EXPECT_EQ(payload["action"], "added");
  std::vector<std::string> keys;
  for (auto it = payload["entry"].begin(); it != payload["entry"].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys.size(), 9u);
  EXPECT_EQ(payload["entry"]["file_name"], saved[0].file_name);
  auto db = utils::sqlite::Connection::open(history->manager->database_path().string(), {});
  ASSERT_TRUE(db);
  EXPECT_EQ(*utils::sqlite::user_version(*db), 5);
  EXPECT_EQ(*db->query_integer("SELECT COUNT(*) FROM dictation_days"), 1);
  EXPECT_EQ(*db->query_integer("SELECT dictations FROM dictation_days"), 1);
  EXPECT_EQ(*db->query_integer("SELECT words FROM dictation_days"), 19);
  EXPECT_GT(*db->query_integer("SELECT duration_ms FROM dictation_days"), 0);
}

TEST_F(DictationRules, TheOverlayFollowsItsStyle) {
  struct Case {
    settings::OverlayStyle style;
    std::vector<std::string> states;  // over a start and a stop that gets no samples
  } cases[] = {
      {settings::OverlayStyle::none, {"hidden"}},
      {settings::OverlayStyle::minimal, {"recording", "transcribing", "hidden"}},
      // A model without streaming shows the plain recording state on the live overlay too.
      {settings::OverlayStyle::live, {"recording", "transcribing", "hidden"}},
  };
  std::uint64_t tasks = 0;
  for (const auto& c : cases) {
    change([&](settings::AppSettings& s) { s.overlay_style = c.style; });
    app->clear_events();
    logs.clear();
    start_recording();
    audio->cancel_recording();
    service->stop("transcribe", false);
    ASSERT_TRUE(wait_tasks(++tasks));
    // The hide is sent whatever the style.
    EXPECT_EQ(overlay_states(), c.states) << static_cast<int>(c.style);
  }
}

// Nothing recognised is said, in the overlay once the pill is hidden and in the log.
TEST_F(DictationRules, SilenceOnlyGivesNoSamplesAndNoFileAndSaysSo) {
  start_recording();
  service->stop("transcribe", false);
  ASSERT_TRUE(wait_tasks(1));
  EXPECT_TRUE(logs.contains("Recording produced no audio samples; skipping persistence"));
  EXPECT_TRUE(delivered_texts().empty());
  EXPECT_TRUE(recordings().empty());
  EXPECT_NO_FATAL_FAILURE(expect_nothing_recognized_notice());
  EXPECT_EQ(logs.count("The dictation gave no text: the recording held no speech, so nothing is pasted"), 1);
}

TEST_F(DictationRules, AnEngineFailureIsReportedAndStoredWithAnEmptyText) {
  dictate_after_unloading_the_model();
  if (HasFatalFailure()) return;
  auto errors = app->events_named("transcription-error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].payload_json, R"("Model is not loaded for transcription.")");
  EXPECT_TRUE(delivered_texts().empty());
  // The pill, which the user is looking at, says it once after its hide (the engine's words
  // stay in the event, for the main window's details).
  EXPECT_TRUE(test::wait_until([&] {
    auto states = overlay_states();
    auto at = std::find(states.begin(), states.end(), "transcription_failed");
    return at != states.end() && at != states.begin() && *std::prev(at) == "hidden" &&
           std::count(states.begin(), states.end(), "transcription_failed") == 1;
  })) << ::testing::PrintToString(overlay_states());
  auto saved = history->saved();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].text, "");
  EXPECT_EQ(recordings(), std::vector<std::string>{saved[0].file_name});
}

// A dictation whose transcription failed is stored empty; transcribing its recording again
// with the real manager fills it in, clears the post-processing columns and counts it once.
TEST_F(DictationRules, AFailedDictationIsTranscribedAgainFromItsRecording) {
  dictate_after_unloading_the_model();
  if (HasFatalFailure()) return;
  auto page = history->manager->get_history_entries(std::nullopt, std::nullopt);
  ASSERT_TRUE(page && page->entries.size() == 1);
  const auto before = page->entries[0];
  ASSERT_EQ(before.transcription_text, "");
  app->clear_events();
  auto db = utils::sqlite::Connection::open(history->manager->database_path().string(), {});
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->run("UPDATE transcription_history SET post_processed_text = 'old', post_process_prompt = 'p'"));
  EXPECT_EQ(*db->query_integer("SELECT COUNT(*) FROM dictation_days"), 0);

  for (int round = 0; round < 2; ++round) {
    auto retried = commands::history::retry_history_entry_transcription(*app, *history->manager, transcription, before.id);
    ASSERT_TRUE(retried) << retried.error();
  }
  auto after = history->manager->get_entry_by_id(before.id);
  ASSERT_TRUE(after && *after);
  EXPECT_EQ((*after)->transcription_text, kScriptedText);
  EXPECT_EQ((*after)->post_processed_text, std::nullopt);
  EXPECT_EQ((*after)->post_process_prompt, std::nullopt);
  EXPECT_EQ((*after)->title, before.title);
  EXPECT_EQ((*after)->timestamp, before.timestamp);
  EXPECT_EQ(*db->query_integer("SELECT dictations FROM dictation_days"), 1);
  auto events = app->events_named("history-update-payload");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(events[0].payload_json)["action"], "updated");
}

// Two dictations whose samples arrive within the same second must not share a file: the
// names of this second and the next are taken already, so the new one gets a suffix.
// The accelerator commands reach the engine: the next dictation's start reloads the model
// that is already loaded, once.
TEST_F(DictationRules, AnAcceleratorChangeMakesTheNextStartReloadTheLoadedModel) {
  app->manage(transcription);  // as start-up registers it, for the commands
  test::install_command_table(*app);
  auto load_starts = [&] {
    int n = 0;
    for (const auto& e : app->events_named("model-state-changed"))
      n += e.payload_json.find(R"("event_type":"loading_started")") != std::string::npos;
    return n;
  };
  auto start_and_stop = [&](std::uint64_t task) {
    start_recording();
    audio->cancel_recording();
    service->stop("transcribe", false);
    ASSERT_TRUE(wait_tasks(task));
    ASSERT_TRUE(test::wait_until([&] { return !service->model_loading(); }, std::chrono::seconds(30)));
  };
  start_and_stop(1);
  ASSERT_TRUE(wait_model_loaded());
  ASSERT_EQ(load_starts(), 1);

  start_and_stop(2);
  EXPECT_EQ(load_starts(), 1);  // a loaded model is kept

  ASSERT_TRUE(app->invoke_command("change_ort_accelerator_setting", R"({"accelerator":"cpu"})").ok);
  EXPECT_TRUE(transcription->reload_pending().load());
  start_and_stop(3);
  EXPECT_EQ(load_starts(), 2);
  EXPECT_FALSE(transcription->reload_pending().load());
  EXPECT_TRUE(transcription->is_model_loaded());

  start_and_stop(4);
  EXPECT_EQ(load_starts(), 2);
  app->manage<managers::transcription::TranscriptionManager>(nullptr);
}

TEST_F(DictationRules, ARecordingNeverOverwritesOneOfTheSameSecond) {
  release_promise.set_value();
  start_recording();
  speak();
  // The file is named when the samples arrive, right after the stop.
  std::filesystem::create_directories(history->dir);
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  std::vector<std::string> taken;
  for (auto s : {now, now + 1, now + 2}) {
    taken.push_back(recording_file_name(s));
    std::ofstream(history->dir / taken.back()) << "earlier recording";
  }
  service->stop("transcribe", false);
  ASSERT_TRUE(wait_tasks(1));
  auto saved = history->saved();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(std::find(taken.begin(), taken.end(), saved[0].file_name), taken.end()) << saved[0].file_name;
  EXPECT_NE(saved[0].file_name.find("-1.wav"), std::string::npos) << saved[0].file_name;
  for (const auto& name : taken) {
    std::ifstream in(history->dir / name);
    std::string body((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(body, "earlier recording") << name;
  }
}

// The clean-up through the real chat client, from a provider of our own on 127.0.0.1.
std::string chat_reply(const std::string& content) {
  return nlohmann::json{{"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}}}.dump();
}

class ProviderRules : public DictationRules {
protected:
  void adjust(DictationDeps& deps) override {
    DictationRules::adjust(deps);
    deps.chat = [this](const llm_client::ChatCompletionParams& p) {
      auto params = p;
      params.limits.total_timeout = std::chrono::milliseconds(chat_limit_ms.load());
      return llm_client::send_chat_completion(params);
    };
  }
  void configure(settings::AppSettings& s) override {
    DictationRules::configure(s);
    s.post_process_providers[0].base_url = server.base_url() + "/v1";
  }
  // A provider that answers only once the test lets it (or the test ends).
  void stall() {
    server.on([this](const httplib::Request&, httplib::Response& res) {
      asked = true;
      server.wait_released(std::chrono::seconds(120));
      res.set_content(chat_reply("late polished text"), "application/json");
    });
  }
  void dictate_with_clean_up() {
    start_recording("transcribe_with_post_process");
    speak();
    service->stop("transcribe_with_post_process", true);
  }
  bool notice_shown_once_after_the_hide(const std::string& notice) const {
    auto states = overlay_states();
    auto at = std::find(states.begin(), states.end(), notice);
    return at != states.end() && at != states.begin() && *std::prev(at) == "hidden" &&
           std::count(states.begin(), states.end(), notice) == 1;
  }
  test::ProviderServer server;
  std::atomic<bool> asked{false};
  std::atomic<int> chat_limit_ms{20'000};
};

// Cancel means "do not paste", not "forget": the recognised text stays in the history with its
// recording, though the AI answer never came.
TEST_F(ProviderRules, CancelWhileTheAiAnswerIsAwaitedKeepsTheTranscriptInTheHistory) {
  stall();
  dictate_with_clean_up();
  ASSERT_TRUE(test::wait_until([&] { return asked.load(); }, 60s));
  audio->cancel_recording();
  ASSERT_TRUE(wait_tasks(1));
  EXPECT_TRUE(logs.contains("Transcription operation cancelled during output handling"));
  EXPECT_TRUE(delivered_texts().empty());
  auto saved = history->saved();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].text, kScriptedText);
  EXPECT_TRUE(saved[0].post_process);
  EXPECT_EQ(saved[0].post_processed, std::nullopt);
  EXPECT_EQ(recordings(), std::vector<std::string>{saved[0].file_name});
  EXPECT_EQ(overlay_states(), (std::vector<std::string>{"recording", "transcribing", "processing", "hidden"}));
  server.release();
}

// The end of the process (SIGTERM, the session's end) while the AI answer is awaited keeps
// the transcript that exists, and the late answer adds no second entry.
TEST_F(ProviderRules, TheEndOfTheProcessDuringTheAiWaitKeepsTheTranscript) {
  stall();
  dictate_with_clean_up();
  ASSERT_TRUE(test::wait_until([&] { return asked.load(); }, 60s));
  const std::string done = service->finish_before_exit(std::chrono::steady_clock::now() + 3s);
  EXPECT_NE(done.find("with its transcript"), std::string::npos) << done;
  auto saved = history->saved();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].text, kScriptedText);
  EXPECT_EQ(recordings(), std::vector<std::string>{saved[0].file_name});
  server.release();
  ASSERT_TRUE(wait_tasks(1));
  EXPECT_EQ(history->saved().size(), 1u);
}

// A clean-up that fails delivers the transcript and says so once on the pill, after its
// hide, with the reason; the log keeps it too. An answer out of all proportion to the
// transcript counts as failed.
TEST_F(ProviderRules, AFailedAiStepDeliversTheTranscriptAndSaysWhyOnce) {
  struct Case {
    const char* name;
    std::function<void()> provider;
    const char* notice;
  };
  const std::string enormous(2'000'000, 'x');
  const std::vector<Case> cases = {
      {"slow past its limit",
       [&] {
         chat_limit_ms = 1000;
         stall();
       },
       "ai_timeout"},
      {"a server error",
       [&] {
         server.on([](const httplib::Request&, httplib::Response& res) {
           res.status = 500;
           res.set_content(R"({"error":{"message":"internal"}})", "application/json");
         });
       },
       "ai_provider_error"},
      {"invalid JSON",
       [&] {
         server.on([](const httplib::Request&, httplib::Response& res) {
           res.set_content("{\"choices\": [", "application/json");
         });
       },
       "ai_invalid_answer"},
      {"an enormous answer",
       [&] {
         server.on([&](const httplib::Request&, httplib::Response& res) {
           res.set_content(chat_reply(enormous), "application/json");
         });
       },
       "ai_too_long"},
      {"the provider stopped",
       [&] { change([](settings::AppSettings& s) { s.post_process_providers[0].base_url = "http://127.0.0.1:9/v1"; }); },
       "ai_unreachable"},
  };
  std::uint64_t tasks = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    chat_limit_ms = 20'000;
    c.provider();
    app->clear_events();
    logs.clear();
    {
      std::lock_guard lock(mu);
      delivered.clear();
    }
    dictate_with_clean_up();
    ASSERT_TRUE(wait_tasks(++tasks));
    EXPECT_EQ(delivered_texts(), std::vector<std::string>{kScriptedText});
    EXPECT_TRUE(test::wait_until([&] { return notice_shown_once_after_the_hide(c.notice); })) << ::testing::PrintToString(overlay_states());
    EXPECT_TRUE(logs.contains(std::string("The AI clean-up gave nothing to deliver (") + c.notice + ")"));
    auto saved = history->saved();
    ASSERT_EQ(saved.size(), tasks);
    EXPECT_EQ(saved.back().text, kScriptedText);
    EXPECT_EQ(saved.back().post_processed, std::nullopt);
    server.release();
    overlay::wait_for_window_threads();  // the notice's own hide
  }
}

// A native-engine model in the engine worker: the stand-in library, scripted by its model file.
void add_scripted_model(const std::filesystem::path& data_dir, const std::string& id, const nlohmann::json& script) {
  orvak::test::write_file(data_dir / "models" / (id + ".bin"), script.dump());
}
// One that answers every run with `text`.
void add_worker_model(const std::filesystem::path& data_dir, const std::string& id, const std::string& text) {
  add_scripted_model(data_dir, id, nlohmann::json{{"runs", {{{"text", text}}}}});
}

class WorkerRules : public DictationRules {
protected:
  void configure(settings::AppSettings& s) override {
    DictationRules::configure(s);
    add_worker_model(dir.path() / "data", "silent", "   ");
    s.selected_model = "silent";
  }
};

// Nothing recognised is said, in the overlay once the pill is hidden and in the log, without
// the (blank) text.
TEST_F(WorkerRules, AnEmptyTranscriptDeliversNothingButIsStoredAndSaysSo) {
  start_recording();
  ASSERT_TRUE(wait_model_loaded());
  EXPECT_TRUE(transcription->loaded_worker_info());
  speak();
  service->stop("transcribe", false);
  ASSERT_TRUE(wait_tasks(1));
  EXPECT_TRUE(delivered_texts().empty());
  auto saved = history->saved();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].text, "");
  EXPECT_EQ(recordings(), std::vector<std::string>{saved[0].file_name});
  EXPECT_NO_FATAL_FAILURE(expect_nothing_recognized_notice());
  EXPECT_EQ(logs.count("The dictation gave no text: nothing was recognized, so nothing is pasted"), 1);
}

// A native-engine model that streams: the dictation previews while the user speaks, shows the
// work phase on the live overlay, and delivers the stream's final text instead of a second pass.
class StreamingRules : public DictationRules {
protected:
  void configure(settings::AppSettings& s) override {
    DictationRules::configure(s);
    auto feed = [](const std::string& committed, const std::string& tentative) {
      return nlohmann::json{{"committed", committed}, {"tentative", tentative}, {"committed_changed", true}};
    };
    nlohmann::json script = {
        {"capabilities", {{"languages", {"en"}}, {"supports_streaming", true}}},
        {"runs", {{{"text", "one pass text"}}}},
        {"stream", {{"feeds", {feed("Streamed", " wo"), feed("Streamed words", "")}},
                    {"finalize", {{"full", "Streamed words here"}}}}}};
    add_scripted_model(dir.path() / "data", "live", script);
    s.selected_model = "live";
    s.overlay_style = settings::OverlayStyle::live;
  }
  std::vector<std::string> stream_events() const {
    std::vector<std::string> out;
    for (const auto& e : app->events())
      if (e.event == "stream-text-event" || e.event == "stream-phase-event") out.push_back(e.payload_json);
    return out;
  }
};

TEST_F(StreamingRules, PreviewWhileSpeakingThenTheStreamsFinalTextIsDelivered) {
  // The registry learns that the model streams from its first load.
  ASSERT_TRUE(transcription->load_model("live"));
  ASSERT_TRUE(models->get_model_info("live")->supports_streaming);
  start_recording();
  ASSERT_TRUE(test::wait_until([&] { return transcription->live_stream_active(); }));
  speak();
  ASSERT_TRUE(test::wait_until([&] { return app->events_named("stream-text-event").size() >= 2; }, 30s));
  service->stop("transcribe", false);
  ASSERT_TRUE(wait_tasks(1));
  EXPECT_EQ(delivered_texts(), std::vector<std::string>{"Streamed words here"});
  // The previews come in the engine's order; the work phase follows the release once (the
  // recording's last blocks may still preview while the stream finishes).
  auto events = stream_events();
  const std::string phase = R"({"phase":"working","kind":"transcribing"})";
  ASSERT_EQ(std::count(events.begin(), events.end(), phase), 1);
  auto phase_at = std::find(events.begin(), events.end(), phase) - events.begin();
  ASSERT_GE(phase_at, 2);
  EXPECT_EQ(events[0], R"({"committed":"Streamed","tentative":" wo"})");
  EXPECT_EQ(events[1], R"({"committed":"Streamed words","tentative":""})");
  // The live overlay streams, and its work phase replaces the "transcribing" overlay.
  EXPECT_EQ(overlay_states(), (std::vector<std::string>{"streaming", "hidden"}));
  EXPECT_EQ(history->saved().at(0).text, "Streamed words here");
}

// The whole path as a user meets it: shortcut press and release through the coordinator,
// speech into the microphone, voice activity, the in-process engine, the clean-up, and the
// text typed into the focused window.
class EndToEnd : public Dictation {
protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "this test needs the X server that scripts/test starts";
    Dictation::SetUp();
    ASSERT_TRUE(clipboard::core::initialize_input_simulator(*app));
    target.activate();
    coordinator = transcription_coordinator::install_coordinator(app, [a = audio] { return a->is_recording(); });
  }
  void TearDown() override {
    Dictation::TearDown();
    app->manage<transcription_coordinator::TranscriptionCoordinator>(nullptr);
    if (coordinator) coordinator->close();
  }
  void configure(settings::AppSettings& s) override {
    s.word_replacements = {{"world", "there"}};
    s.paste_method = settings::PasteMethod::direct;
  }
  // For a failed wait for the typed text: what the window saw, where the focus went, and the
  // pipeline's last log lines.
  std::string typing_report() const {
    std::string out = "\n" + target.report() + "\nlast log lines:";
    auto records = logs.records();
    for (std::size_t i = records.size() > 30 ? records.size() - 30 : 0; i < records.size(); ++i)
      out += "\n  " + records[i].target + ": " + records[i].message;
    return out;
  }
  void press(bool pressed) {
    coordinator->send_input("transcribe", "ctrl+space", pressed, settings::ShortcutActivation::push_to_talk,
                            transcription_coordinator::hold_threshold_from_ms(300), false);
  }
  test::X11TextWindow target;
  std::shared_ptr<transcription_coordinator::TranscriptionCoordinator> coordinator;
};

TEST_F(EndToEnd, SpokenDictationIsTypedIntoTheFocusedWindow) {
  press(true);
  ASSERT_TRUE(test::wait_until([&] { return audio->is_recording(); }));
  ASSERT_TRUE(test::wait_until([&] { return logs.contains("Microphone is receiving samples; recording is ready"); }));
  speak();
  press(false);
  ASSERT_TRUE(wait_tasks(1));
  const std::string expected =
      "Hello there. This is a test. Count one two three four five six seven eight nine ten eleven twelve!";
  EXPECT_TRUE(test::wait_until([&] { return target.text() == expected; })) << typing_report();
  EXPECT_EQ(overlay_states(), (std::vector<std::string>{"recording", "transcribing", "hidden"}));
  EXPECT_EQ(tray_states(), (std::vector<TrayIconState>{TrayIconState::recording, TrayIconState::transcribing,
                                                        TrayIconState::idle}));
  EXPECT_EQ(history->saved().size(), 1u);
  EXPECT_EQ(dictation_start_app(), getpid());
  // The coordinator is free again: the next press starts a new recording.
  press(true);
  EXPECT_TRUE(test::wait_until([&] { return audio->is_recording(); }));
  press(false);
  ASSERT_TRUE(wait_tasks(2));
}

// A slow AI answer arrives after the user moved on to another window (a chat, say): it is not
// typed there, nor anywhere; the pill says where the text is, and the history keeps it.
class LateAnswerEndToEnd : public EndToEnd {
protected:
  void configure(settings::AppSettings& s) override {
    EndToEnd::configure(s);
    settings::PostProcessProvider provider;
    provider.id = "local";
    provider.label = "Local";
    provider.base_url = server.base_url() + "/v1";
    s.post_process_providers = {provider};
    s.post_process_provider_id = "local";
    s.post_process_models["local"] = "m";
    s.post_process_prompts = {{"p", "Polish", "Fix: ${output}"}};
    s.post_process_selected_prompt_id = "p";
  }
  void press_clean_up(bool pressed) {
    coordinator->send_input("transcribe_with_post_process", "ctrl+shift+space", pressed,
                            settings::ShortcutActivation::push_to_talk,
                            transcription_coordinator::hold_threshold_from_ms(300), false);
  }
  test::ProviderServer server;
  std::atomic<bool> asked{false};
  test::X11TextWindow chat;

  // A dictation with the clean-up whose answer comes once the focus is on the chat window.
  void dictate_then_move_the_focus() {
    server.on([this](const httplib::Request&, httplib::Response& res) {
      asked = true;
      server.wait_released(std::chrono::seconds(120));
      res.set_content(nlohmann::json{{"choices", {{{"message", {{"content", "late polished text"}}}}}}}.dump(),
                      "application/json");
    });
    press_clean_up(true);
    ASSERT_TRUE(test::wait_until([&] { return audio->is_recording(); }));
    ASSERT_TRUE(test::wait_until([&] { return logs.contains("Microphone is receiving samples; recording is ready"); }));
    speak();
    press_clean_up(false);
    ASSERT_TRUE(test::wait_until([&] { return asked.load(); }, 60s));
    chat.activate();
    ASSERT_TRUE(test::wait_until([&] {
      auto now = platform::x11::active_window();
      return now && now->window == chat.window_id();
    }));
    server.release();
    ASSERT_TRUE(wait_tasks(1));
    EXPECT_TRUE(test::wait_until([&] { return logs.contains("The focus moved to another window"); }));
    EXPECT_EQ(chat.text(), "");
    EXPECT_TRUE(chat.key_events().empty());
    EXPECT_EQ(target.text(), "");
    auto saved = history->saved();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].post_processed, "late polished text");
  }
};

TEST_F(LateAnswerEndToEnd, ALateAiAnswerIsNotTypedIntoTheWindowThatHasTheFocusNow) {
  ASSERT_NO_FATAL_FAILURE(dictate_then_move_the_focus());
  // The pill says where the text is.
  EXPECT_TRUE(test::wait_until([&] {
    auto states = overlay_states();
    return std::find(states.begin(), states.end(), "focus_moved") != states.end();
  }));
}

// Without the pill, the dictation card shows the text that was not typed.
TEST_F(LateAnswerEndToEnd, WithoutThePillTheCardShowsTheTextThatWasNotTyped) {
  change([](settings::AppSettings& s) { s.overlay_style = settings::OverlayStyle::none; });
  ASSERT_NO_FATAL_FAILURE(dictate_then_move_the_focus());
  EXPECT_TRUE(test::wait_until([&] { return dictation_card::dictation_card_text() == "late polished text"; }));
}

class WorkerEndToEnd : public EndToEnd {
protected:
  void configure(settings::AppSettings& s) override {
    EndToEnd::configure(s);
    add_worker_model(dir.path() / "data", "scripted", "hello from the  worker ,said the world");
    s.selected_model = "scripted";
  }
};

TEST_F(WorkerEndToEnd, TheWorkersTranscriptIsCleanedAndTyped) {
  press(true);
  ASSERT_TRUE(test::wait_until([&] { return audio->is_recording(); }));
  ASSERT_TRUE(test::wait_until([&] { return logs.contains("Microphone is receiving samples; recording is ready"); }));
  ASSERT_TRUE(wait_model_loaded());
  speak();
  press(false);
  ASSERT_TRUE(wait_tasks(1));
  const std::string expected = "hello from the worker,said the there";
  EXPECT_TRUE(test::wait_until([&] { return target.text() == expected; })) << typing_report();
  EXPECT_TRUE(transcription->loaded_worker_info());
}

// The real Whisper engine (libtranscribe.so) in the worker, with the tiny test model of random
// weights installed under the built-in "small" row's file name: the speech becomes arbitrary
// tokens, and that transcript is what gets typed into the focused window.
class WhisperEndToEnd : public EndToEnd {
protected:
  void configure(settings::AppSettings& s) override {
    EndToEnd::configure(s);
    const std::filesystem::path models = dir.path() / "data" / "models";
    std::filesystem::create_directories(models);
    std::filesystem::copy_file(std::filesystem::path(ORVAK_TEST_WHISPER_MODELS) / "tiny-whisper.bin",
                               models / "ggml-small.bin");
    s.selected_model = "small";
  }
  test::ScopedEnv engine{{{"ORVAK_TRANSCRIBE_LIBRARY", std::string(ORVAK_WHISPER_LIBRARY)}}};
};

TEST_F(WhisperEndToEnd, SpeechIsTranscribedByWhisperAndTyped) {
  press(true);
  ASSERT_TRUE(test::wait_until([&] { return audio->is_recording(); }));
  ASSERT_TRUE(test::wait_until([&] { return logs.contains("Microphone is receiving samples; recording is ready"); }));
  ASSERT_TRUE(wait_model_loaded());
  ASSERT_TRUE(transcription->loaded_worker_info());
  EXPECT_EQ(transcription->loaded_worker_info()->arch, "whisper");
  speak();
  press(false);
  ASSERT_TRUE(wait_tasks(1));
  ASSERT_EQ(history->saved().size(), 1u);
  const std::string text = history->saved()[0].text;
  EXPECT_FALSE(text.empty());
  EXPECT_TRUE(test::wait_until([&] { return target.text() == text; }, std::chrono::seconds(60)))
      << "expected \"" << text << "\"" << typing_report();
}

}  // namespace
