// Meetings that start without being asked, on a notetaker with fake audio devices, a wall clock
// the test sets and the real popup operations (the popup slot and "notetaker-popup"): the
// scheduler's windows and busy rules, one start per pass and the stale reminder; the call
// detector's confirmation, re-arming and matching rules over fake microphone users and window
// titles; and the calendar and detected-call starts through the command table.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "actions/dictation/dictation.h"
#include "app/tray_actions.h"
#include "notetaker/automatic.h"
#include "notetaker/detect_sys/detect_sys.h"
#include "notetaker/windows/windows.h"
#include "shell_services/opener.h"
#include "settings/settings.h"
#include "tests/notetaker/meeting_fixture.h"
#include "tests/support/command_table.h"
#include "tests/support/log_capture.h"
#include "tests/support/private_env.h"
#include "tests/support/wait.h"

using namespace orvak;
using namespace orvak::notetaker;
using orvak::notetaker::test::consenting;
using orvak::notetaker::test::FakeDictation;
using orvak::notetaker::test::NotetakerRig;
using nlohmann::json;

namespace {

// Wall-clock milliseconds at which the fake clock starts. Event times are written as offsets from
// it, so a window edge can be tested to the millisecond.
constexpr std::int64_t kNow = 1'700'000'000'000;

// The title is the same for each event, and tests compare a recording's title with it. Tests that
// need an all-day or declined meeting set that field on the returned value.
calendar::CalendarEvent event(std::string id, std::int64_t start, std::int64_t end,
                              std::optional<std::string> link = std::nullopt) {
  return calendar::CalendarEvent{std::move(id), "Planning", start, end, false, std::move(link), {}, false};
}

// An empty list means that nobody records, while nullopt means that the users could not be asked.
// The detector treats the two differently: the first ends a call, the second leaves its state
// alone.
struct FakeMicrophones final : detect_sys::MicrophoneUsers {
  std::optional<std::vector<std::string>> names = std::vector<std::string>{};
  std::optional<std::vector<std::string>> list() override { return names; }
};
// Counts the reads, so a test can show that the window titles stay unread while no browser holds
// the microphone.
struct FakeTitles final : detect_sys::WindowTitles {
  std::vector<std::string> titles;
  int reads = 0;
  std::vector<std::string> list() override {
    ++reads;
    return titles;
  }
};

class Automatic : public ::testing::Test, public NotetakerRig {
protected:
  // The fake clock has to be chosen before start() builds the notetaker from services(). A test
  // that wants real time sets real_clock back to true ahead of that call.
  void SetUp() override {
    real_clock = false;
    now_ms = kNow;
  }
  // The transcription flag is global and would make the next test's notetaker busy. A meeting that
  // still runs is stopped, and its processing checked, before the fixture's members go away.
  void TearDown() override {
    actions::dictation::TRANSCRIPTION_SESSION_ACTIVE = false;
    if (n && n->is_recording()) {
      auto id = n->stop_meeting();
      if (id) {
        EXPECT_TRUE(processed(*n, *id));
      }
    }
  }
  // A notetaker whose calendar is already refreshed: passes work on the cache the test sets.
  void start(NotetakerSettings s) {
    // A pass without calendar links does nothing, so a link must be set. It is not fetched,
    // because the calendar counts as just refreshed and the monotonic clock stands still unless a
    // test moves it.
    s.calendar_urls = {"https://127.0.0.1:9/never-fetched.ics"};
    write_settings(s);
    NotetakerServices services = this->services();
    // The lambda holds its own shared pointer to the clock value, so the clock stays valid for as
    // long as a copy of the services exists, whatever happens to the fixture.
    services.monotonic_clock = [mono = mono] { return std::chrono::steady_clock::time_point(mono->load()); };
    n = make(std::move(services));
    ASSERT_NE(n, nullptr);
    // The refresh time is kept by the notetaker, so this has to follow make(). Without it the
    // refresh would be due at once, as it is for a calendar that was not refreshed before.
    n->mark_calendar_refreshed();
  }
  // Both windows can be tested from these settings: the 60 s lead lies inside the allowed range
  // and is used unclamped, and automatic starts are switched on by the argument.
  NotetakerSettings reminding(bool auto_start = false) {
    NotetakerSettings s = consenting();
    s.popup_enabled = true;
    s.popup_lead_seconds = 60;
    s.auto_start = auto_start;
    return s;
  }
  // Runs one pass on the test's own thread, with the dictation state looked up anew from the app,
  // so the effects can be checked as soon as it returns.
  void pass() { scheduler_pass(*n, popups, dictation_busy(app)); }
  // Returns what was sent since the events were last cleared, not just since the last pass. Counts
  // in the tests are therefore running totals.
  std::vector<json> popups_sent() const {
    std::vector<json> out;
    for (const auto& e : app.events_named("notetaker-popup")) out.push_back(json::parse(e.payload_json));
    return out;
  }
  std::string recording_event_title() { return n->status().title.value_or(""); }
  // One fake serves as both the recorder and the coordinator. Calling this again with another
  // value flips the flag on that same shared object, so a DictationBusy taken earlier sees the
  // change too.
  void with_dictation(bool recording) {
    dictation->recording = recording;
    app.manage_once<dictation_guard::DictationRecorder>(dictation);
    app.manage_once<dictation_guard::DictationCoordinator>(dictation);
  }

  PopupWindows popups = windows::popup_windows();
  // Atomic, since the scheduler's thread may read the value while the test holds it. Moving it
  // ages the calendar's refresh without touching the wall clock that the meeting windows use.
  std::shared_ptr<std::atomic<std::chrono::steady_clock::duration>> mono =
      std::make_shared<std::atomic<std::chrono::steady_clock::duration>>(std::chrono::hours(1));
  std::shared_ptr<FakeDictation> dictation = std::make_shared<FakeDictation>();
  // Declared last, so the fixture gives up its reference to the notetaker before it drops the fake
  // dictation and the clock.
  std::shared_ptr<Notetaker> n;
};

// ---- the scheduler ----

TEST(SchedulerRules, LeadAndWindowEdges) {
  // The setting is in seconds and the result in milliseconds, held between 15 s and 600 s: 0 gives
  // 15,000, 60 gives 60,000 and 10,000 gives 600,000.
  EXPECT_EQ(reminder_lead_ms(0), 15'000);
  EXPECT_EQ(reminder_lead_ms(15), 15'000);
  EXPECT_EQ(reminder_lead_ms(60), 60'000);
  EXPECT_EQ(reminder_lead_ms(600), 600'000);
  EXPECT_EQ(reminder_lead_ms(10'000), 600'000);
  struct Case {
    std::int64_t ahead;  // start − now
    bool reminded, started;
  };
  // With a 60 s lead a reminder is allowed from 60,000 ms before the start, that value included,
  // until just under 60,000 ms after it. An automatic start is allowed from the start itself until
  // just under 300,000 ms after it. At 1 ms ahead a meeting can thus be reminded but not yet
  // started.
  for (const Case& c : {Case{60'000, true, false}, Case{60'001, false, false}, Case{0, true, true},
                        Case{-59'999, true, true}, Case{-60'000, false, true}, Case{-299'999, false, true},
                        Case{-300'000, false, false}, Case{1, true, false}}) {
    EXPECT_EQ(in_reminder_window(kNow + c.ahead, kNow, 60'000), c.reminded) << c.ahead;
    EXPECT_EQ(in_auto_start_window(kNow + c.ahead, kNow), c.started) << c.ahead;
  }
}

TEST(SchedulerRules, RefreshIsDueOnlyAfterMoreThanFiveMinutes) {
  using std::chrono::steady_clock;
  const steady_clock::time_point t0{std::chrono::hours(1)};
  // A calendar that has not been refreshed has no time to count from and is due at once.
  EXPECT_TRUE(calendar_refresh_due_at(std::nullopt, t0));
  EXPECT_FALSE(calendar_refresh_due_at(t0, t0 + std::chrono::seconds(300)));
  // The limit is compared at the clock's full resolution: exactly 300 s is not yet due, one
  // nanosecond more is.
  EXPECT_TRUE(calendar_refresh_due_at(t0, t0 + std::chrono::seconds(300) + std::chrono::nanoseconds(1)));
}

TEST(SchedulerRules, TheRefreshIsDueAMillisecondAfterFiveMinutes) {
  using std::chrono::steady_clock;
  using namespace std::chrono_literals;
  const steady_clock::time_point t0{std::chrono::hours(1)};
  EXPECT_EQ(calendar_refresh_due_in_at(std::nullopt, t0), 0ms);
  // The wait ends one millisecond past the limit because the limit itself is not due yet. A sleep
  // of exactly 300,000 ms would wake to find nothing to do.
  EXPECT_EQ(calendar_refresh_due_in_at(t0, t0), 300'001ms);
  EXPECT_EQ(calendar_refresh_due_in_at(t0, t0 + 299s), 1'001ms);
  EXPECT_EQ(calendar_refresh_due_in_at(t0, t0 + 300s), 1ms);
  // At 301 s the difference would be 300,001 − 301,000 = −999 ms. It is held at zero, so an
  // overdue refresh gives no negative wait.
  EXPECT_EQ(calendar_refresh_due_in_at(t0, t0 + 301s), 0ms);
}

// The scheduler sleeps until the next moment a pass acts on: a reminder window opening, an
// automatic start, a shown reminder going stale. Moments already passed are no reason to wake.
TEST(SchedulerRules, TheNextMomentIsTheNearestOneAhead) {
  auto settings = [](bool popup, bool auto_start, std::uint32_t lead_s) {
    NotetakerSettings s;
    s.popup_enabled = popup;
    s.auto_start = auto_start;
    s.popup_lead_seconds = lead_s;
    return s;
  };
  calendar::CalendarEvent all_day = event("all-day", kNow + 100'000, kNow + 200'000);
  all_day.all_day = true;
  calendar::CalendarEvent declined = event("declined", kNow + 100'000, kNow + 200'000);
  declined.declined = true;
  const calendar::CalendarEvent soon = event("soon", kNow + 100'000, kNow + 200'000);
  const calendar::CalendarEvent begun = event("begun", kNow - 30'000, kNow + 200'000);
  // A reminder carries no closing time in its last field; it goes stale by its meeting's start.
  // The started popup below has a closing time, which the scheduler's next moment leaves out.
  const PopupPayload reminder{PopupKind::reminder, begun, std::nullopt, std::nullopt, std::nullopt};
  const PopupPayload started{PopupKind::started, begun, std::nullopt, std::nullopt, kNow + 6'000};
  struct Case {
    const char* name;
    std::vector<calendar::CalendarEvent> events;
    NotetakerSettings settings;
    std::optional<PopupPayload> popup;
    std::optional<std::int64_t> next;
  };
  // "soon" starts at +100,000, so a 60 s lead opens its window at +40,000, and a lead of 5 s,
  // raised to 15 s, at +85,000. "begun" started at −30,000, so its reminder goes stale at −30,000
  // + 120,001 = +90,001. In the last row the candidates are 40,000, 90,001 and 100,000, and the
  // smallest is taken.
  const Case cases[] = {
      {"nothing cached", {}, settings(true, true, 60), std::nullopt, std::nullopt},
      {"its reminder window opens", {soon}, settings(true, false, 60), std::nullopt, kNow + 40'000},
      {"the lead is clamped", {soon}, settings(true, false, 5), std::nullopt, kNow + 85'000},
      {"its automatic start", {soon}, settings(false, true, 60), std::nullopt, kNow + 100'000},
      {"reminders and starts off", {soon}, settings(false, false, 60), std::nullopt, std::nullopt},
      {"all-day and declined ones", {all_day, declined}, settings(true, true, 60), std::nullopt, std::nullopt},
      {"under way: both moments passed", {begun}, settings(true, true, 60), std::nullopt, std::nullopt},
      {"its reminder goes stale", {begun}, settings(true, true, 60), reminder, kNow + 90'001},
      {"another popup never goes stale here", {begun}, settings(true, true, 60), started, std::nullopt},
      {"the nearest wins", {soon, begun}, settings(true, true, 60), reminder, kNow + 40'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(next_scheduler_moment_ms(c.events, c.settings, c.popup, kNow), c.next);
  }
}

TEST(SchedulerRules, ClockTimes) {
  // A session without a locale: the interface's own English clock.
  orvak::test::ScopedEnv no_locale({{"LC_ALL", "C"}, {"LC_TIME", std::nullopt}, {"LANG", std::nullopt}});
  struct Case {
    int hour, minute;
    const char* text;
  };
  // Hours 0 and 12 are both written as 12 and differ in am and pm. Minutes are padded to two
  // digits but hours are not, so 9 and 5 give "9:05am".
  for (const Case& c : {Case{9, 5, "9:05am"}, Case{13, 30, "1:30pm"}, Case{0, 15, "12:15am"}, Case{12, 0, "12:00pm"},
                        Case{0, 0, "12:00am"}, Case{23, 59, "11:59pm"}}) {
    std::tm tm{};
    // tm_year counts from 1900, so this is 2024. Together with the day it makes a valid date,
    // though the expected texts hold nothing but the time.
    tm.tm_year = 124;
    tm.tm_mday = 1;
    tm.tm_hour = c.hour;
    tm.tm_min = c.minute;
    EXPECT_EQ(format_clock_time(tm), c.text);
  }
}

TEST_F(Automatic, AReminderComesOnceAndTheMeetingStartsAtItsTime) {
  start(reminding(true));
  n->replace_calendar_events({event("e1", kNow + 60'001, kNow + 3'600'000)});
  pass();
  EXPECT_TRUE(popups_sent().empty()) << "60,001 ms ahead is outside a 60 s lead";
  // One millisecond later the meeting is exactly 60,000 ms ahead, which is the first moment inside
  // the window. The second pass below finds the occurrence already marked and sends nothing.
  now_ms = kNow + 1;
  pass();
  pass();
  auto sent = popups_sent();
  ASSERT_EQ(sent.size(), 1u) << "one reminder per occurrence";
  EXPECT_EQ(sent[0]["kind"], "reminder");
  EXPECT_EQ(sent[0]["event"]["id"], "e1");
  // Without a closing time the reminder stays until a pass finds it stale, or until another popup
  // or a start takes its place.
  EXPECT_TRUE(sent[0]["dismiss_at_ms"].is_null());
  EXPECT_FALSE(n->is_recording());

  // Zero milliseconds ahead lies inside both windows. The reminder was already given, so the sole
  // new popup is the one for the start.
  now_ms = kNow + 60'001;  // the start time
  pass();
  ASSERT_TRUE(n->is_recording());
  EXPECT_EQ(recording_event_title(), "Planning");
  sent = popups_sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1]["kind"], "started");
  // The started popup closes 6 s after the moment of the start, counted on the wall clock.
  EXPECT_EQ(sent[1]["dismiss_at_ms"], kNow + 60'001 + 6'000);
  EXPECT_TRUE(n->was_auto_started("e1"));
}

TEST_F(Automatic, ThePauseRunsToTheNextMomentOrRefreshAndIsShortWhileBusy) {
  using namespace std::chrono_literals;
  start(reminding(true));
  with_dictation(false);
  // Taken once and used throughout the test: it asks the fake for its state when used, so the
  // later flips of the flag show through it.
  const DictationBusy busy = dictation_busy(app);
  EXPECT_EQ(scheduler_pause(*n, busy), 300'001ms) << "nothing cached: the next refresh";
  n->replace_calendar_events({event("e1", kNow + 100'000, kNow + 3'600'000)});
  // The wait is 100,000 − 60,000 = 40,000 ms, which is shorter than the 300,001 ms to the refresh.
  EXPECT_EQ(scheduler_pause(*n, busy), 40'000ms) << "its reminder window opens";
  *mono = mono->load() + 280s;
  // Just the monotonic clock moved. The reminder window is still 40,000 ms away on the wall clock,
  // but the refresh is now 300,001 − 280,000 = 20,001 ms away and wins.
  EXPECT_EQ(scheduler_pause(*n, busy), 20'001ms) << "the refresh comes first";
  with_dictation(true);
  // While busy the scheduler looks again after its set period, because a pass held back now may
  // have work as soon as the dictation ends.
  EXPECT_EQ(scheduler_pause(*n, busy), n->services().scheduler_period) << "held back by a dictation";
  with_dictation(false);
  NotetakerSettings s = n->settings();
  s.calendar_urls.clear();
  ASSERT_TRUE(n->save_settings(s));
  // Empty means a sleep without a time limit, which differs from a pause of zero.
  EXPECT_EQ(scheduler_pause(*n, busy), std::nullopt) << "no calendar: only a change brings work";
}

// The thread on the real clock: a settings change wakes it at once, and it sleeps until a
// reminder's window opens and shows the reminder then.
TEST_F(Automatic, TheSchedulerThreadWakesForASettingsChangeAndForTheReminderWindow) {
  // The wall clock is real here, but start() still supplies the monotonic clock that stands still.
  // The calendar's refresh therefore does not fall due and cannot be what wakes the thread.
  real_clock = true;
  NotetakerSettings s = reminding();
  s.popup_enabled = false;
  start(s);
  const std::int64_t now = capture::wall_clock_ms();
  // "now" is 30 s ahead and already inside the 60 s lead. "later" is 62 s ahead, so its window
  // opens 2 s from here and the thread has to sleep for it.
  n->replace_calendar_events({event("now", now + 30'000, now + 3'600'000),
                              event("later", now + 60'000 + 2'000, now + 3'600'000)});
  // A reminder long stale: the first pass takes it away, which tells the test that it ran.
  n->set_popup(PopupPayload{PopupKind::reminder, event("old", now - 200'000, now), std::nullopt, std::nullopt,
                            std::nullopt});
  // Started after the events and the stale popup are in place, so that the first pass sees them.
  start_scheduler_thread(n, popups);
  ASSERT_TRUE(orvak::test::wait_until([&] { return !n->current_popup(); }));
  // An absent mark proves something only once a pass has run, which is why the stale popup's
  // removal is awaited first.
  EXPECT_FALSE(n->was_reminded("now")) << "reminders are off";

  s = n->settings();
  s.popup_enabled = true;
  ASSERT_TRUE(n->save_settings(s));  // "now" is inside its window already
  // The 30 s is an upper limit for a slow machine. The thread would otherwise sleep until the
  // refresh, so the mark shows that saving the settings woke it.
  ASSERT_TRUE(orvak::test::wait_until([&] { return n->was_reminded("now"); }, std::chrono::seconds(30)));
  ASSERT_TRUE(orvak::test::wait_until([&] { return n->was_reminded("later"); }, std::chrono::seconds(30)));
  EXPECT_GE(capture::wall_clock_ms(), now + 2'000) << "not before its window opened";
  // The reminder is marked before its popup goes out: the popup is waited for.
  const auto reminded = [&] {
    std::set<std::string> ids;
    for (const json& p : popups_sent())
      if (p["kind"] == "reminder") ids.insert(p["event"]["id"].get<std::string>());
    return ids;
  };
  const std::set<std::string> both{"now", "later"};
  // The result is not checked here. If the wait runs out, the comparison below fails and prints
  // the ids that did arrive.
  orvak::test::wait_until([&] { return reminded() == both; });
  EXPECT_EQ(reminded(), both);
}

TEST_F(Automatic, OnlyTheFirstMeetingOfAPassStartsAndTheRecordingKeepsTheSecondOut) {
  start(reminding(true));
  // Both meetings are due: "a" started a second ago and "b" starts now. "b" also lies inside the
  // reminder window, so its missing reminder shows that the pass stopped at the start of "a".
  n->replace_calendar_events({event("a", kNow - 1'000, kNow + 600'000), event("b", kNow, kNow + 600'000)});
  pass();
  ASSERT_TRUE(n->is_recording());
  EXPECT_TRUE(n->was_auto_started("a"));
  EXPECT_FALSE(n->was_auto_started("b")) << "the pass ended with the first start";
  EXPECT_FALSE(n->was_reminded("b"));
  pass();
  EXPECT_FALSE(n->was_auto_started("b")) << "a recording meeting makes the notetaker busy";
  EXPECT_FALSE(n->was_reminded("b"));
}

TEST_F(Automatic, AfterAFailedStartTheNextMeetingIsLookedAtAfterTheSetPause) {
  using namespace std::chrono_literals;
  // Set before the notetaker is made, so that each start below finds no microphone.
  audio->no_microphone = true;  // every start fails
  start(reminding(true));
  n->replace_calendar_events({event("a", kNow - 1'000, kNow + 600'000), event("b", kNow, kNow + 600'000)});
  const DictationBusy busy = dictation_busy(app);
  pass();
  ASSERT_FALSE(n->is_recording());
  // The occurrence is marked although its start failed. It is not tried again, which lets the next
  // pass move on to "b".
  EXPECT_TRUE(n->was_auto_started("a"));
  EXPECT_FALSE(n->was_auto_started("b")) << "the pass ended with the first start";
  // The start of "b" is not ahead any more, so the search for the next moment would pass over it
  // and the thread would sleep until the refresh. The set pause covers a meeting that is due but
  // not yet tried.
  EXPECT_EQ(scheduler_pause(*n, busy), n->services().scheduler_period) << "b is due: not the next refresh (300 s)";
  pass();
  EXPECT_TRUE(n->was_auto_started("b"));
  // The popup shown last is the reminder for "b", which started at kNow, so it goes stale 120,001
  // ms later. That comes before the refresh at 300,001 ms.
  EXPECT_EQ(scheduler_pause(*n, busy), 120'001ms) << "nothing due is left: the shown reminder's end";
}

// The thread itself, with a short set pause: the second meeting is tried without waiting for
// the calendar's refresh.
TEST_F(Automatic, TheSchedulerThreadTriesTheSecondMeetingAfterAFailedStart) {
  // The notetaker is built by hand in this test because start() gives no way to set the
  // scheduler's period. The other steps match start(), the standing monotonic clock included.
  real_clock = true;
  audio->no_microphone = true;
  NotetakerSettings s = reminding(true);
  s.calendar_urls = {"https://127.0.0.1:9/never-fetched.ics"};
  write_settings(s);
  NotetakerServices services = this->services();
  services.monotonic_clock = [mono = mono] { return std::chrono::steady_clock::time_point(mono->load()); };
  // Short enough for the second try to come at once. If the thread used the refresh instead, it
  // would wait about 300 s and miss the 30 s limit below.
  services.scheduler_period = std::chrono::milliseconds(50);
  n = make(std::move(services));
  ASSERT_NE(n, nullptr);
  n->mark_calendar_refreshed();
  const std::int64_t now = capture::wall_clock_ms();
  n->replace_calendar_events({event("a", now - 1'000, now + 600'000), event("b", now, now + 600'000)});
  start_scheduler_thread(n, popups);
  ASSERT_TRUE(orvak::test::wait_until([&] { return n->was_auto_started("b"); }, std::chrono::seconds(30)));
  EXPECT_TRUE(n->was_auto_started("a"));
  EXPECT_FALSE(n->is_recording());
}

TEST_F(Automatic, NothingIsRemindedOrStartedWhileBusy) {
  enum class Busy { meeting, dictation, transcription };
  for (Busy busy : {Busy::meeting, Busy::dictation, Busy::transcription}) {
    SCOPED_TRACE(static_cast<int>(busy));
    app.clear_events();
    // Each round makes a fresh notetaker, so no marks are carried over from the kind of busyness
    // before it.
    start(reminding(true));
    std::optional<std::string> running;
    if (busy == Busy::meeting) {
      auto id = n->start_meeting(std::string("Ad hoc"), std::nullopt);
      ASSERT_TRUE(id) << id.error();
      running = *id;
      // Drops what the manual start itself sent, so that the empty list below speaks for the pass
      // alone.
      app.clear_events();
    }
    if (busy == Busy::dictation) with_dictation(true);
    if (busy == Busy::transcription) actions::dictation::TRANSCRIPTION_SESSION_ACTIVE = true;
    // Starting right now, the meeting lies inside both windows. Were the notetaker not busy, this
    // pass would both remind and start.
    n->replace_calendar_events({event("busy", kNow, kNow + 600'000)});
    pass();
    EXPECT_TRUE(popups_sent().empty());
    EXPECT_FALSE(n->was_reminded("busy"));
    EXPECT_FALSE(n->was_auto_started("busy"));
    // The title shows that the running meeting was left as it is, and that none was begun in the
    // other two rounds.
    EXPECT_EQ(n->status().title.value_or(""), running ? "Ad hoc" : "");
    // The busy states are undone within the round. One left on would keep the next round busy for
    // the wrong reason, and a running meeting has to be finished before its notetaker is replaced.
    actions::dictation::TRANSCRIPTION_SESSION_ACTIVE = false;
    dictation->recording = false;
    if (running) {
      ASSERT_TRUE(n->stop_meeting());
      ASSERT_TRUE(processed(*n, *running));
    }
  }
}

TEST_F(Automatic, AllDayDeclinedAndUnconsentedMeetingsNeverStart) {
  NotetakerSettings s = reminding(true);
  s.consent_acknowledged = false;
  start(s);
  auto all_day = event("all-day", kNow, kNow + 600'000);
  all_day.all_day = true;
  auto declined = event("declined", kNow, kNow + 600'000);
  declined.declined = true;
  // The three meetings share one start time, so the all-day and declined fields alone decide which
  // of them are passed over.
  n->replace_calendar_events({all_day, declined, event("plain", kNow, kNow + 600'000)});
  pass();
  EXPECT_FALSE(n->was_reminded("all-day"));
  EXPECT_FALSE(n->was_reminded("declined"));
  EXPECT_FALSE(n->was_auto_started("all-day"));
  EXPECT_TRUE(n->was_reminded("plain"));
  // The mark is set before consent stops the start, so a refused meeting counts as tried, just
  // like one whose start failed.
  EXPECT_TRUE(n->was_auto_started("plain")) << "considered even without consent";
  EXPECT_FALSE(n->is_recording());
  // Consent given while the window is still open: the occurrence stays considered.
  s = n->settings();
  s.consent_acknowledged = true;
  ASSERT_TRUE(n->save_settings(s));
  n->mark_calendar_refreshed();
  pass();
  // The window is still open and consent is now given, yet the earlier mark keeps the meeting out.
  // A late consent does not suddenly start a recording.
  EXPECT_FALSE(n->is_recording());
}

TEST_F(Automatic, AStaleReminderIsTakenAwayAfterTwoMinutesButOtherPopupsStay) {
  // Automatic starts are off, so no started popup can take the reminder's place while it ages.
  start(reminding(false));
  n->replace_calendar_events({event("r", kNow + 30'000, kNow + 600'000)});
  pass();
  ASSERT_TRUE(n->current_popup());
  now_ms = kNow + 30'000 + 120'000;
  pass();
  EXPECT_TRUE(n->current_popup()) << "exactly 120,000 ms after the start it stays";
  now_ms = kNow + 30'000 + 120'001;
  pass();
  EXPECT_FALSE(n->current_popup());
  // Its meeting began 150,001 ms ago by the test's clock, so a reminder of that age would be taken
  // away. The kind of the popup alone keeps it.
  popups.show(*n, PopupPayload{PopupKind::detected, event("r", kNow, kNow + 1), std::string("Zoom"), std::nullopt,
                               std::nullopt});
  pass();
  EXPECT_TRUE(n->current_popup()) << "a detected popup is not the scheduler's";

  // Without calendar links the scheduler does nothing at all, a stale reminder included.
  popups.show(*n, PopupPayload{PopupKind::reminder, event("r", kNow, kNow + 1), std::nullopt, std::nullopt, std::nullopt});
  NotetakerSettings s = n->settings();
  // The reminder shown above is just as old as the one removed earlier. It stays because a pass
  // without links ends before it looks at the popup.
  s.calendar_urls.clear();
  ASSERT_TRUE(n->save_settings(s));
  pass();
  EXPECT_TRUE(n->current_popup());
}

// ---- call detection: the rules ----

TEST(DetectionRules, MeetingApplications) {
  struct Case {
    const char* name;
    const char* display;  // "" for none
    bool browser;
  };
  // Letter case does not matter. A longer word that merely begins with a key is no match, as
  // "zoomer" and "arcade" show, while names with a tail such as "slack.desktop" or "firefox-esr"
  // are recognised.
  for (const Case& c : {Case{"zoom", "Zoom", false}, Case{"Zoom", "Zoom", false}, Case{"zoomer", "", false},
                        Case{"MSTeams_8wekyb3d8bbwe", "Microsoft Teams", false}, Case{"ms-teams", "Microsoft Teams", false},
                        Case{"slack.desktop", "Slack", false}, Case{"5319275A.WhatsAppDesktop_cv1g1gvanyjgm", "WhatsApp", false},
                        Case{"firefox", "Firefox", true}, Case{"firefox-esr", "Firefox", true},
                        Case{"chromium", "Chrome", true}, Case{"chrome", "Chrome", true}, Case{"arcade", "", false}}) {
    auto row = match_meeting_app(c.name);
    EXPECT_EQ(row ? std::string(row->display_name) : "", c.display) << c.name;
    if (row) {
      EXPECT_EQ(row->is_browser, c.browser) << c.name;
    }
  }
  // Index 16 is the seventeenth row. A row added or moved ahead of it shifts the index and fails
  // here.
  EXPECT_EQ(MEETING_APPS[16].key, "thebrowsercompany.arc") << "the 17 rows come first, in their order";
}

TEST(DetectionRules, BrowserTitles) {
  struct Case {
    const char* title;
    const char* service;
  };
  // Short words count only in a telling place. "Meet" must open the title and be followed by a
  // dash or a colon, so "Meeting notes" gives nothing; "Around" must be the whole title or stand
  // before a separator, so "Surrounded" gives nothing. Leading spaces and letter case are ignored,
  // and "teams" needs its host or product name beside it.
  for (const Case& c : {Case{"abc-defg-hij - meet.google.com - Firefox", "Google Meet"},
                        Case{"Team sync - Google Meet", "Google Meet"}, Case{"  Meet - abc-defg-hij", "Google Meet"},
                        Case{"Meet \u2013 abc-defg-hij", "Google Meet"}, Case{"Meet \u2014 abc", "Google Meet"},
                        Case{"Meet: abc", "Google Meet"}, Case{"Meeting notes", ""},
                        Case{"Launch Meeting - app.zoom.us", "Zoom"}, Case{"Zoom Meeting", "Zoom"},
                        Case{"Calls | teams.microsoft.com", "Microsoft Teams"},
                        Case{"teams.live.com/meet", "Microsoft Teams"}, Case{"Chat | Microsoft Teams", "Microsoft Teams"},
                        Case{"My teams.xlsx", ""}, Case{"Room - Whereby", "Whereby"}, Case{"around.co/r/x", "Around"},
                        Case{" Around ", "Around"}, Case{"Around | Standup", "Around"}, Case{"Around - Standup", "Around"},
                        Case{"Surrounded", ""}, Case{"Cisco Webex Meetings", "Webex"}, Case{"ZOOM.US Launch", "Zoom"}}) {
    EXPECT_EQ(match_browser_call({c.title}).value_or(""), c.service) << c.title;
  }
  // The titles are gone through in order, not the services: "Inbox" matches nothing, and "Zoom
  // Meeting" comes before the Meet title.
  EXPECT_EQ(match_browser_call({"Inbox", "Zoom Meeting", "Meet - x"}).value_or(""), "Zoom") << "the first title decides";
}

TEST(DetectionRules, TheFirstUserInListOrderDecides) {
  const std::vector<std::string> meet = {"Standup - Google Meet"};
  EXPECT_EQ(find_meeting_call({"firefox-esr", "slack"}, meet).value_or(""), "Google Meet");
  // A browser without a call in its titles does not end the search; the next microphone user is
  // looked at. Hence Slack here, and no call at all in the last check, where the other user is no
  // meeting program.
  EXPECT_EQ(find_meeting_call({"chromium", "slack"}, {"Inbox"}).value_or(""), "Slack");
  EXPECT_EQ(find_meeting_call({"com.apple.WebKit.GPU", "discord"}, meet).value_or(""), "Google Meet");
  EXPECT_EQ(find_meeting_call({"com.apple.webkit", "discord"}, meet).value_or(""), "Discord") << "no browser without the dot";
  EXPECT_FALSE(find_meeting_call({"parecord", "firefox-esr"}, {"Inbox"}));
}

TEST_F(Automatic, TheCalendarMeetingOfTheMomentIsTheNearestOneUnderWay) {
  start(consenting());
  auto all_day = event("all-day", kNow - 1, kNow + 600'000);
  all_day.all_day = true;
  auto declined = event("declined", kNow, kNow + 600'000);
  declined.declined = true;
  // "all-day" and "declined" lie closer to the moment but are passed over, "ended" is over because
  // its end equals the moment, and "in-six" is too far ahead. "earlier", 240,000 ms back, is what
  // remains.
  n->replace_calendar_events({all_day, declined, event("earlier", kNow - 240'000, kNow + 600'000),
                              event("in-six", kNow + 360'000, kNow + 900'000), event("ended", kNow - 600'000, kNow)});
  // The stand-by event gives a readable mismatch if nothing is found, where reading an empty
  // optional would be undefined.
  EXPECT_EQ(calendar_event_now(*n, kNow).value_or(event("none", 0, 0)).id, "earlier");
  n->replace_calendar_events({event("tie-a", kNow - 60'000, kNow + 600'000), event("tie-b", kNow + 60'000, kNow + 600'000),
                              event("in-four", kNow + 240'000, kNow + 600'000)});
  // Both lie 60,000 ms from the moment, one behind and one ahead, so their order in the cache
  // decides.
  EXPECT_EQ(calendar_event_now(*n, kNow)->id, "tie-a") << "on a tie the earlier in the cache wins";
  // Seen from +200,000 the distances are 260,000 for "tie-a", 140,000 for "tie-b" and 40,000 for
  // "in-four".
  EXPECT_EQ(calendar_event_now(*n, kNow + 200'000)->id, "in-four");
  n->replace_calendar_events({event("in-six", kNow + 360'000, kNow + 900'000)});
  EXPECT_FALSE(calendar_event_now(*n, kNow));
}

// ---- call detection: the ticks ----

class Detection : public Automatic {
protected:
  // Whether the detector asks for the next tick after its pause (else it waits for a change).
  bool tick() {
    const DictationBusy dictation = dictation_busy(app);
    // The state goes in by reference and is carried from tick to tick, while the dictation's state
    // is looked up anew for each.
    return detect_tick(*n, state, DetectInputs{microphones, titles, popups, dictation});
  }
  bool tick_at(std::int64_t t) {
    now_ms = t;
    return tick();
  }
  FakeMicrophones microphones;
  FakeTitles titles;
  // What the detector remembers between ticks. Assigning a new value makes it behave as if it had
  // seen no call yet.
  DetectState state;
};

TEST_F(Detection, ACallIsOfferedAtTheThirdTickOnceUntilTheMicrophoneRestsAMinute) {
  start(consenting());
  microphones.names = std::vector<std::string>{"zoom"};
  tick_at(kNow);
  tick_at(kNow + 3'000);
  EXPECT_TRUE(popups_sent().empty());
  // The call has now lasted 6,000 ms since it was first seen, past the 5 s it takes to confirm
  // one. The tick at 3,000 ms was too early.
  tick_at(kNow + 6'000);
  auto sent = popups_sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["kind"], "detected");
  EXPECT_EQ(sent[0]["app"], "Zoom");
  EXPECT_TRUE(sent[0]["event"].is_null());
  // An offer closes 20 s after the tick that made it, here at kNow + 26,000.
  EXPECT_EQ(sent[0]["dismiss_at_ms"], kNow + 6'000 + 20'000);
  EXPECT_EQ(titles.reads, 0) << "titles are read only for browsers";
  tick_at(kNow + 9'000);
  tick_at(kNow + 12'000);
  EXPECT_EQ(popups_sent().size(), 1u) << "nothing more while the call lasts";

  // The detected popup closes by itself on the first tick at or after its time.
  tick_at(kNow + 25'999);
  EXPECT_TRUE(n->current_popup());
  // The microphone is freed for the same tick that closes the popup, so 26,000 is also where the
  // rest begins.
  microphones.names = std::vector<std::string>{};
  tick_at(kNow + 26'000);
  EXPECT_FALSE(n->current_popup());

  // A new call within 60 s of the microphone becoming free is not offered; one after is.
  microphones.names = std::vector<std::string>{"slack"};
  // The microphone had rested for 3 s at most, so the detector is not armed again and these ticks
  // offer nothing, though they last far longer than a confirmation takes.
  for (std::int64_t t = kNow + 29'000; t <= kNow + 50'000; t += 3'000) tick_at(t);
  microphones.names = std::vector<std::string>{};
  tick_at(kNow + 80'000);
  tick_at(kNow + 85'999);  // 59,999 ms after the first free tick (26,000)
  microphones.names = std::vector<std::string>{"slack"};
  // Four ticks over 9 s would confirm a call. The count below stays at one because the minute of
  // rest was not reached.
  for (std::int64_t t = kNow + 89'000; t <= kNow + 98'000; t += 3'000) tick_at(t);
  EXPECT_EQ(popups_sent().size(), 1u);
  microphones.names = std::vector<std::string>{};
  tick_at(kNow + 101'000);
  tick_at(kNow + 161'000);  // 60,000 ms after the stretch began at 101,000
  microphones.names = std::vector<std::string>{"slack"};
  // Armed again, the new call is first seen at 164,000, is too young at 167,000 and is offered at
  // 170,000, 6 s after it appeared.
  tick_at(kNow + 164'000);
  tick_at(kNow + 167'000);
  tick_at(kNow + 170'000);
  sent = popups_sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1]["app"], "Slack");
}

TEST_F(Detection, ABrowserCallIsNamedAfterItsServiceAndOnlyABrowserReadsTitles) {
  start(consenting());
  microphones.names = std::vector<std::string>{"firefox-esr"};
  titles.titles = {"Inbox - Mail", "Weekly - meet.google.com"};
  for (std::int64_t t : {kNow, kNow + 3'000, kNow + 6'000}) tick_at(t);
  auto sent = popups_sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["app"], "Google Meet");
  // One read per tick. The call is recognised from the second title, as the first one names no
  // service.
  EXPECT_EQ(titles.reads, 3);
  // A call that goes away before 5 s have passed starts over.
  microphones.names = std::vector<std::string>{"chromium"};
  titles.titles = {"Inbox"};
  DetectState fresh;
  // Clears the call offered above, so that the check below looks at a detector with nothing in
  // progress.
  state = fresh;
  tick_at(kNow + 9'000);
  // A browser on the microphone is not enough: without a call in its titles no first sighting is
  // recorded and no confirmation begins.
  EXPECT_FALSE(state.call_first_seen_ms);
}

TEST_F(Detection, AutomaticStartNeedsConsentAndAttachesTheCalendarMeeting) {
  orvak::test::LogCapture logs;
  NotetakerSettings s = consenting();
  s.auto_start = true;
  s.consent_acknowledged = false;
  start(s);
  // Starts four minutes after the third tick, close enough to count as the calendar meeting of
  // that moment.
  n->replace_calendar_events({event("soon", kNow + 6'000 + 240'000, kNow + 3'600'000)});
  microphones.names = std::vector<std::string>{"teams"};
  for (std::int64_t t : {kNow, kNow + 3'000, kNow + 6'000}) tick_at(t);
  auto sent = popups_sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["kind"], "detected");
  EXPECT_EQ(sent[0]["event"]["id"], "soon");
  EXPECT_FALSE(n->is_recording()) << "no start is tried without consent";
  // Offering the call marks its meeting as reminded, so the scheduler does not remind of the same
  // occurrence again. It is not marked as started, which leaves the later start open.
  EXPECT_TRUE(n->was_reminded("soon"));
  EXPECT_FALSE(n->was_auto_started("soon"));
  EXPECT_TRUE(logs.contains("Notetaker: call detected in Microsoft Teams (calendar meeting now)"));

  // With consent the next call starts on its own, and a recording keeps the detector acted.
  s = n->settings();
  s.consent_acknowledged = true;
  ASSERT_TRUE(n->save_settings(s));
  // The same program still holds the microphone and its call was already offered. Without a new
  // state the ticks below would take it for the same call and do nothing.
  state = DetectState{};
  app.clear_events();
  for (std::int64_t t : {kNow + 9'000, kNow + 12'000, kNow + 15'000}) tick_at(t);
  ASSERT_TRUE(n->is_recording());
  EXPECT_TRUE(n->was_auto_started("soon"));
  sent = popups_sent();
  // The start replaces the offer, so a single popup is sent for this call.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["kind"], "started");
  tick_at(kNow + 18'000);
  // A tick during a recording marks the call as dealt with and forgets when it was first seen, so
  // the call being recorded is not offered as a new one.
  EXPECT_TRUE(state.call_prompted);
  EXPECT_FALSE(state.call_first_seen_ms);
}

// The detector asks after its pause only while something can change without the microphone
// users changing; otherwise it waits for them (or for a popup, or the settings) to change.
TEST_F(Detection, TheNextTickWaitsForAChangeWhenNothingIsToWatch) {
  start(consenting());
  using Names = std::optional<std::vector<std::string>>;
  const Names nobody = std::vector<std::string>{};
  struct Case {
    const char* what;
    Names names;
    bool again;
  };
  // The rows share one detector state and run in this order. The last one shows that an
  // unconfirmed call is dropped at once: it was not offered, so no minute of rest has to be
  // counted.
  const Case cases[] = {
      {"nobody records", nobody, false},
      {"a program that is no meeting holds the microphone", std::vector<std::string>{"audacity"}, true},
      {"a meeting program, not yet for 5 s", std::vector<std::string>{"zoom"}, true},
      {"the microphones cannot be asked", std::nullopt, true},
      {"nobody records again", nobody, false},
  };
  std::int64_t t = kNow;
  for (const auto& c : cases) {
    microphones.names = c.names;
    // The time moves on by 3 s inside the call, so each row is one tick later than the row before.
    EXPECT_EQ(tick_at(t += 3'000), c.again) << c.what;
  }
  with_dictation(true);
  EXPECT_TRUE(tick_at(t += 3'000)) << "a dictation records";
  dictation->recording = false;
  EXPECT_FALSE(tick_at(t += 3'000));

  // A timed popup is closed by a tick at its time; one without a time waits.
  popups.show(*n, PopupPayload{PopupKind::started, std::nullopt, std::nullopt, std::nullopt, t + 5'000});
  // At 3 s the popup, due at 5 s, is still open and needs another tick. The tick at 6 s closes it,
  // and nothing is left to watch.
  EXPECT_TRUE(tick_at(t += 3'000));
  EXPECT_FALSE(tick_at(t += 3'000)) << "closed at its time";
  EXPECT_FALSE(n->current_popup());
  popups.show(*n, PopupPayload{PopupKind::reminder, event("r", t, t + 1), std::nullopt, std::nullopt, std::nullopt});
  EXPECT_FALSE(tick_at(t += 3'000));
  n->set_popup(std::nullopt);

  // After a call the microphone's minute of rest is counted by ticks.
  const std::size_t sent = popups_sent().size();
  microphones.names = std::vector<std::string>{"zoom"};
  for (int k = 0; k < 3; ++k) EXPECT_TRUE(tick_at(t += 3'000));
  ASSERT_EQ(popups_sent().size(), sent + 1) << "the call was offered";
  // Takes the offer away at once. Its own closing time would also ask for ticks and hide whether
  // the rest does.
  n->set_popup(std::nullopt);
  microphones.names = nobody;
  // The rest is counted from this first tick with a free microphone, not from the last tick of the
  // call.
  const std::int64_t free_from = t += 3'000;
  EXPECT_TRUE(tick_at(free_from));
  EXPECT_TRUE(tick_at(free_from + 59'999));
  // Exactly 60,000 ms is enough. The detector is armed again, and with nobody recording the next
  // change will wake it.
  EXPECT_FALSE(tick_at(free_from + 60'000)) << "armed again";

  // Detection switched off looks at nothing but a timed popup.
  NotetakerSettings s = n->settings();
  s.detect_calls = false;
  ASSERT_TRUE(n->save_settings(s));
  microphones.names = std::vector<std::string>{"zoom"};
  // The ticks above used offsets from free_from and left t behind. It is brought forward so that
  // the clock does not run backwards.
  t = free_from + 60'000;
  EXPECT_FALSE(tick_at(t += 3'000));
  popups.show(*n, PopupPayload{PopupKind::started, std::nullopt, std::nullopt, std::nullopt, t + 5'000});
  EXPECT_TRUE(tick_at(t += 3'000));
}

TEST_F(Detection, DictationsAndMissingSourcesChangeNothing) {
  start(consenting());
  microphones.names = std::vector<std::string>{"zoom"};
  tick_at(kNow);
  with_dictation(true);
  tick_at(kNow + 3'000);
  tick_at(kNow + 6'000);
  EXPECT_TRUE(popups_sent().empty());
  // Had they not been skipped, the tick at 6,000 ms would have confirmed the call.
  EXPECT_EQ(state.call_first_seen_ms, kNow) << "ticks skipped for a dictation keep the state";
  dictation->recording = false;
  microphones.names = std::nullopt;
  tick_at(kNow + 9'000);
  EXPECT_TRUE(popups_sent().empty());
  // Microphones that cannot be asked are not taken for free ones, so the call's first sighting
  // survives the gap.
  EXPECT_EQ(state.call_first_seen_ms, kNow);
  microphones.names = std::vector<std::string>{"zoom"};
  tick_at(kNow + 12'000);
  // A single tick is enough here, 12,000 ms after the first sighting. The confirmation goes by
  // elapsed time and not by a number of ticks in a row.
  EXPECT_EQ(popups_sent().size(), 1u);

  // Detection switched off forgets everything.
  NotetakerSettings s = n->settings();
  s.detect_calls = false;
  ASSERT_TRUE(n->save_settings(s));
  tick_at(kNow + 15'000);
  EXPECT_FALSE(state.call_prompted);
  EXPECT_FALSE(state.call_first_seen_ms);
}

// ---- starts that carry a calendar meeting or a detected call ----

class CalendarStarts : public Automatic {
protected:
  void SetUp() override {
    // The base set-up chooses the fake clock and must run first. start() then makes the notetaker,
    // which has to exist before the app can hold it for the commands.
    Automatic::SetUp();
    start(consenting());
    app.manage_once(n);
    orvak::test::install_command_table(app);
    std::ofstream script(opener_program);
    // Stands in for the desktop's opener and appends its second argument as a line, so the file
    // holds the links in the order they were opened and shows how often that happened.
    script << "#!/bin/sh\nprintf '%s\\n' \"$2\" >> '" << opened_file.string() << "'\n";
    // Closed before it is used, so that the text is fully written and the script is not still open
    // for writing when it is run.
    script.close();
    std::filesystem::permissions(opener_program, std::filesystem::perms::owner_all);
    app.manage(std::make_shared<shell_services::Opener>(opener_program.string()));
  }
  shell::CommandResult call(const std::string& name, const std::string& args = "{}") {
    return app.invoke_command(name, args);
  }
  // The opener runs as a program of its own, so tests wait for the expected line. Before the first
  // opening there is no file, and the result is empty.
  std::vector<std::string> opened() const {
    std::ifstream in(opened_file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Stops the running meeting and answers the calendar id its note was stored with.
  std::string stop_and_event_id() {
    auto id = n->stop_meeting();
    EXPECT_TRUE(id);
    if (!id) return "";
    // The note is read after the meeting's processing has finished.
    EXPECT_TRUE(processed(*n, *id));
    return n->store().with_connection([&](utils::sqlite::Connection& db) {
      auto rows = db.query_rows<std::optional<std::string>>(
          "SELECT calendar_event_id FROM meetings WHERE id = ?1", {*id},
          [](const utils::sqlite::Statement& row) { return row.optional_text(0); });
      // A note stored without a calendar meeting gives an empty string, while "?" stands for a
      // failed query or for anything but exactly one row. The two cannot be mixed up in a
      // comparison.
      return rows && rows->size() == 1 ? rows->front().value_or("") : std::string("?");
    });
  }
  std::filesystem::path opener_program = dir.path() / "open-standin";
  std::filesystem::path opened_file = dir.path() / "opened.txt";
};

TEST_F(CalendarStarts, JoinAndStartRecordsTheCachedMeetingOpensItsLinkAndClosesThePopup) {
  n->replace_calendar_events({event("e1", kNow, kNow + 600'000, "https://meet.google.com/abc-defg-hij")});
  // The popup's copy of the meeting has no link. The link opened below can therefore only come
  // from the cached event, which shows that the cache is asked first.
  popups.show(*n, PopupPayload{PopupKind::reminder, event("e1", kNow, kNow + 600'000), std::nullopt, std::nullopt, std::nullopt});
  auto answer = call("notetaker_join_and_start", R"({"eventId":"e1","join":true})");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(json::parse(answer.json).get<std::string>().size(), 20u);
  EXPECT_FALSE(n->current_popup());
  ASSERT_TRUE(orvak::test::wait_until([&] { return opened().size() == 1; }));
  EXPECT_EQ(opened()[0], "https://meet.google.com/abc-defg-hij");
  EXPECT_EQ(n->status().title, "Planning");
  EXPECT_EQ(stop_and_event_id(), "e1");
}

TEST_F(CalendarStarts, AnUnknownIdFallsBackOnThePopupsMeetingElseStartsWithout) {
  n->replace_calendar_events({event("cached", kNow, kNow + 600'000, "https://zoom.us/j/1")});
  // The two meetings have different links, so the opened one tells whether the popup's meeting or
  // the unrelated cached one was used.
  popups.show(*n, PopupPayload{PopupKind::reminder, event("shown", kNow, kNow + 600'000, "https://zoom.us/j/2"), std::nullopt,
                               std::nullopt, std::nullopt});
  ASSERT_TRUE(call("notetaker_join_and_start", R"({"eventId":"gone","join":true})").ok);
  ASSERT_TRUE(orvak::test::wait_until([&] { return opened().size() == 1; }));
  EXPECT_EQ(opened()[0], "https://zoom.us/j/2");
  EXPECT_EQ(stop_and_event_id(), "shown");

  // No popup, no such id: a meeting of its own, nothing opened.
  ASSERT_TRUE(call("notetaker_join_and_start", R"({"eventId":"gone","join":true})").ok);
  // The first start closed the popup, so nothing was left to fall back on, and the cached meeting
  // is not taken in its place.
  EXPECT_EQ(stop_and_event_id(), "");
  // A meeting without a link starts only.
  n->replace_calendar_events({event("nolink", kNow, kNow + 600'000)});
  orvak::test::LogCapture logs;
  ASSERT_TRUE(call("notetaker_join_and_start", R"({"eventId":"nolink","join":true})").ok);
  EXPECT_EQ(stop_and_event_id(), "nolink");
  // Still the one link from the first start. A meeting without a link is not treated as a failed
  // opening either, so nothing is logged.
  EXPECT_EQ(opened().size(), 1u);
  EXPECT_FALSE(logs.contains("could not open meeting link"));
}

TEST_F(CalendarStarts, AFailedStartLeavesThePopup) {
  NotetakerSettings s = n->settings();
  s.consent_acknowledged = false;
  ASSERT_TRUE(n->save_settings(s));
  n->replace_calendar_events({event("e1", kNow, kNow + 600'000, "https://zoom.us/j/1")});
  popups.show(*n, PopupPayload{PopupKind::reminder, event("e1", kNow, kNow + 600'000), std::nullopt, std::nullopt, std::nullopt});
  for (const char* command : {"notetaker_join_and_start", "notetaker_start_detected"}) {
    auto answer = call(command, R"({"eventId":"e1","join":true})");
    EXPECT_FALSE(answer.ok) << command;
    // The error is a JSON string and keeps its quotation marks in the answer.
    EXPECT_EQ(answer.json, R"("consent_required")") << command;
    EXPECT_TRUE(n->current_popup()) << command;
  }
  // The link is not opened when the start is refused, even though joining was asked for.
  EXPECT_TRUE(opened().empty());
}

// The tray's meeting item: the cached meeting is recorded with its link opened; an id the
// cache no longer holds still starts a meeting of its own; a refused start is logged.
TEST_F(CalendarStarts, TheTraysMeetingItemJoinsAndStarts) {
  n->replace_calendar_events({event("e1", kNow, kNow + 600'000, "https://meet.google.com/abc-defg-hij")});
  orvak::test::LogCapture logs;
  // The item's id is the prefix "meeting:" followed by the calendar event's id.
  app::handle_tray_menu_event(app, "meeting:e1");
  ASSERT_TRUE(n->is_recording());
  EXPECT_EQ(n->status().title, "Planning");
  ASSERT_TRUE(orvak::test::wait_until([&] { return opened().size() == 1; }));
  EXPECT_EQ(opened()[0], "https://meet.google.com/abc-defg-hij");
  EXPECT_EQ(stop_and_event_id(), "e1");

  app::handle_tray_menu_event(app, "meeting:gone");
  ASSERT_TRUE(n->is_recording());
  EXPECT_EQ(stop_and_event_id(), "");
  EXPECT_FALSE(logs.contains("Join + Start from tray"));

  NotetakerSettings s = n->settings();
  s.consent_acknowledged = false;
  ASSERT_TRUE(n->save_settings(s));
  app::handle_tray_menu_event(app, "meeting:e1");
  EXPECT_FALSE(n->is_recording());
  // The tray has no caller to hand the error to, so the log line is where a refusal shows. It
  // appears once, for this start and not for the two before it.
  EXPECT_EQ(logs.count("Join + Start from tray: consent_required"), 1);
  EXPECT_EQ(opened().size(), 1u);
}

TEST_F(CalendarStarts, StartDetectedTakesThePopupsMeetingElseTheOneUnderWay) {
  n->replace_calendar_events({event("under-way", kNow - 240'000, kNow + 600'000), event("in-six", kNow + 360'000, kNow + 900'000)});
  // This popup carries no meeting, so the cache is searched for one near the present. "under-way"
  // began four minutes ago and qualifies; "in-six" does not.
  popups.show(*n, PopupPayload{PopupKind::detected, std::nullopt, std::string("Zoom"), std::nullopt, kNow + 20'000});
  auto answer = call("notetaker_start_detected");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_FALSE(n->current_popup());
  EXPECT_EQ(stop_and_event_id(), "under-way");

  n->replace_calendar_events({event("in-six", kNow + 360'000, kNow + 900'000)});
  ASSERT_TRUE(call("notetaker_start_detected").ok);
  EXPECT_EQ(stop_and_event_id(), "") << "six minutes ahead is no meeting of the moment";

  // "carried" is not in the cache, so its id in the note can only come from the popup itself.
  popups.show(*n, PopupPayload{PopupKind::detected, event("carried", kNow, kNow + 1), std::string("Zoom"), std::nullopt,
                               kNow + 20'000});
  ASSERT_TRUE(call("notetaker_start_detected").ok);
  EXPECT_EQ(stop_and_event_id(), "carried");
}

}  // namespace
