// The native Wayland clients of text delivery against a real compositor (headless sway) and a
// native GTK application: the data-control clipboard read and owned across clients, the
// virtual keyboard typing and pasting into the application, and the refusals of a compositor
// that lacks the protocols.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "platform/selection/selection.h"
#include "platform/wayland/data_control.h"
#include "platform/wayland/virtual_keyboard.h"
#include "tests/support/bare_compositor.h"
#include "tests/support/private_env.h"
#include "tests/support/private_sway.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "tests/support/wayland_entry.h"

namespace {

using namespace std::chrono_literals;
using orvak::platform::SelectionContents;
using orvak::platform::SelectionHooks;
using orvak::platform::text_contents;
using orvak::platform::wayland::DataControl;
using orvak::platform::wayland::VirtualKeyboard;
namespace x11 = orvak::platform::x11;
using orvak::test::wait_until;

class WaylandSession : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(sway.start()) << sway.log();
    env = std::make_unique<orvak::test::ScopedEnv>(sway.session_env());
  }

  std::shared_ptr<DataControl> clipboard() {
    auto started = DataControl::start();
    EXPECT_TRUE(started) << (started ? "" : started.error());
    return started ? *started : nullptr;
  }

  // The target application, shown and holding the keyboard focus (which it gets once the
  // seat has a keyboard: our virtual one).
  std::unique_ptr<orvak::test::WaylandEntry> target(VirtualKeyboard& keyboard) {
    auto entry = std::make_unique<orvak::test::WaylandEntry>(sway, dir.path());
    EXPECT_TRUE(entry->wait_ready()) << entry->output();
    // A key nobody reads wakes the seat's keyboard up for the focused window.
    EXPECT_TRUE(keyboard.send_key(x11::keysym_for_named_key(x11::NamedKey::Shift), x11::KeyDirection::Click));
    EXPECT_TRUE(wait_until([&] { return entry->focused(); }, 30s)) << entry->output() << sway.log();
    return entry;
  }

  std::unique_ptr<VirtualKeyboard> keyboard() {
    auto opened = VirtualKeyboard::open();
    EXPECT_TRUE(opened) << (opened ? "" : opened.error());
    return opened ? std::move(opened).value() : nullptr;
  }

  orvak::test::TempDir dir;
  orvak::test::PrivateSway sway{dir.path()};
  std::unique_ptr<orvak::test::ScopedEnv> env;
};

// Texts that the layout-free keymap must carry: ASCII, Latin and other scripts, characters
// outside the basic plane, and more different characters than one keymap has keys for.
TEST_F(WaylandSession, TheVirtualKeyboardTypesAnyTextIntoANativeApplication) {
  auto keys = keyboard();
  ASSERT_TRUE(keys);
  auto entry = target(*keys);
  std::u32string many;
  for (char32_t cp = 0x4E00; cp < 0x4E00 + 300; ++cp) many += cp;
  std::string many_utf8;
  for (char32_t cp : many) {
    // U+4E00.. are three bytes each.
    many_utf8 += static_cast<char>(0xE0 | (cp >> 12));
    many_utf8 += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    many_utf8 += static_cast<char>(0x80 | (cp & 0x3F));
  }
  const std::string cases[] = {"Hello, world! 1+1=2 (ok) ~_^", " Grüße, 20 € – naïve déjà vu", " 日本語のテキスト",
                               " emoji \xF0\x9F\x98\x80 ok", " " + many_utf8};
  std::string expected;
  for (const auto& text : cases) {
    ASSERT_TRUE(keys->type_text(text)) << text;
    expected += text;
    EXPECT_TRUE(wait_until([&] { return entry->text() == expected; }, 30s))
        << "expected \"" << expected << "\"\ngot \"" << entry->text() << "\"";
  }
}

// Our contents on the seat's clipboard, the paste chord through the virtual keyboard: the
// application reads the text from us (a read we are told of) and inserts it.
TEST_F(WaylandSession, APasteChordPastesWhatWeOwnAndTheReadIsCounted) {
  auto keys = keyboard();
  ASSERT_TRUE(keys);
  auto entry = target(*keys);
  auto owner = clipboard();
  ASSERT_TRUE(owner);
  std::atomic<int> reads{0};
  SelectionHooks hooks;
  hooks.on_read = [&](std::string_view) { ++reads; };
  ASSERT_TRUE(owner->own("CLIPBOARD", text_contents("pasted through data control"), hooks));
  using x11::KeyDirection;
  auto control = x11::keysym_for_named_key(x11::NamedKey::Control);
  ASSERT_TRUE(keys->send_key(control, KeyDirection::Press));
  ASSERT_TRUE(keys->send_key(x11::keysym_for_codepoint(U'v'), KeyDirection::Click));
  ASSERT_TRUE(keys->send_key(control, KeyDirection::Release));
  EXPECT_TRUE(wait_until([&] { return entry->text() == "pasted through data control"; }, 30s)) << entry->output();
  EXPECT_TRUE(wait_until([&] { return reads > 0; }));
}

// Two clients of the clipboard: what one owns the other reads (every type, the text, one
// type), and taking it over is a loss the first is told of. Both selections behave alike.
TEST_F(WaylandSession, TwoClientsReadAndTakeOverEachSelection) {
  auto first = clipboard();
  auto second = clipboard();
  ASSERT_TRUE(first && second);
  for (const char* selection : {"CLIPBOARD", "PRIMARY"}) {
    SCOPED_TRACE(selection);
    std::atomic<int> lost{0};
    SelectionHooks hooks;
    hooks.on_lost = [&] { ++lost; };
    SelectionContents contents = text_contents("first's text");
    contents.push_back({"image/png", "image/png", 8, std::string("\x89PNG\r\n\x1a\n\0\1", 10)});
    auto generation = first->own(selection, contents, hooks);
    ASSERT_TRUE(generation);
    EXPECT_TRUE(first->owns(selection));

    EXPECT_EQ(second->read_text(selection), "first's text");
    auto targets = second->read_targets(selection);
    EXPECT_NE(std::find(targets.begin(), targets.end(), "image/png"), targets.end());
    EXPECT_NE(std::find(targets.begin(), targets.end(), "text/plain;charset=utf-8"), targets.end());
    auto image = second->read_target(selection, "image/png");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->bytes, contents.back().bytes);
    auto all = second->read({selection});
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 1u);
    EXPECT_TRUE(all->front().unanswered.empty());
    EXPECT_EQ(all->front().contents.size(), targets.size());
    // The owner reads its own contents without a trip through the compositor.
    EXPECT_EQ(first->read_text(selection), "first's text");

    ASSERT_TRUE(second->own(selection, text_contents("second's text")));
    EXPECT_TRUE(wait_until([&] { return lost == 1; }));
    EXPECT_FALSE(first->owns(selection));
    EXPECT_GT(first->generation(selection), *generation);
    EXPECT_EQ(first->read_text(selection), "second's text");

    ASSERT_TRUE(second->clear(selection));
    EXPECT_TRUE(wait_until([&] { return !first->read_text(selection); }));
  }
}

// A compositor without the protocols, and no compositor at all: each refusal says why.
TEST(WaylandRefusals, EachSaysWhyTheDesktopCannotDoIt) {
  orvak::test::BareCompositor bare;
  ASSERT_FALSE(bare.socket().empty());
  struct Case {
    std::string display;
    std::string clipboard_error;
    std::string keyboard_error;
  } cases[] = {
      {bare.socket(), orvak::platform::wayland::kNoDataControl, orvak::platform::wayland::kNoVirtualKeyboard},
      {"/nonexistent/wayland-9", "Cannot connect to the Wayland compositor at /nonexistent/wayland-9",
       "Cannot connect to the Wayland compositor at /nonexistent/wayland-9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display);
    orvak::test::ScopedEnv env({{"WAYLAND_DISPLAY", c.display}});
    auto clipboard = DataControl::start();
    ASSERT_FALSE(clipboard);
    EXPECT_EQ(clipboard.error().rfind(c.clipboard_error, 0), 0u) << clipboard.error();
    auto keys = VirtualKeyboard::open();
    ASSERT_FALSE(keys);
    EXPECT_EQ(keys.error().rfind(c.keyboard_error, 0), 0u) << keys.error();
  }
}

}  // namespace
