/*
 * Runs a private session-bus connection with its own event-loop thread, and turns the portal's
 * two-step calls into blocking ones. A portal method returns at once and its real result follows
 * as a Response signal, so request subscribes, calls, and waits for the portal's thread to hand
 * the signal over. create_session builds on request, and run puts work on that thread. The free
 * functions build and read the option dictionaries these calls exchange.
 */
#include "platform/portal/portal_request.h"

#include <pthread.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace orvak::platform::portal {
// Takes ownership of the error and frees it, so the caller must not use it afterwards.
std::string error_text(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

Result<std::unique_ptr<PortalBus>> PortalBus::open() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) return fail("there is no session bus: " + error_text(error));
  std::unique_ptr<PortalBus> bus(new PortalBus());
  bus->connection_ = g_dbus_connection_new_for_address_sync(
      address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  // Returning here destroys a bus that has no loop or thread yet, which is why the destructor
  // tests each part.
  if (!bus->connection_) return fail("cannot connect to the session bus: " + error_text(error));
  // With this set, GDBus would end the whole process when the bus connection is lost.
  g_dbus_connection_set_exit_on_close(bus->connection_, FALSE);
  std::string unique = g_dbus_connection_get_unique_name(bus->connection_);
  // Builds the sender part of portal object paths from the unique name: ":1.42" becomes "1_42", as
  // colons and dots are not allowed there.
  for (char c : unique) {
    if (c == ':') continue;
    bus->sender_ += c == '.' ? '_' : c;
  }
  bus->context_ = g_main_context_new();
  bus->loop_ = g_main_loop_new(bus->context_, FALSE);
  GMainContext* context = bus->context_;
  GMainLoop* loop = bus->loop_;
  // The thread holds references of its own: the last owner of the bus may let go of it from a
  // handler running on this very thread, which then outlives the object.
  g_main_context_ref(context);
  g_main_loop_ref(loop);
  bus->thread_ = new std::thread([context, loop] {
    pthread_setname_np(pthread_self(), "orvak-portal");
    // Makes this context the thread's default, so signals subscribed from work passed to run are
    // delivered here.
    g_main_context_push_thread_default(context);
    g_main_loop_run(loop);
    g_main_context_pop_thread_default(context);
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  });
  return bus;
}

// The loop is stopped and the thread joined before the connection closes, so in that case no
// callback can still be using it.
PortalBus::~PortalBus() {
  if (loop_) {
    // Through the context: a quit before the loop runs would be lost.
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
  }
  if (thread_) {
    // A thread cannot join itself, so a bus released from one of its own handlers has to detach.
    // Either way the std::thread is no longer joinable when deleted, which would otherwise
    // terminate the program.
    if (thread_->get_id() == std::this_thread::get_id())
      thread_->detach();  // ends once this handler returns to its loop
    else
      thread_->join();
    delete thread_;
  }
  if (connection_) {
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  if (loop_) g_main_loop_unref(loop_);
  if (context_) g_main_context_unref(context_);
}

// Runs work on the portal's thread and returns when it is done, which keeps the references to this
// stack frame valid. Called from that thread itself, GLib invokes the work directly, so the wait
// finds it finished and does not deadlock.
void PortalBus::run(const std::function<void()>& work) {
  std::promise<void> finished;
  struct Call {
    const std::function<void()>* work;
    std::promise<void>* finished;
  } call{&work, &finished};
  g_main_context_invoke(
      context_,
      [](gpointer data) -> gboolean {
        auto* c = static_cast<Call*>(data);
        (*c->work)();
        c->finished->set_value();
        return G_SOURCE_REMOVE;
      },
      &call);
  finished.get_future().wait();
}

// The counter separates tokens of one bus and the random number those of different ones. The
// result, such as "orvak1_305419896", has only characters allowed in an object path.
std::string PortalBus::token() { return "orvak" + std::to_string(++counter_) + "_" + std::to_string(g_random_int()); }

// The portal derives its paths by the same scheme, so a request's path is known before the call is
// made.
std::string PortalBus::object_path(const char* kind, const std::string& token) const {
  return std::string(kPortalPath) + "/" + kind + "/" + sender_ + "/" + token;
}

Result<std::uint32_t> PortalBus::uint_property(const char* interface, const char* property) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(connection_, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties",
                                                "Get", g_variant_new("(ss)", interface, property), G_VARIANT_TYPE("(v)"),
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) return fail(error_text(error));
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // The type is checked first because g_variant_get_uint32 is valid only on a uint32; the result
  // outlives the variants released below.
  bool is_uint = g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32);
  std::uint32_t number = is_uint ? g_variant_get_uint32(value) : 0;
  g_variant_unref(value);
  g_variant_unref(reply);
  if (!is_uint) return fail(std::string("the portal's ") + property + " is not a number");
  return number;
}

Result<std::uint32_t> PortalBus::interface_version(const char* interface) {
  auto version = uint_property(interface, "version");
  if (!version) return version;
  if (*version == 0) return fail("the portal's answer has no version");
  return version;
}

// Success here means only that the desktop answered. A refusal comes back with a nonzero response
// code and an empty handle, so callers must check the code before using the handle.
Result<PortalBus::CreatedSession> PortalBus::create_session(const char* interface, std::chrono::milliseconds limit) {
  std::string session_token = token();
  auto created = request(
      interface, "CreateSession",
      [&](const std::string& handle_token) {
        return g_variant_new("(@a{sv})", options_with({{"handle_token", g_variant_new_string(handle_token.c_str())},
                                                       {"session_handle_token", g_variant_new_string(session_token.c_str())}}));
      },
      limit);
  if (!created) return fail(created.error());
  CreatedSession session{std::move(created).value(), ""};
  if (session.response.code != 0) return session;
  session.handle = string_of(session.response.results.get(), "session_handle");
  // If the answer names no handle, the path is rebuilt from the session token sent with the call.
  if (session.handle.empty()) session.handle = object_path("session", session_token);
  return session;
}

// Floating values passed in are taken over by the dictionary, which is itself returned floating
// for the enclosing g_variant_new to take over.
GVariant* options_with(std::initializer_list<std::pair<const char*, GVariant*>> entries) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  for (const auto& [key, value] : entries) g_variant_builder_add(&builder, "{sv}", key, value);
  return g_variant_builder_end(&builder);
}

// Looks the key up without a type so that both plain strings and object paths are accepted, as a
// session handle may be either. A null dictionary, a missing key or another type gives an empty
// string.
std::string string_of(GVariant* dict, const char* key) {
  if (!dict) return "";
  GVariant* value = g_variant_lookup_value(dict, key, nullptr);
  if (!value) return "";
  std::string text;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH))
    text = g_variant_get_string(value, nullptr);
  g_variant_unref(value);
  return text;
}

// The fallback covers a null dictionary, a missing key and a value of another type; a stored 0 is
// returned as 0.
std::uint32_t uint_of(GVariant* dict, const char* key, std::uint32_t fallback) {
  guint32 value = 0;
  if (dict && g_variant_lookup(dict, key, "u", &value)) return value;
  return fallback;
}

// The strings are copied, since iteration only lends pointers into the list released below.
std::vector<std::string> strings_of(GVariant* dict, const char* key) {
  std::vector<std::string> out;
  GVariant* list = dict ? g_variant_lookup_value(dict, key, G_VARIANT_TYPE("as")) : nullptr;
  if (!list) return out;
  GVariantIter iter;
  g_variant_iter_init(&iter, list);
  const gchar* text = nullptr;
  while (g_variant_iter_next(&iter, "&s", &text)) out.emplace_back(text);
  g_variant_unref(list);
  return out;
}

bool bool_of(GVariant* dict, const char* key, bool fallback) {
  // GLib writes a gboolean, which is an int, so a C++ bool could not receive it.
  gboolean value = FALSE;
  if (dict && g_variant_lookup(dict, key, "b", &value)) return value != FALSE;
  return fallback;
}

// Must not be called on the portal's thread, which would then wait for a signal only it can
// deliver. Failure means the call failed or no answer came in time; a refusal by the desktop is a
// successful result with a nonzero code.
Result<Response> PortalBus::request(const char* interface, const char* method,
                                    const std::function<GVariant*(const std::string&)>& args,
                                    std::chrono::milliseconds limit) {
  std::string handle = token();
  std::string path = object_path("request", handle);
  struct Waiting {
    std::mutex mutex;
    std::condition_variable cv;
    bool answered = false;
    Response response;
  };
  // Shared with the subscription, which holds its own heap copy until GDBus frees it, so a
  // callback never depends on this stack frame.
  auto waiting = std::make_shared<Waiting>();
  guint subscription = 0;
  // Subscribed before the call: the answer may come before the call returns.
  run([&] {
    subscription = g_dbus_connection_signal_subscribe(
        connection_, kPortalName, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer data) {
          auto* w = static_cast<std::shared_ptr<Waiting>*>(data);
          std::lock_guard lock((*w)->mutex);
          // The first answer stands; a repeated signal must not overwrite a response the waiter
          // may be moving out.
          if ((*w)->answered) return;
          GVariant* results = nullptr;
          g_variant_get(params, "(u@a{sv})", &(*w)->response.code, &results);
          (*w)->response.results.reset(results);
          (*w)->answered = true;
          (*w)->cv.notify_all();
        },
        new std::shared_ptr<Waiting>(waiting), [](gpointer data) { delete static_cast<std::shared_ptr<Waiting>*>(data); });
  });
  GError* error = nullptr;
  // The ten seconds cover only the method's immediate reply. The wait for the Response signal has
  // its own limit, counted from after that reply, so both can add up.
  GVariant* reply = g_dbus_connection_call_sync(connection_, kPortalName, kPortalPath, interface, method, args(handle),
                                                G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  Result<Response> outcome = fail("");
  if (!reply) {
    outcome = fail(error_text(error));
  } else {
    g_variant_unref(reply);
    std::unique_lock lock(waiting->mutex);
    // The predicate is tested before sleeping, so an answer that arrived during the call is taken
    // at once.
    if (!waiting->cv.wait_for(lock, limit, [&] { return waiting->answered; }))
      outcome = fail("the desktop did not answer in time");
    else
      outcome = std::move(waiting->response);
  }
  // Reached after success, failure and timeout alike, so no subscription is left behind for a
  // request that is over.
  run([&] { g_dbus_connection_signal_unsubscribe(connection_, subscription); });
  return outcome;
}

}  // namespace orvak::platform::portal
