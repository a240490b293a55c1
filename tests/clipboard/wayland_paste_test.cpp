// Text delivery in a Wayland session: the paste methods into a native Wayland GTK application
// on headless sway, through the data-control clipboard and the virtual keyboard, with the
// user's clipboard given back; and the texts a desktop without those protocols refuses with.

#include <gtest/gtest.h>

#include <memory>

#include "clipboard/clipboard.h"
#include "clipboard/core/input_simulator.h"
#include "platform/portal/remote_desktop.h"
#include "platform/wayland/data_control.h"
#include "platform/wayland/virtual_keyboard.h"
#include "shell/headless_app.h"
#include "tests/support/bare_compositor.h"
#include "tests/support/failure.h"
#include "tests/support/private_env.h"
#include "tests/support/private_sway.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "tests/support/wayland_entry.h"

namespace orvak::clipboard {
namespace {

using namespace std::chrono_literals;
using test::wait_until;

class WaylandPaste : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(sway_.start()) << sway_.log();
    env_ = std::make_unique<test::ScopedEnv>(sway_.session_env());
    app_ = std::make_unique<shell::HeadlessApp>(dir_ / "app");
    ASSERT_EQ(test::failure_of(core::initialize_input_simulator(*app_)), std::nullopt);
    auto user = platform::wayland::DataControl::start();
    ASSERT_TRUE(user) << user.error();
    user_ = *user;
    target_ = std::make_unique<test::WaylandEntry>(sway_, dir_.path());
    ASSERT_TRUE(target_->wait_ready()) << target_->output();
    // The seat has a keyboard only once ours exists; a key nobody reads brings the focus.
    auto keys = core::acquire_input_simulator(*app_);
    ASSERT_TRUE(keys);
    ASSERT_TRUE((*keys)->key(core::Key::named(core::NamedKey::Shift), core::Direction::Click));
    ASSERT_TRUE(wait_until([&] { return target_->focused(); }, 30s)) << target_->output();
  }

  test::TempDir dir_;
  test::PrivateSway sway_{dir_.path()};
  std::unique_ptr<test::ScopedEnv> env_;
  std::unique_ptr<shell::HeadlessApp> app_;
  // Another application of the user's, whose copy is on the clipboard before each paste.
  std::shared_ptr<platform::wayland::DataControl> user_;
  std::unique_ptr<test::WaylandEntry> target_;
};

TEST_F(WaylandPaste, EachMethodDeliversIntoANativeApplicationAndTheUsersClipboardComesBack) {
  struct Case {
    const char* name;
    core::PasteMethod method;
    bool reliable;
  } cases[] = {
      {"ctrl+v, legacy swap", core::PasteMethod::ctrl_v, false},
      {"shift+insert, legacy swap", core::PasteMethod::shift_insert, false},
      {"ctrl+v, reliable paste", core::PasteMethod::ctrl_v, true},
      {"direct typing", core::PasteMethod::direct, false},
  };
  std::string expected;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string copy = "the user's copy " + std::to_string(++n);
    ASSERT_TRUE(user_->own("CLIPBOARD", platform::text_contents(copy)));
    core::PasteSettings settings;
    settings.paste_method = c.method;
    settings.reliable_paste = c.reliable;
    // The legacy swap cannot tell when the application read the clipboard (Wayland requests
    // carry no time, unlike X's), so it gives the restore a second here: a target slowed by the
    // machine's load still reads the text. The reliable paste waits for the read itself.
    settings.paste_delay_after_ms = 1000;
    std::string text = " dictated " + std::string(c.name) + " äß€";
    ASSERT_EQ(test::failure_of(clipboard_paste(*app_, text, settings)), std::nullopt);
    expected += text;
    EXPECT_TRUE(wait_until([&] { return target_->text() == expected; }, 30s))
        << "expected \"" << expected << "\"\ngot \"" << target_->text() << "\"";
    EXPECT_TRUE(wait_until([&] { return user_->read_text("CLIPBOARD") == copy; }, 30s))
        << user_->read_text("CLIPBOARD").value_or("<none>");
  }
}

TEST_F(WaylandPaste, CopyToClipboardLeavesTheTextForTheNextPaste) {
  core::PasteSettings settings;
  settings.paste_method = core::PasteMethod::none;
  settings.clipboard_handling = core::ClipboardHandling::copy_to_clipboard;
  ASSERT_EQ(test::failure_of(clipboard_paste(*app_, "kept on the clipboard", settings)), std::nullopt);
  EXPECT_TRUE(wait_until([&] { return user_->read_text("CLIPBOARD") == "kept on the clipboard"; }));
}

// A Wayland desktop whose compositor has neither protocol (GNOME's has neither) and no portal
// to fall back on: the simulator and every clipboard path say so instead of failing silently.
TEST(WaylandRefusal, ADesktopWithoutTheProtocolsIsRefusedWithAClearText) {
  test::TempDir dir;
  test::BareCompositor bare;
  ASSERT_FALSE(bare.socket().empty());
  test::ScopedEnv env({{"WAYLAND_DISPLAY", bare.socket()}, {"XDG_SESSION_TYPE", "wayland"}});
  shell::HeadlessApp app(dir.path());
  // The test's session bus has no portal either.
  EXPECT_EQ(test::failure_of(core::initialize_input_simulator(app)),
            std::string("Failed to initialize the input simulator: ") + platform::wayland::kNoVirtualKeyboard + ", and " +
                platform::portal::kNoRemoteDesktop);
  core::PasteSettings settings;
  settings.paste_method = core::PasteMethod::ctrl_v;
  const std::string no_clipboard = std::string("Failed to write to clipboard: ") + platform::wayland::kNoDataControl +
                                   ", and " + platform::portal::kNoRemoteDesktop;
  EXPECT_EQ(test::failure_of(clipboard_paste(app, "words", settings)), no_clipboard);
  EXPECT_EQ(test::failure_of(write_clipboard_text(app, "words")), no_clipboard);
}

}  // namespace
}  // namespace orvak::clipboard
