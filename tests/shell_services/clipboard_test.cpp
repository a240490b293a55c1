// The clipboard service on the real X server: text written through it is what another
// client reads from CLIPBOARD, and clearing leaves the clipboard without text.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/x11/selection_reader.h"
#include "shell/headless_app.h"
#include "shell_services/clipboard.h"
#include "shell_services/commands.h"
#include "tests/support/temp_dir.h"

using namespace orvak::shell_services;
using orvak::shell::HeadlessApp;
using orvak::test::TempDir;

TEST(ShellClipboard, WritesReadsAndClearsText) {
  TempDir dir;
  HeadlessApp app(dir / "data");
  auto clipboard = std::make_shared<ClipboardService>(app);
  app.manage(clipboard);
  register_shell_commands(app);

  const std::string text = "caf\xC3\xA9 \xE2\x9C\x93 line\nnext";
  ASSERT_TRUE(clipboard->write_text(text));
  EXPECT_EQ(orvak::platform::x11::read_selection_text("CLIPBOARD"), text);  // another client's view
  auto back = clipboard->read_text();
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, text);

  auto r = app.invoke_command("shell_clipboard_write_text", nlohmann::json{{"text", "from a page"}}.dump());
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(orvak::platform::x11::read_selection_text("CLIPBOARD"), "from a page");

  ASSERT_TRUE(clipboard->clear());
  back = clipboard->read_text();
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, std::nullopt);
}
