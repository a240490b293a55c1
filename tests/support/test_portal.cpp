#include "tests/support/test_portal.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <pthread.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <set>
#include <mutex>
#include <thread>

#include "tests/support/process.h"
#include "tests/support/wait.h"

namespace orvak::test {
namespace {

constexpr const char* kName = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.GlobalShortcuts";

// GDBus checks an incoming call's argument types against this description before it reaches the
// handler. The format strings in on_call and in the emitted signals must therefore change together
// with it.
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

constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";

// Describes more than on_remote_call carries out: session setup and the two keyboard methods have
// an effect, while the pointer, touch and ConnectToEIS calls are accepted by GDBus and then
// answered with NotSupported.
constexpr const char* kRemoteXml = R"XML(<node>
  <interface name="org.freedesktop.portal.RemoteDesktop">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="SelectDevices">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="Start">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="NotifyPointerMotion">
      <arg type="o" name="session_handle" direction="in"/><arg type="a{sv}" name="options" direction="in"/>
      <arg type="d" name="dx" direction="in"/><arg type="d" name="dy" direction="in"/>
    </method>
    <method name="NotifyPointerMotionAbsolute">
      <arg type="o" name="session_handle" direction="in"/><arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="stream" direction="in"/><arg type="d" name="x" direction="in"/><arg type="d" name="y" direction="in"/>
    </method>
    <method name="NotifyPointerButton">
      <arg type="o" name="session_handle" direction="in"/><arg type="a{sv}" name="options" direction="in"/>
      <arg type="i" name="button" direction="in"/><arg type="u" name="state" direction="in"/>
    </method>
    <method name="NotifyPointerAxis">
      <arg type="o" name="session_handle" direction="in"/><arg type="a{sv}" name="options" direction="in"/>
      <arg type="d" name="dx" direction="in"/><arg type="d" name="dy" direction="in"/>
    </method>
    <method name="NotifyPointerAxisDiscrete">
      <arg type="o" name="session_handle" direction="in"/><arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="axis" direction="in"/><arg type="i" name="steps" direction="in"/>
    </method>
    <method name="NotifyKeyboardKeycode">
      <arg type="o" name="session_handle" direction="in"/><arg type="a{sv}" name="options" direction="in"/>
      <arg type="i" name="keycode" direction="in"/><arg type="u" name="state" direction="in"/>
    </method>
    <method name="NotifyKeyboardKeysym">
      <arg type="o" name="session_handle" direction="in"/><arg type="a{sv}" name="options" direction="in"/>
      <arg type="i" name="keysym" direction="in"/><arg type="u" name="state" direction="in"/>
    </method>
    <method name="NotifyTouchDown">
      <arg type="o" name="session_handle" direction="in"/><arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="stream" direction="in"/><arg type="u" name="slot" direction="in"/>
      <arg type="d" name="x" direction="in"/><arg type="d" name="y" direction="in"/>
    </method>
    <method name="NotifyTouchMotion">
      <arg type="o" name="session_handle" direction="in"/><arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="stream" direction="in"/><arg type="u" name="slot" direction="in"/>
      <arg type="d" name="x" direction="in"/><arg type="d" name="y" direction="in"/>
    </method>
    <method name="NotifyTouchUp">
      <arg type="o" name="session_handle" direction="in"/><arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="slot" direction="in"/>
    </method>
    <method name="ConnectToEIS">
      <annotation name="org.gtk.GDBus.C.UnixFD" value="true"/>
      <arg type="o" name="session_handle" direction="in"/><arg type="a{sv}" name="options" direction="in"/>
      <arg type="h" name="fd" direction="out"/>
    </method>
    <property name="AvailableDeviceTypes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)XML";

// Each method takes the session handle as its first argument, and on_clipboard_call relies on that
// when it reads child 0 before it looks at the method's name.
constexpr const char* kClipboardXml = R"XML(<node>
  <interface name="org.freedesktop.portal.Clipboard">
    <method name="RequestClipboard">
      <arg type="o" name="session_handle" direction="in"/><arg type="a{sv}" name="options" direction="in"/>
    </method>
    <method name="SetSelection">
      <arg type="o" name="session_handle" direction="in"/><arg type="a{sv}" name="options" direction="in"/>
    </method>
    <method name="SelectionWrite">
      <annotation name="org.gtk.GDBus.C.UnixFD" value="true"/>
      <arg type="o" name="session_handle" direction="in"/><arg type="u" name="serial" direction="in"/>
      <arg type="h" name="fd" direction="out"/>
    </method>
    <method name="SelectionWriteDone">
      <arg type="o" name="session_handle" direction="in"/><arg type="u" name="serial" direction="in"/>
      <arg type="b" name="success" direction="in"/>
    </method>
    <method name="SelectionRead">
      <annotation name="org.gtk.GDBus.C.UnixFD" value="true"/>
      <arg type="o" name="session_handle" direction="in"/><arg type="s" name="mime_type" direction="in"/>
      <arg type="h" name="fd" direction="out"/>
    </method>
    <signal name="SelectionOwnerChanged">
      <arg type="o" name="session_handle"/><arg type="a{sv}" name="options"/>
    </signal>
    <signal name="SelectionTransfer">
      <arg type="o" name="session_handle"/><arg type="s" name="mime_type"/><arg type="u" name="serial"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)XML";

// Served at every session path that create_session makes, whether the session is for shortcuts or
// for remote desktop.
constexpr const char* kSessionXml = R"XML(<node>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
    <signal name="Closed"><arg type="a{sv}" name="details"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)XML";

// Treats a null dict, an absent key and a value that is not a string alike, as an empty string.
// The "&s" format lends a pointer into the dict, and the returned std::string copies it, so
// callers may unref the dict straight afterwards.
std::string lookup_string(GVariant* dict, const char* key) {
  const gchar* value = nullptr;
  if (dict && g_variant_lookup(dict, key, "&s", &value)) return value;
  return "";
}

// ":1.42" as the portal writes it in object paths.
std::string sender_part(const char* sender) {
  // Object paths allow neither ':' nor '.', so the colon is dropped and each dot becomes an
  // underscore: ":1.42" gives "1_42".
  std::string out;
  for (const char* c = sender; *c; ++c) {
    if (*c == ':') continue;
    out += *c == '.' ? '_' : *c;
  }
  return out;
}

}  // namespace

// BindShortcuts answers with this same text, so a test can compute the description it expects:
// "CTRL+a" becomes "Assigned CTRL+a".
std::string test_portal_trigger_description(const std::string& preferred_trigger) { return "Assigned " + preferred_trigger; }

// The bus's socket goes into the test's folder, which ends with the test: by default it is a file
// in /tmp that outlives the bus.
PrivateSessionBus::PrivateSessionBus(const std::string& log_dir) {
  // With --nofork the daemon stays the child process held here instead of detaching, and
  // --print-address=1 makes it write its address to stdout, which is where the constructor reads
  // it.
  daemon_ = std::make_unique<ChildProcess>("/usr/bin/dbus-daemon",
                                           std::vector<std::string>{"--session", "--nofork", "--address=unix:dir=" + log_dir,
                                                                    "--print-address=1"},
                                           std::map<std::string, std::optional<std::string>>{}, log_dir);
  // Waits for the newline and not just for some output, so that a half-written address is not
  // taken for the whole one.
  wait_until([&] { return daemon_->out().find('\n') != std::string::npos; }, std::chrono::seconds(20));
  std::string out = daemon_->out();
  auto end = out.find('\n');
  // Without a complete line in time, address_ keeps its initial value.
  if (end != std::string::npos) address_ = out.substr(0, end);
}

PrivateSessionBus::~PrivateSessionBus() = default;

// State shared by the loop thread, the test's thread and the paste threads. The connection, loop,
// context and node infos are set up and torn down in a fixed order by TestPortal; the recorded
// values below are read and written under the mutex.
struct TestPortal::Impl {
  GDBusConnection* connection = nullptr;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;
  GDBusNodeInfo* info = nullptr;
  // Kept for the portal's whole life, because create_session registers a new object from it for
  // each session.
  GDBusNodeInfo* session_info = nullptr;
  GDBusNodeInfo* remote_info = nullptr;
  GDBusNodeInfo* clipboard_info = nullptr;
  guint owner = 0;

  // Not recursive: announce_owner, create_session and paste_from_clipboard lock it themselves, so
  // a caller has to release it first.
  mutable std::mutex mutex;
  // Signals two kinds of news: that startup has settled, and that a clipboard transfer has moved
  // on.
  std::condition_variable cv;
  // Set once the bus grants the name, whereas ready is also set when the connection or the name
  // could not be had. The constructor waits for ready, and serving() reports owned.
  bool owned = false;
  bool ready = false;
  // Armed by decline_next_bind and cleared by the next BindShortcuts, so one call refuses one
  // bind.
  bool decline = false;
  // Written before the loop thread starts and only read afterwards, which is why it is used
  // without the lock.
  bool remote_desktop = true;
  std::vector<Requested> requested;
  int binds = 0;
  // Counts Close calls on session objects of both kinds, since shortcut and remote-desktop
  // sessions share on_session_call.
  int closed = 0;
  std::string client;   // the bus name of the client that bound last
  std::string session;  // the session it bound in
  // Each shortcut id with the session whose bind holds it, while that session is open: a
  // client may hold shortcuts in several sessions at once.
  std::map<std::string, std::string> holders;
  // Session path to the GDBus registration id, which Close needs to take the object off the bus
  // again.
  std::map<std::string, guint> sessions;

  // Sends the second half of a request, addressed to the calling client alone. Code 0 means
  // granted and 1 declined. The "@a{sv}" format takes over a floating results variant, so callers
  // pass a freshly built one and do not unref it.
  void respond(const char* sender, const std::string& path, std::uint32_t code, GVariant* results) {
    g_dbus_connection_emit_signal(connection, sender, path.c_str(), "org.freedesktop.portal.Request", "Response",
                                  g_variant_new("(u@a{sv})", code, results), nullptr);
  }

  // An array of zero "{sv}" entries has the type "a{sv}", which is what a Response must carry even
  // when there is nothing to tell.
  static GVariant* empty_results() { return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0); }

  // A CreateSession call of either interface: the Session object served, the call answered
  // with its request and the request's Response sent. The session's path.
  std::string create_session(const char* sender, GVariant* params, GDBusMethodInvocation* invocation) {
    // The tokens come from the client, so it can work out the request path by itself and subscribe
    // to Response before calling. From ":1.42" with handle_token "t1" the path is
    // "/org/freedesktop/portal/desktop/request/1_42/t1".
    GVariant* options = nullptr;
    g_variant_get(params, "(@a{sv})", &options);
    std::string base = kPath;
    std::string request = base + "/request/" + sender_part(sender) + "/" + lookup_string(options, "handle_token");
    std::string session = base + "/session/" + sender_part(sender) + "/" + lookup_string(options, "session_handle_token");
    g_variant_unref(options);
    static const GDBusInterfaceVTable session_vtable = {on_session_call, nullptr, nullptr, {}};
    // The object is registered before the call is answered, so a client that uses the session path
    // as soon as it learns it finds the object there.
    guint id = g_dbus_connection_register_object(connection, session.c_str(), session_info->interfaces[0], &session_vtable,
                                                 this, nullptr, nullptr);
    {
      std::lock_guard lock(mutex);
      sessions[session] = id;
    }
    // The reply goes out ahead of the Response signal, so the client knows the request path before
    // the result arrives on it.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(session.c_str()));
    respond(sender, request, 0, g_variant_builder_end(&results));
    return session;
  }

  // Builds the same kind of path as create_session, for the calls that work on an existing
  // session.
  std::string request_path(const char* sender, GVariant* options) {
    return std::string(kPath) + "/request/" + sender_part(sender) + "/" + lookup_string(options, "handle_token");
  }

  // The remote-desktop sessions by path, with what their client selected and was granted.
  struct RemoteSession {
    // Calls naming this session from another bus name are refused as if the session did not exist.
    std::string sender;
    std::uint32_t types = 0;
    std::uint32_t persist_mode = 0;
    std::string restore_token;
    bool started = false;
    bool clipboard_requested = false;
    bool clipboard_enabled = false;
  };

  // The desktop's clipboard: another application's entries, or a session's MIME types.
  std::map<std::string, std::string> user_clipboard;
  // Decides which of the two clipboard contents counts. SetSelection fills this and clears
  // user_clipboard, while copy() does the reverse, so the two sources do not mix.
  std::string clipboard_session;  // the owning session, empty when an application owns it
  std::vector<std::string> clipboard_types;
  // One paste from an owning session. read_fd stays -1 until SelectionWrite has handed the write
  // end to the client; done and success come from SelectionWriteDone. paste_from_clipboard creates
  // the entry and erases it.
  struct Transfer {
    int read_fd = -1;
    bool done = false;
    bool success = false;
  };
  std::map<std::uint32_t, Transfer> transfers;
  // Incremented before use, so the first transfer has serial 1.
  std::uint32_t next_serial = 0;
  // Keycodes now pressed, across all sessions. Keysym events leave it alone, so only modifiers
  // sent by keycode count for the paste shortcuts.
  std::set<int> held_keycodes;
  std::string pasted;
  // Added to by the loop thread under the mutex; the destructor swaps the list out and joins what
  // is in it.
  std::vector<std::thread> pastes;

  // Tells every session with the clipboard who owns it now.
  void announce_owner() {
    // Recipients and types are copied under the lock and the signals sent after it is released.
    // The caller must not hold the mutex.
    std::vector<std::pair<std::string, std::string>> to;  // (sender, session)
    std::vector<std::string> types;
    std::string owner;
    {
      std::lock_guard lock(mutex);
      for (const auto& [path, s] : remote)
        if (s.clipboard_enabled) to.emplace_back(s.sender, path);
      // While an application owns the clipboard the types are the keys of its entries; otherwise
      // they are the list the session gave to SetSelection.
      owner = clipboard_session;
      if (owner.empty())
        for (const auto& [type, bytes] : user_clipboard) types.push_back(type);
      else
        types = clipboard_types;
    }
    for (const auto& [sender, session] : to) {
      GVariantBuilder list;
      g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
      for (const auto& type : types) g_variant_builder_add(&list, "s", type.c_str());
      GVariantBuilder options;
      g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&options, "{sv}", "mime_types", g_variant_builder_end(&list));
      // Worked out per recipient: with two enabled sessions A and B and A as owner, A is told true
      // and B false. With an application as owner the empty owner matches no session path, so both
      // are told false.
      g_variant_builder_add(&options, "{sv}", "session_is_owner", g_variant_new_boolean(session == owner));
      g_dbus_connection_emit_signal(connection, sender.c_str(), kPath, "org.freedesktop.portal.Clipboard",
                                    "SelectionOwnerChanged", g_variant_new("(o@a{sv})", session.c_str(),
                                                                           g_variant_builder_end(&options)),
                                    nullptr);
    }
  }

  // One end of a fresh pipe handed to the caller in the reply's fd list; the other end kept.
  static int reply_with_pipe_end(GDBusMethodInvocation* invocation, bool give_write_end) {
    // Returns the kept descriptor, which the caller must close, or -1 after an error reply. In
    // both cases the invocation has been answered and must not be answered again.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "no pipe");
      return -1;
    }
    int given = give_write_end ? fds[1] : fds[0];
    int kept = give_write_end ? fds[0] : fds[1];
    GUnixFDList* list = g_unix_fd_list_new();
    // Appending duplicates the descriptor, so the original is closed right after. If the given
    // write end stayed open here, a reader of the kept end would never see end of file.
    gint index = g_unix_fd_list_append(list, given, nullptr);
    ::close(given);
    // The "h" value is an index into the fd list, not a descriptor number; for the single entry
    // here it is 0.
    g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", index), list);
    g_object_unref(list);
    return kept;
  }

  static void on_clipboard_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                                GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    std::string name = method;
    const gchar* session = nullptr;
    // Borrowed from params, so it needs no freeing and is valid as long as params is.
    g_variant_get_child(params, 0, "&o", &session);
    std::unique_lock lock(impl->mutex);
    auto it = impl->remote.find(session);
    // A session of another client gets the same NotFound as one that does not exist.
    if (it == impl->remote.end() || it->second.sender != sender) {
      lock.unlock();
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound", "no such session");
      return;
    }
    RemoteSession& s = it->second;
    // Handled ahead of the clipboard_enabled check below, because the flag it leads to is only set
    // by a later Start.
    if (name == "RequestClipboard") {
      // Once the session has started, the request is still answered but changes nothing.
      if (!s.started) s.clipboard_requested = true;
      lock.unlock();
      g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    }
    if (!s.clipboard_enabled) {
      lock.unlock();
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                 "the session has no clipboard");
      return;
    }
    if (name == "SetSelection") {
      GVariant* options = nullptr;
      g_variant_get(params, "(&o@a{sv})", &session, &options);
      // The new offer replaces the old one whole. An option dict without mime_types leaves the
      // list empty, yet the session still becomes the owner.
      impl->clipboard_types.clear();
      if (GVariant* list = g_variant_lookup_value(options, "mime_types", G_VARIANT_TYPE("as"))) {
        GVariantIter iter;
        g_variant_iter_init(&iter, list);
        const gchar* type = nullptr;
        while (g_variant_iter_next(&iter, "&s", &type)) impl->clipboard_types.push_back(type);
        g_variant_unref(list);
      }
      g_variant_unref(options);
      impl->clipboard_session = session;
      impl->user_clipboard.clear();
      lock.unlock();
      g_dbus_method_invocation_return_value(invocation, nullptr);
      // Must follow the unlock, since announce_owner takes the same mutex. The session that made
      // the offer is told as well, with session_is_owner true.
      impl->announce_owner();
      return;
    }
    if (name == "SelectionWrite") {
      guint32 serial = 0;
      g_variant_get(params, "(&ou)", &session, &serial);
      // A serial is known only while a paste is waiting on it, and only the session that owns the
      // clipboard now may supply the data.
      if (!impl->transfers.count(serial) || impl->clipboard_session != session) {
        lock.unlock();
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound", "no such transfer");
        return;
      }
      lock.unlock();
      // The client gets the write end and the portal keeps the read end, from which the waiting
      // paste reads.
      int kept = reply_with_pipe_end(invocation, true);
      lock.lock();
      impl->transfers[serial].read_fd = kept;
      // Ends the first wait in paste_from_clipboard, which looks for a read_fd of 0 or more.
      impl->cv.notify_all();
      return;
    }
    if (name == "SelectionWriteDone") {
      guint32 serial = 0;
      gboolean success = FALSE;
      g_variant_get(params, "(&oub)", &session, &serial, &success);
      // An unknown serial, such as one whose paste has already given up, is ignored but still gets
      // a normal reply. Done may also come without any SelectionWrite, which is how a client turns
      // a paste down.
      if (auto t = impl->transfers.find(serial); t != impl->transfers.end()) {
        t->second.done = true;
        t->second.success = success != FALSE;
      }
      impl->cv.notify_all();
      lock.unlock();
      g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    }
    if (name == "SelectionRead") {
      const gchar* type = nullptr;
      g_variant_get(params, "(&o&s)", &session, &type);
      auto entry = impl->user_clipboard.find(type);
      // Serves only what an application copied. While a session owns the clipboard its data is not
      // held here, so there is nothing to hand out.
      if (!impl->clipboard_session.empty() || entry == impl->user_clipboard.end()) {
        lock.unlock();
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound", "nothing of that type");
        return;
      }
      // Copied because the entry may be replaced by copy() or SetSelection once the lock is
      // released.
      std::string bytes = entry->second;
      lock.unlock();
      int kept = reply_with_pipe_end(invocation, false);
      if (kept >= 0) {
        // Small test entries fit the pipe's buffer.
        (void)!::write(kept, bytes.data(), bytes.size());
        ::close(kept);
      }
      return;
    }
    lock.unlock();
    // Sent for a declared method that none of the branches above took.
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NotSupported", "not served here");
  }

  // What an application pasting `type` gets: another application's entry, or the owning
  // session's, asked for with SelectionTransfer and read from the pipe it writes.
  std::optional<std::string> paste_from_clipboard(const std::string& type) {
    // Blocks for the owner's answers, which on_clipboard_call receives on the loop thread, so this
    // must not be called from that thread: each wait would run to its 20 second limit.
    std::unique_lock lock(mutex);
    if (clipboard_session.empty()) {
      auto entry = user_clipboard.find(type);
      if (entry == user_clipboard.end()) return std::nullopt;
      return entry->second;
    }
    // Closing a session removes it from remote but leaves clipboard_session naming it, and a paste
    // then yields nothing.
    auto owner = remote.find(clipboard_session);
    if (owner == remote.end()) return std::nullopt;
    std::uint32_t serial = ++next_serial;
    // Entered before the signal is sent, because SelectionWrite refuses a serial it cannot find.
    transfers[serial] = {};
    std::string to = owner->second.sender;
    std::string session = clipboard_session;
    lock.unlock();
    g_dbus_connection_emit_signal(connection, to.c_str(), kPath, "org.freedesktop.portal.Clipboard", "SelectionTransfer",
                                  g_variant_new("(osu)", session.c_str(), type.c_str(), serial), nullptr);
    lock.lock();
    // Either a pipe or an early refusal ends this wait. For a client that only sends
    // SelectionWriteDone with false, read_fd stays -1, the read is skipped, the next wait returns
    // at once and the result is nullopt.
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return transfers[serial].read_fd >= 0 || transfers[serial].done; });
    int fd = transfers[serial].read_fd;
    lock.unlock();
    std::string bytes;
    // Reads until the client closes its write end. The mutex is free meanwhile, so the handler can
    // record a SelectionWriteDone that arrives before the pipe is drained.
    if (fd >= 0) {
      char buffer[4096];
      ssize_t n;
      while ((n = ::read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<std::size_t>(n));
      ::close(fd);
    }
    lock.lock();
    // End of file alone does not show that the data is complete, so the client's own verdict is
    // awaited too. If it does not come within 20 seconds, success is still false and the bytes are
    // dropped.
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return transfers[serial].done; });
    bool success = transfers[serial].success;
    transfers.erase(serial);
    if (!success) return std::nullopt;
    return bytes;
  }
  // Remote-desktop sessions by object path: added on CreateSession, removed on Close. References
  // into it are used only while the mutex is held.
  std::map<std::string, RemoteSession> remote;
  bool decline_start = false;
  // Counts the Start calls made on a session by its own client, declined ones included;
  // remote_dialogs counts those of them that no valid token covered.
  int remote_starts = 0;
  int remote_dialogs = 0;
  std::set<std::string> valid_tokens;  // handed out and not yet used
  int next_token = 0;
  // One entry per accepted SelectDevices call, in order, empty where the client passed no token.
  std::vector<std::string> tokens_passed;
  std::vector<TestPortal::Key> keys;

  static void on_remote_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                             GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    std::string name = method;
    if (name == "CreateSession") {
      // create_session has already answered the client by the time the entry is added, but the
      // client's next call is dispatched by this same loop and so cannot be handled before this
      // one returns.
      std::string session = impl->create_session(sender, params, invocation);
      std::lock_guard lock(impl->mutex);
      impl->remote[session].sender = sender;
      return;
    }
    const gchar* session = nullptr;
    GVariant* options = nullptr;
    // Both calls have the same shape: find the session, act on it under the lock, then reply and
    // send the Response. Start only has one more argument, the parent window.
    if (name == "SelectDevices" || name == "Start") {
      const gchar* parent = nullptr;
      if (name == "SelectDevices")
        g_variant_get(params, "(&o@a{sv})", &session, &options);
      else
        g_variant_get(params, "(&o&s@a{sv})", &session, &parent, &options);
      std::string request = impl->request_path(sender, options);
      std::unique_lock lock(impl->mutex);
      auto it = impl->remote.find(session);
      if (it == impl->remote.end() || it->second.sender != sender) {
        lock.unlock();
        g_variant_unref(options);
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound", "no such session");
        return;
      }
      RemoteSession& s = it->second;
      std::uint32_t code = 0;
      GVariantBuilder results;
      g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
      if (name == "SelectDevices") {
        guint32 number = 0;
        // An absent option, or one of another type, selects device type 1, the keyboard. The
        // lookup writes number only when it succeeds, so each line uses a value it has just read.
        s.types = g_variant_lookup(options, "types", "u", &number) ? number : 1;
        s.persist_mode = g_variant_lookup(options, "persist_mode", "u", &number) ? number : 0;
        s.restore_token = lookup_string(options, "restore_token");
        impl->tokens_passed.push_back(s.restore_token);
      } else {
        ++impl->remote_starts;
        // A token handed out earlier stands for the user's earlier yes: no dialog. Each is
        // good for one start.
        bool restored = impl->valid_tokens.erase(s.restore_token) > 0;
        // Traced with persist_mode 2: the first Start shows a dialog and hands out "restore-1". A
        // session that passes "restore-1" starts without a dialog and gets "restore-2". Passing
        // "restore-1" again finds it erased, so the dialog count goes up.
        if (!restored) ++impl->remote_dialogs;
        // A start covered by a token does not use up the pending refusal; it stays armed for the
        // next start that needs a dialog. A refused start leaves the session not started and sends
        // code 1 with empty results.
        if (!restored && impl->decline_start) {
          impl->decline_start = false;
          code = 1;
        } else {
          s.started = true;
          // Fixed at this point from what was requested before the start, which is why
          // RequestClipboard has to come first.
          s.clipboard_enabled = s.clipboard_requested;
          // Only the keyboard bit is granted: a client that selected 3, keyboard and pointer, gets
          // 3 & 1 = 1.
          g_variant_builder_add(&results, "{sv}", "devices", g_variant_new_uint32(s.types & 1u));
          if (s.clipboard_enabled) g_variant_builder_add(&results, "{sv}", "clipboard_enabled", g_variant_new_boolean(TRUE));
          if (s.persist_mode != 0) {
            std::string token = "restore-" + std::to_string(++impl->next_token);
            impl->valid_tokens.insert(token);
            g_variant_builder_add(&results, "{sv}", "restore_token", g_variant_new_string(token.c_str()));
          }
        }
      }
      // Taken while the lock is held, because s refers into the map and may not be used after the
      // unlock.
      bool clipboard_on = s.started && s.clipboard_enabled;
      lock.unlock();
      g_variant_unref(options);
      // The reply, then the Response, then the clipboard owner: the client learns that its
      // clipboard is enabled before it hears who owns it.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
      impl->respond(sender, request, code, g_variant_builder_end(&results));
      // A session whose clipboard is on learns who owns it.
      if (name == "Start" && clipboard_on) impl->announce_owner();
      return;
    }
    if (name == "NotifyKeyboardKeycode" || name == "NotifyKeyboardKeysym") {
      gint32 key = 0;
      guint32 state = 0;
      g_variant_get(params, "(&o@a{sv}iu)", &session, &options, &key, &state);
      g_variant_unref(options);
      std::unique_lock lock(impl->mutex);
      auto it = impl->remote.find(session);
      // The session must exist, belong to the caller, have started and have selected the keyboard
      // bit. Any one failing gives the same AccessDenied, and the key is not recorded.
      if (it == impl->remote.end() || it->second.sender != sender || !it->second.started || !(it->second.types & 1u)) {
        lock.unlock();
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                   "the session was not granted a keyboard");
        return;
      }
      bool by_keysym = name == "NotifyKeyboardKeysym";
      // Both kinds of event are kept in arrival order. State 1 is a press, and any other value
      // counts as a release.
      impl->keys.push_back({by_keysym, key, state == 1});
      if (!by_keysym) {
        if (state == 1)
          impl->held_keycodes.insert(key);
        else
          impl->held_keycodes.erase(key);
      }
      // The focused application pastes on Ctrl+V and Shift+Insert, reading the clipboard as
      // the desktop hands it over (off this loop, which serves the owner's answer).
      bool control = impl->held_keycodes.count(29) > 0, shift = impl->held_keycodes.count(42) > 0;
      // Fires on the press alone, so a release does not paste twice. Keycode 29 held and then
      // keysym 118 ('v') pasting is the first case; keycode 42 held and then keycode 110 is the
      // second. A 'v' sent as a keycode, or a capital 'V', does not match.
      bool paste = state == 1 && ((control && by_keysym && key == 'v') || (shift && !by_keysym && key == 110));
      // The new thread is stored under the mutex so that the destructor cannot miss it. The thread
      // needs the mutex too, so it gets no further than its first lock until this handler lets go.
      if (paste)
        impl->pastes.emplace_back([impl] {
          // Linux limits a thread name to 15 characters, and this one has 14.
          pthread_setname_np(pthread_self(), "test-app-paste");
          auto text = impl->paste_from_clipboard("text/plain;charset=utf-8");
          std::lock_guard l(impl->mutex);
          if (text) impl->pasted += *text;
        });
      lock.unlock();
      g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    }
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NotSupported", "not served here");
  }

  static GVariant* on_clipboard_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                         GError**, gpointer) {
    if (std::string(property) == "version") return g_variant_new_uint32(1);
    return nullptr;
  }

  static GVariant* on_remote_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                      GError**, gpointer) {
    std::string name = property;
    if (name == "version") return g_variant_new_uint32(2);
    // The value is 3. It tells what the desktop offers, while Start still grants the keyboard
    // only.
    if (name == "AvailableDeviceTypes") return g_variant_new_uint32(1 | 2);  // keyboard and pointer
    return nullptr;
  }

  static void on_session_call(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* method, GVariant*,
                              GDBusMethodInvocation* invocation, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (std::string(method) == "Close") {
      std::lock_guard lock(impl->mutex);
      // Closing drops everything tied to the session: the shortcuts it holds, its bus object and
      // its remote-desktop entry. For a shortcuts session the last of these finds nothing to
      // erase.
      ++impl->closed;
      // Both branches yield the next position, since erase invalidates the iterator it is given.
      for (auto it = impl->holders.begin(); it != impl->holders.end();)
        it = it->second == path ? impl->holders.erase(it) : std::next(it);
      if (auto it = impl->sessions.find(path); it != impl->sessions.end()) {
        // Without this the path would stay taken, and a later session with the same token from the
        // same client could not be registered.
        g_dbus_connection_unregister_object(impl->connection, it->second);
        impl->sessions.erase(it);
      }
      impl->remote.erase(path);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    std::string name = method;
    std::string base = std::string(kPath);
    if (name == "CreateSession") {
      impl->create_session(sender, params, invocation);
      return;
    }
    if (name == "BindShortcuts") {
      const gchar* session = nullptr;
      GVariant* shortcuts = nullptr;
      const gchar* parent = nullptr;
      GVariant* options = nullptr;
      // The "&" formats lend pointers into params, while the "@" ones return new references, hence
      // the unrefs of options and shortcuts further down.
      g_variant_get(params, "(&o@a(sa{sv})&s@a{sv})", &session, &shortcuts, &parent, &options);
      std::string request = base + "/request/" + sender_part(sender) + "/" + lookup_string(options, "handle_token");
      g_variant_unref(options);
      std::vector<Requested> asked;
      GVariantIter iter;
      g_variant_iter_init(&iter, shortcuts);
      const gchar* id = nullptr;
      GVariant* properties = nullptr;
      // g_variant_iter_next hands over a new reference to the properties on each round, so each is
      // released inside the loop.
      while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
        asked.push_back({id, lookup_string(properties, "description"), lookup_string(properties, "preferred_trigger")});
        g_variant_unref(properties);
      }
      g_variant_unref(shortcuts);
      bool declined = false;
      {
        std::lock_guard lock(impl->mutex);
        // Read and cleared in one locked step, so the refusal applies to exactly one bind.
        declined = impl->decline;
        impl->decline = false;
        if (!declined) {
          // The last accepted bind replaces requested, client and session, while holders
          // accumulates. After binding "a" in S1 and then "b" in S2, bound() lists only "b", but a
          // press of "a" still names S1. Binding "a" again in S2 moves it there. A declined bind
          // changes none of this.
          impl->requested = asked;
          ++impl->binds;
          impl->client = sender;
          impl->session = session;
          for (const auto& a : asked) impl->holders[a.id] = session;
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
        // Adding through the builder's address ends properties_out and takes its contents, so each
        // shortcut needs a fresh builder.
        g_variant_builder_add(&list, "(sa{sv})", s.id.c_str(), &properties_out);
      }
      GVariantBuilder results;
      g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&results, "{sv}", "shortcuts", g_variant_builder_end(&list));
      impl->respond(sender, request, 0, g_variant_builder_end(&results));
      return;
    }
    // ListShortcuts ends up here, although the interface description declares it.
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NotSupported", "not served here");
  }

  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                               gpointer) {
    if (std::string(property) == "version") return g_variant_new_uint32(1);
    return nullptr;
  }

  // Sends a signal of the portal's interface to the client that bound last, with the
  // parameters `params` builds for the session it bound in; nothing before a bind.
  void emit(const char* signal, std::function<GVariant*(const std::string& session)> params,
            const std::string& id = {}) {
    // A shortcut's id picks the session that holds it; without an id, or with one that nobody
    // holds, the session of the last bind is used.
    std::string to, session;
    {
      std::lock_guard lock(mutex);
      to = client;
      session = this->session;
      if (auto held = holders.find(id); held != holders.end()) session = held->second;
    }
    if (to.empty()) return;
    struct Emit {
      Impl* impl;
      const char* signal;
      GVariant* params;
    };
    // The parameters are built here on the caller's thread, so the callback may capture the
    // caller's locals by reference. ref_sink turns the floating variant into one this struct owns,
    // which keeps it alive until the loop has sent it.
    auto* e = new Emit{this, signal, g_variant_ref_sink(params(session))};
    // The loop thread owns the context, so this queues the emission and returns without waiting
    // for it. Emissions queued at equal priority go out in order, so a press precedes its release.
    // The last callback frees the struct when the source is destroyed.
    g_main_context_invoke_full(
        context, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* e = static_cast<Emit*>(data);
          // A null destination broadcasts the signal; the session handle in the parameters is what
          // tells a client whether it is meant.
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
    // The timestamp is sent as 0 and the options are empty. Passing the id on to emit makes the
    // signal name the session that holds this shortcut, not merely the last one bound.
    emit(pressed ? "Activated" : "Deactivated", [&](const std::string& session) {
      return g_variant_new("(ost@a{sv})", session.c_str(), id.c_str(), guint64{0},
                           g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
    }, id);
  }
};

// Returns once the portal's name is acquired, once that is known to have failed, or after 20
// seconds. It reports no failure by itself, so a test checks serving().
TestPortal::TestPortal(const std::string& address, Services services) : impl_(std::make_unique<Impl>()) {
  Impl* impl = impl_.get();
  impl->info = g_dbus_node_info_new_for_xml(kXml, nullptr);
  impl->session_info = g_dbus_node_info_new_for_xml(kSessionXml, nullptr);
  impl->remote_info = g_dbus_node_info_new_for_xml(kRemoteXml, nullptr);
  impl->clipboard_info = g_dbus_node_info_new_for_xml(kClipboardXml, nullptr);
  impl->remote_desktop = services.remote_desktop;
  impl->context = g_main_context_new();
  impl->loop = g_main_loop_new(impl->context, FALSE);
  // The address is captured by copy, because the thread may still need it after the constructor's
  // argument is gone.
  impl->thread = std::thread([impl, address] {
    // GDBus delivers its callbacks on the context that is the thread's default at registration.
    // Pushing this one first is what brings the handlers to this loop.
    g_main_context_push_thread_default(impl->context);
    // The bus flag makes the connection say Hello and receive a unique name, without which it
    // could not own the portal's name.
    impl->connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (impl->connection) {
      static const GDBusInterfaceVTable vtable = {Impl::on_call, Impl::on_property, nullptr, {}};
      g_dbus_connection_register_object(impl->connection, kPath, impl->info->interfaces[0], &vtable, impl, nullptr, nullptr);
      // Without remote desktop neither that interface nor the clipboard is exported, though the
      // name is still owned and shortcuts still work.
      if (impl->remote_desktop) {
        static const GDBusInterfaceVTable remote_vtable = {Impl::on_remote_call, Impl::on_remote_property, nullptr, {}};
        g_dbus_connection_register_object(impl->connection, kPath, impl->remote_info->interfaces[0], &remote_vtable, impl,
                                          nullptr, nullptr);
        static const GDBusInterfaceVTable clipboard_vtable = {Impl::on_clipboard_call, Impl::on_clipboard_property, nullptr, {}};
        g_dbus_connection_register_object(impl->connection, kPath, impl->clipboard_info->interfaces[0], &clipboard_vtable,
                                          impl, nullptr, nullptr);
      }
      // Requested after the interfaces are registered, so a client that reacts to the name
      // appearing finds them in place.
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
            // Called when the name cannot be had. Only ready is set, which ends the constructor's
            // wait while serving() stays false.
            auto* i = static_cast<Impl*>(data);
            std::lock_guard lock(i->mutex);
            i->ready = true;
            i->cv.notify_all();
          },
          impl, nullptr);
    } else {
      // With no connection nothing will call back, so the wait is ended here. The loop is run all
      // the same, and the destructor stops this case like any other.
      std::lock_guard lock(impl->mutex);
      impl->ready = true;
      impl->cv.notify_all();
    }
    g_main_loop_run(impl->loop);
    // Cleanup happens on this thread after the loop has quit, and in reverse order: the name
    // first, then the connection. Both ids and pointers are checked because a failed connection
    // leaves them at zero or null.
    if (impl->owner) g_bus_unown_name(impl->owner);
    if (impl->connection) {
      g_dbus_connection_close_sync(impl->connection, nullptr, nullptr);
      g_object_unref(impl->connection);
    }
    g_main_context_pop_thread_default(impl->context);
  });
  std::unique_lock lock(impl->mutex);
  // Testing ready as the wait's condition covers a thread that finished its setup before this line
  // was reached.
  impl->cv.wait_for(lock, std::chrono::seconds(20), [&] { return impl->ready; });
}

TestPortal::~TestPortal() {
  // The pastes under way need the loop for the owner's answer.
  std::vector<std::thread> pastes;
  {
    // The threads are moved out and joined without the lock, since each of them needs it to
    // finish.
    std::lock_guard lock(impl_->mutex);
    pastes.swap(impl_->pastes);
  }
  for (auto& paste : pastes) paste.join();
  g_main_loop_quit(impl_->loop);
  g_main_context_wakeup(impl_->context);
  // The thread still uses the loop, the context and the node infos while it closes the connection,
  // so they are released only after the join.
  impl_->thread.join();
  g_main_loop_unref(impl_->loop);
  g_main_context_unref(impl_->context);
  g_dbus_node_info_unref(impl_->info);
  g_dbus_node_info_unref(impl_->session_info);
  g_dbus_node_info_unref(impl_->remote_info);
  g_dbus_node_info_unref(impl_->clipboard_info);
}

// False if the bus could not be reached or the name was not granted.
bool TestPortal::serving() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->owned;
}

void TestPortal::decline_next_bind() {
  std::lock_guard lock(impl_->mutex);
  impl_->decline = true;
}

// Gives a copy of what the last accepted bind asked for. Neither a declined bind nor closing the
// session clears it.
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

// Queues the signal and returns, so the client may not have seen it yet. Before the first accepted
// bind nothing is sent.
void TestPortal::press(const std::string& id) { impl_->emit_key(id, true); }
void TestPortal::release(const std::string& id) { impl_->emit_key(id, false); }

// Lists just the one shortcut with its new description, in the session of the last bind. The
// portal's own record is not touched, so bound() still shows the trigger that was asked for.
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

namespace orvak::test {

// Stays armed through starts that a restore token covers, and refuses the first one that needs a
// dialog.
void TestPortal::decline_next_start() {
  std::lock_guard lock(impl_->mutex);
  impl_->decline_start = true;
}

int TestPortal::remote_starts() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->remote_starts;
}

int TestPortal::remote_dialogs() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->remote_dialogs;
}

std::vector<std::string> TestPortal::restore_tokens_passed() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->tokens_passed;
}

// Holds only events that were accepted; keys refused with AccessDenied do not appear.
std::vector<TestPortal::Key> TestPortal::keys() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->keys;
}

}  // namespace orvak::test

namespace orvak::test {

// Plays another application taking the clipboard. Its entries replace the previous ones, any
// owning session loses its claim, and each session with the clipboard enabled is then told. An
// empty map still takes ownership away, with no types to offer.
void TestPortal::copy(const std::map<std::string, std::string>& entries) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->user_clipboard = entries;
    impl_->clipboard_session.clear();
    impl_->clipboard_types.clear();
  }
  // Called after the scope above has released the mutex, which announce_owner locks again.
  impl_->announce_owner();
}

// Runs on the calling thread and may block while the owning session answers; nullopt means no such
// type, a closed owner, a refusal or a timeout.
std::optional<std::string> TestPortal::paste(const std::string& type) { return impl_->paste_from_clipboard(type); }

// Text from all successful keyboard pastes so far, joined without separators. The pastes finish on
// their own threads, so a test has to wait for the text to appear after sending the keys.
std::string TestPortal::pasted() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->pasted;
}

}  // namespace orvak::test
