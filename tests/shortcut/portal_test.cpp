// The global-shortcut back end in a Wayland session, against a global-shortcuts portal served by
// a test service of our own on a private session bus: binding, press and release, rebinding,
// a declined dialog and a desktop without the service.

#include <nlohmann/json.hpp>

#include "platform/portal/global_shortcuts.h"
#include "shortcut/backend.h"
#include "shortcut/portal_shortcuts.h"
#include "shortcut/shortcut.h"
#include "tests/shortcut/fixture.h"
#include "tests/support/private_env.h"
#include "tests/support/test_portal.h"

namespace orvak::shortcut::test {
namespace {

using namespace std::chrono_literals;
using orvak::test::wait_until;

class PortalShortcuts : public ShortcutFixture {
protected:
  void SetUp() override {
    ShortcutFixture::SetUp();
    ASSERT_FALSE(bus.address().empty());
    change([](settings::AppSettings& s) {
      s.keyboard_implementation = settings::KeyboardImplementation::global_shortcut;
      s.shortcut_activation = settings::ShortcutActivation::push_to_talk;
    });
  }
  void TearDown() override {
    stop_service<PortalShortcutService>(app);
    ShortcutFixture::TearDown();
  }
  std::vector<transcription_coordinator::CoordinatorInput> inputs(std::size_t count) {
    wait_until([&] { return coordinator.snapshot().size() >= count; }, 20s);
    return coordinator.snapshot();
  }
  const orvak::test::TestPortal::Requested* requested(const std::string& id) {
    static orvak::test::TestPortal::Requested found;
    for (const auto& r : portal->bound())
      if (r.id == id) return &(found = r);
    return nullptr;
  }

  orvak::test::PrivateSessionBus bus{dir.path().string()};
  orvak::test::ScopedEnv env{{{"DBUS_SESSION_BUS_ADDRESS", bus.address()}, {"XDG_SESSION_TYPE", "wayland"}}};
  std::unique_ptr<orvak::test::TestPortal> portal = std::make_unique<orvak::test::TestPortal>(bus.address());
};

TEST_F(PortalShortcuts, TheStartBindsEachShortcutOnceWithItsDescriptionAndTrigger) {
  ASSERT_TRUE(portal->serving());
  auto backend = shortcut_backend(app, settings::KeyboardImplementation::global_shortcut);
  ASSERT_TRUE(backend->start());
  EXPECT_TRUE(backend->running());
  EXPECT_EQ(portal->binds(), 1);  // one dialog at most, not one per shortcut
  const auto* transcribe = requested("transcribe");
  ASSERT_TRUE(transcribe);
  EXPECT_EQ(transcribe->preferred_trigger, "CTRL+space");
  EXPECT_FALSE(transcribe->description.empty());
  EXPECT_FALSE(requested("cancel"));  // only while a dictation runs
  auto service = app.try_state<PortalShortcutService>();
  ASSERT_TRUE(service);
  EXPECT_EQ(service->assigned()["transcribe"], orvak::test::test_portal_trigger_description("CTRL+space"));
}

// Push-to-talk: the desktop's press starts the dictation and its release stops it; a press the
// desktop repeats while the keys are held counts once.
TEST_F(PortalShortcuts, PressAndReleaseOfTheTranscribeShortcutReachTheDictation) {
  ASSERT_TRUE(shortcut_backend(app, settings::KeyboardImplementation::global_shortcut)->start());
  portal->press("transcribe");
  portal->press("transcribe");
  portal->release("transcribe");
  portal->press("unknown_id");
  auto got = inputs(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].binding_id, "transcribe");
  EXPECT_EQ(got[0].shortcut, "ctrl+space");
  EXPECT_TRUE(got[0].pressed);
  EXPECT_FALSE(got[1].pressed);
  EXPECT_EQ(got[0].activation, settings::ShortcutActivation::push_to_talk);
}

TEST_F(PortalShortcuts, AChangedBindingIsBoundAnewAndTheOldSessionCloses) {
  ASSERT_TRUE(shortcut_backend(app, settings::KeyboardImplementation::global_shortcut)->start());
  auto changed = change_binding(app, "transcribe", "ctrl+alt+d");
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_TRUE(changed->success) << changed->error.value_or("");
  const auto* transcribe = requested("transcribe");
  ASSERT_TRUE(transcribe);
  EXPECT_EQ(transcribe->preferred_trigger, "CTRL+ALT+d");
  EXPECT_TRUE(wait_until([&] { return portal->closed_sessions() >= 1; }));
  portal->press("transcribe");
  auto got = inputs(1);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().shortcut, "ctrl+alt+d");
}

// The shortcut editor's source: what the desktop assigned, from the bind and from a later
// change in the desktop's own settings, each change also sent to the pages.
TEST_F(PortalShortcuts, TheEditorLearnsWhatTheDesktopAssignedAndEachLaterChange) {
  EXPECT_TRUE(get_desktop_shortcuts(app).empty());  // before the desktop holds any
  auto backend = shortcut_backend(app, settings::KeyboardImplementation::global_shortcut);
  ASSERT_TRUE(backend->start());
  const auto first = get_desktop_shortcuts(app);
  EXPECT_EQ(first.at("transcribe"), orvak::test::test_portal_trigger_description("CTRL+space"));
  auto last_sent = [&]() -> nlohmann::json {
    auto sent = app.events_named("desktop-shortcuts-changed");
    return sent.empty() ? nlohmann::json() : nlohmann::json::parse(sent.back().payload_json);
  };
  EXPECT_EQ(last_sent(), nlohmann::json(first));

  // The desktop may name only the shortcut that changed: the others keep what they had.
  portal->reassign("transcribe", "Super+D");
  ASSERT_TRUE(wait_until([&] { return last_sent().value("transcribe", "") == "Super+D"; }, 20s)) << last_sent().dump();
  auto now = get_desktop_shortcuts(app);
  EXPECT_EQ(now.at("transcribe"), "Super+D");
  EXPECT_EQ(now.size(), first.size());
  for (const auto& [id, trigger] : first)
    if (id != "transcribe") {
      EXPECT_EQ(now.at(id), trigger) << id;
    }
  EXPECT_EQ(last_sent(), nlohmann::json(now));
}

TEST_F(PortalShortcuts, ADeclinedDialogAndAMissingServiceAreRefusedWithTheirTexts) {
  auto backend = shortcut_backend(app, settings::KeyboardImplementation::global_shortcut);
  ASSERT_TRUE(backend->prepare());
  portal->decline_next_bind();
  auto declined = backend->register_binding({"transcribe", "Transcribe", "Start and stop", "ctrl+space", "ctrl+space"});
  ASSERT_FALSE(declined);
  EXPECT_EQ(declined.error(), "Couldn't register shortcut 'ctrl+space': the shortcuts were declined in the desktop's dialog");
  EXPECT_EQ(portal->binds(), 0);

  stop_service<PortalShortcutService>(app);
  portal.reset();  // the desktop has no such service
  auto missing = shortcut_backend(app, settings::KeyboardImplementation::global_shortcut)->prepare();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), platform::portal::kNoGlobalShortcuts);
}

// Cancel is held only while a dictation runs, in a portal session of its own: the other
// shortcuts' session is neither bound again nor closed, so the push-to-talk key held down
// while cancel is bound still lets go there. A press of cancel cancels, and after the
// dictation its session closes, so that the desktop gives the key back to the other
// applications.
TEST_F(PortalShortcuts, CancelIsBoundApartWhileADictationRunsAndTheHeldKeyStillLetsGo) {
  ASSERT_TRUE(shortcut_backend(app, settings::KeyboardImplementation::global_shortcut)->start());
  portal->press("transcribe");
  ASSERT_EQ(inputs(1).size(), 1u);
  recording->recording = true;
  request_cancel_shortcut(app, true);
  ASSERT_TRUE(wait_until([] { return cancel_shortcut_registered(); }));
  EXPECT_EQ(portal->binds(), 2);
  EXPECT_EQ(portal->closed_sessions(), 0);
  const auto* cancel = requested("cancel");
  ASSERT_TRUE(cancel);
  EXPECT_EQ(cancel->preferred_trigger, "Escape");
  EXPECT_FALSE(requested("transcribe"));  // the cancel session holds cancel alone

  portal->release("transcribe");
  auto got = inputs(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].binding_id, "transcribe");
  EXPECT_FALSE(got[1].pressed);
  portal->press("cancel");
  portal->release("cancel");
  ASSERT_TRUE(wait_until([&] { return cancels.load() == 1; }));

  request_cancel_shortcut(app, false);
  ASSERT_TRUE(wait_until([] { return !cancel_shortcut_registered(); }));
  EXPECT_TRUE(wait_until([&] { return portal->closed_sessions() == 1; }));
  // The next dictation binds it again; the transcribe key still works in its own session.
  request_cancel_shortcut(app, true);
  ASSERT_TRUE(wait_until([] { return cancel_shortcut_registered(); }));
  EXPECT_EQ(portal->binds(), 3);
  request_cancel_shortcut(app, false);
  ASSERT_TRUE(wait_until([] { return !cancel_shortcut_registered(); }));
  portal->press("transcribe");
  EXPECT_EQ(inputs(3).size(), 3u);
  EXPECT_FALSE(logs.contains("Failed to register cancel shortcut"));
  EXPECT_FALSE(logs.contains("Failed to unregister cancel shortcut"));
}

// Where the desktop cannot give cancel a key (no global-shortcuts service, as on sway, with the
// keyboard setting still naming the hook; or the user declined the desktop's dialog for it),
// dictation after dictation logs no error: the limit is told once, as information, and the
// dialog is not shown again.
TEST_F(PortalShortcuts, WhereCancelCannotHaveAKeyTheLimitIsToldOnceAndNoErrorLogged) {
  struct Case {
    const char* name;
    bool service;
    const char* reason;
  };
  for (const Case& c : {Case{"no_service", false, "no global-shortcuts service of the desktop holds"},
                        Case{"declined", true, "it was declined in the desktop's dialog"}}) {
    SCOPED_TRACE(c.name);
    logs.clear();
    shell::HeadlessApp session_app{dir.path() / c.name};
    settings::update_settings(session_app, [](settings::AppSettings& s) {
      s.keyboard_implementation = settings::KeyboardImplementation::tilvo_keys;
    });
    if (c.service) {
      ASSERT_TRUE(shortcut_backend(session_app, settings::KeyboardImplementation::global_shortcut)->start());
      portal->decline_next_bind();
    } else {
      stop_service<PortalShortcutService>(session_app);
    }
    const int binds_before = portal->binds();
    for (int dictation = 0; dictation < 3; ++dictation) {
      request_cancel_shortcut(session_app, true);
      sync_cancel_shortcut(session_app);  // the request's own sync may still wait: this one has it done
      EXPECT_FALSE(cancel_shortcut_registered());
      request_cancel_shortcut(session_app, false);
      sync_cancel_shortcut(session_app);
    }
    EXPECT_EQ(portal->binds(), binds_before);
    EXPECT_EQ(logs.count("Cancel has no shortcut in this session"), 1);
    EXPECT_TRUE(logs.contains(c.reason));
    EXPECT_TRUE(logs.contains("orvak --cancel"));
    for (const auto& record : logs.records()) EXPECT_NE(record.level, log::Level::error) << record.message;
    stop_service<PortalShortcutService>(session_app);
  }
}

}  // namespace
}  // namespace orvak::shortcut::test
