#pragma once
// The session bus as the portal's clients use it: a connection of our own (so that each user,
// and each test's private bus, gets its own), served by a thread that runs its main context,
// and the portal's request pattern: a call names a handle token, and the answer comes later as
// the Response signal of the request object that token makes.

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <utility>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "utils/result.h"

namespace orvak::platform::portal {

inline constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
// Both the remote-desktop session and the clipboard speak it.
inline constexpr const char* kClipboardInterface = "org.freedesktop.portal.Clipboard";

// A GVariant reference that is given back on every path.
struct VariantUnref {
  void operator()(GVariant* v) const {
    if (v) g_variant_unref(v);
  }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

struct Response {
  std::uint32_t code = 2;  // 0 success, 1 the user declined, 2 other failure
  VariantPtr results;      // a{sv}
};

// The message of a GLib error ("unknown error" without one); the error is freed.
std::string error_text(GError* error);
// An a{sv} of the entries (their floating references are taken).
GVariant* options_with(std::initializer_list<std::pair<const char*, GVariant*>> entries);
// A string (or object path) entry of an a{sv}; "" when it is missing or of another type.
std::string string_of(GVariant* dict, const char* key);
// An unsigned entry of an a{sv}; `fallback` when it is missing or of another type.
std::uint32_t uint_of(GVariant* dict, const char* key, std::uint32_t fallback);
bool bool_of(GVariant* dict, const char* key, bool fallback);
// A string-list entry of an a{sv}; empty when it is missing or of another type.
std::vector<std::string> strings_of(GVariant* dict, const char* key);

class PortalBus {
public:
  static Result<std::unique_ptr<PortalBus>> open();
  ~PortalBus();
  PortalBus(const PortalBus&) = delete;
  PortalBus& operator=(const PortalBus&) = delete;

  GDBusConnection* connection() const { return connection_; }
  // Runs `work` on the bus thread (where signal handlers subscribed by it run) and waits.
  void run(const std::function<void()>& work);
  // A fresh handle token, and the object path the portal makes of it ("request" or "session").
  std::string token();
  std::string object_path(const char* kind, const std::string& token) const;
  // The interface's "version" property; fails when the portal is not there or lacks it.
  Result<std::uint32_t> interface_version(const char* interface);
  // Any unsigned property of the portal's interface; fails when it is missing.
  Result<std::uint32_t> uint_property(const char* interface, const char* property);
  // Calls `method` of `interface` with the arguments `args(token)` builds and waits up to
  // `limit` for the request's Response.
  Result<Response> request(const char* interface, const char* method, const std::function<GVariant*(const std::string&)>& args,
                           std::chrono::milliseconds limit);

  // CreateSession of a session-based interface: the Response, and the session's path (the one
  // the answer names, else the one our token makes; empty when the desktop refused).
  struct CreatedSession {
    Response response;
    std::string handle;
  };
  Result<CreatedSession> create_session(const char* interface, std::chrono::milliseconds limit);

private:
  PortalBus() = default;
  GDBusConnection* connection_ = nullptr;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread* thread_ = nullptr;
  std::string sender_;
  unsigned counter_ = 0;
};

}  // namespace orvak::platform::portal
