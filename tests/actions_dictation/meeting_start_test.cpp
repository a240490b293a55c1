// A meeting asked for while a dictation records, end to end: the dictation pipeline on a
// PulseAudio server of this program's own whose default source is the dictation's microphone,
// the application's coordinator and dictation guard, the notetaker recording from the real
// devices, and the start sent through the command table. The dictation ends early with its
// text kept, then the meeting records; without the user's consent the dictation goes on.

#include <gtest/gtest.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "app/dictation_startup.h"
#include "dictation_guard/dictation_guard.h"
#include "notetaker/notetaker.h"
#include "tests/actions_dictation/fixture.h"
#include "tests/notetaker/meeting_fixture.h"
#include "tests/support/command_table.h"
#include "tests/support/log_capture.h"
#include "tests/support/private_pulse_suite.h"
#include "tests/support/standin_engine.h"
#include "transcription_coordinator/coordinator.h"

using namespace orvak;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

[[maybe_unused]] const bool kStandin = orvak::test::use_standin_engine();

class MeetingDuringDictation : public test::PrivatePulseSuite<test::DictationFixture> {
protected:
  void SetUp() override {
    PrivatePulseSuite::SetUp();
    if (HasFatalFailure()) return;
    add_speaker();
    use_microphone(mic);
    app->manage<dictation_guard::DictationRecorder>(audio);
    app::start_coordinator(*app);
    coordinator = app->try_state<transcription_coordinator::TranscriptionCoordinator>();
    ASSERT_NE(coordinator, nullptr);
    test::install_command_table(*app);
  }
  void TearDown() override {
    if (notetaker) {
      if (notetaker->is_recording()) (void)notetaker->stop_meeting();
      // The processing thread holds the notetaker until its last event is sent.
      EXPECT_TRUE(test::wait_until([&] { return notetaker.use_count() <= 2; }, 60s));
      app->manage<notetaker::Notetaker>(nullptr);
      notetaker.reset();
    }
    app->manage<dictation_guard::DictationCoordinator>(nullptr);
    app->manage<transcription_coordinator::TranscriptionCoordinator>(nullptr);
    app->manage<dictation_guard::DictationRecorder>(nullptr);
    if (coordinator) coordinator->close();
    PrivatePulseSuite::TearDown();
  }
  void adjust(actions::dictation::DictationDeps& deps) override {
    deps.deliver = [this](shell::AppHandle&, const std::string& text, bool,
                          const std::optional<platform::x11::ActiveWindow>&) {
      std::lock_guard lock(mu);
      delivered.push_back(text);
      dictation_card::DeliveryOutcome outcome;
      outcome.paste_attempted = true;
      return outcome;
    };
  }

  // The notetaker on the real capture devices; its live transcript and full pass answer a
  // fixed text (the meeting's transcription is not what these tests are about).
  void make_notetaker(bool consent) {
    notetaker::NotetakerSettings s;
    s.consent_acknowledged = consent;
    std::filesystem::create_directories(dir.path() / "data" / "notetaker");
    ASSERT_TRUE(notetaker::settings::write_settings_file(dir.path() / "data" / "notetaker", s));
    auto services = notetaker::app_services(*app);
    services.live_deps = [this](notetaker::store::NoteStore* store) {
      notetaker::live::LiveDeps deps{*app, {}, {}, store};
      deps.choose_model = [](notetaker::MeetingLanguage) -> Result<std::string> { return std::string("live-model"); };
      deps.make_transcriber = []() -> Result<std::unique_ptr<notetaker::live::LiveTranscriber>> {
        return std::unique_ptr<notetaker::live::LiveTranscriber>(
            std::make_unique<notetaker::test::FakeLiveTranscriber>());
      };
      return deps;
    };
    services.pass_engine = [engine = std::make_shared<notetaker::test::FakeEngineState>()] {
      return std::shared_ptr<notetaker::process::PassEngine>(std::make_shared<notetaker::test::FakePassEngine>(engine));
    };
    services.choose_call_model = [](notetaker::MeetingLanguage) -> Result<std::string> { return std::string("call-model"); };
    auto created = notetaker::Notetaker::create(*app, dir.path() / "data", std::move(services));
    ASSERT_TRUE(created) << created.error();
    notetaker = *created;
    app->manage(notetaker);
  }

  // The dictation shortcut pressed once, in toggle mode, as a key press would send it.
  void toggle() {
    coordinator->send_input("transcribe", "ctrl+space", true, settings::ShortcutActivation::toggle,
                            transcription_coordinator::hold_threshold_from_ms(0), false);
  }
  void start_dictation() {
    toggle();
    ASSERT_TRUE(test::wait_until([&] { return audio->is_recording(); }));
    ASSERT_TRUE(test::wait_until([&] { return logs.contains("Microphone is receiving samples; recording is ready"); }));
    mic.play(test::make_speech("a dictation that a meeting interrupts", mic.rate()));
    ASSERT_TRUE(mic.wait_played());
  }
  shell::CommandResult start_meeting() { return app->invoke_command("notetaker_start", R"({"title":"After dictation"})"); }
  std::vector<std::string> delivered_texts() {
    std::lock_guard lock(mu);
    return delivered;
  }
  // Position of the first log record holding `text`; none when there is none.
  std::optional<std::size_t> logged_at(const std::string& text) {
    auto records = logs.records();
    for (std::size_t i = 0; i < records.size(); ++i)
      if (records[i].message.find(text) != std::string::npos) return i;
    return std::nullopt;
  }

  test::LogCapture logs;
  std::shared_ptr<transcription_coordinator::TranscriptionCoordinator> coordinator;
  std::shared_ptr<notetaker::Notetaker> notetaker;
  std::vector<std::string> delivered;
};

TEST_F(MeetingDuringDictation, TheDictationEndsWithItsTextKeptThenTheMeetingRecords) {
  ASSERT_NO_FATAL_FAILURE(make_notetaker(true));
  ASSERT_NO_FATAL_FAILURE(start_dictation());

  auto answer = start_meeting();
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(json::parse(answer.json), "") << "the start waits for the dictation";

  // The dictation's text is transcribed, saved and delivered.
  ASSERT_TRUE(wait_tasks(1));
  ASSERT_TRUE(test::wait_until([&] { return !delivered_texts().empty(); }));
  EXPECT_EQ(delivered_texts().at(0), test::kScriptedText);
  auto saved = history->saved();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].text, test::kScriptedText);

  // Then the meeting records from the microphone the dictation gave up.
  ASSERT_TRUE(test::wait_until([&] { return notetaker->is_recording(); }, 20s));
  EXPECT_FALSE(audio->is_recording());
  auto early = logged_at("Finishing the dictation early (notetaker starting); its text is kept");
  auto started = logged_at("Notetaker started: ");
  ASSERT_TRUE(early && started);
  EXPECT_LT(*early, *started);
  EXPECT_FALSE(logs.contains("still recording after"));
  auto status = json::parse(app->invoke_command("notetaker_status", "{}").json);
  ASSERT_TRUE(status["meeting_id"].is_string()) << status;
  const std::string id = status["meeting_id"];
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "data" / "notetaker" / "recordings" / id / "me.wav"));
  ASSERT_TRUE(test::wait_until([&] {
    return json::parse(app->invoke_command("notetaker_status", "{}").json)["elapsed_ms"].get<std::int64_t>() > 0;
  }));

  auto stopped = app->invoke_command("notetaker_stop", "{}");
  EXPECT_TRUE(stopped.ok) << stopped.json;
  auto meeting = notetaker->store().get_meeting(id);
  ASSERT_TRUE(meeting && *meeting);
  EXPECT_EQ((*meeting)->title, "After dictation");
}

TEST_F(MeetingDuringDictation, WithoutConsentTheStartIsRefusedAndTheDictationGoesOn) {
  ASSERT_NO_FATAL_FAILURE(make_notetaker(false));
  ASSERT_NO_FATAL_FAILURE(start_dictation());

  auto answer = start_meeting();
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(json::parse(answer.json), "consent_required");
  EXPECT_TRUE(audio->is_recording()) << "the dictation goes on";
  EXPECT_FALSE(notetaker->is_recording());
  EXPECT_FALSE(logs.contains("Finishing the dictation early"));

  toggle();  // the user ends the dictation
  ASSERT_TRUE(wait_tasks(1));
  ASSERT_TRUE(test::wait_until([&] { return !delivered_texts().empty(); }));
  EXPECT_EQ(delivered_texts().at(0), test::kScriptedText);
  EXPECT_FALSE(notetaker->is_recording());
}

}  // namespace
