/*
 * The constructor starts a thread that opens its own bus connection, exports the watcher object,
 * asks for the watcher's bus name and then serves calls from a private main loop until the
 * destructor ends it. Construction returns once that attempt is over, whether or not it worked, so
 * a test asks owned() before it relies on the tray. Registrations are stored on the thread and
 * read by item() from the test's side, both under the mutex.
 */
#pragma once
// A tray host's StatusNotifierWatcher on the private session bus, on its own thread and
// connection: it records the items that register. With one, the application has a tray and a
// window that starts hidden stays hidden.
#include <gio/gio.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace orvak::test {

namespace status_notifier_detail {
inline constexpr const char* kWatcherXml = R"(<node>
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

}  // namespace status_notifier_detail

class StatusNotifierWatcher {
public:
  StatusNotifierWatcher() {
    // Started in the body, not the initialiser list, so the members declared after thread_ exist
    // before run() uses them.
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    // The predicate also covers a thread that finishes its set-up before this wait begins.
    ready_cv_.wait(lock, [&] { return ready_; });
  }
  ~StatusNotifierWatcher() {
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
    auto* self = static_cast<StatusNotifierWatcher*>(data);
    if (std::string(method) == "RegisterStatusNotifierItem") {
      const gchar* service = nullptr;
      g_variant_get(params, "(&s)", &service);
      // The argument is an object path or a bus name. "/a/Item" is kept as the path and the name
      // becomes the caller's own, such as ":1.7"; "org.a.Item" is kept as the name and the path
      // becomes "/StatusNotifierItem".
      std::string path = service && service[0] == '/' ? service : "/StatusNotifierItem";
      std::string name = service && service[0] != '/' ? service : sender;
      std::lock_guard lock(self->mutex_);
      // Later registrations are answered but do not replace the first.
      if (!self->item_) self->item_ = std::pair{name, path};
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                               GError**, gpointer) {
    std::string p = property;
    // True whether or not RegisterStatusNotifierHost was ever called.
    if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (p == "ProtocolVersion") return g_variant_new_int32(0);
    return g_variant_new_strv(nullptr, 0);
  }

  void run() {
    GMainContext* context = g_main_context_new();
    // GDBus delivers object calls to the context that is the thread's default at registration.
    // Without this push they would go to the global context, which this thread does not run.
    g_main_context_push_thread_default(context);
    GDBusConnection* bus = nullptr;
    // With no address or no connection, bus stays null; the loop still runs and owned() stays
    // false.
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"))
      bus = g_dbus_connection_new_for_address_sync(
          address,
          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
    if (bus) {
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(status_notifier_detail::kWatcherXml, nullptr);
      static const GDBusInterfaceVTable vtable = {on_call, on_property, nullptr, {}};
      // Exported before the name is requested, so a client that sees the name appear finds the
      // object already there.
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
        // 1 means this connection became the primary owner. If the name is already taken the
        // answer is 3, and owned_ stays false.
        owned_ = answer == 1;
      }
    }
    loop_ = g_main_loop_new(context, FALSE);
    {
      // loop_ and owned_ are written before this lock, so the constructing thread sees both once
      // it has seen ready_.
      std::lock_guard lock(mutex_);
      ready_ = true;
    }
    ready_cv_.notify_all();
    g_main_loop_run(loop_);
    if (bus) {
      // Closing the connection makes the bus release the name, so a later watcher can take it.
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

}  // namespace orvak::test
