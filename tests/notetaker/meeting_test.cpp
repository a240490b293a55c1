// MeetingLifecycle through the notetaker with scripted devices and engines on a real notes.db: start
// refusals, a meeting to its "ready" note with the events in order, the live transcript and
// the full pass, a segment write that fails, two full passes at once, recovery at start-up,
// the auto-stop rule on an injected clock, and saving the settings.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "notetaker/capture/float_wav_writer.h"
#include "settings/settings.h"
#include "tests/llm_client/provider_server.h"
#include "tests/notetaker/meeting_fixture.h"
#include "tests/support/command_table.h"
#include "tests/support/fresh_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/small_disk.h"

namespace fs = std::filesystem;
using namespace orvak;
using namespace orvak::notetaker;
using namespace std::chrono_literals;
using orvak::notetaker::test::consenting;
using orvak::notetaker::test::NotetakerRig;
using store::MeetingStatus;

namespace {

class MeetingLifecycle : public ::testing::Test, public NotetakerRig {
protected:
  std::shared_ptr<Notetaker> start_with(NotetakerSettings s) {
    write_settings(s);
    auto n = make(services());
    EXPECT_NE(n, nullptr);
    return n;
  }
  // Lets the capture run long enough for the microphone to play a burst or two.
  void record_for(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }
  // One meeting of 2.5 s, stopped and processed: its id (empty when it could not start).
  std::string record_meeting(Notetaker& n, const std::string& title) {
    auto id = n.start_meeting(title, std::nullopt);
    EXPECT_TRUE(id) << id.error();
    if (!id) return "";
    record_for(2500ms);
    EXPECT_TRUE(n.stop_meeting());
    EXPECT_TRUE(processed(n, *id));
    return *id;
  }
  // The store refuses every transcript line from now on.
  void refuse_segments(Notetaker& n) {
    ASSERT_TRUE(n.store().with_connection([](utils::sqlite::Connection& db) {
      return db.exec("CREATE TRIGGER no_segments BEFORE INSERT ON segments BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
    }));
  }
};

TEST_F(MeetingLifecycle, WithoutConsentTheStartIsRefusedAndTheMainWindowAsked) {
  auto n = start_with(NotetakerSettings{});
  auto started = n->start_meeting(std::nullopt, std::nullopt);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "consent_required");
  EXPECT_EQ(app.events_named("notetaker-consent-required").size(), 1u);
  EXPECT_FALSE(n->is_recording());
  EXPECT_TRUE(fs::is_empty(dir / "data" / "notetaker" / "recordings"));
}

TEST_F(MeetingLifecycle, ASecondStartReturnsTheRunningMeetingAndKeepsItsEventOut) {
  auto n = start_with(consenting());
  auto first = n->start_meeting(std::string("Standup"), std::nullopt);
  ASSERT_TRUE(first) << first.error();
  calendar::CalendarEvent event{"ev_2024-01-15T09:00:00Z", "Planning", 0, 1, false, std::nullopt, {}, false};
  auto second = n->start_meeting(std::string("Other"), event);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, *first);
  EXPECT_FALSE(n->was_auto_started(event.id));
  EXPECT_FALSE(n->was_reminded(event.id));
  EXPECT_EQ(n->status().title, "Standup");
  ASSERT_TRUE(n->stop_meeting());
}

TEST_F(MeetingLifecycle, OpenFailuresAreTheStartsError) {
  auto s = services();
  s.open_timeout = 200ms;
  write_settings(consenting());
  auto n = make(s);
  audio->hang_open = true;
  auto timed_out = n->start_meeting(std::nullopt, std::nullopt);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error(), "Timed out opening the microphone");
  EXPECT_FALSE(n->is_recording());
  audio->release = true;  // the capture sees `stop` and ends by itself

  audio->hang_open = false;
  audio->no_microphone = true;
  auto no_mic = n->start_meeting(std::nullopt, std::nullopt);
  ASSERT_FALSE(no_mic);
  EXPECT_EQ(no_mic.error(), "No microphone found");
  EXPECT_FALSE(n->is_recording());
}

// A start on a full disk says so, instead of waiting for a microphone that opened long ago,
// and leaves no recording folder, track or note behind; the next start once there is room works.
// A process of its own, the rig in it: the full disk's child is forked, and must not inherit a
// lock that a thread of an earlier case held at that moment.
TEST(MeetingOnAFullDisk, AStartOnAFullDiskSaysSoAndLeavesNothingBehind) {
  ORVAK_IN_FRESH_PROCESS({
    NotetakerRig rig;
    const fs::path data = rig.dir / "data";
    int code = orvak::test::on_small_disk(data, "1m", [&] {
      rig.write_settings(consenting());
      auto n = rig.make(rig.services());
      if (!n) return 2;
      if (!orvak::test::fill_disk(data / "filler")) return 3;
      auto started = n->start_meeting(std::string("On a full disk"), std::nullopt);
      if (started) return 4;
      if (started.error() != capture::kDiskFullAtStart) {
        std::fprintf(stderr, "the start said: %s\n", started.error().c_str());
        return 5;
      }
      if (n->is_recording()) return 6;
      if (!fs::is_empty(data / "notetaker" / "recordings")) return 7;
      auto notes = n->store().with_connection([](utils::sqlite::Connection& db) -> Result<std::int64_t> {
        return db.query_integer("SELECT count(*) FROM meetings");
      });
      if (!notes || *notes != 0) return 8;

      fs::remove(data / "filler");
      auto next = n->start_meeting(std::string("Once there is room"), std::nullopt);
      if (!next) {
        std::fprintf(stderr, "the next start said: %s\n", next.error().c_str());
        return 9;
      }
      if (!n->stop_meeting()) return 10;
      return 0;
    });
    if (code == orvak::test::kNoSmallDisk) GTEST_SKIP() << "no private mount namespace here to make a full disk";
    EXPECT_EQ(code, 0);
  });
}

TEST_F(MeetingLifecycle, AMeetingEndsAsAReadyNoteWithItsEventsInOrder) {
  auto n = start_with(consenting());
  calendar::CalendarEvent event{"ev1", "Weekly sync", 0, 4'000'000'000'000, false, std::string("https://meet.example/x"),
                                {"Ann <ann@example.com>"}, false};
  auto id = n->start_meeting(std::string("  "), event);
  ASSERT_TRUE(id) << id.error();
  EXPECT_TRUE(n->was_auto_started("ev1"));
  EXPECT_TRUE(n->was_reminded("ev1"));
  auto recording = nlohmann::json::parse(serialize_notetaker_status(n->status()));
  EXPECT_EQ(recording["state"], "recording");
  EXPECT_EQ(recording["title"], "Weekly sync");
  const fs::path folder = dir / "data" / "notetaker" / "recordings" / *id;
  EXPECT_TRUE(fs::exists(folder / "me.wav"));
  EXPECT_TRUE(fs::exists(folder / "them.wav"));
  record_for(2500ms);

  auto stopped = n->stop_meeting();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(*stopped, *id);
  EXPECT_FALSE(n->stop_meeting()) << "a second stop finds nothing";
  ASSERT_TRUE(processed(*n, *id));
  auto m = meeting(*n, *id);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->status, MeetingStatus::ready);
  EXPECT_EQ(m->title, "Weekly sync");
  EXPECT_EQ(m->join_url, "https://meet.example/x");
  EXPECT_GT(m->duration_ms, 2000);
  ASSERT_FALSE(m->segments.empty());
  EXPECT_EQ(m->segments[0].speaker, "me");
  EXPECT_EQ(m->segments[0].text, "live words");
  EXPECT_FALSE(fs::exists(folder)) << "the audio goes once the transcript is stored";
  EXPECT_EQ(engine->transcribed, 0) << "the live transcript is used as it is";

  // The panel follows the meeting through every phase; the status and the notes list follow.
  std::vector<std::string> phases;
  for (const auto& e : app.events_named("notetaker-panel"))
    phases.push_back(nlohmann::json::parse(e.payload_json)["phase"]);
  EXPECT_EQ(phases.front(), "recording");
  EXPECT_EQ(phases[1], "saving");
  EXPECT_EQ(phases[2], "transcribing");
  EXPECT_EQ(phases.back(), "done");
  auto order = event_names({"notetaker-panel", "notetaker-status", "notetaker-meetings-changed"});
  ASSERT_GE(order.size(), 3u);
  EXPECT_EQ(order[0], "notetaker-panel");
  EXPECT_EQ(order[1], "notetaker-status");
  EXPECT_EQ(order[2], "notetaker-meetings-changed");
  EXPECT_EQ(order.back(), "notetaker-panel");
  auto idle = nlohmann::json::parse(serialize_notetaker_status(n->status()));
  EXPECT_EQ(idle["state"], "idle");
  EXPECT_TRUE(idle["processing"].empty());
}

TEST_F(MeetingLifecycle, KeepAudioKeepsTheFolderAndALiveFailureRunsTheFullPass) {
  auto s = consenting();
  s.keep_audio = true;
  auto n = start_with(s);
  live_fails = true;
  orvak::test::LogCapture logs;
  const std::string id = record_meeting(*n, "Retro");
  auto m = meeting(*n, id);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->status, MeetingStatus::ready);
  ASSERT_FALSE(m->segments.empty());
  EXPECT_EQ(m->segments[0].text, "full pass words (call-model)");
  EXPECT_TRUE(logs.contains("live transcript unusable for " + id + ", doing a full pass"));
  const fs::path folder = dir / "data" / "notetaker" / "recordings" / id;
  EXPECT_TRUE(fs::exists(folder / "me.wav"));
  EXPECT_TRUE(fs::exists(folder / "them.wav"));
}

// The store refusing the transcript must not lose the recording: the meeting is failed with
// the store's text and the audio stays for another try.
TEST_F(MeetingLifecycle, ASegmentWriteThatFailsKeepsTheAudio) {
  auto n = start_with(consenting());
  refuse_segments(*n);
  const std::string id = record_meeting(*n, "Lost?");
  auto m = meeting(*n, id);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->status, MeetingStatus::failed);
  ASSERT_TRUE(m->error);
  EXPECT_NE(m->error->find("disk is full"), std::string::npos) << *m->error;
  EXPECT_TRUE(fs::exists(dir / "data" / "notetaker" / "recordings" / id / "me.wav"));
  auto panel = n->panel();
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->phase, PanelPhase::failed);
}

// A failed transcript stays failed on the panel when the automatic summary runs after it.
TEST_F(MeetingLifecycle, AFailedTranscriptStaysFailedAfterTheAutomaticSummary) {
  auto s = consenting();
  s.auto_summary = true;
  app_settings.post_process_providers = {{"custom", "Custom", "http://127.0.0.1:9/v1", true, std::nullopt, false}};
  app_settings.post_process_provider_id = "custom";
  app_settings.post_process_models = {{"custom", "m"}};
  auto n = start_with(s);
  refuse_segments(*n);
  orvak::test::LogCapture logs;
  const std::string id = record_meeting(*n, "Summarised?");
  auto phases = [&] {
    std::vector<std::string> out;
    for (const auto& e : app.events_named("notetaker-panel"))
      out.push_back(nlohmann::json::parse(e.payload_json)["phase"]);
    return out;
  };
  ASSERT_TRUE(orvak::test::wait_until([&] {
    auto p = phases();
    return p.size() >= 3 && p[p.size() - 2] == "summarizing" && p.back() == "failed";
  }, 60s));
  auto p = phases();
  EXPECT_EQ(p[p.size() - 3], "failed");
  EXPECT_TRUE(logs.contains("Notetaker: auto-summary for " + id + " failed"));
  EXPECT_NE(n->panel()->error->find("disk is full"), std::string::npos);
}

// The provider answers 500 to the automatic summary: the note keeps why, for the page to say.
TEST_F(MeetingLifecycle, AnAutomaticSummaryThatFailedIsKeptOnTheNote) {
  orvak::test::ProviderServer server;
  server.on([](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content(R"({"error":{"message":"Internal Server Error"}})", "application/json");
  });
  auto s = consenting();
  s.auto_summary = true;
  app_settings.post_process_providers = {{"custom", "Custom", server.base_url() + "/v1", true, std::nullopt, false}};
  app_settings.post_process_provider_id = "custom";
  app_settings.post_process_models = {{"custom", "m"}};
  auto n = start_with(s);
  app.manage_once(n);
  orvak::test::install_command_table(app);
  orvak::test::LogCapture logs;
  const std::string id = record_meeting(*n, "Summarised?");
  ASSERT_TRUE(orvak::test::wait_until([&] { return logs.contains("Notetaker: auto-summary for " + id + " failed"); }, 60s));
  auto got = app.invoke_command("notetaker_get", nlohmann::json{{"id", id}}.dump());
  ASSERT_TRUE(got.ok) << got.json;
  const auto note = nlohmann::json::parse(got.json);
  EXPECT_EQ(note["status"], "ready");
  EXPECT_TRUE(note["summary"].is_null());
  EXPECT_EQ(note["summary_error"], "ai_provider_error");
  EXPECT_TRUE(logs.contains("Internal Server Error")) << "the provider's text stays in the log";
}

// A stop marks the calendar events that are on (or start within 5 minutes) as handled.
TEST_F(MeetingLifecycle, AStopMarksTheEventsThatAreOnNow) {
  real_clock = false;
  auto n = start_with(consenting());
  const std::int64_t now = now_ms;
  auto event = [](std::string id, std::int64_t start, std::int64_t end) {
    return calendar::CalendarEvent{std::move(id), "E", start, end, false, std::nullopt, {}, false};
  };
  n->replace_calendar_events({event("soon", now + 300'000, now + 900'000), event("later", now + 300'001, now + 900'000),
                              event("on", now - 60'000, now + 60'000), event("ended", now - 60'000, now)});
  auto id = n->start_meeting(std::string("Adhoc"), std::nullopt);
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(n->stop_meeting());
  for (const char* e : {"soon", "on"}) {
    EXPECT_TRUE(n->was_auto_started(e)) << e;
    EXPECT_TRUE(n->was_reminded(e)) << e;
  }
  for (const char* e : {"later", "ended"}) {
    EXPECT_FALSE(n->was_auto_started(e)) << e;
    EXPECT_FALSE(n->was_reminded(e)) << e;
  }
  ASSERT_TRUE(processed(*n, *id));
}

// The status loop: idle turns wait a second and send nothing; recording turns send the status
// every 250 ms, and every 4th applies the auto-stop rule.
TEST_F(MeetingLifecycle, StatusLoopTurns) {
  audio->speaking = false;
  real_clock = false;
  auto n = start_with(consenting());
  std::uint32_t ticks = 0;
  app.clear_events();
  EXPECT_EQ(n->status_loop_turn(ticks), 1000ms);
  EXPECT_TRUE(app.events_named("notetaker-status").empty());
  auto id = n->start_meeting(std::string("Loop"), std::nullopt);
  ASSERT_TRUE(id) << id.error();
  app.clear_events();
  now_ms += 170'000;  // within the countdown once a check runs
  for (int i = 0; i < 3; ++i) EXPECT_EQ(n->status_loop_turn(ticks), 250ms);
  EXPECT_EQ(app.events_named("notetaker-status").size(), 3u);
  EXPECT_FALSE(n->status().auto_stop_at_ms);
  n->status_loop_turn(ticks);
  EXPECT_TRUE(n->status().auto_stop_at_ms) << "the 4th turn checks";
  ASSERT_TRUE(n->stop_meeting());
  ASSERT_TRUE(processed(*n, *id));
}

// The meter and status threads wait while nothing records and take up their turns for every
// meeting: the widget hears the microphone level and the status goes out with the recording's
// running time, for a first meeting and again for one after a stop.
TEST_F(MeetingLifecycle, MeterAndStatusThreadsReportWhileEachMeetingRecords) {
  app.add_window_label("notetaker_widget");
  auto n = start_with(consenting());
  Notetaker::start_meter_thread(n);
  Notetaker::start_status_thread(n);
  for (const char* title : {"First", "Second"}) {
    SCOPED_TRACE(title);
    auto id = n->start_meeting(std::string(title), std::nullopt);
    ASSERT_TRUE(id) << id.error();
    app.clear_events();  // the start's own status goes
    auto loop_statuses = [&] {
      std::size_t recording = 0;
      for (const auto& e : app.events_named("notetaker-status")) {
        auto status = nlohmann::json::parse(e.payload_json);
        if (status["meeting_id"] == *id && status["elapsed_ms"].get<std::int64_t>() > 0) ++recording;
      }
      return recording;
    };
    EXPECT_TRUE(orvak::test::wait_until(
        [&] { return !app.events_named("notetaker-mic-level").empty() && loop_statuses() >= 2; }, 60s))
        << app.events_named("notetaker-mic-level").size() << " levels, " << loop_statuses() << " statuses";
    for (const auto& e : app.events_named("notetaker-mic-level")) EXPECT_EQ(e.window_label, "notetaker_widget");
    ASSERT_TRUE(n->stop_meeting());
    ASSERT_TRUE(processed(*n, *id));
  }
}

// ---- recovery ----

// One second of silence (plus `lead` more), then `bursts` one-second bursts one second apart.
void write_track(const fs::path& path, std::size_t bursts, bool finish, std::size_t lead = 0) {
  auto w = capture::FloatWavWriter::create(path, 16000);
  ASSERT_TRUE(w) << w.error();
  std::vector<float> loud(16000, 0.25f), quiet(16000, 0.0f);
  for (std::size_t i = 0; i <= lead; ++i) ASSERT_TRUE(w->append(quiet));
  for (std::size_t i = 0; i < bursts; ++i) {
    ASSERT_TRUE(w->append(loud));
    ASSERT_TRUE(w->append(quiet));
  }
  if (finish) {
    ASSERT_TRUE(w->finish());
  }
  // Without finish the writer closes the file as a crash leaves it: both sizes 0.
}

void insert_unfinished(Notetaker& n, const std::string& id, const std::string& status) {
  ASSERT_TRUE(n.store().with_connection([&](utils::sqlite::Connection& db) {
    using utils::sqlite::Value;
    return db.run("INSERT INTO meetings (id, title, started_at, status, attendees, source) VALUES (?1, ?2, 1, ?3, '[]', 'orvak')",
                  {Value(id), Value("Left " + id), Value(status)});
  }));
}

TEST_F(MeetingLifecycle, RecoveryTranscribesGoodAndCrashLeftTracksAndFailsTheRest) {
  write_settings(consenting());
  {
    auto first = make(services());
    ASSERT_NE(first, nullptr);
    insert_unfinished(*first, "good", "processing");
    insert_unfinished(*first, "crashed", "recording");
    insert_unfinished(*first, "empty", "recording");
    insert_unfinished(*first, "gone", "recording");
  }
  const fs::path rec = dir / "data" / "notetaker" / "recordings";
  fs::create_directories(rec / "good");
  fs::create_directories(rec / "crashed");
  fs::create_directories(rec / "empty");
  write_track(rec / "good" / "me.wav", 2, true);
  write_track(rec / "crashed" / "me.wav", 3, false);
  write_track(rec / "crashed" / "them.wav", 1, false, 7);  // after mine: no echo
  { std::ofstream(rec / "empty" / "me.wav"); }
  // Folders that no note lists: killed between making the folder and storing the row.
  fs::create_directories(rec / "20261219-101500-0a1f");
  write_track(rec / "20261219-101500-0a1f" / "me.wav", 2, false);
  fs::create_directories(rec / "20261219-101600-0b2e");  // a start that failed: no audio
  { std::ofstream(rec / "20261219-101600-0b2e" / "me.wav"); }
  fs::create_directories(rec / "not-a-meeting");

  auto n = make(services());
  ASSERT_NE(n, nullptr);
  for (const char* id : {"good", "crashed"}) {
    ASSERT_TRUE(processed(*n, id)) << id;
    auto m = meeting(*n, id);
    ASSERT_TRUE(m) << id;
    EXPECT_EQ(m->status, MeetingStatus::ready) << id;
    EXPECT_EQ(m->title, std::string("Left ") + id);
  }
  EXPECT_EQ(meeting(*n, "good")->segments.size(), 2u);
  auto crashed = meeting(*n, "crashed")->segments;
  ASSERT_EQ(crashed.size(), 4u) << "three bursts of mine, one of theirs";
  EXPECT_EQ(std::count_if(crashed.begin(), crashed.end(), [](auto& s) { return s.speaker == "them"; }), 1);
  // The length of what was recorded: the longer track, theirs (up to 10 s, what reached the
  // disk before the crash; mine is 7 s).
  EXPECT_GT(meeting(*n, "crashed")->duration_ms, 7'000);
  EXPECT_LE(meeting(*n, "crashed")->duration_ms, 10'000);
  EXPECT_EQ(meeting(*n, "good")->duration_ms, 5'000);
  for (const char* id : {"empty", "gone"}) {
    auto m = meeting(*n, id);
    ASSERT_TRUE(m) << id;
    EXPECT_EQ(m->status, MeetingStatus::failed) << id;
    EXPECT_EQ(m->error, "Orvak was closed before this recording was saved.") << id;
  }
  EXPECT_FALSE(fs::exists(rec / "good"));
  EXPECT_TRUE(fs::exists(rec / "empty"));

  ASSERT_TRUE(processed(*n, "20261219-101500-0a1f"));
  auto unlisted = meeting(*n, "20261219-101500-0a1f");
  ASSERT_TRUE(unlisted);
  EXPECT_EQ(unlisted->status, MeetingStatus::ready) << unlisted->error.value_or("");
  EXPECT_EQ(unlisted->title, "Meeting");
  EXPECT_EQ(unlisted->started_at, 1'797'675'300'000);  // 2026-12-19 10:15:00 UTC
  EXPECT_EQ(unlisted->segments.size(), 2u);
  EXPECT_GT(unlisted->duration_ms, 0);
  EXPECT_FALSE(meeting(*n, "20261219-101600-0b2e"));
  EXPECT_FALSE(fs::exists(rec / "20261219-101600-0b2e"));
  EXPECT_TRUE(fs::exists(rec / "not-a-meeting"));
}

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(MeetingLifecycle, RecoveryReadsNoTrackThatLinksOutOfTheDataFolder) {
  write_settings(consenting());
  {
    auto first = make(services());
    ASSERT_NE(first, nullptr);
    insert_unfinished(*first, "linked", "processing");
    insert_unfinished(*first, "their-link", "recording");
    insert_unfinished(*first, "linked-folder", "processing");
  }
  // Speech outside the data folder, left as a crash leaves a track (a repair would rewrite it).
  const fs::path outside = dir / "elsewhere";
  fs::create_directories(outside / "folder");
  write_track(outside / "speech.wav", 3, false);
  write_track(outside / "folder" / "me.wav", 3, false);
  const std::string speech = file_bytes(outside / "speech.wav");
  const fs::path rec = dir / "data" / "notetaker" / "recordings";
  fs::create_directories(rec / "linked");
  fs::create_symlink(outside / "speech.wav", rec / "linked" / "me.wav");
  fs::create_directories(rec / "their-link");
  write_track(rec / "their-link" / "me.wav", 1, true);
  fs::create_symlink(outside / "speech.wav", rec / "their-link" / "them.wav");
  fs::create_directory_symlink(outside / "folder", rec / "linked-folder");
  fs::create_directories(rec / "20261219-101700-0c3d");  // a folder no note lists
  fs::create_symlink(outside / "speech.wav", rec / "20261219-101700-0c3d" / "me.wav");

  auto n = make(services());
  ASSERT_NE(n, nullptr);
  for (const char* id : {"linked", "linked-folder"}) {
    auto m = meeting(*n, id);
    ASSERT_TRUE(m) << id;
    EXPECT_EQ(m->status, MeetingStatus::failed) << id;
    EXPECT_TRUE(m->segments.empty()) << id;
  }
  ASSERT_TRUE(processed(*n, "their-link"));
  auto mine = meeting(*n, "their-link");
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->status, MeetingStatus::ready) << mine->error.value_or("");
  ASSERT_EQ(mine->segments.size(), 1u) << "only my own track";
  EXPECT_EQ(mine->segments[0].speaker, "me");
  EXPECT_FALSE(meeting(*n, "20261219-101700-0c3d"));
  EXPECT_FALSE(fs::exists(rec / "20261219-101700-0c3d"));
  EXPECT_EQ(file_bytes(outside / "speech.wav"), speech) << "the file outside is neither read into a note nor changed";
  EXPECT_TRUE(fs::exists(outside / "folder" / "me.wav"));
}

// Both passes share the one engine; each loads its model and switches back at its end, so
// they must not interleave.
TEST_F(MeetingLifecycle, TwoFullPassesAtOnceRunOneAfterTheOther) {
  write_settings(consenting());
  engine->delay = 20ms;
  engine->loaded = "dictation-model";
  {
    auto first = make(services());
    ASSERT_NE(first, nullptr);
    insert_unfinished(*first, "a", "processing");
    insert_unfinished(*first, "b", "processing");
  }
  for (const char* id : {"a", "b"}) {
    fs::create_directories(dir / "data" / "notetaker" / "recordings" / id);
    write_track(dir / "data" / "notetaker" / "recordings" / id / "me.wav", 3, true);
  }
  auto n = make(services());
  ASSERT_NE(n, nullptr);
  ASSERT_TRUE(processed(*n, "a"));
  ASSERT_TRUE(processed(*n, "b"));
  EXPECT_EQ(engine->most_active, 1);
  EXPECT_EQ(engine->loads, (std::vector<std::string>{"call-model", "dictation-model", "call-model", "dictation-model"}));
  for (const char* id : {"a", "b"}) {
    const auto segments = meeting(*n, id)->segments;
    EXPECT_EQ(segments.size(), 3u) << id;
    for (const auto& s : segments) EXPECT_EQ(s.text, "full pass words (call-model)") << id;
  }
}

// ---- auto-stop on the injected clock ----

TEST_F(MeetingLifecycle, BothSidesSilentCountsDownAt165sAndStopsAt180s) {
  audio->speaking = false;
  real_clock = false;
  auto n = start_with(consenting());
  const std::int64_t a = now_ms;
  auto id = n->start_meeting(std::string("Quiet"), std::nullopt);
  ASSERT_TRUE(id) << id.error();
  n->auto_stop_check(a + 164'999);
  EXPECT_FALSE(n->status().auto_stop_at_ms);
  n->auto_stop_check(a + 165'000);
  EXPECT_EQ(n->status().auto_stop_at_ms, a + 180'000);
  EXPECT_TRUE(n->widget_expanded());
  // Keeping the recording ends the countdown and counts the 3 minutes from then.
  n->reset_silence(a + 170'000);
  EXPECT_FALSE(n->status().auto_stop_at_ms);
  EXPECT_FALSE(n->widget_expanded());
  n->auto_stop_check(a + 180'000);
  EXPECT_TRUE(n->is_recording());
  n->auto_stop_check(a + 170'000 + 165'000);
  EXPECT_TRUE(n->status().auto_stop_at_ms);
  n->auto_stop_check(a + 170'000 + 180'000);
  EXPECT_FALSE(n->is_recording());
  ASSERT_TRUE(processed(*n, *id));
}

TEST_F(MeetingLifecycle, AfterTheEventsEndTheOtherSidesQuietStopsTheCall) {
  real_clock = false;  // the microphone keeps speaking: its sounds are stamped with the test's clock
  auto n = start_with(consenting());
  const std::int64_t a = now_ms;
  const std::int64_t e = a + 600'000;
  calendar::CalendarEvent event{"ev", "Call", a, e, false, std::nullopt, {}, false};
  auto id = n->start_meeting(std::nullopt, event);
  ASSERT_TRUE(id) << id.error();
  auto at = [&](std::int64_t t) {
    now_ms = t;
    // The microphone's next burst is stamped with this time.
    ASSERT_TRUE(orvak::test::wait_until([&] { return n->last_microphone_sound_ms() >= t; }, 60s));
    n->auto_stop_check(t);
  };
  at(e + 44'000);
  EXPECT_FALSE(n->status().auto_stop_at_ms);
  at(e + 45'000);
  EXPECT_EQ(n->status().auto_stop_at_ms, e + 60'000);
  at(e + 60'000);
  EXPECT_FALSE(n->is_recording());
  ASSERT_TRUE(processed(*n, *id));
}

// ---- settings ----

TEST_F(MeetingLifecycle, SavingSettingsWritesTheFileForTheUserAlone) {
  auto n = start_with(NotetakerSettings{});
  auto s = consenting();
  s.calendar_urls = {"https://cal.example/secret.ics"};
  s.popup_lead_seconds = 5;
  s.widget_offset = 2.5;
  ASSERT_TRUE(n->save_settings(s));
  const fs::path file = dir / "data" / "notetaker" / "settings.json";
  EXPECT_EQ(notetaker::settings::read_settings_file(file.parent_path()), s);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The same list again keeps the last refresh; a reordered one asks for a new refresh.
  n->mark_calendar_refreshed();
  ASSERT_TRUE(n->save_settings(s));
  EXPECT_FALSE(n->calendar_refresh_due());
  s.calendar_urls = {"https://cal.example/other.ics", "https://cal.example/secret.ics"};
  ASSERT_TRUE(n->save_settings(s));
  EXPECT_TRUE(n->calendar_refresh_due());
  n->mark_calendar_refreshed();
  s.calendar_urls = {"https://cal.example/secret.ics", "https://cal.example/other.ics"};
  ASSERT_TRUE(n->save_settings(s));
  EXPECT_TRUE(n->calendar_refresh_due());
  EXPECT_TRUE(app.events_named("notetaker-calendar").empty()) << "a non-empty list leaves the cache";

  // Emptying the addresses empties the cache at once.
  n->replace_calendar_events({calendar::CalendarEvent{"x", "X", 1, 2, false, std::nullopt, {}, false}});
  app.clear_events();
  s.calendar_urls.clear();
  ASSERT_TRUE(n->save_settings(s));
  EXPECT_TRUE(n->calendar_events().empty());
  auto calendar = app.events_named("notetaker-calendar");
  ASSERT_EQ(calendar.size(), 1u);
  EXPECT_EQ(calendar[0].payload_json, "[]");

  // With the folder gone the save fails with the system's text, and nothing of it takes effect:
  // memory keeps what the file last held, the calendar is neither reset nor emptied.
  s.calendar_urls = {"https://cal.example/secret.ics"};
  ASSERT_TRUE(n->save_settings(s));
  n->replace_calendar_events({calendar::CalendarEvent{"y", "Y", 1, 2, false, std::nullopt, {}, false}});
  n->mark_calendar_refreshed();
  app.clear_events();
  const NotetakerSettings before = n->settings();
  fs::remove_all(dir / "data" / "notetaker");
  NotetakerSettings failing = s;
  failing.auto_start = true;
  failing.calendar_urls.clear();
  auto saved = n->save_settings(failing);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "No such file or directory");
  EXPECT_EQ(n->settings(), before);
  EXPECT_FALSE(n->settings().auto_start);
  EXPECT_FALSE(n->calendar_refresh_due());
  EXPECT_EQ(n->calendar_events().size(), 1u);
  EXPECT_TRUE(app.events_named("notetaker-calendar").empty());
  EXPECT_FALSE(n->save_widget_spot(WidgetPosition::top, 0.25));
  EXPECT_EQ(n->settings(), before) << "the widget's spot as well";
  EXPECT_FALSE(fs::exists(dir / "data" / "notetaker"));

  // Once the file can be written again the save and its reactions take effect.
  fs::create_directories(dir / "data" / "notetaker");
  ASSERT_TRUE(n->save_settings(failing));
  EXPECT_TRUE(n->settings().auto_start);
  EXPECT_TRUE(n->calendar_events().empty());
  EXPECT_EQ(app.events_named("notetaker-calendar").size(), 1u);
  EXPECT_EQ(notetaker::settings::read_settings_file(dir / "data" / "notetaker"), failing);
}

// The two settings commands through the application's command table.
TEST_F(MeetingLifecycle, SettingsCommandsReadAndSaveTheRecord) {
  auto n = start_with(NotetakerSettings{});
  app.manage_once(n);
  orvak::test::install_command_table(app);
  auto got = app.invoke_command("notetaker_get_settings", "{}");
  ASSERT_TRUE(got.ok) << got.json;
  EXPECT_EQ(got.json, notetaker::settings::settings_json(NotetakerSettings{}));

  auto saved = app.invoke_command("notetaker_save_settings", R"({"settings":{"auto_start":true,"future_key":1}})");
  ASSERT_TRUE(saved.ok) << saved.json;
  EXPECT_EQ(saved.json, "null");
  EXPECT_TRUE(n->settings().auto_start);
  EXPECT_TRUE(n->settings().popup_enabled) << "keys left out take their defaults";
  EXPECT_TRUE(notetaker::settings::read_settings_file(dir / "data" / "notetaker").auto_start);

  auto wrong = app.invoke_command("notetaker_save_settings", R"({"settings":{"auto_start":"yes"}})");
  EXPECT_FALSE(wrong.ok);
  EXPECT_NE(wrong.json.find("invalid args `settings` for command `notetaker_save_settings`"), std::string::npos)
      << wrong.json;
  EXPECT_TRUE(n->settings().auto_start) << "a rejected call changes nothing";
  EXPECT_FALSE(app.invoke_command("notetaker_save_settings", "{}").ok) << "the argument is required";
}

}  // namespace
