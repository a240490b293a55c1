// The transcription manager with real engines: native-engine models in the real worker
// process (the stand-in library, scripted), the synthetic Parakeet model in process, loading
// and unloading with their events, idle unloading under an injected clock, the model
// commands, the engine's devices, and loads racing transcriptions.

#include "tests/support/background.h"
#include "tests/support/command_table.h"
#include <future>
#include <thread>

#include "managers/transcription/model_commands.h"
#include "tests/managers_transcription/fixture.h"
#include "tests/support/standin_engine.h"

namespace orvak::managers::transcription::test {
namespace {

// These tests script the engine: they run the worker on the stand-in library.
[[maybe_unused]] const bool kStandin = orvak::test::use_standin_engine();

using namespace std::chrono_literals;

// Folds success and failure into one string, so that a comparison which fails shows the error
// message, and an expected error can be compared the same way with its "error: " prefix.
std::string text_of(const Result<std::string>& r) { return r ? *r : "error: " + r.error(); }

// Walks one worker model through its whole life. The manager keeps two kinds of loaded model
// apart: loaded_worker_info() answers for the worker process and has_loaded_engine() for the
// in-process slot, so exactly one of them is set here while current_model_id() covers both.
TEST_F(ManagerFixture, WorkerModelLoadsTranscribesAndUnloads) {
  add_worker_model("scripted", {{"arch", "whisper"},
                                {"capabilities", {{"languages", {"en", "de"}}, {"supports_streaming", true}}},
                                {"runs", {{{"text", "hello from the worker"}}}}});
  auto& m = start();
  ASSERT_TRUE(m.load_model("scripted")) << logs_.records().size();
  EXPECT_TRUE(m.loaded_worker_info());
  EXPECT_FALSE(m.has_loaded_engine());
  EXPECT_EQ(m.current_model_id(), "scripted");
  EXPECT_TRUE(m.bound_backend().has_value());
  // Read after the load, the registry entry has to show the capabilities that the script gives the
  // model.
  EXPECT_TRUE(models_->get_model_info("scripted")->supports_streaming);
  EXPECT_EQ(models_->get_model_info("scripted")->supported_languages, (std::vector<std::string>{"en", "de"}));
  // The text searched for stops before the closing parenthesis, so whatever the message says after
  // the requested device is left open.
  EXPECT_EQ(logs_.count("Loaded murmex-core model 'scripted' (requested Auto, requested device Auto"), 1);

  EXPECT_EQ(text_of(m.transcribe(audio(16000))), "hello from the worker");
  m.unload_model();
  EXPECT_FALSE(m.is_model_loaded());
  EXPECT_EQ(m.current_model_id(), std::nullopt);

  auto events = model_events();
  // Loading gives two events and unloading one, so the transcription in between must not emit a
  // model event.
  ASSERT_EQ(events.size(), 3u);
  // Comparing the dumped text also fixes the key order and requires the unused fields to be
  // present as null, which a field-by-field check would not notice.
  EXPECT_EQ(events[0].dump(), R"({"event_type":"loading_started","model_id":"scripted","model_name":null,"error":null})");
  EXPECT_EQ(events[1]["event_type"], "loading_completed");
  EXPECT_EQ(events[2].dump(), R"({"event_type":"unloaded","model_id":null,"model_name":null,"error":null})");
}

// The Hinglish presets' "nan" for what they could not decode is taken out of their text only.
TEST_F(ManagerFixture, PresetNanArtifactsAreStrippedFromPresetsAlone) {
  // Both models run the same script and differ only in their id, so a difference in the text can
  // come only from the preset handling.
  for (const char* id : {"orvak-hinglish", "plain"})
    add_worker_model(id, {{"arch", "whisper"}, {"runs", {{{"text", "nan hello there.nan nan done NaN"}}}}});
  auto& m = start();
  ASSERT_TRUE(m.load_model("orvak-hinglish"));
  // The scripted text covers a "nan" at the start, one stuck to a full stop, two in a row and a
  // capitalised one at the end. Removing them must also leave single spaces: "there.nan nan done
  // NaN" becomes "there. done".
  EXPECT_EQ(text_of(m.transcribe(audio(16000))), "hello there. done");
  ASSERT_TRUE(m.load_model("plain"));
  // Looks only for the middle of the text, which is enough to show that neither the attached nor
  // the free-standing "nan" was removed.
  EXPECT_NE(text_of(m.transcribe(audio(16000))).find("there.nan nan done"), std::string::npos);
}

TEST_F(ManagerFixture, WorkerRequestCarriesTheLanguageAndTheWhisperPrompt) {
  // The "echo" run answers with the request's parameters as JSON instead of speech text, so the
  // test can read what the worker was sent from the transcription result.
  add_worker_model("whisperish", {{"arch", "whisper"},
                                  {"capabilities", {{"languages", {"en", "de"}}, {"supports_language_detect", true}}},
                                  {"runs", {{{"echo", "params"}}}}});
  add_worker_model("plain", {{"arch", "other"},
                             {"capabilities", {{"languages", {"en", "de"}}}},
                             {"runs", {{{"echo", "params"}}}}});
  // Both settings hold for the two models that follow. What differs between their requests
  // therefore comes from the model and not from the settings.
  change_settings([](settings::AppSettings& s) {
    s.selected_language = "de";
    s.custom_words = {"Orvak", "Kalvorend"};
  });
  auto& m = start();
  ASSERT_TRUE(m.load_model("whisperish"));
  auto params = json::parse(text_of(m.transcribe(audio(1600))));
  EXPECT_EQ(params["language"], "de");
  EXPECT_EQ(params["target_language"], nullptr);
  EXPECT_EQ(params["spec_k_drafts"], -1);
  // The custom words are joined with a comma and a space, in the order of the setting, to make the
  // prompt.
  EXPECT_EQ(params["family"]["initial_prompt"], "Orvak, Kalvorend");

  ASSERT_TRUE(m.load_model("plain"));
  params = json::parse(text_of(m.transcribe(audio(1600))));
  // The custom words are still set, but this model's arch is not "whisper", so the request has no
  // family part and no prompt.
  EXPECT_EQ(params["family"], nullptr);

  // "auto" with a model that detects the language asks for none.
  change_settings([](settings::AppSettings& s) { s.selected_language = "auto"; });
  // The previous step left "plain" loaded, so the detecting model has to be loaded again before
  // the setting can be tried on it.
  ASSERT_TRUE(m.load_model("whisperish"));
  params = json::parse(text_of(m.transcribe(audio(1600))));
  EXPECT_EQ(params["language"], nullptr);
}

TEST_F(ManagerFixture, CancelledWorkerRunKeepsTheModel) {
  // The 20 s delay keeps the run unfinished while the test cancels it. If the cancellation failed,
  // the scripted text would come back instead of the error.
  add_worker_model("slow", {{"runs", {{{"delay_ms", 20000}, {"text", "too late"}}}}});
  auto& m = start();
  ASSERT_TRUE(m.load_model("slow"));
  // The second callable cancels the request in flight, which gives the helper a way to end a
  // transcription that would otherwise hold up the test.
  auto run = orvak::test::run_in_background(
      "the transcription", [&] { return m.transcribe(audio(1600)); }, [&] { m.supervisor().cancel_in_flight(); });
  auto shared = m.supervisor().shared();
  // A cancel sent before the request is registered would find nothing to cancel, so the test waits
  // for in_flight to be filled. The field is shared with the transcribing thread and is read under
  // its mutex.
  ASSERT_TRUE(orvak::test::wait_until([&] {
    std::lock_guard lock(shared->in_flight_mu);
    return shared->in_flight.has_value();
  }));
  m.supervisor().cancel_in_flight();
  EXPECT_EQ(text_of(run.get()), "error: transcription was cancelled");
  // Cancelling ends the run and not the load, so the next dictation can use the model without
  // loading it again.
  EXPECT_EQ(m.current_model_id(), "slow");
}

TEST_F(ManagerFixture, InProcessParakeetTranscribesAndReportsOnnx) {
  add_parakeet();
  auto& m = start();
  ASSERT_TRUE(m.load_model(kParakeetId));
  // An in-process model reports its backend through the same call as a worker model, but it leaves
  // loaded_worker_info() empty.
  EXPECT_EQ(m.bound_backend(), "onnx");
  EXPECT_FALSE(m.loaded_worker_info());
  EXPECT_EQ(text_of(m.transcribe(audio(32000, 0.01f))), kParakeetText);
  EXPECT_TRUE(m.has_loaded_engine());  // the engine went back into its slot
  // Empty audio is a success with empty text. An error would show up here with the "error: "
  // prefix.
  EXPECT_EQ(text_of(m.transcribe({})), "");
}

TEST_F(ManagerFixture, SwitchingBetweenWorkerAndInProcessModelsLeavesOneLoaded) {
  add_parakeet();
  add_worker_model("scripted", {{"runs", {{{"text", "worker"}}}}});
  auto& m = start();
  ASSERT_TRUE(m.load_model("scripted"));
  // Loading one kind of model has to release the other kind. The test goes worker, in-process,
  // worker, so that both directions are covered, and the last transcription proves which one
  // answers.
  ASSERT_TRUE(m.load_model(kParakeetId));
  EXPECT_FALSE(m.loaded_worker_info());
  EXPECT_TRUE(m.has_loaded_engine());
  ASSERT_TRUE(m.load_model("scripted"));
  EXPECT_TRUE(m.loaded_worker_info());
  EXPECT_FALSE(m.has_loaded_engine());
  EXPECT_EQ(text_of(m.transcribe(audio(1600))), "worker");
}

// Each failing load has to leave the same trace: an error result, a second event carrying the
// identical text, and no loaded model. The cases fail at different stages: an unknown id, a known
// model without its files, and a worker that refuses the load.
TEST_F(ManagerFixture, LoadFailuresAreReportedAsEventsAndErrors) {
  add_worker_model("broken", {{"load", {{"status", 3}}}});
  auto& m = start();
  struct Case {
    std::string id;
    std::string error_prefix;
    // Whether the failure event carries a model name. An id that is not in the registry has no
    // name to give, so the field is null there.
    bool named;
  };
  // The Parakeet case works because this test does not call add_parakeet(): the registry knows the
  // model, but there is nothing on disk.
  const Case cases[] = {
      {"no-such-model", "Model not found: no-such-model", false},
      {kParakeetId, "Model not downloaded", true},
      {"broken", "Failed to load model broken: ", true},
  };
  for (const auto& c : cases) {
    // Events pile up in the app, so they are cleared to make the count of two hold for this case
    // alone.
    app_.clear_events();
    auto st = m.load_model(c.id);
    ASSERT_FALSE(st) << c.id;
    // rfind() with position 0 can match only at the start, which makes this a prefix test. The
    // "broken" case ends in a detail that is left open here.
    EXPECT_EQ(st.error().rfind(c.error_prefix, 0), 0u) << st.error();
    auto events = model_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1]["event_type"], "loading_failed");
    EXPECT_EQ(events[1]["error"], st.error());
    EXPECT_EQ(events[1]["model_name"].is_null(), !c.named) << c.id;
    EXPECT_FALSE(m.is_model_loaded());
  }
  // After the failed loads a transcription must report the missing model and not fall back to
  // something else.
  EXPECT_EQ(text_of(m.transcribe(audio(10))), "error: Model is not loaded for transcription.");
}

TEST_F(ManagerFixture, MissingModelFileIsMarkedMissing) {
  add_worker_model("gone", {});
  auto& m = start();
  // The file is removed only after start(), so the model is already registered when its file
  // disappears.
  fs::remove(models_dir() / "gone.bin");
  auto st = m.load_model("gone");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "Complete model file not found: gone");
  // A discovered custom model whose file vanished leaves the registry.
  EXPECT_FALSE(models_->get_model_info("gone").has_value());
}

// A model file the look cannot reach for another reason than its absence (here a link to
// itself, which even root cannot follow) is named unreadable with the reason, and stays listed.
TEST_F(ManagerFixture, AModelFileThatCannotBeLookedAtIsNotTakenForMissing) {
  add_worker_model("looped", {});
  auto& m = start();
  fs::remove(models_dir() / "looped.bin");
  // The relative target is resolved in the link's own directory, so the link leads back to itself
  // and following it fails with too many levels of symbolic links. That is a different error from
  // a file that does not exist.
  fs::create_symlink("looped.bin", models_dir() / "looped.bin");
  auto st = m.load_model("looped");
  ASSERT_FALSE(st);
  // The reason is built from the same error code instead of being spelled out, because its wording
  // depends on the platform.
  EXPECT_EQ(st.error(), "Model file cannot be read (" + std::make_error_code(std::errc::too_many_symbolic_link_levels).message() +
                            "): looped");
  EXPECT_TRUE(models_->get_model_info("looped").has_value());
}

// Whisper Medium kept under the file name of an earlier release (not the hub's) still loads:
// the row finds the old file in the models folder when the shared cache has none.
TEST_F(ManagerFixture, WhisperMediumUnderItsOldFileNameLoads) {
  orvak::test::write_file(models_dir() / "whisper-medium-q4_1.bin",
                          json{{"arch", "whisper"}, {"runs", {{{"text", "the old medium"}}}}}.dump());
  auto& m = start();
  ASSERT_TRUE(models_->get_model_info("medium")->is_downloaded);
  ASSERT_TRUE(m.load_model("medium"));
  EXPECT_EQ(text_of(m.transcribe(audio(16000))), "the old medium");
}

// --- idle unloading ---

struct IdleCase {
  const char* name;
  settings::ModelUnloadTimeout timeout;
  // How far the clock moves between the load and the pass. A negative value sets it back before
  // the load.
  std::int64_t idle_ms;
  bool recording;
  bool unloaded;
  // The pause the pass asks for before the next one; none = until a load or a settings change.
  std::optional<std::chrono::milliseconds> pause;
};

TEST_F(ManagerFixture, IdleWatcherTable) {
  using U = settings::ModelUnloadTimeout;
  // The model goes only once the idle time is greater than the limit, so the pause is limit minus
  // idle plus one millisecond: 120,000 - 100,000 + 1 = 20,001 ms. At exactly 120,000 ms that
  // leaves 1 ms. A negative idle time counts as zero, which gives the full 15,001 ms. A recording
  // gives a fixed 10 s, whatever the limit.
  const IdleCase cases[] = {
      {"min2 after 125 s", U::min2, 125'000, false, true, std::nullopt},
      {"min2 at exactly 120 s", U::min2, 120'000, false, false, 1ms},
      {"min2 one ms past", U::min2, 120'001, false, true, std::nullopt},
      {"min2 after 100 s", U::min2, 100'000, false, false, 20'001ms},
      {"sec15 after 16 s", U::sec15, 16'000, false, true, std::nullopt},
      {"sec15 just loaded", U::sec15, 0, false, false, 15'001ms},
      {"min5 after 4 min", U::min5, 240'000, false, false, 60'001ms},
      {"min10 after 11 min", U::min10, 660'000, false, true, std::nullopt},
      {"min15 after 14 min", U::min15, 840'000, false, false, 60'001ms},
      {"hour1 after 61 min", U::hour1, 3'660'000, false, true, std::nullopt},
      {"never after a day", U::never, 86'400'000, false, false, std::nullopt},
      {"immediately is left to each use", U::immediately, 86'400'000, false, false, std::nullopt},
      {"recording keeps it loaded", U::min2, 600'000, true, false, 10s},
      {"never still counts a recording", U::never, 600'000, true, false, 10s},
      {"clock gone backwards", U::sec15, -60'000, false, false, 15'001ms},
  };
  add_parakeet();
  auto& m = start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    change_settings([&](settings::AppSettings& s) { s.model_unload_timeout = c.timeout; });
    // The load has to count as activity even when the case before left the model loaded, because
    // the pass below measures from this moment.
    ASSERT_TRUE(m.load_model(kParakeetId));
    const std::int64_t loaded_at = now_ms_.load();
    EXPECT_EQ(m.last_activity_ms(), loaded_at);
    recording_ = c.recording;
    now_ms_ += c.idle_ms;
    // The pass is called directly and the clock is the injected one, so days of idling take no
    // real time and the pause can be compared to the millisecond.
    EXPECT_EQ(m.idle_watcher_pass(), c.pause);
    EXPECT_EQ(!m.is_model_loaded(), c.unloaded);
    EXPECT_EQ(logs_.count("Model unloaded due to inactivity"), c.unloaded ? 1 : 0);
    if (c.recording) {
      EXPECT_EQ(m.last_activity_ms(), now_ms_.load());  // idleness counts from this pass
    }
    recording_ = false;
    // Goes back to one second after this case's load, so the clock does not add up the idle times
    // of the table. The next load then sets the activity time anew.
    now_ms_ = loaded_at + 1000;
    // Without this the unload message of an earlier case would be counted again in the next one.
    logs_.clear();
  }
}

// The watcher thread itself, on a clock that runs at real speed from an offset the test moves:
// a settings change wakes it at once (here to a limit already passed), a load re-arms it, and
// it unloads when the limit has run out rather than on a fixed beat.
TEST_F(ManagerFixture, IdleWatcherThreadWakesOnChangesAndUnloadsWhenTheLimitRunsOut) {
  add_parakeet();
  change_settings([](settings::AppSettings& s) { s.model_unload_timeout = settings::ModelUnloadTimeout::never; });
  std::atomic<std::int64_t> ahead_ms{0};
  // Reads the real time plus an offset, so the limit runs out at normal speed while the test can
  // still skip ahead. The offset is atomic because the watcher thread reads it while the test
  // changes it.
  clock_ = [&ahead_ms] { return system_clock_ms() + ahead_ms.load(); };
  // Has to be set before start(), which builds the manager with or without the watcher thread.
  watch_idle_ = true;
  auto& m = start();
  ASSERT_TRUE(m.load_model(kParakeetId));
  ASSERT_TRUE(orvak::test::wait_until([&] { return logs_.contains("Idle watcher thread started"); }));

  // "never": nothing to wait for but a change. Twenty seconds later the limit becomes 15 s.
  ahead_ms = 20'000;
  // Moving the offset wakes nobody, so the change of the setting is what makes the thread look at
  // the clock again. It then finds 20 s of idling against a limit of 15 s.
  change_settings([](settings::AppSettings& s) { s.model_unload_timeout = settings::ModelUnloadTimeout::sec15; });
  ASSERT_TRUE(orvak::test::wait_until([&] { return !m.is_model_loaded(); }, 30s));
  EXPECT_EQ(logs_.count("Model idle for 20s (limit: 15s), unloading"), 1);

  // Loaded again, then 14 s pass at once: the thread sleeps out the last second of the limit.
  logs_.clear();
  ASSERT_TRUE(m.load_model(kParakeetId));
  ahead_ms += 14'000;
  // The thread's current pause was worked out before the clock jumped. This unrelated change makes
  // it work out the pause again, with about one second left instead of fifteen.
  change_settings([](settings::AppSettings& s) { s.selected_language = "de"; });  // wakes it, limit unchanged
  ASSERT_TRUE(orvak::test::wait_until([&] { return !m.is_model_loaded(); }, 30s));
  std::vector<orvak::test::CapturedRecord> records = logs_.records();
  // The number of seconds depends on when the thread wakes, so the record is searched by its
  // beginning and the number is read from it afterwards.
  auto found = std::find_if(records.begin(), records.end(),
                            [](const auto& r) { return r.message.rfind("Model idle for ", 0) == 0; });
  ASSERT_NE(found, records.end());
  // stoi() stops at the first character that is not a digit, so "15s (limit: 15s)" gives 15.
  const int idle_s = std::stoi(found->message.substr(std::string("Model idle for ").size()));
  EXPECT_GE(idle_s, 15) << found->message;  // never before the limit
  EXPECT_LT(idle_s, 25) << found->message;  // and within the watcher's allowance after it
}

TEST_F(ManagerFixture, IdleWatcherWithNothingLoadedDoesNothing) {
  auto& m = start();
  change_settings([](settings::AppSettings& s) { s.model_unload_timeout = settings::ModelUnloadTimeout::sec15; });
  // An hour is far beyond the 15 s limit, so only the missing model can keep the pass from
  // unloading and from sending an event.
  now_ms_ += 3'600'000;
  app_.clear_events();
  m.idle_watcher_pass();
  EXPECT_TRUE(model_events().empty());
  EXPECT_EQ(logs_.count("Model idle for"), 0);
}

TEST_F(ManagerFixture, IdlenessAfterARecordingCountsFromItsLastPass) {
  add_parakeet();
  auto& m = start();
  change_settings([](settings::AppSettings& s) { s.model_unload_timeout = settings::ModelUnloadTimeout::min2; });
  ASSERT_TRUE(m.load_model(kParakeetId));
  recording_ = true;
  // Five minutes are well past the two-minute limit, and only the recording keeps the model loaded
  // during the next pass.
  now_ms_ += 300'000;
  m.idle_watcher_pass();  // recording: the activity clock moves to now
  recording_ = false;
  // This makes 100 s since the recording's last pass, still below 120 s. Counted from the load it
  // would be 400 s, and the model would be unloaded here.
  now_ms_ += 100'000;
  m.idle_watcher_pass();
  EXPECT_TRUE(m.is_model_loaded());
  // Now 121 s have passed since that pass, just over the limit.
  now_ms_ += 21'000;
  m.idle_watcher_pass();
  EXPECT_FALSE(m.is_model_loaded());
}

TEST_F(ManagerFixture, ImmediatelyUnloadsAfterEachUseButNotOnAQuietManager) {
  add_parakeet();
  change_settings([](settings::AppSettings& s) { s.model_unload_timeout = settings::ModelUnloadTimeout::immediately; });
  {
    auto& m = start();
    ASSERT_TRUE(m.load_model(kParakeetId));
    EXPECT_EQ(text_of(m.transcribe(audio(32000, 0.01f))), kParakeetText);
    // Checked straight after transcribe() returns and without waiting, so the unload has to be
    // finished by then and not left to the idle watcher.
    EXPECT_FALSE(m.is_model_loaded());
    EXPECT_EQ(logs_.count("Immediately unloading model after transcription"), 1);
    ASSERT_TRUE(m.load_model(kParakeetId));
    EXPECT_EQ(text_of(m.transcribe({})), "");
    // A call without audio also counts as a use and unloads the model, with a message of its own.
    EXPECT_EQ(logs_.count("Immediately unloading model after empty audio"), 1);
  }
  ManagerOptions quiet;
  // With the timeout still set to "immediately", a quiet manager has to keep its model after a
  // transcription and emit no model events, even for the load.
  quiet.quiet = true;
  auto& q = start(std::move(quiet));
  app_.clear_events();
  ASSERT_TRUE(q.load_model(kParakeetId));
  EXPECT_EQ(text_of(q.transcribe(audio(32000, 0.01f))), kParakeetText);
  EXPECT_TRUE(q.is_model_loaded());
  EXPECT_TRUE(model_events().empty());
}

// --- commands ---

TEST_F(ManagerFixture, ModelCommands) {
  add_parakeet();
  auto& m = start();
  // The commands reach the manager through this registration. Without it they fail, as
  // CommandsWithoutAManagerFail shows.
  register_service();
  orvak::test::install_command_table(app_);

  auto set = [&](const std::string& v) {
    return app_.invoke_command("set_model_unload_timeout", json{{"timeout", v}}.dump());
  };
  EXPECT_TRUE(set("hour1").ok);
  EXPECT_EQ(settings::get_settings(app_).model_unload_timeout, settings::ModelUnloadTimeout::hour1);
  // The values must match exactly: a misplaced underscore, a capital letter and an empty string
  // are refused, and the earlier "hour1" has to survive each refusal.
  for (const char* bad : {"min_2", "Hour1", ""}) {
    EXPECT_FALSE(set(bad).ok) << bad;
    EXPECT_EQ(settings::get_settings(app_).model_unload_timeout, settings::ModelUnloadTimeout::hour1);
  }
  // This command stores the value without announcing it, so neither the accepted call nor the
  // refused ones may have emitted the event.
  EXPECT_TRUE(app_.events_named("settings-changed").empty());

  // The About page's performance readout names the manager's model and whether it is loaded.
  auto perf_model = [&] {
    auto snapshot = json::parse(app_.invoke_command("perf_snapshot", "{}").json);
    // Joins the two fields into one string, so a single comparison covers both, with "null false"
    // standing for no model.
    return snapshot["dictation_model"].dump() + " " + snapshot["dictation_model_loaded"].dump();
  };
  EXPECT_EQ(perf_model(), "null false");
  ASSERT_TRUE(m.load_model(kParakeetId));
  EXPECT_EQ(app_.invoke_command("get_model_load_status", "{}").json,
            R"({"is_loaded":true,"current_model":"parakeet-tdt-0.6b-v2"})");
  EXPECT_EQ(perf_model(), "\"parakeet-tdt-0.6b-v2\" true");
  app_.clear_events();
  EXPECT_EQ(app_.invoke_command("unload_model_manually", "{}").json, "null");
  EXPECT_EQ(app_.invoke_command("get_model_load_status", "{}").json, R"({"is_loaded":false,"current_model":null})");
  EXPECT_EQ(perf_model(), "null false");
  // With nothing loaded the unload still tells the front end.
  EXPECT_EQ(app_.invoke_command("unload_model_manually", "{}").json, "null");
  auto events = model_events();
  // Two unload commands were sent since the events were cleared, and the second one found nothing
  // loaded, so its event has to be there as well.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1]["event_type"], "unloaded");
}

TEST_F(ManagerFixture, AcceleratorCommandsSetTheManagersReloadFlag) {
  auto& m = start();
  register_service();
  orvak::test::install_command_table(app_);
  struct Case {
    const char* command;
    const char* args;
    bool ok;
  };
  // The cases run in order and build on one another: a refused value must leave the accepted one
  // before it in place, which the settings read at the end confirm.
  const Case cases[] = {
      {"change_transcribe_accelerator_setting", R"({"accelerator":"cpu"})", true},
      {"change_transcribe_accelerator_setting", R"({"accelerator":"GPU"})", false},
      {"change_transcribe_accelerator_setting", R"({})", false},
      {"change_ort_accelerator_setting", R"({"accelerator":"directml"})", true},
      {"change_transcribe_gpu_device", R"({"device":"[\"vulkan\",\"id\",\"gpu0\"]"})", true},
      {"change_transcribe_gpu_device", R"({"device":null})", true},
      {"change_transcribe_gpu_device", R"({"device":5})", false},
  };
  for (const auto& c : cases) {
    // An accepted command leaves the flag set, so it is cleared before each case. Otherwise a
    // refused command would seem to have asked for a reload.
    m.reload_pending().store(false);
    auto r = app_.invoke_command(c.command, c.args);
    EXPECT_EQ(r.ok, c.ok) << c.command << " " << c.args;
    // The flag has to follow the outcome: a refused value changes no setting and so must not ask
    // for a reload.
    EXPECT_EQ(m.reload_pending().load(), c.ok) << c.command << " " << c.args;
  }
  const auto s = settings::get_settings(app_);
  EXPECT_EQ(s.transcribe_accelerator, settings::TranscribeAcceleratorSetting::cpu);
  EXPECT_EQ(s.ort_accelerator, settings::OrtAcceleratorSetting::directml);
  // The device was set, then cleared with null, and the refused number 5 left it cleared.
  EXPECT_FALSE(s.transcribe_gpu_device.has_value());
}

TEST_F(ManagerFixture, CpuInferenceStartsACpuOnlyWorker) {
  // The script places the model on the GPU device, which a CPU-only worker hides.
  add_worker_model("on-gpu", {{"device", 1}, {"runs", {{{"text", "t"}}}}});
  auto& m = start();
  using Accel = settings::TranscribeAcceleratorSetting;
  change_settings([](settings::AppSettings& s) { s.transcribe_accelerator = Accel::cpu; });
  ASSERT_TRUE(m.load_model("on-gpu"));
  EXPECT_TRUE(logs_.contains("Started CPU-only transcription worker"));
  // Asserted before the value is read, since the next line dereferences the optional.
  ASSERT_TRUE(m.loaded_worker_info());
  EXPECT_FALSE(m.loaded_worker_info()->on_gpu);

  // The first worker's message would otherwise still be in the log and spoil the check that the
  // second worker is not a CPU-only one.
  logs_.clear();
  change_settings([](settings::AppSettings& s) { s.transcribe_accelerator = Accel::auto_; });
  // The same model is already loaded, yet this load has to start over with a different worker,
  // because the accelerator setting has changed since.
  ASSERT_TRUE(m.load_model("on-gpu"));
  EXPECT_FALSE(logs_.contains("Started CPU-only transcription worker"));
  ASSERT_TRUE(m.loaded_worker_info());
  EXPECT_TRUE(m.loaded_worker_info()->on_gpu);
}

TEST_F(ManagerFixture, CommandsWithoutAManagerFail) {
  // The command table alone is installed, with no manager started or registered. The commands must
  // answer with a failure instead of reaching for a manager that is not there.
  orvak::test::install_command_table(app_);
  auto r = app_.invoke_command("get_model_load_status", "{}");
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(app_.invoke_command("unload_model_manually", "{}").ok);
}

// --- engine initialisation ---

TEST_F(ManagerFixture, EngineInitialisationLogsTheDevicesAndOffersTheGpus) {
  auto& m = start();
  m.init_transcribe_engine();
  EXPECT_EQ(logs_.count("murmex-core initialized with 2 compute device(s): [Stand-in CPU (cpu), Test GPU (vulkan)]"),
            1);
  // An ordered JSON type is needed here, as the default one sorts its keys and the check of the
  // first key below would mean nothing.
  auto j = nlohmann::ordered_json::parse(m.list_devices_for_accelerators());
  EXPECT_EQ(j["transcribe"], nlohmann::ordered_json::array({"auto", "cpu", "gpu"}));
  EXPECT_EQ(j["ort"], nlohmann::ordered_json::array({"cpu"}));
  // The log line names two devices, but only the GPU belongs in this list. The CPU is offered
  // through the accelerator choices instead.
  ASSERT_EQ(j["gpu_devices"].size(), 1u);
  EXPECT_EQ(j["gpu_devices"][0]["name"], "Test GPU");  // an empty description gives the name
  EXPECT_EQ(j["gpu_devices"][0]["total_vram_mb"], 8192);
  EXPECT_FALSE(j["gpu_devices"][0]["id"].get<std::string>().empty());
  EXPECT_EQ(j.begin().key(), "transcribe");
}

TEST_F(ManagerFixture, EngineInitialisationWithoutAWorker) {
  ManagerOptions o;
  // No file has this name in the test's directory, so the worker cannot be started and the devices
  // cannot be listed.
  o.worker_launch.executable = dir_.path() / "no-such-executable";
  auto& m = start(std::move(o));
  m.init_transcribe_engine();
  EXPECT_EQ(logs_.count("murmex-core compute devices are unavailable: compute devices could not be listed (see the log "
                        "for why)"),
            1);
  // The choice of accelerators stays the same without a worker, and only the list of GPUs is
  // empty, so the settings page still gets a complete answer.
  EXPECT_EQ(m.list_devices_for_accelerators(), R"({"transcribe":["auto","cpu","gpu"],"ort":["cpu"],"gpu_devices":[]})");
}

// --- races ---

TEST_F(ManagerFixture, TranscriptionDuringAModelSwitchWaitsAndUsesTheNewModel) {
  add_parakeet();
  add_worker_model("scripted", {{"runs", {{{"text", "the new model"}}}}});
  auto& m = start();
  ASSERT_TRUE(m.load_model(kParakeetId));
  // Declared outside the block because the result is collected only after the loading guard has
  // been released.
  std::future<Result<std::string>> run;
  {
    auto guard = m.begin_loading();  // a switch in progress, as the kickoff of a dictation does it
    // The old model is still loaded at this point, so a transcription that did not wait would
    // answer with the Parakeet text. If the thread starts late and finds the new model in place,
    // the result is the same, so the test does not depend on timing.
    run = std::async(std::launch::async, [&] { return m.transcribe(audio(1600)); });
    ASSERT_TRUE(m.load_model("scripted"));
  }
  EXPECT_EQ(text_of(run.get()), "the new model");
  EXPECT_FALSE(m.has_loaded_engine());
}

TEST_F(ManagerFixture, ModelSwitchedWhileAnInProcessEngineRunsDropsTheStaleEngine) {
  add_parakeet();
  add_worker_model("scripted", {{"runs", {{{"text", "worker"}}}}});
  auto& m = start();
  ASSERT_TRUE(m.load_model(kParakeetId));
  // Long audio keeps the engine out of its slot long enough to switch under it; the switch
  // waits until the slot is seen empty while the parakeet model is still current.
  auto run = std::async(std::launch::async, [&] { return m.transcribe(audio(16000 * 120, 0.01f)); });
  // An in-process engine is taken out of its slot for the length of a run. The empty slot is
  // therefore the sign that the transcription has really begun, and a switch made earlier would
  // test something else.
  ASSERT_TRUE(orvak::test::wait_until([&] { return !m.has_loaded_engine(); }, 60s));
  ASSERT_TRUE(m.load_model("scripted"));
  // The run finishes on the engine it holds and returns the old model's text, although the current
  // model has changed in the meantime.
  EXPECT_EQ(text_of(run.get()), kParakeetText);
  EXPECT_EQ(logs_.count("Model changed/unloaded during transcription; dropping stale engine (was "
                        "'parakeet-tdt-0.6b-v2')"),
            1);
  // Putting the old engine back would leave two models loaded, so it has to be dropped when the
  // run finds that its model is no longer the current one.
  EXPECT_FALSE(m.has_loaded_engine());
  EXPECT_EQ(m.current_model_id(), "scripted");
  EXPECT_EQ(text_of(m.transcribe(audio(1600))), "worker");
}

TEST_F(ManagerFixture, SecondConcurrentInProcessTranscriptionFindsNoEngine) {
  add_parakeet();
  auto& m = start();
  ASSERT_TRUE(m.load_model(kParakeetId));
  auto run = std::async(std::launch::async, [&] { return m.transcribe(audio(16000 * 120, 0.01f)); });
  ASSERT_TRUE(orvak::test::wait_until([&] { return !m.has_loaded_engine(); }, 60s));
  // The first run holds the only engine, so this call must fail instead of waiting for it or
  // sharing it.
  auto second = m.transcribe(audio(1600));
  ASSERT_FALSE(second);
  // Which of the two messages comes back is left open. Both say that no engine was available.
  EXPECT_TRUE(second.error() == "Model is not loaded for transcription." ||
              second.error() == "Model failed to load after auto-load attempt. Please check your model settings.")
      << second.error();
  // The refused call must not disturb the running one, which still gets its text and returns the
  // engine to its slot.
  EXPECT_EQ(text_of(run.get()), kParakeetText);
  EXPECT_TRUE(m.has_loaded_engine());
}

}  // namespace
}  // namespace orvak::managers::transcription::test
