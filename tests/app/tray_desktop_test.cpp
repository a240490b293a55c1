// The tray icon as a desktop's tray host meets it: `orvak` registers its item with a
// StatusNotifierWatcher on the private session bus, the item carries the tooltip and the
// icon of the dictation's state, its menu is read through dbusmenu (GetLayout) and clicked
// with its Event call: a dictation turns icon and menu busy and back, the model choice moves
// its check, the last transcript is copied to the X clipboard, Quit ends the process, and the
// menu speaks the interface language and follows a change of it.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/x11/selection_reader.h"
#include "settings/settings.h"
#include "shell/headless_app.h"
#include "tests/support/private_env.h"
#include "tests/support/process.h"
#include "tests/support/pulse_mic.h"
#include "tests/support/standin_engine.h"
#include "tests/support/status_notifier_watcher.h"
#include "tests/support/test_control.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_control.h"
#include "tests/support/wait.h"

namespace fs = std::filesystem;
using orvak::test::ChildProcess;
using orvak::test::TempDir;
using orvak::test::wait_until;

namespace {

// The dictation and the model switch run the deterministic stand-in engine.
[[maybe_unused]] const bool kStandin = orvak::test::use_standin_engine();

GDBusConnection* session() { return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr); }

// A property of the item as a printed variant ("'Orvak v0.1.6'"); empty when it cannot be read.
std::string item_property(const std::pair<std::string, std::string>& item, const char* name) {
  GDBusConnection* bus = session();
  GVariant* reply = g_dbus_connection_call_sync(bus, item.first.c_str(), item.second.c_str(),
                                                "org.freedesktop.DBus.Properties", "Get",
                                                g_variant_new("(ss)", "org.kde.StatusNotifierItem", name),
                                                G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return {};
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::string text;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH))
    text = g_variant_get_string(value, nullptr);
  g_variant_unref(value);
  g_variant_unref(reply);
  return text;
}

struct MenuNode {
  int id = 0;
  std::string label;
  bool enabled = true;
  bool separator = false;
  bool check = false;
  bool checked = false;
  std::vector<MenuNode> children;
};

MenuNode parse_node(GVariant* node) {
  MenuNode out;
  GVariant* props = nullptr;
  GVariant* children = nullptr;
  g_variant_get(node, "(i@a{sv}@av)", &out.id, &props, &children);
  GVariantIter iter;
  g_variant_iter_init(&iter, props);
  const gchar* key;
  GVariant* value;
  while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
    std::string k = key;
    if (k == "label") out.label = g_variant_get_string(value, nullptr);
    else if (k == "enabled") out.enabled = g_variant_get_boolean(value);
    else if (k == "type") out.separator = std::string(g_variant_get_string(value, nullptr)) == "separator";
    else if (k == "toggle-type") out.check = true;
    else if (k == "toggle-state") out.checked = g_variant_get_int32(value) == 1;
    g_variant_unref(value);
  }
  g_variant_unref(props);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    out.children.push_back(parse_node(child));
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  return out;
}

std::optional<MenuNode> menu_layout(const std::string& name, const std::string& menu_path) {
  GDBusConnection* bus = session();
  const gchar* none[] = {nullptr};
  GVariant* reply = g_dbus_connection_call_sync(bus, name.c_str(), menu_path.c_str(), "com.canonical.dbusmenu",
                                                "GetLayout", g_variant_new("(ii^as)", 0, -1, none), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return std::nullopt;
  guint32 revision = 0;
  GVariant* root = nullptr;
  g_variant_get(reply, "(u@(ia{sv}av))", &revision, &root);
  MenuNode node = parse_node(root);
  g_variant_unref(root);
  g_variant_unref(reply);
  return node;
}

void click(const std::string& name, const std::string& menu_path, int id) {
  GDBusConnection* bus = session();
  GVariant* reply = g_dbus_connection_call_sync(
      bus, name.c_str(), menu_path.c_str(), "com.canonical.dbusmenu", "Event",
      g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr, nullptr);
  if (reply) g_variant_unref(reply);
  g_object_unref(bus);
}

const MenuNode* find_label(const MenuNode& node, const std::string& label) {
  if (node.label == label) return &node;
  for (const auto& child : node.children)
    if (auto* hit = find_label(child, label)) return hit;
  return nullptr;
}

// The top level as one line per element: the label, "-" for a separator, "(off)" when disabled.
std::vector<std::string> outline(const MenuNode& root) {
  std::vector<std::string> out;
  for (const auto& e : root.children) {
    std::string line = e.separator ? "-" : e.label;
    if (!e.enabled) line += " (off)";
    if (!e.children.empty()) line = "[" + line + "]";
    out.push_back(line);
  }
  return out;
}

// Menu nodes in order of the whole tree (depth first).
void flatten(const MenuNode& node, std::vector<const MenuNode*>& out) {
  out.push_back(&node);
  for (const auto& child : node.children) flatten(child, out);
}

// The icons the application installed, in order, as its tray debug record names them
// ("tray apply: icon=resources/tray_recording.png menu=... "), without the "_dark" of the
// light theme's variants; unchanged icons are left out.
std::vector<std::string> applied_icons(const std::string& log) {
  std::vector<std::string> icons;
  const std::string marker = "tray apply: icon=resources/";
  for (std::size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
    const std::size_t from = at + marker.size();
    std::string name = log.substr(from, log.find(".png", from) - from);
    if (name.size() > 5 && name.compare(name.size() - 5, 5, "_dark") == 0) name.resize(name.size() - 5);
    icons.push_back(name);
  }
  return icons;
}

class TrayDesktop : public ::testing::Test {
protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS"))
      GTEST_SKIP() << "needs the X server and session bus of scripts/test";
    // The tray's apply record and the recorder's "recording is ready" are debug records.
    env = orvak::test::private_env(dir.path(),
                                   {{"ORVAK_LOG", "info,tilvo_app_lib::tray=debug,tilvo_app_lib::actions=debug"}});
    ASSERT_TRUE(watcher.owned()) << "the test's session bus has a tray host of its own";
  }
  void TearDown() override {
    if (process) process->terminate();
  }
  fs::path data_dir() const { return dir / "data" / "co.kalvorend.orvak"; }

  // Two stand-in models, "scripted" (answering `transcript` after `delay_ms`) selected and
  // "other-scripted"; dictations record from `microphone`, stay in the history and are typed
  // nowhere.
  void write_profile(const std::string& microphone, const std::string& transcript, int delay_ms) {
    const std::string script =
        R"({"runs":[{"text":")" + transcript + R"(","delay_ms":)" + std::to_string(delay_ms) + "}]}";
    orvak::test::write_file(data_dir() / "models" / "scripted.bin", script);
    orvak::test::write_file(data_dir() / "models" / "other-scripted.bin", R"({"runs":[{"text":"other"}]})");
    orvak::shell::HeadlessApp settings_app(data_dir());
    auto s = orvak::settings::get_settings(settings_app);
    s.selected_model = "scripted";
    s.selected_microphone = microphone;
    s.vad_backend = orvak::settings::VadBackend::earshot;
    s.paste_method = orvak::settings::PasteMethod::none;
    s.audio_feedback = false;
    orvak::settings::write_settings(settings_app, s);
  }

  // Starts orvak and waits until its item and its whole menu (ending in `quit`) are on the bus.
  void start(const std::string& quit = "Quit") {
    process = std::make_unique<ChildProcess>(orvak::test::orvak_executable(), std::vector<std::string>{"--start-hidden"},
                                             env, dir.path());
    ASSERT_TRUE(wait_until([&] { return watcher.item().has_value(); }, std::chrono::seconds(60))) << log();
    item = *watcher.item();
    menu_path = item_property(item, "Menu");
    ASSERT_FALSE(menu_path.empty());
    ASSERT_TRUE(wait_until([&] {
      auto m = menu();
      return m && find_label(*m, quit);
    }, std::chrono::seconds(30))) << log();
  }
  std::optional<MenuNode> menu() const { return menu_layout(item.first, menu_path); }
  std::string icon() const { return item_property(item, "IconName"); }
  void click_label(const std::string& label) {
    auto m = menu();
    ASSERT_TRUE(m);
    auto* node = find_label(*m, label);
    ASSERT_NE(node, nullptr) << label;
    click(item.first, menu_path, node->id);
  }
  // Waits until the icon is `state`'s and the menu shows the busy layout (with "Cancel") or
  // the idle one (with the model choice).
  bool wait_state(const std::string& state, bool busy, std::chrono::seconds deadline = std::chrono::seconds(60)) {
    return wait_until([&] {
      if (icon().find("tray_" + state) == std::string::npos) return false;
      auto m = menu();
      return m && (find_label(*m, "Cancel") != nullptr) == busy && (find_label(*m, "Unload Model") != nullptr) == !busy;
    }, deadline);
  }
  // A second launch that toggles the dictation, as a desktop shortcut would.
  void toggle_dictation() {
    fs::create_directories(dir / "second");
    ChildProcess second(orvak::test::orvak_executable(), {"--toggle-transcription"}, env, dir / "second");
    EXPECT_EQ(second.wait(std::chrono::seconds(30)), 0) << second.err();
  }
  std::string log() const { return process ? process->out() + process->err() : ""; }

  TempDir dir;
  orvak::test::EnvOverrides env;
  orvak::test::StatusNotifierWatcher watcher;
  std::unique_ptr<ChildProcess> process;
  std::pair<std::string, std::string> item;
  std::string menu_path;
};

TEST_F(TrayDesktop, ItemRegistersWithItsMenuAndQuitEndsTheProcess) {
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(item_property(item, "Title"), "Orvak v0.1.6");
  EXPECT_NE(icon().find("tray_idle"), std::string::npos);

  auto lines = outline(*menu());
  ASSERT_GE(lines.size(), 10u);
  EXPECT_EQ(lines[0], "Orvak v0.1.6 (off)");
  EXPECT_EQ(lines[1], "-");
  for (const char* label : {"Start Notetaker", "Open Orvak", "Paste Last Transcript (off)", "Copy Last Transcript",
                            "Unload Model (off)", "Settings...", "Check for Updates...", "Quit"})
    EXPECT_NE(std::find(lines.begin(), lines.end(), label), lines.end()) << label;
  EXPECT_EQ(lines.back(), "Quit");

  click_label("Quit");
  EXPECT_EQ(process->wait(std::chrono::seconds(30)), 0) << process->err();
  // No sync reached the shell before its icon existed.
  EXPECT_EQ(log().find("there is no tray icon"), std::string::npos) << log();
  process.reset();
}

// The menu shows the interface language of the settings; a language stored through the main
// page's command changes it without a restart. Labels a language leaves empty show in English.
TEST_F(TrayDesktop, TheMenuSpeaksTheInterfaceLanguage) {
  write_profile("none", "unused", 0);
  {
    orvak::shell::HeadlessApp settings_app(data_dir());
    auto s = orvak::settings::get_settings(settings_app);
    s.app_language = "de-DE";
    orvak::settings::write_settings(settings_app, s);
  }
  const fs::path socket = dir / "ctl" / "control.sock";
  fs::create_directories(socket.parent_path());
  env["ORVAK_TEST_CONTROL"] = socket.string();
  ASSERT_NO_FATAL_FAILURE(start("Beenden"));
  auto shows = [&](const std::vector<const char*>& labels) {
    return wait_until([&] {
      auto m = menu();
      if (!m) return false;
      for (const char* label : labels)
        if (!find_label(*m, label)) return false;
      return true;
    }, std::chrono::seconds(30));
  };
  auto listing = [&] {
    std::string text;
    if (auto m = menu())
      for (const auto& line : outline(*m)) text += line + " | ";
    return text;
  };
  EXPECT_TRUE(shows({"Einstellungen...", "Nach Updates suchen...", "Letztes Transkript kopieren", "Modell entladen",
                     "Beenden", "Open Orvak", "Start Notetaker"}))
      << listing();

  auto control = orvak::test::TestControl::connect(socket);
  ASSERT_TRUE(control) << "no control socket at " << socket;
  ASSERT_TRUE(control->wait_for_page("main"));
  for (const auto& [language, labels] :
       std::vector<std::pair<std::string, std::vector<const char*>>>{
           {"fr", {"Paramètres...", "Rechercher des mises à jour...", "Ouvrir Orvak", "Démarrer Notetaker", "Quitter"}},
           {"ar", {"الإعدادات...", "إنهاء", "Open Orvak"}},
           {"ja", {"設定…", "アップデートを確認…", "終了"}},
           {"en", {"Settings...", "Check for Updates...", "Quit"}}}) {
    auto answer = control->invoke("main", "change_app_language_setting", {{"language", language}});
    ASSERT_TRUE(answer.ok) << language << ": " << answer.error;
    EXPECT_TRUE(shows(labels)) << language << ": " << listing();
  }
}

// A dictation started and stopped from the command line: the icon goes to recording, then
// transcribing (the stand-in takes two seconds), then back to idle, with the busy menu while it
// works; afterwards "Copy Last Transcript" puts the dictation's text on the clipboard.
TEST_F(TrayDesktop, ADictationTurnsTheIconAndMenuBusyAndItsTextIsCopiedFromTheMenu) {
  orvak::test::PulseMic mic{48000};
  const std::string transcript = "the tray follows this dictation";
  write_profile(mic.source_name(), transcript, 2000);
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(wait_state("idle", false)) << log();

  toggle_dictation();
  ASSERT_TRUE(wait_state("recording", true)) << icon() << "\n" << log();
  ASSERT_TRUE(wait_until([&] { return log().find("Microphone is receiving samples; recording is ready") != std::string::npos; },
                         std::chrono::seconds(60))) << log();
  mic.play(orvak::test::make_speech("the tray follows this dictation", mic.rate()));
  ASSERT_TRUE(mic.wait_played());
  toggle_dictation();
  EXPECT_TRUE(wait_state("transcribing", true, std::chrono::seconds(30))) << icon() << "\n" << log();
  ASSERT_TRUE(wait_state("idle", false)) << icon() << "\n" << log();
  ASSERT_TRUE(wait_until([&] {
    auto m = menu();
    return m && find_label(*m, "Paste Last Transcript") && find_label(*m, "Paste Last Transcript")->enabled;
  })) << "the menu offers the new transcript";

  auto icons = applied_icons(log());
  ASSERT_GE(icons.size(), 4u) << log();
  EXPECT_EQ(std::vector<std::string>(icons.end() - 3, icons.end()),
            (std::vector<std::string>{"tray_recording", "tray_transcribing", "tray_idle"}));

  EXPECT_NE(orvak::platform::x11::read_selection_text("CLIPBOARD"), transcript) << "nothing copied it yet";
  click_label("Copy Last Transcript");
  EXPECT_TRUE(wait_until([&] { return orvak::platform::x11::read_selection_text("CLIPBOARD") == transcript; }))
      << log();
}

// "model_select:<id>" switches the model on a thread of its own and the check follows; the
// model already selected starts nothing and logs nothing; a model that fails to load is
// logged and leaves the check on the model in use.
TEST_F(TrayDesktop, ChoosingAModelInTheMenuSwitchesItAndMovesTheCheck) {
  write_profile("none", "unused", 0);
  orvak::test::write_file(data_dir() / "models" / "broken-scripted.bin", R"({"load":{"status":3}})");
  ASSERT_NO_FATAL_FAILURE(start());
  auto checked = [&](const std::string& label) {
    auto m = menu();
    const MenuNode* node = m ? find_label(*m, label) : nullptr;
    if (!node) return std::optional<bool>();
    std::vector<const MenuNode*> all;
    flatten(*m, all);
    // The submenu is titled after the selected model: the check item is the one that checks.
    for (const MenuNode* n : all)
      if (n->check && n->label == label) return std::optional<bool>(n->checked);
    return std::optional<bool>();
  };
  ASSERT_TRUE(wait_until([&] { return checked("Scripted") == true && checked("Other Scripted") == false; }))
      << log();

  auto click_check = [&](const std::string& label) {
    auto m = menu();
    ASSERT_TRUE(m);
    std::vector<const MenuNode*> all;
    flatten(*m, all);
    auto hit = std::find_if(all.begin(), all.end(), [&](const MenuNode* n) { return n->check && n->label == label; });
    ASSERT_NE(hit, all.end()) << label;
    click(item.first, menu_path, (*hit)->id);
  };
  // The model already selected: GTK flips a check item's mark on every click, but nothing
  // changed, so the mark stays. A later click that logs shows that this one was handled.
  click_check("Scripted");
  click_label("Copy Last Transcript");
  ASSERT_TRUE(wait_until([&] { return log().find("No completed transcription history entries") != std::string::npos; }))
      << log();
  EXPECT_EQ(checked("Scripted"), true);

  click_check("Other Scripted");
  ASSERT_TRUE(wait_until([&] { return log().find("Model switched to other-scripted via tray.") != std::string::npos; },
                         std::chrono::seconds(60))) << log();
  EXPECT_TRUE(wait_until([&] { return checked("Other Scripted") == true && checked("Scripted") == false; })) << log();
  EXPECT_EQ(log().find("Model switched to scripted"), std::string::npos) << "the selected model was not switched to";
  EXPECT_EQ(log().find("Failed to switch model via tray"), std::string::npos);

  // A model that cannot load: the failure is logged and the check stays where it was.
  click_check("Broken Scripted");
  ASSERT_TRUE(wait_until([&] { return log().find("Failed to switch model via tray: ") != std::string::npos; },
                         std::chrono::seconds(60))) << log();
  EXPECT_TRUE(wait_until([&] { return checked("Other Scripted") == true && checked("Broken Scripted") == false; }))
      << log();
  // The application saves its settings file a moment after the change (read as a file: this
  // process keeps its own copy of the store it wrote the profile with).
  EXPECT_TRUE(wait_until([&] {
    std::ifstream in(data_dir() / "settings_store.json");
    auto stored = nlohmann::json::parse(in, nullptr, false);
    return !stored.is_discarded() && stored["settings"]["selected_model"] == "other-scripted";
  }));
}

}  // namespace

// "Settings..." shows the main window on its settings, also when the window is already open
// on another page.
TEST_F(TrayDesktop, SettingsShowsTheMainWindowOnItsSettingsAlsoWhenItIsOpen) {
  write_profile("", "unused", 0);
  const fs::path socket = dir / "control.sock";
  env["ORVAK_TEST_CONTROL"] = socket.string();
  ASSERT_NO_FATAL_FAILURE(start());
  auto control = orvak::test::TestControl::connect(socket);
  ASSERT_TRUE(control) << log();
  ASSERT_TRUE(control->wait_for_page("main")) << log();
  auto page_is = [&](const std::string& check) {
    auto a = control->eval("main", "return " + check + ";");
    return a.ok && a.value == true;
  };
  const std::string section = "document.querySelector('[data-active-section]')?.dataset.activeSection";
  // Past onboarding: the model made active the way the back end records a finished onboarding.
  ASSERT_TRUE(control->invoke("main", "set_active_model", {{"modelId", "scripted"}}).ok) << log();
  (void)control->eval("main", "window.__beforeReload = true; location.reload();");
  ASSERT_TRUE(wait_until([&] { return page_is("!window.__beforeReload && !!document.querySelector('[data-section]')"); },
                         std::chrono::seconds(60)))
      << log();
  ASSERT_TRUE(wait_until([&] { return page_is(section + " === 'home'"); }, std::chrono::seconds(60))) << log();
  auto main_visible = [&] {
    auto w = control->windows();
    if (!w.ok) return false;
    for (const auto& win : w.value)
      if (win.value("label", "") == "main") return win.value("visible", false);
    return false;
  };
  ASSERT_FALSE(main_visible());
  for (const char* round : {"hidden", "open on another page"}) {
    SCOPED_TRACE(round);
    click_label("Settings...");
    EXPECT_TRUE(wait_until(main_visible, std::chrono::seconds(30)));
    EXPECT_TRUE(wait_until([&] { return page_is(section + " === 'general'"); }, std::chrono::seconds(30)));
    ASSERT_TRUE(control->eval("main", "document.querySelector('[data-section=\"home\"]').click();").ok);
    ASSERT_TRUE(wait_until([&] { return page_is(section + " === 'home'"); }, std::chrono::seconds(30)));
  }
}

