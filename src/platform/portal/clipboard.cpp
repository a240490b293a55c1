/*
 * Offers and reads the desktop's clipboard through the portal's Clipboard interface, inside an
 * existing remote desktop session. Changes of owner and requests for our data arrive on the bus
 * thread; a request is then served on a thread of its own. What we own, the types others offer and
 * the generation live in Impl under one mutex, which is released before D-Bus calls, pipes and
 * hooks. The read methods share read_chosen and differ in the types they pick. Taking, clearing
 * and reading first let the bus thread handle the news already sent, so that an old change is not
 * mistaken for a new one.
 */
#include "platform/portal/clipboard.h"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "log/log.h"
#include "platform/portal/portal_request.h"

namespace orvak::platform::portal {
namespace {

constexpr std::string_view kClipboardLogTarget = "tilvo_app_lib::clipboard::portal";
// The one selection served here. For another name own and clear fail, generation is 0, owns is
// false and a read comes back empty.
constexpr const char* kClipboard = "CLIPBOARD";

// Calls a Clipboard method that answers with one file descriptor ("(h)").
Result<int> call_for_fd(GDBusConnection* connection, const char* method, GVariant* args) {
  GError* error = nullptr;
  GUnixFDList* fds = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(connection, kPortalName, kPortalPath, kClipboardInterface, method,
                                                                  args, G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, 5000,
                                                                  nullptr, &fds, nullptr, &error);
  if (!reply) return fail(error_text(error));
  gint32 index = -1;
  g_variant_get(reply, "(h)", &index);
  g_variant_unref(reply);
  // g_unix_fd_list_get hands out a duplicate, so the list can be released at once; the caller has
  // to close the descriptor returned here.
  int fd = fds ? g_unix_fd_list_get(fds, index, &error) : -1;
  if (fds) g_object_unref(fds);
  if (fd < 0) return fail("the desktop sent no pipe: " + error_text(error));
  return fd;
}

Status<> call(GDBusConnection* connection, const char* method, GVariant* args) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(connection, kPortalName, kPortalPath, kClipboardInterface, method, args, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) return fail(error_text(error));
  g_variant_unref(reply);
  return done;
}

GVariant* mime_list(const std::vector<std::string>& types) {
  GVariantBuilder list;
  // The explicit type allows an empty list, which clear sends to offer nothing. The result is
  // floating and belongs to whatever it is packed into.
  g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
  for (const auto& type : types) g_variant_builder_add(&list, "s", type.c_str());
  return g_variant_builder_end(&list);
}

// Reads the pipe to its end, up to `limit` bytes, until `deadline`. None when it did not end
// in time; `too_large` when it held more than `limit`.
std::optional<std::string> read_to_end(int fd, std::size_t limit, ReadDeadline& deadline, bool& too_large) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    auto left = deadline.left();
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    // An interrupted wait starts over with the time left, worked out anew at the top, so signals
    // cannot stretch the deadline.
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    deadline.heard();
    if (n <= 0) return bytes;
    if (!too_large) bytes.append(buffer, static_cast<std::size_t>(n));
    if (bytes.size() > limit) {
      // Reading goes on without storing, so the sender can finish and memory stays bounded. With a
      // limit of 100000, chunks of 65536 and 34464 are kept; one more byte drops them all.
      too_large = true;
      bytes.clear();
    }
  }
}

}  // namespace

struct PortalClipboard::Impl : std::enable_shared_from_this<Impl> {
  std::shared_ptr<RemoteDesktop> desktop;
  std::vector<guint> subscriptions;

  mutable std::mutex mutex;
  bool owned = false;
  // Goes up with every take, clear and outside change, so an equal number means that no change has
  // been noted in between.
  std::uint64_t generation = 0;
  // Never modified once set, only replaced. A reader copies the pointer under the lock and can go
  // on with its bytes after a newer owner has come.
  std::shared_ptr<const SelectionContents> contents;
  SelectionHooks hooks;
  std::vector<std::string> offered;  // the MIME types another application's clipboard has

  GDBusConnection* connection() const { return desktop->bus().connection(); }
  const std::string& session() const { return desktop->session(); }

  static void on_transfer(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                          gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    const gchar* session = nullptr;
    const gchar* type = nullptr;
    guint32 serial = 0;
    g_variant_get(params, "(&o&su)", &session, &type, &serial);
    // The subscription matches the object path and not the session, so a transfer meant for
    // another session is turned away here.
    if (impl->session() != session) return;
    // Off the bus thread: a slow reader holds up nobody else.
    std::thread([self = impl->shared_from_this(), type = std::string(type), serial] {
      pthread_setname_np(pthread_self(), "orvak-portal-tx");
      self->transfer(type, serial);
    }).detach();
  }

  // Another application took the clipboard (the session's own SetSelection never comes here).
  void owner_changed(const std::vector<std::string>& types) {
    SelectionHooks lost;
    {
      std::lock_guard lock(mutex);
      offered = types;
      ++generation;
      if (owned) {
        owned = false;
        contents.reset();
        // Moved out under the lock and called after it: the hook may come back into this object,
        // which would lock `mutex` twice.
        lost = std::move(hooks);
        hooks = {};
      }
    }
    if (lost.on_lost) lost.on_lost();
  }

  // An application pastes one of our entries: written into the pipe the desktop hands us.
  void transfer(const std::string& type, std::uint32_t serial) {
    std::shared_ptr<const SelectionContents> ours;
    std::function<void(std::string_view)> on_read;
    {
      std::lock_guard lock(mutex);
      // Ownership may have gone between the signal and this thread; then `ours` stays null and the
      // desktop is told that nothing was written.
      if (owned) ours = contents;
      on_read = hooks.on_read;
    }
    const SelectionEntry* entry = ours ? mime_entry(*ours, type) : nullptr;
    bool written = false;
    if (entry) {
      auto fd = call_for_fd(connection(), "SelectionWrite", g_variant_new("(ou)", session().c_str(), serial));
      if (fd) {
        // A reader that closes early is no fault of ours: EPIPE, not a signal ending the process.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        // The mask is the thread's own and ends with it, so the rest of the process keeps its
        // SIGPIPE handling.
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        std::string_view bytes = entry->bytes;
        written = true;
        // One write may take only part of the bytes; the rest is sent in further rounds, and just
        // a complete transfer counts as written.
        while (!bytes.empty()) {
          ssize_t n = ::write(*fd, bytes.data(), bytes.size());
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) {
            written = false;
            break;
          }
          bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        ::close(*fd);
      } else {
        log::warn(kClipboardLogTarget, "The desktop gave no pipe for a paste: {}", fd.error());
      }
    }
    (void)call(connection(), "SelectionWriteDone", g_variant_new("(oub)", session().c_str(), serial, written));
    // Reported only after the whole entry is in the pipe, so a refused or broken transfer does not
    // count as a read.
    if (written && on_read) on_read(type);
  }

  // Handles every signal the desktop sent before now: a round trip to the desktop (its news
  // comes before its answer), then the bus thread's queue.
  void catch_up() {
    (void)desktop->bus().uint_property(kClipboardInterface, "version");
    desktop->bus().run([] {});
  }

  using Chooser = std::function<std::vector<std::string>(const std::vector<std::string>& offered)>;

  std::vector<SelectionRead> read_chosen(const std::vector<std::string>& selections, const Chooser& choose,
                                         const ReadOptions& options) {
    // One deadline for all types together: a slow first type leaves less time for the rest.
    ReadDeadline deadline(options);
    catch_up();
    std::vector<SelectionRead> reads;
    for (const auto& selection : selections) {
      // Each requested selection gets a result, also one the portal lacks, so callers can match
      // results to their list by position.
      reads.push_back({selection, {}, {}});
      if (selection != kClipboard) continue;
      std::shared_ptr<const SelectionContents> ours;
      std::vector<std::string> types;
      {
        std::lock_guard lock(mutex);
        if (owned) ours = contents;
        types = offered;
      }
      if (ours) {
        // Our own contents need no trip through the desktop.
        for (const auto& type : choose(mime_types(*ours)))
          if (const auto* entry = mime_entry(*ours, type)) reads.back().contents.push_back({type, type, 8, entry->bytes});
        continue;
      }
      for (const auto& type : choose(types)) {
        auto fd = call_for_fd(connection(), "SelectionRead", g_variant_new("(os)", session().c_str(), type.c_str()));
        // Neither a refusal nor an oversized entry is listed in `unanswered`, which is kept for
        // types whose data did not end in time.
        if (!fd) continue;  // refused
        bool too_large = false;
        auto bytes = read_to_end(*fd, options.max_entry_bytes, deadline, too_large);
        ::close(*fd);
        if (!bytes)
          reads.back().unanswered.push_back(type);
        else if (!too_large)
          reads.back().contents.push_back({type, type, 8, std::move(*bytes)});
      }
    }
    return reads;
  }
};

PortalClipboard::PortalClipboard(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

PortalClipboard::~PortalClipboard() {
  // Listener and subscription hold a raw pointer to Impl. Removing them on the bus thread means
  // that no callback is running meanwhile and none can start afterwards, when Impl may be gone.
  impl_->desktop->bus().run([&] {
    impl_->desktop->set_clipboard_listener(nullptr);
    for (guint id : impl_->subscriptions) g_dbus_connection_signal_unsubscribe(impl_->connection(), id);
  });
}

Result<std::shared_ptr<PortalClipboard>> PortalClipboard::start(std::shared_ptr<RemoteDesktop> desktop) {
  if (!desktop || !desktop->clipboard_granted()) return fail(kNoPortalClipboard);
  auto impl = std::make_shared<Impl>();
  impl->desktop = std::move(desktop);
  // A raw pointer, since the desktop keeps the listener and Impl keeps the desktop: a shared one
  // would keep both alive for good. The destructor removes the callbacks instead.
  Impl* raw = impl.get();
  impl->desktop->bus().run([raw] {
    // What the desktop said so far (it tells a session once its clipboard is on), and from now
    // on each change, through the session's own subscription: a second subscription made now
    // would miss a change that reached the bus before it and is still queued for the first.
    raw->offered = raw->desktop->clipboard_offer();
    raw->desktop->set_clipboard_listener([raw](const std::vector<std::string>& types) { raw->owner_changed(types); });
    raw->subscriptions.push_back(g_dbus_connection_signal_subscribe(raw->connection(), kPortalName, kClipboardInterface,
                                                                    "SelectionTransfer", kPortalPath, nullptr,
                                                                    G_DBUS_SIGNAL_FLAGS_NONE, &Impl::on_transfer, raw, nullptr));
  });
  return std::shared_ptr<PortalClipboard>(new PortalClipboard(std::move(impl)));
}

Result<std::uint64_t> PortalClipboard::own(const std::string& selection, SelectionContents contents, SelectionHooks hooks) {
  if (selection != kClipboard) return fail("the desktop's portal has no " + selection + " selection");
  auto shared = std::make_shared<const SelectionContents>(std::move(contents));
  // Only the types are announced now; the bytes go out when someone pastes and on_transfer fires.
  // If the desktop refuses, nothing here has changed and an earlier ownership stands.
  auto set = call(impl_->connection(), "SetSelection",
                  g_variant_new("(o@a{sv})", impl_->session().c_str(), options_with({{"mime_types", mime_list(mime_types(*shared))}})));
  if (!set) return fail("the desktop did not take the clipboard: " + set.error());
  // Taken over once the desktop's news from before the call is handled (its answer came after
  // it): an earlier owner's change must not count as the loss of these contents.
  impl_->desktop->bus().run([] {});
  SelectionHooks replaced;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->owned) replaced = std::move(impl_->hooks);
    impl_->owned = true;
    impl_->contents = std::move(shared);
    impl_->hooks = std::move(hooks);
    generation = ++impl_->generation;
  }
  if (replaced.on_lost) replaced.on_lost();
  return generation;
}

Status<> PortalClipboard::clear(const std::string& selection) {
  if (selection != kClipboard) return fail("the desktop's portal has no " + selection + " selection");
  auto set = call(impl_->connection(), "SetSelection",
                  g_variant_new("(o@a{sv})", impl_->session().c_str(), options_with({{"mime_types", mime_list({})}})));
  if (!set) return fail("the desktop did not clear the clipboard: " + set.error());
  impl_->desktop->bus().run([] {});
  SelectionHooks replaced;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->owned) replaced = std::move(impl_->hooks);
    impl_->owned = false;
    impl_->contents.reset();
    impl_->hooks = {};
    // The desktop does not report our own change, so the remembered types would otherwise still
    // describe the former owner.
    impl_->offered.clear();
    ++impl_->generation;
  }
  if (replaced.on_lost) replaced.on_lost();
  return done;
}

std::uint64_t PortalClipboard::generation(const std::string& selection) const {
  if (selection != kClipboard) return 0;
  std::lock_guard lock(impl_->mutex);
  return impl_->generation;
}

bool PortalClipboard::owns(const std::string& selection) const {
  if (selection != kClipboard) return false;
  std::lock_guard lock(impl_->mutex);
  return impl_->owned;
}

Result<std::vector<SelectionRead>> PortalClipboard::read(const std::vector<std::string>& selections, ReadOptions options) {
  return impl_->read_chosen(selections, [](const std::vector<std::string>& offered) { return offered; }, options);
}

std::optional<std::string> PortalClipboard::read_text(const std::string& selection) {
  // Asks only for what preferred_text_type picks, so other formats are never transferred.
  auto reads = impl_->read_chosen({selection}, preferred_text_type, {});
  if (reads.empty() || reads.front().contents.empty()) return std::nullopt;
  return entry_text(reads.front().contents.front());
}

std::vector<std::string> PortalClipboard::read_targets(const std::string& selection) {
  std::vector<std::string> types;
  // The chooser notes the list and picks nothing, so no data is transferred. For our own contents
  // it gets their types; for an unsupported selection it is not called and the result is empty.
  impl_->read_chosen(
      {selection},
      [&](const std::vector<std::string>& offered) {
        types = offered;
        return std::vector<std::string>{};
      },
      {});
  return types;
}

std::optional<SelectionEntry> PortalClipboard::read_target(const std::string& selection, const std::string& target) {
  auto reads = impl_->read_chosen(
      {selection},
      [&](const std::vector<std::string>& offered) {
        if (std::find(offered.begin(), offered.end(), target) != offered.end()) return std::vector<std::string>{target};
        return std::vector<std::string>{};
      },
      {});
  if (reads.empty() || reads.front().contents.empty()) return std::nullopt;
  return std::move(reads.front().contents.front());
}

}  // namespace orvak::platform::portal
