// The real orvak on a Wayland desktop whose compositor lets no program type or use the clipboard
// in the background (as GNOME's), with the desktop portal served by the test portal on a
// private session bus: the desktop's dialog declined gives the refusal in the log and for the
// settings' note; granted at the next start, typing is ready.

#include <gtest/gtest.h>

#include "platform/portal/remote_desktop.h"
#include "tests/desktop_shell/controlled_desktop.h"
#include "tests/support/bare_compositor.h"
#include "tests/support/test_portal.h"

namespace {

using namespace std::chrono_literals;
using orvak::test::wait_until;

class PortalDesktop : public orvak::test::ControlledDesktop {
protected:
  void SetUp() override {
    ControlledDesktop::SetUp();
    if (IsSkipped()) return;
    ASSERT_FALSE(bare.socket().empty());
    ASSERT_FALSE(bus.address().empty());
    portal = std::make_unique<orvak::test::TestPortal>(bus.address());
    ASSERT_TRUE(portal->serving());
    extra_env["WAYLAND_DISPLAY"] = bare.socket();
    extra_env["XDG_SESSION_TYPE"] = "wayland";
    extra_env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
    // The windows stay on the X server: the bare compositor cannot show them.
    extra_env["GDK_BACKEND"] = "x11";
  }
  void TearDown() override {
    ControlledDesktop::TearDown();
    portal.reset();
  }
  orvak::test::BareCompositor bare;
  orvak::test::PrivateSessionBus bus{dir.path().string()};
  std::unique_ptr<orvak::test::TestPortal> portal;
};

TEST_F(PortalDesktop, ADeclinedDialogIsRefusedWithItsTextAndTheNextStartIsGranted) {
  portal->decline_every_start(true);
  ASSERT_NO_FATAL_FAILURE(start());
  auto refused = control->invoke("main", "initialize_input_simulator");
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.error.find(orvak::platform::portal::kTypingDeclined), std::string::npos) << refused.error;
  auto status = control->invoke("main", "get_text_delivery_status");
  EXPECT_EQ(status.value, "declined") << status.error;
  const std::string logged = std::string("Failed to initialize the input simulator: ") + orvak::platform::portal::kTypingDeclined;
  EXPECT_TRUE(wait_until([&] { return out().find(logged) != std::string::npos; })) << out();
  stop();

  portal->decline_every_start(false);
  ASSERT_NO_FATAL_FAILURE(start());
  auto granted = control->invoke("main", "initialize_input_simulator");
  ASSERT_TRUE(granted.ok) << granted.error << "\n" << out();
  status = control->invoke("main", "get_text_delivery_status");
  EXPECT_EQ(status.value, "ready") << status.error;
  EXPECT_GE(portal->remote_dialogs(), 2);
}

}  // namespace
