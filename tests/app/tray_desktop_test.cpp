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
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace fs = std::filesystem;
using orvak::test::ChildProcess;
using orvak::test::TempDir;
using orvak::test::wait_until;

namespace {

constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// A tray host's watcher on its own thread and connection: it records the items that register.
class TestWatcher {
public:
  TestWatcher() {
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    ready_cv_.wait(lock, [&] { return ready_; });
  }
  ~TestWatcher() {
    if (loop_) g_main_loop_quit(loop_);
    thread_.join();
  }
  bool owned() const { return owned_; }
  // The bus name and object path of the first registered item.
  std::optional<std::pair<std::string, std::string>> item() {
    std::lock_guard lock(mutex_);
    return item_;
  }

private:
  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<TestWatcher*>(data);
    if (std::string(method) == "RegisterStatusNotifierItem") {
      const gchar* service = nullptr;
      g_variant_get(params, "(&s)", &service);
      std::string path = service && service[0] == '/' ? service : "/StatusNotifierItem";
      std::string name = service && service[0] != '/' ? service : sender;
      std::lock_guard lock(self->mutex_);
      if (!self->item_) self->item_ = std::pair{name, path};
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                               GError**, gpointer) {
    std::string p = property;
    if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (p == "ProtocolVersion") return g_variant_new_int32(0);
    return g_variant_new_strv(nullptr, 0);
  }

  void run() {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GDBusConnection* bus = nullptr;
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"))
      bus = g_dbus_connection_new_for_address_sync(
          address,
          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
    if (bus) {
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
      static const GDBusInterfaceVTable vtable = {on_call, on_property, nullptr, {}};
      g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &vtable, this, nullptr,
                                        nullptr);
      g_dbus_node_info_unref(info);
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (reply) {
        guint32 answer = 0;
        g_variant_get(reply, "(u)", &answer);
        g_variant_unref(reply);
        owned_ = answer == 1;
      }
    }
    loop_ = g_main_loop_new(context, FALSE);
    {
      std::lock_guard lock(mutex_);
      ready_ = true;
    }
    ready_cv_.notify_all();
    g_main_loop_run(loop_);
    if (bus) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  bool owned_ = false;
  std::mutex mutex_;
  std::condition_variable ready_cv_;
  bool ready_ = false;
  std::optional<std::pair<std::string, std::string>> item_;
};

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
  TestWatcher watcher;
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
