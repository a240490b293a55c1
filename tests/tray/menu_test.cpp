// The menu as element lists: both layouts, the optional parts, the labels and the text shortener.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tray/menu.h"

namespace orvak::tray {
namespace {

using Kind = TrayMenuElement::Kind;

// One line per element: "id", "-" for a separator, "[title]" for a submenu; a disabled item
// ends in " (off)", a checked one in " (x)".
std::vector<std::string> outline(const std::vector<TrayMenuElement>& menu) {
  std::vector<std::string> out;
  // Only the top level is walked. What a submenu holds stays out of the outline, so the tests
  // reach those elements through find.
  for (const auto& e : menu) {
    std::string line = e.kind == Kind::separator ? "-" : e.kind == Kind::submenu ? "[" + e.text + "]" : e.id;
    if (!e.enabled) line += " (off)";
    if (e.checked) line += " (x)";
    out.push_back(line);
  }
  return out;
}

// Depth-first search by id that checks an element before its children, so ids inside submenus are
// found too. The pointer leads into the given menu and lasts only as long as that menu does;
// nullptr means no element has the id.
const TrayMenuElement* find(const std::vector<TrayMenuElement>& menu, const std::string& id) {
  for (const auto& e : menu) {
    if (e.id == id) return &e;
    if (auto* child = find(e.children, id)) return child;
  }
  return nullptr;
}

// The state the cases start from: English, two models with neither selected, every other field at
// its default. A case then sets only what it is about.
TrayMenuState plain() {
  TrayMenuState s;
  s.app_language = "en";
  s.models = {{"small", "Small"}, {"turbo", "Turbo"}};
  return s;
}

TEST(TrayMenu, PlainIdleLayout) {
  // The second argument switches the updater off from outside the settings; with true the update
  // item is left out altogether.
  TrayMenu menu = build_tray_menu(plain(), false);
  // With no last transcript and no loaded model, the paste and unload items stay in the list but
  // are disabled, while copy stays enabled.
  EXPECT_EQ(outline(menu.elements),
            (std::vector<std::string>{"version (off)", "-", "notetaker_start", "open_orvak", "-",
                                      "paste_last_transcript (off)", "-", "copy_last_transcript", "-", "[Model]",
                                      "unload_model (off)", "-", "settings", "check_updates", "-", "quit"}));
  EXPECT_EQ(menu.tooltip, "Orvak v0.1.6");
  EXPECT_EQ(menu.elements[0].text, "Orvak v0.1.6");
  EXPECT_EQ(find(menu.elements, "settings")->accelerator, "Ctrl+,");
  EXPECT_EQ(find(menu.elements, "quit")->accelerator, "Ctrl+Q");
  // The outline shows just "[Model]"; this entry is found because find descends into the submenu.
  EXPECT_EQ(find(menu.elements, "model_select:small")->kind, Kind::check);
}

TEST(TrayMenu, FullIdleAndBusyLayouts) {
  TrayMenuState s = plain();
  s.upcoming_meetings = {{"e1", "Standup", "Today  9:00am - 9:15am"}};
  s.recent_notes = {{"n1", "Retro"}};
  s.last_transcript_preview = "hello there";
  s.notetaker_recording = true;
  s.model_loaded = true;
  s.selected_model = "turbo";
  // Every optional part is present: the meeting and the past notes share one group, the preview
  // sits under the paste item, and the submenu takes the selected model's name, "Turbo", as its
  // title.
  EXPECT_EQ(outline(build_tray_menu(s, false).elements),
            (std::vector<std::string>{"version (off)", "-", "meeting:e1", "[Past Notes]", "-", "notetaker_stop",
                                      "open_orvak", "-", "paste_last_transcript", "last_preview (off)", "-",
                                      "copy_last_transcript", "-", "[Turbo]", "unload_model", "-", "settings",
                                      "check_updates", "-", "quit"}));
  // Busy adds a group with "cancel" and drops both the model submenu and the unload item; the rest
  // keeps its order.
  s.busy = true;
  EXPECT_EQ(outline(build_tray_menu(s, false).elements),
            (std::vector<std::string>{"version (off)", "-", "meeting:e1", "[Past Notes]", "-", "notetaker_stop",
                                      "open_orvak", "-", "paste_last_transcript", "last_preview (off)", "-",
                                      "cancel", "-", "copy_last_transcript", "-", "settings", "check_updates", "-",
                                      "quit"}));
  TrayMenu menu = build_tray_menu(s, false);
  EXPECT_EQ(find(menu.elements, "meeting:e1")->text, "Standup\nToday  9:00am - 9:15am");
  EXPECT_EQ(find(menu.elements, "note:n1")->text, "Retro");
  EXPECT_EQ(find(menu.elements, "last_preview")->text, "hello there");
  // A null result proves that the whole submenu is gone while busy, since find would have looked
  // inside it.
  EXPECT_EQ(find(menu.elements, "model_select:turbo"), nullptr);
}

TEST(TrayMenu, OneMeetingGetsItsSeparator) {
  TrayMenuState s = plain();
  // The title has 45 characters and is cut to 40 plus "…". The time label goes on a second line
  // and does not count towards the limit.
  s.upcoming_meetings = {{"e1", std::string(45, 'a'), "Tomorrow  9:00am - 9:30am"}};
  auto lines = outline(build_tray_menu(s, false).elements);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5),
            (std::vector<std::string>{"version (off)", "-", "meeting:e1", "-", "notetaker_start"}));
  EXPECT_EQ(find(build_tray_menu(s, false).elements, "meeting:e1")->text,
            std::string(40, 'a') + "…\nTomorrow  9:00am - 9:30am");
}

// The two switches differ: the build argument removes the item in both layouts, the setting keeps
// it visible but disabled.
TEST(TrayMenu, UpdaterOffByEnvironmentOrSettings) {
  TrayMenuState s = plain();
  EXPECT_EQ(find(build_tray_menu(s, true).elements, "check_updates"), nullptr);
  s.busy = true;
  EXPECT_EQ(find(build_tray_menu(s, true).elements, "check_updates"), nullptr);
  s.update_checks_enabled = false;
  // The menu is held in a variable because the item pointer below leads into it.
  TrayMenu menu = build_tray_menu(s, false);
  const TrayMenuElement* item = find(menu.elements, "check_updates");
  ASSERT_NE(item, nullptr);
  EXPECT_FALSE(item->enabled);
}

TEST(TrayMenu, ModelChecksAndTitle) {
  TrayMenuState s = plain();
  // Both models have the same name, so a check mark chosen by name would land on both; it has to
  // follow the id.
  s.models = {{"a", "Same"}, {"b", "Same"}};
  s.selected_model = "b";
  TrayMenu menu = build_tray_menu(s, false);
  EXPECT_FALSE(find(menu.elements, "model_select:a")->checked);
  EXPECT_TRUE(find(menu.elements, "model_select:b")->checked);
  // A selected id that is not in the list checks nothing, and the submenu's title falls back to
  // the generic label at index 9 of the idle outline.
  s.selected_model = "gone";
  menu = build_tray_menu(s, false);
  EXPECT_FALSE(find(menu.elements, "model_select:a")->checked);
  EXPECT_FALSE(find(menu.elements, "model_select:b")->checked);
  EXPECT_EQ(outline(menu.elements)[9], "[Model]");
}

TEST(TrayMenu, TranslatedWithEnglishFallbacks) {
  TrayMenuState s = plain();
  s.app_language = "de-DE";
  s.recent_notes = {{"n1", "Notiz"}};
  TrayMenu menu = build_tray_menu(s, false);
  // German has no text of its own for this label, so English fills in for that label alone;
  // "settings" below is still German.
  EXPECT_EQ(find(menu.elements, "open_orvak")->text, "Open Orvak");
  EXPECT_EQ(find(menu.elements, "paste_last_transcript")->text, "Paste Last Transcript");
  EXPECT_EQ(find(menu.elements, "settings")->text, "Einstellungen...");
  EXPECT_EQ(outline(menu.elements)[2], "[Past Notes]");
  s.app_language = "fr";
  menu = build_tray_menu(s, false);
  EXPECT_EQ(find(menu.elements, "open_orvak")->text, "Ouvrir Orvak");
  EXPECT_EQ(outline(menu.elements)[2], "[Notes passées]");
}

struct PreviewCase {
  // The limit counts characters, not bytes, and leaves out the "…" that is added after a cut.
  std::string text;
  std::size_t max;
  std::string expected;
};
class PreviewText : public testing::TestWithParam<PreviewCase> {};
TEST_P(PreviewText, CollapsesAndShortens) {
  EXPECT_EQ(preview_text(GetParam().text, GetParam().max), GetParam().expected);
}
// Whitespace is collapsed before the length is measured, and a space left at the cut is dropped:
// "äöü äöü" cut to 4 gives "äöü ", which becomes "äöü…". Exactly 40 characters pass unchanged. The
// ideographic, no-break and em spaces and the line separator count as whitespace like a tab does.
INSTANTIATE_TEST_SUITE_P(
    Cases, PreviewText,
    testing::Values(PreviewCase{"  a\n\tb  ", 40, "a b"}, PreviewCase{std::string(45, 'x'), 40, std::string(40, 'x') + "…"},
                    PreviewCase{std::string(39, 'x') + " yyyyy", 40, std::string(39, 'x') + "…"},
                    PreviewCase{std::string(40, 'x'), 40, std::string(40, 'x')}, PreviewCase{"", 32, ""},
                    PreviewCase{" \u3000\u00a0 ", 32, ""},
                    PreviewCase{"äöü\u2003äöü", 4, "äöü…"}, PreviewCase{"ab\u2028cd", 40, "ab cd"}),
    [](const auto& info) { return std::to_string(info.index); });

}  // namespace
}  // namespace orvak::tray
