#include "tests/support/test_portal.h"

#include <gio/gio.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "tests/support/process.h"
#include "tests/support/wait.h"

namespace orvak::test {
namespace {

constexpr const char* kName = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.GlobalShortcuts";

constexpr const char* kXml = R"XML(<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="request_handle" direction="out"/>
    </method>
    <method name="ListShortcuts">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="request_handle" direction="out"/>
    </method>
    <signal name="Activated">
      <arg type="o" name="session_handle"/><arg type="s" name="shortcut_id"/><arg type="t" name="timestamp"/>
      <arg type="a{sv}" name="options"/>
    </signal>
    <signal name="Deactivated">
      <arg type="o" name="session_handle"/><arg type="s" name="shortcut_id"/><arg type="t" name="timestamp"/>
      <arg type="a{sv}" name="options"/>
    </signal>
    <signal name="ShortcutsChanged">
      <arg type="o" name="session_handle"/><arg type="a(sa{sv})" name="shortcuts"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)XML";

constexpr const char* kSessionXml = R"XML(<node>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
    <signal name="Closed"><arg type="a{sv}" name="details"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)XML";

std::string lookup_string(GVariant* dict, const char* key) {
  const gchar* value = nullptr;
  if (dict && g_variant_lookup(dict, key, "&s", &value)) return value;
  return "";
}

// ":1.42" as the portal writes it in object paths.
std::string sender_part(const char* sender) {
  std::string out;
  for (const char* c = sender; *c; ++c) {
    if (*c == ':') continue;
    out += *c == '.' ? '_' : *c;
  }
  return out;
}

}  // namespace

std::string test_portal_trigger_description(const std::string& preferred_trigger) { return "Assigned " + preferred_trigger; }

PrivateSessionBus::PrivateSessionBus(const std::string& log_dir) {
  daemon_ = std::make_unique<ChildProcess>("/usr/bin/dbus-daemon",
                                           std::vector<std::string>{"--session", "--nofork", "--print-address=1"},
                                           std::map<std::string, std::optional<std::string>>{}, log_dir);
  wait_until([&] { return daemon_->out().find('\n') != std::string::npos; }, std::chrono::seconds(20));
  std::string out = daemon_->out();
  auto end = out.find('\n');
  if (end != std::string::npos) address_ = out.substr(0, end);
}

PrivateSessionBus::~PrivateSessionBus() = default;

struct TestPortal::Impl {
  GDBusConnection* connection = nullptr;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;
  GDBusNodeInfo* info = nullptr;
  GDBusNodeInfo* session_info = nullptr;
  guint owner = 0;

  mutable std::mutex mutex;
  std::condition_variable cv;
  bool owned = false;
  bool ready = false;
  bool decline = false;
  std::vector<Requested> requested;
  int binds = 0;
  int closed = 0;
  std::string client;   // the bus name of the client that bound last
  std::string session;  // the session it bound in
  std::map<std::string, guint> sessions;

  void respond(const char* sender, const std::string& path, std::uint32_t code, GVariant* results) {
    g_dbus_connection_emit_signal(connection, sender, path.c_str(), "org.freedesktop.portal.Request", "Response",
                                  g_variant_new("(u@a{sv})", code, results), nullptr);
  }

  static GVariant* empty_results() { return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0); }

  static void on_session_call(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* method, GVariant*,
                              GDBusMethodInvocation* invocation, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (std::string(method) == "Close") {
      std::lock_guard lock(impl->mutex);
      ++impl->closed;
      if (auto it = impl->sessions.find(path); it != impl->sessions.end()) {
        g_dbus_connection_unregister_object(impl->connection, it->second);
        impl->sessions.erase(it);
      }
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    std::string name = method;
    std::string base = std::string(kPath);
    if (name == "CreateSession") {
      GVariant* options = nullptr;
      g_variant_get(params, "(@a{sv})", &options);
      std::string request = base + "/request/" + sender_part(sender) + "/" + lookup_string(options, "handle_token");
      std::string session = base + "/session/" + sender_part(sender) + "/" + lookup_string(options, "session_handle_token");
      g_variant_unref(options);
      static const GDBusInterfaceVTable session_vtable = {on_session_call, nullptr, nullptr, {}};
      guint id = g_dbus_connection_register_object(impl->connection, session.c_str(), impl->session_info->interfaces[0],
                                                   &session_vtable, impl, nullptr, nullptr);
      {
        std::lock_guard lock(impl->mutex);
        impl->sessions[session] = id;
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
      GVariantBuilder results;
      g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(session.c_str()));
      impl->respond(sender, request, 0, g_variant_builder_end(&results));
      return;
    }
    if (name == "BindShortcuts") {
      const gchar* session = nullptr;
      GVariant* shortcuts = nullptr;
      const gchar* parent = nullptr;
      GVariant* options = nullptr;
      g_variant_get(params, "(&o@a(sa{sv})&s@a{sv})", &session, &shortcuts, &parent, &options);
      std::string request = base + "/request/" + sender_part(sender) + "/" + lookup_string(options, "handle_token");
      g_variant_unref(options);
      std::vector<Requested> asked;
      GVariantIter iter;
      g_variant_iter_init(&iter, shortcuts);
      const gchar* id = nullptr;
      GVariant* properties = nullptr;
      while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
        asked.push_back({id, lookup_string(properties, "description"), lookup_string(properties, "preferred_trigger")});
        g_variant_unref(properties);
      }
      g_variant_unref(shortcuts);
      bool declined = false;
      {
        std::lock_guard lock(impl->mutex);
        declined = impl->decline;
        impl->decline = false;
        if (!declined) {
          impl->requested = asked;
          ++impl->binds;
          impl->client = sender;
          impl->session = session;
        }
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
      if (declined) {
        impl->respond(sender, request, 1, empty_results());
        return;
      }
      GVariantBuilder list;
      g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
      for (const auto& s : asked) {
        GVariantBuilder properties_out;
        g_variant_builder_init(&properties_out, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&properties_out, "{sv}", "description", g_variant_new_string(s.description.c_str()));
        g_variant_builder_add(&properties_out, "{sv}", "trigger_description",
                              g_variant_new_string(test_portal_trigger_description(s.preferred_trigger).c_str()));
        g_variant_builder_add(&list, "(sa{sv})", s.id.c_str(), &properties_out);
      }
      GVariantBuilder results;
      g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&results, "{sv}", "shortcuts", g_variant_builder_end(&list));
      impl->respond(sender, request, 0, g_variant_builder_end(&results));
      return;
    }
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NotSupported", "not served here");
  }

  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                               gpointer) {
    if (std::string(property) == "version") return g_variant_new_uint32(1);
    return nullptr;
  }

  // Sends a signal of the portal's interface to the client that bound last, with the
  // parameters `params` builds for the session it bound in; nothing before a bind.
  void emit(const char* signal, std::function<GVariant*(const std::string& session)> params) {
    std::string to, session;
    {
      std::lock_guard lock(mutex);
      to = client;
      session = this->session;
    }
    if (to.empty()) return;
    struct Emit {
      Impl* impl;
      const char* signal;
      GVariant* params;
    };
    auto* e = new Emit{this, signal, g_variant_ref_sink(params(session))};
    g_main_context_invoke_full(
        context, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* e = static_cast<Emit*>(data);
          g_dbus_connection_emit_signal(e->impl->connection, nullptr, kPath, kInterface, e->signal, e->params, nullptr);
          return G_SOURCE_REMOVE;
        },
        e, [](gpointer data) {
          auto* e = static_cast<Emit*>(data);
          g_variant_unref(e->params);
          delete e;
        });
  }
  void emit_key(const std::string& id, bool pressed) {
    emit(pressed ? "Activated" : "Deactivated", [&](const std::string& session) {
      return g_variant_new("(ost@a{sv})", session.c_str(), id.c_str(), guint64{0},
                           g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
    });
  }
};

TestPortal::TestPortal(const std::string& address) : impl_(std::make_unique<Impl>()) {
  Impl* impl = impl_.get();
  impl->info = g_dbus_node_info_new_for_xml(kXml, nullptr);
  impl->session_info = g_dbus_node_info_new_for_xml(kSessionXml, nullptr);
  impl->context = g_main_context_new();
  impl->loop = g_main_loop_new(impl->context, FALSE);
  impl->thread = std::thread([impl, address] {
    g_main_context_push_thread_default(impl->context);
    impl->connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (impl->connection) {
      static const GDBusInterfaceVTable vtable = {Impl::on_call, Impl::on_property, nullptr, {}};
      g_dbus_connection_register_object(impl->connection, kPath, impl->info->interfaces[0], &vtable, impl, nullptr, nullptr);
      impl->owner = g_bus_own_name_on_connection(
          impl->connection, kName, G_BUS_NAME_OWNER_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, gpointer data) {
            auto* i = static_cast<Impl*>(data);
            std::lock_guard lock(i->mutex);
            i->owned = true;
            i->ready = true;
            i->cv.notify_all();
          },
          [](GDBusConnection*, const gchar*, gpointer data) {
            auto* i = static_cast<Impl*>(data);
            std::lock_guard lock(i->mutex);
            i->ready = true;
            i->cv.notify_all();
          },
          impl, nullptr);
    } else {
      std::lock_guard lock(impl->mutex);
      impl->ready = true;
      impl->cv.notify_all();
    }
    g_main_loop_run(impl->loop);
    if (impl->owner) g_bus_unown_name(impl->owner);
    if (impl->connection) {
      g_dbus_connection_close_sync(impl->connection, nullptr, nullptr);
      g_object_unref(impl->connection);
    }
    g_main_context_pop_thread_default(impl->context);
  });
  std::unique_lock lock(impl->mutex);
  impl->cv.wait_for(lock, std::chrono::seconds(20), [&] { return impl->ready; });
}

TestPortal::~TestPortal() {
  g_main_loop_quit(impl_->loop);
  g_main_context_wakeup(impl_->context);
  impl_->thread.join();
  g_main_loop_unref(impl_->loop);
  g_main_context_unref(impl_->context);
  g_dbus_node_info_unref(impl_->info);
  g_dbus_node_info_unref(impl_->session_info);
}

bool TestPortal::serving() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->owned;
}

void TestPortal::decline_next_bind() {
  std::lock_guard lock(impl_->mutex);
  impl_->decline = true;
}

std::vector<TestPortal::Requested> TestPortal::bound() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requested;
}

int TestPortal::binds() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->binds;
}

int TestPortal::closed_sessions() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->closed;
}

void TestPortal::press(const std::string& id) { impl_->emit_key(id, true); }
void TestPortal::release(const std::string& id) { impl_->emit_key(id, false); }

void TestPortal::reassign(const std::string& id, const std::string& trigger_description) {
  impl_->emit("ShortcutsChanged", [&](const std::string& session) {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "trigger_description", g_variant_new_string(trigger_description.c_str()));
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    g_variant_builder_add(&list, "(sa{sv})", id.c_str(), &properties);
    return g_variant_new("(o@a(sa{sv}))", session.c_str(), g_variant_builder_end(&list));
  });
}

}  // namespace orvak::test
