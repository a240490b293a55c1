// The cancel key as a dictation holds it on the X server: held from the start of a recording
// to its end, and let go at the end even when the user saved another cancel key or switched the
// keyboard back end meanwhile.

#include <gtest/gtest.h>

#include "shortcut/global_shortcut_impl.h"
#include "shortcut/implementation.h"
#include "shortcut/shortcut.h"
#include "shortcut/tilvo_keys_backend.h"
#include "tests/actions_dictation/fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/xtest_keys.h"

// Xlib last: its macros would clash with the headers above.
#include <X11/keysym.h>

using namespace orvak;
using namespace std::chrono_literals;

namespace {

class CancelKey : public test::DictationFixture {
protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "this test needs the X server that scripts/test starts";
    DictationFixture::SetUp();
    ASSERT_TRUE(keys.ok());
    shortcut::initialize_shortcuts(*app);
  }
  void TearDown() override {
    // Every cancel sync asked for is done before the application goes.
    shortcut::request_cancel_shortcut(*app, false);
    shortcut::sync_cancel_shortcut(*app);
    DictationFixture::TearDown();
    stop<shortcut::tilvo_keys::TilvoKeysState>();
    stop<shortcut::GlobalShortcutService>();
  }
  void configure(settings::AppSettings& s) override {
    s.keyboard_implementation = settings::KeyboardImplementation::global_shortcut;
  }
  void adjust(actions::dictation::DictationDeps& deps) override {
    deps.cancel_shortcut = [a = app.get()](bool wanted) { shortcut::request_cancel_shortcut(*a, wanted); };
  }
  // The back ends' threads call into the application: they end outside its lock.
  template <class T>
  void stop() {
    auto service = app->try_state<T>();
    app->manage<T>(nullptr);
    service.reset();
  }
  // A recording runs and holds the cancel key.
  void start_dictation() {
    service->start("transcribe");
    ASSERT_TRUE(audio->is_recording());
    ASSERT_TRUE(test::wait_until([] { return shortcut::cancel_shortcut_registered(); }));
  }
  void end_dictation(std::uint64_t task) {
    service->stop("transcribe", false);
    ASSERT_TRUE(wait_tasks(task));
    EXPECT_TRUE(test::wait_until([] { return !shortcut::cancel_shortcut_registered(); }))
        << "the cancel key was not let go";
  }
  // Whether another client's grab of the key is refused: something of ours holds it.
  bool held(std::uint32_t keysym) { return keys.grabbed_elsewhere(keysym); }

  test::XTestKeys keys;
  test::LogCapture logs;
};

TEST_F(CancelKey, AChangedCancelKeyLetsTheOldOneGoAtTheEndAndTheNextDictationTakesTheNewOne) {
  ASSERT_NO_FATAL_FAILURE(start_dictation());
  EXPECT_TRUE(held(XK_Escape));
  auto changed = shortcut::change_binding(*app, "cancel", "f8");
  ASSERT_TRUE(changed);
  EXPECT_TRUE(changed->success);
  EXPECT_TRUE(held(XK_Escape));  // the running dictation keeps the key it started with
  ASSERT_NO_FATAL_FAILURE(end_dictation(1));
  EXPECT_FALSE(held(XK_Escape)) << "Escape stayed grabbed after the dictation";
  EXPECT_FALSE(held(XK_F8));
  EXPECT_FALSE(logs.contains("Failed to unregister cancel shortcut"));

  ASSERT_NO_FATAL_FAILURE(start_dictation());
  EXPECT_TRUE(held(XK_F8));
  EXPECT_FALSE(held(XK_Escape));
  ASSERT_NO_FATAL_FAILURE(end_dictation(2));
  EXPECT_FALSE(held(XK_F8));
}

TEST_F(CancelKey, SwitchingTheKeyboardBackEndDuringADictationLetsTheCancelKeyGoAtTheEnd) {
  ASSERT_NO_FATAL_FAILURE(start_dictation());
  EXPECT_TRUE(held(XK_Escape));
  auto switched = shortcut::change_keyboard_implementation_setting(*app, "tilvo_keys");
  ASSERT_TRUE(switched) << switched.error();
  EXPECT_TRUE(switched->success);
  ASSERT_NO_FATAL_FAILURE(end_dictation(1));
  EXPECT_FALSE(held(XK_Escape)) << "Escape stayed grabbed after the dictation";
  EXPECT_FALSE(logs.contains("Failed to unregister cancel shortcut"));

  // The next dictation holds cancel on the keyboard hook, and lets it go there.
  ASSERT_NO_FATAL_FAILURE(start_dictation());
  EXPECT_TRUE(test::wait_until([&] { return held(XK_Escape); }));
  ASSERT_NO_FATAL_FAILURE(end_dictation(2));
  EXPECT_TRUE(test::wait_until([&] { return !held(XK_Escape); }));
}

}  // namespace
