// The recording control, live-state and notes commands through the command table on a real
// notes.db: stop, pause, resume and keep recording on a running meeting (the recording clock
// leaves the pause out), the live state from the live list, the store and nothing, a summary
// that waits on its chat server while the status keeps answering, and delete and rename with
// their folder, index and event rules.
#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "dictation_guard/dictation_guard.h"
#include "settings/settings.h"
#include "tests/llm_client/provider_server.h"
#include "tests/notetaker/meeting_fixture.h"
#include "tests/support/background.h"
#include "tests/support/command_table.h"
#include "tests/support/wait.h"

using namespace orvak;
using namespace orvak::notetaker;
using orvak::notetaker::test::consenting;
using orvak::notetaker::test::FakeDictation;
using orvak::notetaker::test::NotetakerRig;
using orvak::shell::CommandResult;
namespace fs = std::filesystem;

namespace {

// Drives recording, live state, summary, rename, delete and list commands through the command
// table, on a rig whose settings already carry consent. Commands pass through call(), on which
// ok() and error() build to parse the answer of a success or a failure, while insert() and count()
// work on the store directly. Recording and processing run beside the test, so it polls for a
// state with a time limit before it checks what depends on it. A meeting that was started is
// stopped and its processing checked as finished before the test ends. StartRequests adds a fake
// dictation, which has to be registered with the app before the start command is called.
class ControlCommands : public ::testing::Test, public NotetakerRig {
protected:
  void SetUp() override {
    write_settings(consenting());
    n = make(services());
    ASSERT_NE(n, nullptr);
    app.manage_once(n);
    orvak::test::install_command_table(app);
  }
  CommandResult call(const std::string& name, const std::string& args = "{}") { return app.invoke_command(name, args); }
  // After a failure this returns null, not the error text. A test that then checks is_null()
  // passes that check, so it is the expectation in here that reports the failed command.
  nlohmann::json ok(const std::string& name, const std::string& args = "{}") {
    auto r = call(name, args);
    EXPECT_TRUE(r.ok) << name << ": " << r.json;
    return r.ok ? nlohmann::json::parse(r.json) : nlohmann::json();
  }
  // An unexpected success gives an empty string, so the comparison with the expected text fails as
  // well.
  std::string error(const std::string& name, const std::string& args = "{}") {
    auto r = call(name, args);
    EXPECT_FALSE(r.ok) << name << " " << args;
    return r.ok ? std::string() : nlohmann::json::parse(r.json).get<std::string>();
  }
  // A fatal assertion in a helper leaves only the helper: the test goes on without the row, and
  // its later checks fail too.
  void insert(const std::string& id, const std::string& title, const std::vector<store::TranscriptSegment>& segments) {
    ASSERT_TRUE(n->store().with_connection([&](utils::sqlite::Connection& db) {
      return db.run("INSERT INTO meetings (id, title, started_at, status, attendees, source) VALUES (?1, ?2, 1, "
                    "'ready', '[]', 'orvak')",
                    {id, title});
    }));
    ASSERT_TRUE(n->store().replace_segments(id, segments));
  }
  // A failed query gives -1 rather than 0, so that it cannot pass for an empty table.
  std::int64_t count(const std::string& sql) {
    return n->store().with_connection([&](utils::sqlite::Connection& db) {
      auto r = db.query_integer(sql);
      return r ? *r : -1;
    });
  }
  std::size_t changes() { return app.events_named("notetaker-meetings-changed").size(); }
  std::int64_t elapsed() { return ok("notetaker_status")["elapsed_ms"].get<std::int64_t>(); }

  std::shared_ptr<Notetaker> n;
};

TEST_F(ControlCommands, StopWithNothingRecordingFails) {
  EXPECT_EQ(error("notetaker_stop"), "Nothing is being recorded");
  // Unlike stop, pause and resume have no error for an idle recorder: false says that nothing
  // changed.
  EXPECT_EQ(ok("notetaker_pause"), false);
  EXPECT_EQ(ok("notetaker_resume"), false);
}

TEST_F(ControlCommands, PauseResumeKeepAndStopARunningMeeting) {
  auto id = n->start_meeting(std::string("Standup"), std::nullopt);
  ASSERT_TRUE(id) << id.error();
  // The clock must be running before the pause, or the frozen value compared below could be a
  // plain zero.
  ASSERT_TRUE(orvak::test::wait_until([&] { return elapsed() > 0; }, std::chrono::seconds(10)));

  // Taken after the start, so that the start's own announcements are not counted with those of
  // pause and resume.
  const auto before = changes();
  EXPECT_EQ(ok("notetaker_pause"), true);
  EXPECT_EQ(ok("notetaker_pause"), false) << "already paused";
  EXPECT_EQ(changes(), before + 1) << "only the pause that paused announces";
  auto status = ok("notetaker_status");
  EXPECT_EQ(status["paused"], true);
  EXPECT_EQ(status["mic_level"], 0.0);

  // While paused the recording clock stands still.
  const auto frozen = elapsed();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(elapsed(), frozen);

  // Read before the resume, so that the wall time measured from here covers all that is recorded
  // after the pause.
  const auto reset_before = capture::wall_clock_ms();
  EXPECT_EQ(ok("notetaker_resume"), true);
  EXPECT_EQ(ok("notetaker_resume"), false);
  EXPECT_EQ(changes(), before + 2);
  EXPECT_EQ(ok("notetaker_status")["paused"], false);
  ASSERT_TRUE(orvak::test::wait_until([&] { return elapsed() > frozen; }, std::chrono::seconds(10)));
  const auto grown = elapsed() - frozen;
  // The recording clock may not outgrow the wall clock by more than 100 ms. The pause lasted at
  // least 300 ms, so if it were counted, the growth would pass this bound. The wall clock is read
  // after the growth, which can only widen the bound.
  EXPECT_LE(grown, capture::wall_clock_ms() - reset_before + 100) << "the pause is left out of the recording time";

  const auto statuses = app.events_named("notetaker-status").size();
  EXPECT_TRUE(ok("notetaker_keep_recording").is_null());
  EXPECT_EQ(app.events_named("notetaker-status").size(), statuses + 1);
  EXPECT_TRUE(ok("notetaker_status")["auto_stop_at_ms"].is_null());

  EXPECT_EQ(ok("notetaker_stop"), *id) << "the stop answers the stopped meeting's id";
  EXPECT_EQ(error("notetaker_stop"), "Nothing is being recorded");
  EXPECT_TRUE(processed(*n, *id));
}

TEST_F(ControlCommands, KeepRecordingWhileIdleStillEmitsAStatus) {
  const auto statuses = app.events_named("notetaker-status").size();
  EXPECT_TRUE(ok("notetaker_keep_recording").is_null());
  EXPECT_EQ(app.events_named("notetaker-status").size(), statuses + 1);
}

TEST_F(ControlCommands, LiveStateFromNothingTheLiveListAndTheStore) {
  EXPECT_EQ(call("notetaker_live_state").json, R"({"panel":null,"segments":[]})");

  // From here the meeting runs through three stages: recording, stopped with its transcript in the
  // store, and deleted.
  auto id = n->start_meeting(std::string("Live"), std::nullopt);
  ASSERT_TRUE(id) << id.error();
  // The live transcript writes its first lines after its first pass; until then the list is
  // the live one (empty), not the store's.
  auto during = ok("notetaker_live_state");
  EXPECT_EQ(during["panel"]["meeting_id"], *id);
  EXPECT_EQ(during["panel"]["phase"], "recording");
  EXPECT_TRUE(during["segments"].is_array());
  ASSERT_TRUE(n->stop_meeting());
  ASSERT_TRUE(processed(*n, *id));
  // Planted only once processing is over, because that pass stores segments of its own and could
  // replace these.
  ASSERT_TRUE(n->store().replace_segments(*id, {{"me", 0, 900, "first"}, {"them", 900, 2000, "second"}}));

  // Stopped: the panel stays and the transcript comes from the store.
  auto stored = n->store().get_meeting(*id);
  ASSERT_TRUE(stored && *stored);
  auto after = ok("notetaker_live_state");
  EXPECT_EQ(after["panel"]["meeting_id"], *id);
  EXPECT_EQ(after["segments"], nlohmann::json::parse(store::to_json((*stored)->segments)));
  // Guards the comparison above, which two empty lists would also pass.
  EXPECT_FALSE(after["segments"].empty());

  ASSERT_TRUE(ok("notetaker_delete", nlohmann::json{{"id", *id}}.dump()).is_null());
  auto deleted = ok("notetaker_live_state");
  // Deleting the note does not close the panel: it still names the meeting, and the transcript is
  // an empty list, not an error.
  EXPECT_EQ(deleted["panel"]["meeting_id"], *id);
  EXPECT_EQ(deleted["segments"], nlohmann::json::array());
}

TEST_F(ControlCommands, SummaryAvailableFollowsTheProvider) {
  // The test starts no server at this address, so a true answer does not depend on reaching the
  // provider.
  orvak::settings::PostProcessProvider custom{"custom", "Custom", "http://127.0.0.1:9/v1", true, std::nullopt, false};
  {
    // The inner scope gives the lock up before the command runs: its answer depends on these
    // settings, and a lock still held could block it.
    std::lock_guard lock(app_settings_mutex);
    app_settings.post_process_providers = {custom};
    app_settings.post_process_provider_id = "custom";
    app_settings.post_process_models = {{"custom", "m"}};
  }
  EXPECT_EQ(ok("notetaker_summary_available"), true);
  {
    std::lock_guard lock(app_settings_mutex);
    // The list still holds only custom, so the chosen id matches no provider.
    app_settings.post_process_provider_id = "missing";
  }
  EXPECT_EQ(ok("notetaker_summary_available"), false);
}

TEST_F(ControlCommands, ASlowSummaryLeavesTheStatusAnswering) {
  orvak::test::ProviderServer server;
  {
    std::lock_guard lock(app_settings_mutex);
    app_settings.post_process_providers = {
        {"custom", "Custom", server.base_url() + "/v1", true, std::nullopt, false}};
    app_settings.post_process_provider_id = "custom";
    app_settings.post_process_models = {{"custom", "notes-model"}};
  }
  insert("m1", "Weekly", {{"me", 0, 1000, "hello"}});
  // Set on the server's thread and read on the test's, hence atomic.
  std::atomic<bool> asked{false};
  server.on([&](const httplib::Request&, httplib::Response& res) {
    asked = true;
    server.wait_released(std::chrono::seconds(120));
    // The extra pair of braces makes choices an array holding one object, and the summary is the
    // content of that object's message. With one pair fewer, choices would be an object.
    nlohmann::json body = {{"choices", {{{"message", {{"role", "assistant"}, {"content", "We said hello."}}}}}}};
    res.set_content(body.dump(), "application/json");
  });
  // The last argument lets the held answer go: without a release the background call would go on
  // waiting for the server when an assertion ends the test early.
  auto summary = orvak::test::run_in_background(
      "the summary", [&] { return call("notetaker_summarize", R"({"id":"m1"})"); }, [&] { server.release(); });
  // Once the request has reached the server, the summary is surely under way; a status asked
  // earlier could answer before it began and prove nothing.
  ASSERT_TRUE(orvak::test::wait_until([&] { return asked.load(); }, std::chrono::seconds(10)));
  // The provider answers only once released: a status that waited for the summary would not
  // answer before it, however long either takes.
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(call("notetaker_status").ok);
    EXPECT_FALSE(summary.ready()) << "the status waited for the summary";
  }
  server.release();
  auto answer = summary.get();
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, R"("We said hello.")");
  EXPECT_EQ(error("notetaker_summarize", R"({"id":"nope"})"), "Meeting not found");
}

TEST_F(ControlCommands, RenameTrimsAndRefreshesTheSearchIndex) {
  insert("m1", "Old", {{"me", 0, 1000, "hello"}});
  const auto before = changes();
  // Only the ends are trimmed: the two leading spaces and the closing space and newline go, while
  // the no-break space between the words stays.
  EXPECT_TRUE(ok("notetaker_rename", R"({"id":"m1","title":"  Quarterly\u00a0planning \n"})").is_null());
  EXPECT_EQ(changes(), before + 1);
  EXPECT_EQ((*n->store().get_meeting("m1"))->title, "Quarterly\u00a0planning");
  // The title was Old before, so a hit on quarterly shows that the index follows the rename, and
  // that case does not matter. A limit of 0 still returns the row.
  auto found = ok("notetaker_list_notes",
                  R"({"query":{"search":"quarterly","sort":"newest","limit":0,"offset":0}})");
  ASSERT_EQ(found["rows"].size(), 1u) << found.dump();
  EXPECT_EQ(found["rows"][0]["id"], "m1");

  // A blank title is accepted and stored as empty, whereas a folder's blank name is refused.
  EXPECT_TRUE(ok("notetaker_rename", R"({"id":"m1","title":"   "})").is_null());
  EXPECT_EQ((*n->store().get_meeting("m1"))->title, "");
  EXPECT_TRUE(ok("notetaker_rename", R"({"id":"nobody","title":"x"})").is_null()) << "an unknown id renames nothing";
  // Three renames, three notices: the unknown id is announced too, although no row changed.
  EXPECT_EQ(changes(), before + 3);
  EXPECT_FALSE(call("notetaker_rename", R"({"id":"m1"})").ok) << "a missing title is an argument error";
}

TEST_F(ControlCommands, DeleteRemovesTheRowsAndOnlyItsOwnRecordingsFolder) {
  const fs::path recordings = dir / "data" / "notetaker" / "recordings";
  insert("m1", "One", {{"me", 0, 1000, "hello"}});
  // insert() writes only rows, so the recordings folders are made by hand; other and a/b stand for
  // folders that no delete here may touch.
  fs::create_directories(recordings / "m1");
  std::ofstream(recordings / "m1" / "me.wav") << "x";
  fs::create_directories(recordings / "other");
  std::ofstream(recordings / "other" / "me.wav") << "x";
  fs::create_directories(recordings / "a" / "b");
  std::ofstream(recordings / "a" / "b" / "me.wav") << "x";

  const auto before = changes();
  EXPECT_TRUE(ok("notetaker_delete", R"({"id":"m1"})").is_null());
  EXPECT_FALSE(fs::exists(recordings / "m1"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM meetings"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM segments"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM notes_fts"), 0);
  EXPECT_TRUE(ok("notetaker_delete", R"({"id":"m1"})").is_null()) << "a second delete also succeeds";
  EXPECT_EQ(changes(), before + 2);

  // Joined to the recordings folder, an empty id or a single dot would name that folder itself,
  // two dots the one above it, and a/b a folder two levels down. Each id is answered as a success,
  // yet both files must remain.
  for (const char* hostile : {"", ".", "..", "a/b", "../notetaker"}) {
    EXPECT_TRUE(ok("notetaker_delete", nlohmann::json{{"id", hostile}}.dump()).is_null()) << hostile;
    EXPECT_TRUE(fs::exists(recordings / "other" / "me.wav")) << hostile;
    EXPECT_TRUE(fs::exists(recordings / "a" / "b" / "me.wav")) << hostile;
  }
}

TEST_F(ControlCommands, ANoteIsNotDeletedWhileItRecordsOrIsTranscribed) {
  live_fails = true;  // the full pass runs on the test's engine, which the test holds
  // Set before the meeting starts, so that the pass after the stop cannot slip through before the
  // test looks at it.
  engine->hold = true;
  auto id = n->start_meeting(std::string("Busy"), std::nullopt);
  ASSERT_TRUE(id) << id.error();
  const fs::path folder = dir / "data" / "notetaker" / "recordings" / *id;
  const std::string args = nlohmann::json{{"id", *id}}.dump();
  // Enough sound for a stretch of speech, so that the full pass has something to transcribe.
  ASSERT_TRUE(orvak::test::wait_until([&] { return elapsed() > 2500; }, std::chrono::seconds(30)));
  EXPECT_EQ(error("notetaker_delete", args), kDeleteWhileRecording);
  EXPECT_TRUE(fs::exists(folder / "me.wav"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM meetings"), 1);
  EXPECT_TRUE(n->is_recording());

  ASSERT_TRUE(n->stop_meeting());
  // Waits until the engine is really held inside the pass; the refusal below is then sure to meet
  // a note in processing.
  ASSERT_TRUE(orvak::test::wait_until([&] { return engine->held.load(); }, std::chrono::seconds(30)));
  EXPECT_EQ(error("notetaker_delete", args), kDeleteWhileProcessing);
  EXPECT_TRUE(fs::exists(folder / "me.wav"));
  engine->hold = false;
  ASSERT_TRUE(processed(*n, *id));
  // Shows that there are segments to remove, so the zero count after the delete means something.
  EXPECT_GT(count("SELECT COUNT(*) FROM segments"), 0);

  EXPECT_TRUE(ok("notetaker_delete", args).is_null()) << "once transcribed the note can go";
  EXPECT_EQ(count("SELECT COUNT(*) FROM meetings"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM segments"), 0);
  EXPECT_FALSE(fs::exists(folder));

  // A row that says it records or is processed (a stop whose processing thread has not begun,
  // a start whose recorder is not yet set) is kept as well.
  for (const char* state : {"recording", "processing"}) {
    // The row is written by SQL alone, with no recorder or processing behind it, so only its
    // status can cause the refusal. It is removed by SQL as well, since the command refuses it and
    // the next round inserts the same id.
    ASSERT_TRUE(n->store().with_connection([&](utils::sqlite::Connection& db) {
      return db.run("INSERT INTO meetings (id, title, started_at, status, attendees, source) VALUES ('m2', 'Two', 1, ?1, "
                    "'[]', 'orvak')",
                    {std::string(state)});
    }));
    EXPECT_FALSE(call("notetaker_delete", R"({"id":"m2"})").ok) << state;
    EXPECT_EQ(count("SELECT COUNT(*) FROM meetings"), 1) << state;
    ASSERT_TRUE(n->store().with_connection(
        [](utils::sqlite::Connection& db) { return db.run("DELETE FROM meetings WHERE id = 'm2'"); }));
  }
}

TEST_F(ControlCommands, DeleteStopsAtTheFirstFailingStatement) {
  insert("m1", "One", {{"me", 0, 1000, "hello"}});
  ASSERT_TRUE(n->store().with_connection([](utils::sqlite::Connection& db) {
    // A row trigger fires only for rows that are really deleted, so the note needs a person for
    // the abort to happen. The raised text then comes back unchanged as the command's error.
    return db.exec("CREATE TRIGGER no_people BEFORE DELETE ON note_people BEGIN SELECT RAISE(ABORT, 'people are kept'); "
                   "END; INSERT INTO note_people (meeting_id, person_key, name) VALUES ('m1', 'ann', 'Ann')");
  }));
  const auto before = changes();
  EXPECT_EQ(error("notetaker_delete", R"({"id":"m1"})"), "people are kept");
  EXPECT_EQ(changes(), before) << "a failed change announces nothing";
  EXPECT_EQ(count("SELECT COUNT(*) FROM segments"), 0) << "the statement before the failure stays done";
  EXPECT_EQ(count("SELECT COUNT(*) FROM meetings"), 1) << "the statements after it do not run";
}

TEST_F(ControlCommands, ListNotesRefusesAMissingSortAndARepeatedMember) {
  insert("m1", "One", {});
  EXPECT_FALSE(call("notetaker_list_notes", R"({"query":{"limit":0,"offset":0}})").ok);
  // Both values are valid on their own: it is the repetition that is refused, while the unknown
  // member in the next query is ignored.
  EXPECT_FALSE(call("notetaker_list_notes", R"({"query":{"sort":"newest","sort":"oldest","limit":0,"offset":0}})").ok);
  auto page = ok("notetaker_list_notes", R"({"query":{"sort":"newest","limit":1000,"offset":0,"extra":1}})");
  EXPECT_EQ(page["total"], 1);
  EXPECT_EQ(page["rows"][0]["source"], "orvak");
}

}  // namespace

namespace {

// Inherits the set-up with consent given and the app ready; the dictation stays unknown to the app
// until a test calls with_dictation().
class StartRequests : public ControlCommands {
protected:
  // One object is registered under both interfaces, so a stop asked through one and the recording
  // state read through the other concern the same dictation.
  void with_dictation() {
    app.manage_once<dictation_guard::DictationRecorder>(dictation);
    app.manage_once<dictation_guard::DictationCoordinator>(dictation);
  }
  std::shared_ptr<FakeDictation> dictation = std::make_shared<FakeDictation>();
};

TEST_F(StartRequests, AStartWithoutADictationAnswersTheNewMeetingsId) {
  // A null title and an absent one, as in the second start, are both accepted.
  auto id = ok("notetaker_start", R"({"title":null})");
  ASSERT_TRUE(id.is_string());
  EXPECT_EQ(id.get<std::string>().size(), 20u);
  EXPECT_EQ(ok("notetaker_start", "{}"), id) << "a second start answers the running meeting";
  EXPECT_EQ(ok("notetaker_stop"), id) << "the stop answers the stopped meeting's id";
  EXPECT_TRUE(processed(*n, id.get<std::string>()));
}

TEST_F(StartRequests, DuringADictationTheDictationEndsFirstThenTheMeetingRecords) {
  with_dictation();
  EXPECT_EQ(ok("notetaker_start", R"({"title":"After"})"), "") << "the start is deferred";
  EXPECT_EQ(dictation->stops(), 1u) << "the dictation was asked to finish";
  // The flag outlives the test, so exchange checks it and resets it in one step, leaving nothing
  // for later tests.
  EXPECT_TRUE(dictation_guard::DICTATION_FINISHED_EARLY.exchange(false));
  EXPECT_FALSE(n->is_recording()) << "nothing starts while the dictation records";
  // Ending the dictation is what lets the deferred start go ahead. It does so in its own time,
  // hence the polling, and the title given with the command must survive the wait.
  dictation->recording = false;
  ASSERT_TRUE(orvak::test::wait_until([&] { return n->is_recording(); }, std::chrono::seconds(10)));
  EXPECT_EQ(ok("notetaker_status")["title"], "After");
  auto id = n->stop_meeting();
  ASSERT_TRUE(id);
  EXPECT_TRUE(processed(*n, *id));
}

TEST_F(StartRequests, WithoutConsentTheDictationGoesOn) {
  with_dictation();
  NotetakerSettings s = n->settings();
  s.consent_acknowledged = false;
  ASSERT_TRUE(n->save_settings(s));
  EXPECT_EQ(error("notetaker_start", "{}"), "consent_required");
  // Consent is checked before the dictation is touched: a refused start must not cost the user the
  // dictation in progress.
  EXPECT_EQ(dictation->stops(), 0u);
  EXPECT_FALSE(n->is_recording());
}

TEST_F(StartRequests, OpenMainSendsTheMeetingOrNull) {
  EXPECT_TRUE(ok("notetaker_open_main", R"({"meetingId":null})").is_null());
  EXPECT_TRUE(ok("notetaker_open_main", R"({"meetingId":"m1"})").is_null());
  auto sent = app.events_named("notetaker-open");
  ASSERT_EQ(sent.size(), 2u);
  // The payload is the bare JSON value, so no meeting is the word null and an id comes in quotes.
  EXPECT_EQ(sent[0].payload_json, "null");
  EXPECT_EQ(sent[1].payload_json, R"("m1")");
}

}  // namespace
