/*
 * Types keys into other applications through a portal session that the desktop may end at any
 * moment. start() works in a fixed order: probe the interface, create the session, select the
 * keyboard, ask for the clipboard if wanted, then Start. A failed required step returns early, and
 * the half-built object's destructor closes the session if there is one. Signal handlers run on
 * the bus thread with a raw pointer to the object, so the destructor removes them first; closed_
 * is atomic because that thread sets it while notify() reads it on the caller's.
 */
#include "platform/portal/remote_desktop.h"

#include "log/log.h"
#include "platform/portal/portal_request.h"

namespace orvak::platform::portal {
namespace {

constexpr std::string_view kRemoteDesktopLogTarget = "tilvo_app_lib::input::remote_desktop";
constexpr const char* kRemoteDesktopInterface = "org.freedesktop.portal.RemoteDesktop";
constexpr std::uint32_t kKeyboardDevice = 1;
// Remembered until the user revokes it in the desktop's settings.
constexpr std::uint32_t kPersistUntilRevoked = 2;
constexpr auto kRemoteDesktopSessionLimit = std::chrono::seconds(10);
// Start shows the desktop's dialog, which waits for the user.
constexpr auto kStartLimit = std::chrono::seconds(120);

// Code 1 gives the same declined text whichever step it came from. Other codes name the step:
// refusal("create", 2) reads "the desktop could not create the remote-desktop session for typing".
std::string refusal(const char* step, std::uint32_t code) {
  if (code == 1) return kTypingDeclined;
  return std::string("the desktop could not ") + step + " the remote-desktop session for typing";
}

}  // namespace

RemoteDesktop::~RemoteDesktop() {
  if (!bus_) return;
  // run() waits, and the handlers run on that same thread, so none is halfway through using this
  // object when its members are destroyed. An id of 0 was never subscribed.
  bus_->run([&] {
    for (unsigned id : {closed_subscription_, offer_subscription_})
      if (id) g_dbus_connection_signal_unsubscribe(bus_->connection(), id);
  });
  if (!session_.empty() && !closed_) {
    g_dbus_connection_call(bus_->connection(), kPortalName, session_.c_str(), "org.freedesktop.portal.Session", "Close",
                           nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr, nullptr);
    // The Close call above does not wait for an answer; without the flush the connection could go
    // away with bus_ before the message was written.
    g_dbus_connection_flush_sync(bus_->connection(), nullptr, nullptr);
  }
}

Result<std::shared_ptr<RemoteDesktop>> RemoteDesktop::start(const RemoteDesktopOptions& options) {
  auto bus = PortalBus::open();
  if (!bus) {
    log::info(kRemoteDesktopLogTarget, "No remote-desktop portal: {}", bus.error());
    return fail(kNoRemoteDesktop);
  }
  auto version = (*bus)->interface_version(kRemoteDesktopInterface);
  if (!version) {
    log::info(kRemoteDesktopLogTarget, "No remote-desktop portal: {}", version.error());
    return fail(kNoRemoteDesktop);
  }
  auto devices = (*bus)->uint_property(kRemoteDesktopInterface, "AvailableDeviceTypes");
  // The property is a bit mask: 3 & 1 is 1 and passes, 2 & 1 is 0 and ends the start. When it
  // cannot be read the start goes on, since the devices granted by Start are checked too.
  if (devices && !(*devices & kKeyboardDevice)) return fail("the desktop's remote-desktop service offers no keyboard");
  bool clipboard = options.clipboard && (*bus)->interface_version(kClipboardInterface);

  // From here on an early return destroys this object, which undoes the subscriptions and the
  // session. The constructor is private, so make_shared cannot be used.
  std::shared_ptr<RemoteDesktop> desktop(new RemoteDesktop());
  desktop->bus_ = std::move(bus).value();
  PortalBus& portal = *desktop->bus_;

  auto created = portal.create_session(kRemoteDesktopInterface, kRemoteDesktopSessionLimit);
  if (!created) return fail("the desktop's remote-desktop session could not start: " + created.error());
  if (created->response.code != 0) return fail(refusal("create", created->response.code));
  desktop->session_ = created->handle;
  const std::string& session = desktop->session_;

  // The desktop may end the session at any time (the user revoking it, the desktop stopping).
  RemoteDesktop* raw = desktop.get();
  // Subscribed on the bus thread so that the handler runs there, and matched on this session's
  // path so that another session's end does not set closed_.
  portal.run([&] {
    raw->closed_subscription_ = g_dbus_connection_signal_subscribe(
        portal.connection(), kPortalName, "org.freedesktop.portal.Session", "Closed", session.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer data) {
          static_cast<RemoteDesktop*>(data)->closed_ = true;
          log::warn(kRemoteDesktopLogTarget, "The desktop closed the remote-desktop session: typing stops until the next start");
        },
        raw, nullptr);
  });

  auto selected = portal.request(
      kRemoteDesktopInterface, "SelectDevices",
      [&](const std::string& token) {
        GVariantBuilder entries;
        g_variant_builder_init(&entries, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&entries, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        g_variant_builder_add(&entries, "{sv}", "types", g_variant_new_uint32(kKeyboardDevice));
        // Version 1 of the interface has neither persist_mode nor restore_token, so both are left
        // out there and nothing is remembered.
        if (*version >= 2) {
          g_variant_builder_add(&entries, "{sv}", "persist_mode", g_variant_new_uint32(kPersistUntilRevoked));
          if (!options.restore_token.empty())
            g_variant_builder_add(&entries, "{sv}", "restore_token", g_variant_new_string(options.restore_token.c_str()));
        }
        return g_variant_new("(o@a{sv})", session.c_str(), g_variant_builder_end(&entries));
      },
      kRemoteDesktopSessionLimit);
  if (!selected) return fail("the desktop did not select the keyboard: " + selected.error());
  if (selected->code != 0) return fail(refusal("set up", selected->code));

  if (clipboard) {
    // The desktop tells the session who owns the clipboard as soon as it is on: heard from now.
    portal.run([&] {
      raw->offer_subscription_ = g_dbus_connection_signal_subscribe(
          portal.connection(), kPortalName, kClipboardInterface, "SelectionOwnerChanged", kPortalPath, nullptr,
          G_DBUS_SIGNAL_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer data) {
            auto* self = static_cast<RemoteDesktop*>(data);
            const gchar* session = nullptr;
            GVariant* changed = nullptr;
            // "&o" only borrows the path from params, while "@a{sv}" hands out a reference that
            // must be given back below.
            g_variant_get(params, "(&o@a{sv})", &session, &changed);
            // The subscription matches the portal's one path, not a session, so the session is
            // compared here. A change that makes this session the owner is skipped, which keeps
            // clipboard_offer_ at what another application offered last.
            if (self->session_ == session && !bool_of(changed, "session_is_owner", false)) {
              self->clipboard_offer_ = strings_of(changed, "mime_types");
              if (self->clipboard_listener_) self->clipboard_listener_(self->clipboard_offer_);
            }
            g_variant_unref(changed);
          },
          raw, nullptr);
    });
    // Asked for before Start, so that the one dialog covers both.
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(portal.connection(), kPortalName, kPortalPath, kClipboardInterface,
                                                  "RequestClipboard", g_variant_new("(o@a{sv})", session.c_str(), options_with({})),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (reply) {
      g_variant_unref(reply);
    } else {
      // Only logged: typing works without the clipboard, so the start goes on.
      log::warn(kRemoteDesktopLogTarget, "The desktop's clipboard was not requested: {}", error_text(error));
    }
  }

  auto started = portal.request(
      kRemoteDesktopInterface, "Start",
      [&](const std::string& token) {
        return g_variant_new("(os@a{sv})", session.c_str(), "",
                             options_with({{"handle_token", g_variant_new_string(token.c_str())}}));
      },
      kStartLimit);
  if (!started) return fail("the desktop did not start the remote-desktop session: " + started.error());
  if (started->code != 0) return fail(refusal("start", started->code));
  // A missing "devices" entry reads as 0 and so counts as no keyboard.
  std::uint32_t granted = uint_of(started->results.get(), "devices", 0);
  if (!(granted & kKeyboardDevice)) return fail("the desktop did not grant the keyboard");
  desktop->restore_token_ = string_of(started->results.get(), "restore_token");
  desktop->clipboard_granted_ = clipboard && bool_of(started->results.get(), "clipboard_enabled", false);
  log::info(kRemoteDesktopLogTarget, "The desktop granted the keyboard{}", desktop->clipboard_granted_ ? " and the clipboard" : "");
  return desktop;
}

// Blocks until the desktop replies, for 5 seconds at most, so a caller that sends a press and then
// its release has the first answered before the second goes out.
Status<> RemoteDesktop::notify(const char* method, std::int32_t key, bool pressed) {
  if (closed_) return fail("the desktop closed the remote-desktop session");
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus_->connection(), kPortalName, kPortalPath, kRemoteDesktopInterface, method,
      g_variant_new("(o@a{sv}iu)", session_.c_str(), options_with({}), key, pressed ? 1u : 0u), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) return fail("the desktop did not take the key: " + error_text(error));
  g_variant_unref(reply);
  return done;
}

Status<> RemoteDesktop::keycode(std::int32_t evdev_code, bool pressed) {
  return notify("NotifyKeyboardKeycode", evdev_code, pressed);
}

Status<> RemoteDesktop::keysym(std::uint32_t keysym, bool pressed) {
  // The cast lets both kinds of key share notify(); the method name tells the desktop how to read
  // the number.
  return notify("NotifyKeyboardKeysym", static_cast<std::int32_t>(keysym), pressed);
}

}  // namespace orvak::platform::portal
