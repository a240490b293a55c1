// The tray icon as a desktop's tray host meets it: `orvak` registers its item with a
// StatusNotifierWatcher on the private session bus, the item carries the tooltip and the idle
// icon, its menu is read through dbusmenu (GetLayout) and clicked with its Event call.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/private_env.h"
#include "tests/support/process.h"
#include "tests/support/status_notifier_watcher.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace fs = std::filesystem;
using orvak::test::ChildProcess;
using orvak::test::TempDir;
using orvak::test::wait_until;

namespace {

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

class TrayDesktop : public ::testing::Test {
protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS"))
      GTEST_SKIP() << "needs the X server and session bus of scripts/test";
    env = orvak::test::private_env(dir.path(), {{"ORVAK_LOG", "info,tilvo_app_lib::tray=debug"}});
  }
  TempDir dir;
  orvak::test::EnvOverrides env;
};

TEST_F(TrayDesktop, ItemRegistersWithItsMenuAndQuitEndsTheProcess) {
  orvak::test::StatusNotifierWatcher watcher;
  ASSERT_TRUE(watcher.owned()) << "the test's session bus has a tray host of its own";
  ChildProcess p(orvak::test::orvak_executable(), {"--start-hidden"}, env, dir.path());
  ASSERT_TRUE(wait_until([&] { return watcher.item().has_value(); }, std::chrono::seconds(60))) << p.out() << p.err();
  auto item = *watcher.item();
  EXPECT_EQ(item_property(item, "Title"), "Orvak v0.1.6");
  EXPECT_NE(item_property(item, "IconName").find("tray_idle"), std::string::npos);
  const std::string menu_path = item_property(item, "Menu");
  ASSERT_FALSE(menu_path.empty());

  std::optional<MenuNode> menu;
  ASSERT_TRUE(wait_until([&] {
    menu = menu_layout(item.first, menu_path);
    return menu && find_label(*menu, "Quit");
  }, std::chrono::seconds(30))) << p.out() << p.err();
  auto lines = outline(*menu);
  ASSERT_GE(lines.size(), 10u);
  EXPECT_EQ(lines[0], "Orvak v0.1.6 (off)");
  EXPECT_EQ(lines[1], "-");
  for (const char* label : {"Start Notetaker", "Open Orvak", "Paste Last Transcript (off)", "Copy Last Transcript",
                            "Unload Model (off)", "Settings...", "Check for Updates...", "Quit"})
    EXPECT_NE(std::find(lines.begin(), lines.end(), label), lines.end()) << label;
  EXPECT_EQ(lines.back(), "Quit");

  click(item.first, menu_path, find_label(*menu, "Quit")->id);
  EXPECT_EQ(p.wait(std::chrono::seconds(30)), 0) << p.err();
}

}  // namespace
