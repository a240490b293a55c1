// Text delivery on a Wayland desktop whose compositor lets no program type or use the clipboard
// in the background (GNOME's): the keys go through the desktop portal's remote-desktop keyboard
// and the clipboard through the session's portal clipboard, served by the test portal on a
// private session bus. The grant asked once and remembered with its restore token, the paste
// chord and typed text as the desktop receives them, a paste into the focused application with
// the user's clipboard given back, and a declined dialog's clear text.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <atomic>
#include <memory>

#include "clipboard/clipboard.h"
#include "clipboard/core/input_simulator.h"
#include "clipboard/core/key_chords.h"
#include "clipboard/core/portal_input_simulator.h"
#include "clipboard/core/selection_service.h"
#include "platform/portal/portal_request.h"
#include "platform/portal/remote_desktop.h"
#include "platform/wayland/virtual_keyboard.h"
#include "shell/headless_app.h"
#include "tests/support/bare_compositor.h"
#include "tests/support/failure.h"
#include "tests/support/log_capture.h"
#include "tests/support/process.h"
#include "tests/support/private_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_portal.h"
#include "tests/support/wait.h"

namespace orvak::clipboard {
namespace {

using Key = test::TestPortal::Key;

Key keycode(int code, bool pressed) { return {false, code, pressed}; }
Key keysym(int sym, bool pressed) { return {true, sym, pressed}; }

class PortalDelivery : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(bare_.socket().empty());
    ASSERT_FALSE(bus_.address().empty());
    ASSERT_TRUE(portal_->serving());
  }

  // A fresh start of the application on the same data folder.
  std::unique_ptr<shell::HeadlessApp> start_app() { return std::make_unique<shell::HeadlessApp>(dir_.path() / "data"); }

  std::string stored_token() {
    std::ifstream in(core::remote_desktop_token_file(dir_.path() / "data"));
    std::string token;
    std::getline(in, token);
    return token;
  }

  test::TempDir dir_;
  // A compositor with neither the virtual-keyboard nor the data-control protocol.
  test::BareCompositor bare_;
  test::PrivateSessionBus bus_{dir_.path().string()};
  test::ScopedEnv env_{{{"WAYLAND_DISPLAY", bare_.socket()},
                        {"XDG_SESSION_TYPE", "wayland"},
                        {"DBUS_SESSION_BUS_ADDRESS", bus_.address()}}};
  std::unique_ptr<test::TestPortal> portal_ = std::make_unique<test::TestPortal>(bus_.address());
};

// Each paste chord and direct typing as the desktop gets them: modifiers and keys at fixed
// places by key number, pressed first and let go last; characters by keysym.
TEST_F(PortalDelivery, AGrantedSessionTypesThePasteChordsAndText) {
  auto app = start_app();
  ASSERT_EQ(test::failure_of(core::initialize_input_simulator(*app)), std::nullopt);
  EXPECT_EQ(portal_->remote_dialogs(), 1);
  struct Case {
    const char* name;
    core::PasteMethod method;
    std::vector<Key> keys;
  } cases[] = {
      {"ctrl+v", core::PasteMethod::ctrl_v, {keycode(29, true), keysym('v', true), keysym('v', false), keycode(29, false)}},
      {"shift+insert", core::PasteMethod::shift_insert,
       {keycode(42, true), keycode(110, true), keycode(110, false), keycode(42, false)}},
      {"ctrl+shift+v", core::PasteMethod::ctrl_shift_v,
       {keycode(29, true), keycode(42, true), keysym('v', true), keysym('v', false), keycode(42, false), keycode(29, false)}},
  };
  std::size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto keys = core::acquire_input_simulator(*app);
    ASSERT_TRUE(keys);
    ASSERT_EQ(test::failure_of(core::send_paste_chord(**keys, c.method)), std::nullopt);
    auto got = portal_->keys();
    ASSERT_EQ(got.size(), seen + c.keys.size());
    EXPECT_EQ(std::vector<Key>(got.begin() + static_cast<std::ptrdiff_t>(seen), got.end()), c.keys);
    seen = got.size();
  }

  auto keys = core::acquire_input_simulator(*app);
  ASSERT_TRUE(keys);
  ASSERT_EQ(test::failure_of((*keys)->text("aé€\n")), std::nullopt);
  auto got = portal_->keys();
  std::vector<Key> typed(got.begin() + static_cast<std::ptrdiff_t>(seen), got.end());
  EXPECT_EQ(typed, (std::vector<Key>{keysym('a', true), keysym('a', false), keysym(0xE9, true), keysym(0xE9, false),
                                     keysym(0x10020AC, true), keysym(0x10020AC, false), keycode(28, true),
                                     keycode(28, false)}));
  EXPECT_TRUE((*keys)->text("bad \xFF").error().find("UTF-8") != std::string::npos);
}

// The grant is remembered: the second start passes the token the first got back and shows no
// dialog; the token the second start got replaces the first (each is good for one start).
TEST_F(PortalDelivery, TheRestoreTokenSparesTheSecondStartItsDialog) {
  auto first = start_app();
  ASSERT_EQ(test::failure_of(core::initialize_input_simulator(*first)), std::nullopt);
  std::string token = stored_token();
  EXPECT_FALSE(token.empty());
  EXPECT_EQ(std::filesystem::status(core::remote_desktop_token_file(dir_.path() / "data")).permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  first.reset();

  auto second = start_app();
  ASSERT_EQ(test::failure_of(core::initialize_input_simulator(*second)), std::nullopt);
  EXPECT_EQ(portal_->remote_starts(), 2);
  EXPECT_EQ(portal_->remote_dialogs(), 1);
  EXPECT_EQ(portal_->restore_tokens_passed(), (std::vector<std::string>{"", token}));
  EXPECT_NE(stored_token(), token);
  EXPECT_FALSE(stored_token().empty());
  auto keys = core::acquire_input_simulator(*second);
  ASSERT_TRUE(keys);
  ASSERT_EQ(test::failure_of(core::send_paste_chord(**keys, core::PasteMethod::ctrl_v)), std::nullopt);
  EXPECT_EQ(portal_->keys().size(), 4u);
}

// Declining the desktop's dialog refuses the simulator with the clear text, in the log and for
// the settings' note too, and nothing is registered: a later start asks again.
TEST_F(PortalDelivery, ADeclinedDialogIsRefusedWithItsClearText) {
  test::LogCapture log;
  portal_->decline_next_start();
  auto app = start_app();
  EXPECT_EQ(core::text_delivery_status(*app), "pending");
  const std::string expected = std::string("Failed to initialize the input simulator: ") + platform::portal::kTypingDeclined;
  EXPECT_EQ(test::failure_of(core::initialize_input_simulator(*app)), expected);
  EXPECT_TRUE(log.contains(expected));
  // The settings' note reads this.
  EXPECT_EQ(core::text_delivery_status(*app), "declined");
  EXPECT_EQ(test::failure_of(core::acquire_input_simulator(*app)), std::string(core::kSimulatorNotInitialized));
  EXPECT_TRUE(stored_token().empty());

  ASSERT_EQ(test::failure_of(core::initialize_input_simulator(*app)), std::nullopt);
  EXPECT_EQ(portal_->remote_dialogs(), 2);
  EXPECT_EQ(core::text_delivery_status(*app), "ready");
}

// A desktop whose portal has no remote-desktop service: the refusal names both ways it lacks.
TEST_F(PortalDelivery, WithoutTheServiceTheRefusalNamesBothMissingWays) {
  portal_.reset();
  portal_ = std::make_unique<test::TestPortal>(bus_.address(), test::TestPortal::Services{.remote_desktop = false});
  ASSERT_TRUE(portal_->serving());
  auto app = start_app();
  EXPECT_EQ(test::failure_of(core::initialize_input_simulator(*app)),
            std::string("Failed to initialize the input simulator: ") + platform::wayland::kNoVirtualKeyboard + ", and " +
                platform::portal::kNoRemoteDesktop);
  EXPECT_EQ(core::text_delivery_status(*app), "unavailable");
}

// The paste methods with the portal's clipboard: the application reads our text when the chord
// reaches it, and the user's own copy is on the clipboard again afterwards.
TEST_F(PortalDelivery, APasteGoesThroughThePortalClipboardAndTheUsersCopyComesBack) {
  using namespace std::chrono_literals;
  auto app = start_app();
  ASSERT_EQ(test::failure_of(core::initialize_input_simulator(*app)), std::nullopt);
  EXPECT_EQ(portal_->remote_dialogs(), 1);  // one dialog for the keyboard and the clipboard
  struct Case {
    const char* name;
    bool reliable;
  } cases[] = {{"legacy swap", false}, {"reliable paste", true}};
  std::string expected;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string copy = "the user's copy " + std::to_string(++n);
    portal_->copy({{"text/plain;charset=utf-8", copy}, {"text/html", "<b>" + copy + "</b>"}});
    // The previous case's restore left the application owning the clipboard; the portal tells
    // it of this copy a moment later, and a paste before that would save and give back the
    // previous copy, as it should.
    auto owner = core::selection_owner(*app);
    ASSERT_TRUE(owner) << owner.error();
    ASSERT_TRUE(test::wait_until(
        [&] { return !(*owner)->owns("CLIPBOARD") && (*owner)->read_text("CLIPBOARD") == copy; }, 30s));
    core::PasteSettings settings;
    settings.paste_method = core::PasteMethod::ctrl_v;
    settings.reliable_paste = c.reliable;
    // The legacy swap cannot tell when the application read the clipboard: a second for it.
    settings.paste_delay_after_ms = 1000;
    std::string text = " dictated " + std::string(c.name) + " äß€";
    ASSERT_EQ(test::failure_of(clipboard_paste(*app, text, settings)), std::nullopt);
    expected += text;
    EXPECT_TRUE(test::wait_until([&] { return portal_->pasted() == expected; }, 30s))
        << "expected \"" << expected << "\"\ngot \"" << portal_->pasted() << "\"";
    EXPECT_TRUE(test::wait_until([&] { return portal_->paste("text/plain;charset=utf-8") == copy; }, 30s))
        << portal_->paste("text/plain;charset=utf-8").value_or("<none>");
    // The legacy swap keeps the text only; the reliable paste every entry.
    if (c.reliable) {
      EXPECT_EQ(portal_->paste("text/html"), "<b>" + copy + "</b>");
    }
  }
  EXPECT_EQ(portal_->remote_dialogs(), 1);
}

// The owner as the other Selections: another application's copy read by type, taken over and
// lost again.
TEST_F(PortalDelivery, ThePortalClipboardReadsOwnsAndLosesTheClipboard) {
  using namespace std::chrono_literals;
  portal_->copy({{"text/plain;charset=utf-8", "copied elsewhere"}, {"image/png", std::string("\x89PNG\0\1", 6)}});
  auto app = start_app();
  auto owner = core::selection_owner(*app);
  ASSERT_TRUE(owner) << owner.error();
  auto& clipboard = **owner;
  EXPECT_EQ(clipboard.read_text("CLIPBOARD"), "copied elsewhere");
  auto image = clipboard.read_target("CLIPBOARD", "image/png");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->bytes, std::string("\x89PNG\0\1", 6));
  EXPECT_FALSE(clipboard.read_text("PRIMARY"));

  std::atomic<int> lost{0}, reads{0};
  platform::SelectionHooks hooks;
  hooks.on_lost = [&] { ++lost; };
  hooks.on_read = [&](std::string_view) { ++reads; };
  auto generation = clipboard.own("CLIPBOARD", platform::text_contents("ours"), hooks);
  ASSERT_TRUE(generation) << generation.error();
  EXPECT_TRUE(clipboard.owns("CLIPBOARD"));
  EXPECT_EQ(portal_->paste("text/plain"), "ours");
  EXPECT_TRUE(test::wait_until([&] { return reads == 1; }));
  EXPECT_FALSE(clipboard.own("PRIMARY", platform::text_contents("ours")));

  portal_->copy({{"text/plain;charset=utf-8", "copied again"}});
  EXPECT_TRUE(test::wait_until([&] { return lost == 1; }));
  EXPECT_FALSE(clipboard.owns("CLIPBOARD"));
  EXPECT_GT(clipboard.generation("CLIPBOARD"), *generation);
  EXPECT_EQ(clipboard.read_text("CLIPBOARD"), "copied again");
}

// The desktop's real portal front end (xdg-desktop-portal) without the GNOME or KDE back end
// that would serve the remote-desktop interfaces: the front end answers at once that it has no
// such interface, a CreateSession included, and the refusal names what the desktop lacks.
TEST(RealPortalFrontEnd, WithoutARemoteDesktopBackEndTheRefusalIsPromptAndClear) {
  test::TempDir dir;
  test::BareCompositor bare;
  test::PrivateSessionBus bus(dir.path().string());
  ASSERT_FALSE(bare.socket().empty());
  ASSERT_FALSE(bus.address().empty());
  test::ChildProcess front_end("/usr/libexec/xdg-desktop-portal", {"--verbose"},
                               {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}, {"XDG_CURRENT_DESKTOP", "GNOME"}},
                               dir.path());
  test::ScopedEnv env{{{"WAYLAND_DISPLAY", bare.socket()},
                       {"XDG_SESSION_TYPE", "wayland"},
                       {"DBUS_SESSION_BUS_ADDRESS", bus.address()}}};
  auto portal = platform::portal::PortalBus::open();
  ASSERT_TRUE(portal) << portal.error();
  // Up once it serves the interfaces it has without back ends (the network monitor is one).
  ASSERT_TRUE(test::wait_until([&] { return bool((*portal)->interface_version("org.freedesktop.portal.NetworkMonitor")); },
                               std::chrono::seconds(30)))
      << front_end.err();

  auto created = (*portal)->request(
      "org.freedesktop.portal.RemoteDesktop", "CreateSession",
      [&](const std::string& token) {
        return g_variant_new("(@a{sv})", platform::portal::options_with({{"handle_token", g_variant_new_string(token.c_str())}}));
      },
      std::chrono::seconds(120));
  ASSERT_FALSE(created);
  EXPECT_NE(created.error().find("org.freedesktop.portal.RemoteDesktop"), std::string::npos) << created.error();

  shell::HeadlessApp app(dir.path() / "data");
  EXPECT_EQ(test::failure_of(core::initialize_input_simulator(app)),
            std::string("Failed to initialize the input simulator: ") + platform::wayland::kNoVirtualKeyboard + ", and " +
                platform::portal::kNoRemoteDesktop);
}

}  // namespace
}  // namespace orvak::clipboard
