/*
 * Binds global shortcuts through the desktop portal and passes presses, releases and reassignments
 * on to handlers. open connects, checks the interface and subscribes to its signals; bind then
 * makes a session and stores what the desktop assigned. From there on_signal runs on the portal's
 * thread and drops signals that do not belong to the stored session. One mutex guards the session,
 * the bound list and the change handler, and it is released before handlers run or D-Bus calls go
 * out.
 */
#include "platform/portal/global_shortcuts.h"

#include <algorithm>
#include <mutex>

#include "log/log.h"
#include "platform/portal/portal_request.h"

namespace orvak::platform::portal {
namespace {

constexpr std::string_view kShortcutsLogTarget = "tilvo_app_lib::shortcut::global_shortcut_impl";
constexpr const char* kShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr auto kShortcutsSessionLimit = std::chrono::seconds(10);
// Binding may show the desktop's dialog, which waits for the user.
constexpr auto kBindLimit = std::chrono::seconds(120);

// a(sa{sv}) as the portal describes bound shortcuts.
std::vector<BoundShortcut> shortcuts_of(GVariant* list) {
  // A null list or one of another type gives an empty vector, because the iteration format below
  // is valid only for this exact type.
  std::vector<BoundShortcut> out;
  if (!list || !g_variant_is_of_type(list, G_VARIANT_TYPE("a(sa{sv})"))) return out;
  GVariantIter iter;
  g_variant_iter_init(&iter, list);
  const gchar* id = nullptr;
  GVariant* properties = nullptr;
  // The id is borrowed from the list and copied by push_back, while the properties arrive as a new
  // reference that each round has to drop.
  while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
    out.push_back({id, string_of(properties, "description"), string_of(properties, "trigger_description")});
    g_variant_unref(properties);
  }
  return out;
}

// Callers pass a nonzero response code: 1 becomes the text for a declined dialog, and any other,
// such as 2, the general one.
const char* refusal_text(std::uint32_t code) {
  return code == 1 ? kShortcutsDeclined : "the desktop could not bind the shortcuts";
}

}  // namespace

struct GlobalShortcuts::Impl {
  // Declared first so that it is destroyed last, after the members that its thread's callbacks
  // use.
  std::unique_ptr<PortalBus> bus;
  // Set before the signals are subscribed and not replaced afterwards, so on_signal reads it
  // without the mutex.
  Handler handler;
  mutable std::mutex mutex;
  ChangeHandler changed;  // guarded by mutex
  // Handle of the session from the last successful bind; empty while nothing is bound.
  std::string session;
  std::vector<BoundShortcut> bound;
  std::vector<guint> subscriptions;

  bool ours(const char* session_handle) const {
    std::lock_guard lock(mutex);
    return !session.empty() && session == session_handle;
  }

  // Sends Close without waiting for a reply. The flush pushes the message out before the
  // destructor goes on to close the connection. An empty handle is skipped, so callers can pass a
  // previous session that never existed.
  void close_session(const std::string& handle) {
    if (handle.empty()) return;
    g_dbus_connection_call(bus->connection(), kPortalName, handle.c_str(), "org.freedesktop.portal.Session", "Close", nullptr,
                           nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr, nullptr);
    g_dbus_connection_flush_sync(bus->connection(), nullptr, nullptr);
  }

  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant* params,
                        gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    std::string name = signal;
    if (name == "ShortcutsChanged") {
      const gchar* session_handle = nullptr;
      GVariant* list = nullptr;
      g_variant_get(params, "(&o@a(sa{sv}))", &session_handle, &list);
      if (impl->ours(session_handle)) {
        auto changed = shortcuts_of(list);
        for (const auto& s : changed) log::info(kShortcutsLogTarget, "The desktop assigned {} to {}", s.trigger_description, s.id);
        std::vector<BoundShortcut> now;
        ChangeHandler tell;
        {
          std::lock_guard lock(impl->mutex);
          // The signal may name only the shortcuts that changed: the others keep their keys.
          for (auto& s : changed) {
            // Matching is by id: with a and b bound, a signal naming b and c replaces b, appends c
            // and leaves a as it was.
            auto same = std::find_if(impl->bound.begin(), impl->bound.end(), [&](const BoundShortcut& b) { return b.id == s.id; });
            if (same != impl->bound.end()) *same = std::move(s);
            else impl->bound.push_back(std::move(s));
          }
          // Copies let the handler run after the lock is released; it may then call bound or
          // on_change, which take this same non-recursive mutex.
          now = impl->bound;
          tell = impl->changed;
        }
        if (tell) tell(now);
      }
      g_variant_unref(list);
      return;
    }
    const gchar* session_handle = nullptr;
    const gchar* id = nullptr;
    guint64 timestamp = 0;
    GVariant* options = nullptr;
    // The handle and id point into params and stay valid for the whole callback; only options is a
    // reference of our own.
    g_variant_get(params, "(&o&st@a{sv})", &session_handle, &id, &timestamp, &options);
    g_variant_unref(options);
    if (impl->ours(session_handle) && impl->handler) impl->handler(id, name == "Activated");
  }
};

GlobalShortcuts::GlobalShortcuts(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Unsubscribing on the portal's thread means no on_signal is running beside it and none starts
// later with a pointer to the dying Impl. The session is closed next, while the connection still
// exists.
GlobalShortcuts::~GlobalShortcuts() {
  impl_->bus->run([&] {
    for (guint id : impl_->subscriptions) g_dbus_connection_signal_unsubscribe(impl_->bus->connection(), id);
  });
  impl_->close_session(impl_->session);
}

Result<std::shared_ptr<GlobalShortcuts>> GlobalShortcuts::open(Handler handler) {
  auto bus = PortalBus::open();
  if (!bus) return fail(bus.error());
  auto version = (*bus)->interface_version(kShortcutsInterface);
  if (!version) {
    // The caller gets one fixed text whatever went wrong, so the actual cause is kept only in the
    // log.
    log::info(kShortcutsLogTarget, "No global-shortcuts portal: {}", version.error());
    return fail(kNoGlobalShortcuts);
  }
  auto impl = std::make_unique<Impl>();
  impl->bus = std::move(bus).value();
  impl->handler = std::move(handler);
  // Moving the unique_ptr does not move the Impl itself, so this pointer stays right as the
  // signals' user data.
  Impl* raw = impl.get();
  // GDBus delivers a signal to the main context that was the thread's default when subscribing, so
  // this has to run on the portal's thread.
  impl->bus->run([raw] {
    for (const char* signal : {"Activated", "Deactivated", "ShortcutsChanged"})
      raw->subscriptions.push_back(g_dbus_connection_signal_subscribe(raw->bus->connection(), kPortalName, kShortcutsInterface, signal,
                                                                      kPortalPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                                      &Impl::on_signal, raw, nullptr));
  });
  return std::shared_ptr<GlobalShortcuts>(new GlobalShortcuts(std::move(impl)));
}

// Blocks until the desktop answers, so it must not be called from a handler: that would hold up
// the thread that delivers the answer.
Result<std::vector<BoundShortcut>> GlobalShortcuts::bind(const std::vector<ShortcutRequest>& shortcuts) {
  PortalBus& bus = *impl_->bus;
  auto created = bus.create_session(kShortcutsInterface, kShortcutsSessionLimit);
  if (!created) return fail("the desktop's shortcut session could not start: " + created.error());
  if (created->response.code != 0) return fail(refusal_text(created->response.code));
  std::string session = created->handle;

  auto bound = bus.request(
      kShortcutsInterface, "BindShortcuts",
      [&](const std::string& token) {
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
        for (const auto& s : shortcuts) {
          GVariantBuilder properties;
          g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
          g_variant_builder_add(&properties, "{sv}", "description", g_variant_new_string(s.description.c_str()));
          // Without a wish the key is left out instead of being sent as an empty trigger.
          if (!s.preferred_trigger.empty())
            g_variant_builder_add(&properties, "{sv}", "preferred_trigger", g_variant_new_string(s.preferred_trigger.c_str()));
          g_variant_builder_add(&list, "(sa{sv})", s.id.c_str(), &properties);
        }
        return g_variant_new("(o@a(sa{sv})s@a{sv})", session.c_str(), g_variant_builder_end(&list), "",
                             options_with({{"handle_token", g_variant_new_string(token.c_str())}}));
      },
      kBindLimit);
  // Only the new session is closed on failure; the stored one is untouched, so the earlier
  // shortcuts keep working.
  if (!bound || bound->code != 0) {
    impl_->close_session(session);
    if (!bound) return fail("the desktop did not bind the shortcuts: " + bound.error());
    return fail(refusal_text(bound->code));
  }
  // A missing or differently typed entry gives null, which shortcuts_of turns into an empty list;
  // the bind still counts as successful.
  GVariant* list = g_variant_lookup_value(bound->results.get(), "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
  auto assigned = shortcuts_of(list);
  if (list) g_variant_unref(list);
  std::string previous;
  {
    // Session and list change under one lock, so on_signal cannot merge a change for one session
    // into the list of another.
    std::lock_guard lock(impl_->mutex);
    previous = std::move(impl_->session);
    impl_->session = session;
    impl_->bound = assigned;
  }
  impl_->close_session(previous);
  for (const auto& s : assigned)
    log::info(kShortcutsLogTarget, "The desktop assigned {} to {}", s.trigger_description.empty() ? "no keys" : s.trigger_description, s.id);
  return assigned;
}

// Once the session is cleared, late signals no longer pass ours. The explicit clear is needed
// because a moved-from string has no guaranteed value. A second call finds an empty handle and
// sends nothing.
void GlobalShortcuts::close() {
  std::string previous;
  {
    std::lock_guard lock(impl_->mutex);
    previous = std::move(impl_->session);
    impl_->session.clear();
    impl_->bound.clear();
  }
  impl_->close_session(previous);
}

std::vector<BoundShortcut> GlobalShortcuts::bound() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->bound;
}

// Replaces the earlier handler, and an empty one turns reports off. A change already being
// delivered still uses the copy it took.
void GlobalShortcuts::on_change(ChangeHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->changed = std::move(handler);
}

}  // namespace orvak::platform::portal
