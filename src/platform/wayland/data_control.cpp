/*
 * Owns and reads the clipboard and the primary selection over one Wayland connection, which a
 * single thread serves once start() has set it up. own, clear and the reads pass that thread a
 * closure through run() and wait, while the same thread dispatches the events that keep the tables
 * of sources and offers current. The bytes travel elsewhere: each outgoing entry gets a thread of
 * its own, and incoming ones arrive through pipes that read_chosen drains on the caller's thread.
 * Ownership records sit under state_mutex, so generation() and owns() answer without the clipboard
 * thread.
 */
#include "platform/wayland/data_control.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "log/log.h"
#include "platform/wayland/connection.h"
#include "wlr-data-control-unstable-v1-client.h"

namespace orvak::platform::wayland {
namespace {

constexpr std::string_view kTarget = "tilvo_app_lib::wayland";
constexpr std::uint32_t kVersion = 2;  // 2 adds the primary selection

// The values index owned and current, and 1 - which is the other selection.
enum Which { kClipboard = 0, kPrimary = 1 };

// An unknown name gives nullopt, which own and clear turn into a failure, generation and owns into
// 0 and false, and a read into an empty result.
std::optional<Which> which_of(const std::string& selection) {
  if (selection == "CLIPBOARD") return kClipboard;
  if (selection == "PRIMARY") return kPrimary;
  return std::nullopt;
}

// Writes one entry to a reader's pipe off the clipboard thread, so that a slow reader holds up
// nobody else. A reader that closes early is no fault of ours: the write fails with EPIPE
// instead of a signal ending the process.
void write_out(std::shared_ptr<const SelectionContents> keep, const SelectionEntry* entry, int fd,
               std::function<void(std::string_view)> on_read, std::string type) {
  // Linux takes thread names of at most 15 characters and refuses longer ones.
  pthread_setname_np(pthread_self(), "orvak-wl-send");
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  // Blocked for this thread alone; the rest of the process keeps its own handling of SIGPIPE.
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  int flags = fcntl(fd, F_GETFL);
  // The pipe's maker may have set O_NONBLOCK, as read_chosen does. Left on, a full pipe would fail
  // with EAGAIN and cut the entry short; a blocking write simply waits here for the reader.
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::string_view bytes = entry->bytes;
  bool complete = true;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      complete = false;
      break;
    }
    // A write may take less than it was given: if 65536 of 100000 bytes go out, the next round
    // starts at the remaining 34464.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
  timespec none{0, 0};
  // The blocked signal stays pending on this thread. The zero timeout takes it off without
  // waiting, before on_read runs.
  while (sigtimedwait(&pipe_signal, nullptr, &none) == SIGPIPE) {
  }
  if (!complete) log::debug(kTarget, "A clipboard reader stopped reading before the end");
  (void)keep;
  if (on_read) on_read(type);
}

// Kept for each source we made until the compositor cancels it. A replaced source therefore stays
// listed with its contents until that event arrives, and a request for it can still be answered.
struct Source {
  Which which = kClipboard;
  std::shared_ptr<const SelectionContents> contents;
  SelectionHooks hooks;
};

// The generation rises with each change and never falls: the first own gives 1, another client
// taking over makes it 2, our next own 3. A caller can compare it with the number own returned to
// see whether its contents still stand.
struct Owned {
  bool owned = false;
  zwlr_data_control_source_v1* source = nullptr;
  std::uint64_t generation = 0;
};

// One pipe being read. `selection` is an index into the list of results, and `type` says which
// entry the bytes belong to.
struct PendingRead {
  std::size_t selection = 0;
  std::string type;
  int fd = -1;
  std::string bytes;
  bool finished = false;
  bool too_large = false;
};

}  // namespace

// The protocol listeners and the thread hold raw pointers to this object, so it must keep its
// address: it lives on the heap and only the unique_ptr to it moves.
struct DataControl::Impl {
  std::unique_ptr<Connection> connection;
  zwlr_data_control_manager_v1* manager = nullptr;
  zwlr_data_control_device_v1* device = nullptr;
  std::uint32_t version = 1;
  int wake = -1;
  std::thread thread;
  std::atomic<bool> stopping{false};

  std::mutex tasks_mutex;
  std::deque<std::function<void()>> tasks;

  // The clipboard thread's own: the compositor's objects and what they stand for.
  bool broken = false;
  std::string broken_text;
  std::map<zwlr_data_control_source_v1*, Source> sources;
  // The types an offer announced, in order of arrival. set_current removes an entry together with
  // its proxy, so neither outlives the other.
  std::map<zwlr_data_control_offer_v1*, std::vector<std::string>> offers;
  zwlr_data_control_offer_v1* current[2] = {nullptr, nullptr};

  // Guards `owned` alone; the tables above belong to one thread and need no lock. It is not
  // recursive, so hooks, which may call owns() or generation(), must run after it is released.
  mutable std::mutex state_mutex;
  Owned owned[2];

  // The proxies must go while the display is still open. Members are destroyed after this body, so
  // `connection` outlasts them all.
  ~Impl() {
    for (auto& [source, _] : sources) zwlr_data_control_source_v1_destroy(source);
    for (auto& [offer, _] : offers) zwlr_data_control_offer_v1_destroy(offer);
    if (device) zwlr_data_control_device_v1_destroy(device);
    if (manager) zwlr_data_control_manager_v1_destroy(manager);
    if (wake >= 0) ::close(wake);
  }

  // Runs `work` on the clipboard thread and waits for its result.
  template <class F>
  auto run(F work) -> decltype(work()) {
    // A hook called on the clipboard thread may call back into own or clear. Queueing the work and
    // waiting would then block the one thread that could run it.
    if (std::this_thread::get_id() == thread.get_id()) return work();
    std::packaged_task<decltype(work())()> task(std::move(work));
    auto result = task.get_future();
    {
      std::lock_guard lock(tasks_mutex);
      // A packaged_task can only be moved, while std::function needs something copyable. The queue
      // therefore gets a small lambda referring to the task in this frame, which waits in get()
      // below.
      tasks.push_back([&task] { task(); });
    }
    std::uint64_t one = 1;
    (void)!::write(wake, &one, sizeof one);
    return result.get();
  }

  // Each task is taken out under the lock but run without it, so other threads can queue work
  // while a slow task waits for the compositor.
  void run_tasks() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(tasks_mutex);
        if (tasks.empty()) return;
        task = std::move(tasks.front());
        tasks.pop_front();
      }
      task();
    }
  }

  // Everything we owned is gone with the connection.
  void mark_broken(std::string why) {
    // The first reason is kept, and a second failure does not call the hooks again.
    if (broken) return;
    broken = true;
    broken_text = "the clipboard connection to the compositor ended: " + why;
    log::warn(kTarget, "{}", broken_text);
    std::vector<SelectionHooks> lost;
    {
      std::lock_guard lock(state_mutex);
      for (auto& o : owned) {
        if (!o.owned) continue;
        if (auto it = sources.find(o.source); it != sources.end()) lost.push_back(it->second.hooks);
        // Counting up here as well lets a caller holding the old generation notice the loss.
        o = Owned{false, nullptr, o.generation + 1};
      }
    }
    for (auto& hooks : lost)
      if (hooks.on_lost) hooks.on_lost();
  }

  void loop() {
    pthread_setname_np(pthread_self(), "orvak-wl-clip");
    wl_display* d = connection->display();
    while (!stopping) {
      bool reading = false;
      // Once broken, the thread goes on for its tasks alone, so that later calls get the error
      // text instead of waiting forever.
      if (!broken) {
        if (wl_display_dispatch_pending(d) < 0) {
          mark_broken(connection_error(d));
        } else if (wl_display_prepare_read(d) != 0) {
          continue;  // more events came in meanwhile: dispatch them first
        } else {
          reading = true;
          if (wl_display_flush(d) < 0 && errno != EAGAIN) {
            // A successful prepare_read must be followed by read_events or cancel_read, on this
            // path and after the poll alike; otherwise another reader of the display could wait
            // forever.
            wl_display_cancel_read(d);
            reading = false;
            mark_broken(connection_error(d));
          }
        }
      }
      // poll skips a negative descriptor and leaves its revents at 0, so without a prepared read
      // only the wake-up counts.
      pollfd fds[2] = {{wake, POLLIN, 0}, {reading ? wl_display_get_fd(d) : -1, POLLIN, 0}};
      int n = ::poll(fds, 2, -1);
      if (reading) {
        if (n > 0 && (fds[1].revents & (POLLIN | POLLERR | POLLHUP))) {
          if (wl_display_read_events(d) < 0) mark_broken(connection_error(d));
        } else {
          wl_display_cancel_read(d);
        }
      }
      // The counter is cleared before the tasks run. A task queued after run_tasks found the queue
      // empty writes its wake-up later still, so the next poll returns at once; clearing
      // afterwards could swallow that wake-up. Two writes may be read as one count of 2, which is
      // enough because run_tasks empties the queue.
      if (fds[0].revents & POLLIN) {
        std::uint64_t count = 0;
        (void)!::read(wake, &count, sizeof count);
      }
      run_tasks();
    }
    // Work queued before the stop was seen still runs, so its callers are not left waiting.
    run_tasks();
  }

  void set_current(Which which, zwlr_data_control_offer_v1* offer) {
    auto* old = current[which];
    current[which] = offer;
    // One offer can stand for both selections. If both hold A and the clipboard moves to B, A
    // stays until the primary selection leaves it too. The same offer announced again must not be
    // destroyed either.
    if (old && old != offer && old != current[1 - which]) {
      offers.erase(old);
      zwlr_data_control_offer_v1_destroy(old);
    }
  }

  void set_selection(Which which, zwlr_data_control_source_v1* source) {
    if (which == kClipboard)
      zwlr_data_control_device_v1_set_selection(device, source);
    else
      zwlr_data_control_device_v1_set_primary_selection(device, source);
  }

  Status<> usable(Which which) const {
    if (broken) return fail(broken_text);
    if (which == kPrimary && version < 2) return fail("this compositor's clipboard protocol has no primary selection");
    return done;
  }

  // Protocol events, on the clipboard thread.
  static void on_offer_type(void* data, zwlr_data_control_offer_v1* offer, const char* type) {
    auto* impl = static_cast<Impl*>(data);
    if (auto it = impl->offers.find(offer); it != impl->offers.end()) it->second.push_back(type);
  }
  // Defined below the listener tables, because it needs kOfferListener, which in turn needs
  // on_offer_type.
  static void on_data_offer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer);
  static void on_selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    static_cast<Impl*>(data)->set_current(kClipboard, offer);
  }
  static void on_primary(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    static_cast<Impl*>(data)->set_current(kPrimary, offer);
  }
  // Handled like a lost connection: the loop stops reading the socket and later calls fail with
  // this text.
  static void on_finished(void* data, zwlr_data_control_device_v1*) {
    static_cast<Impl*>(data)->mark_broken("the compositor withdrew the clipboard device");
  }
  static void on_send(void* data, zwlr_data_control_source_v1* source, const char* type, int fd) {
    auto* impl = static_cast<Impl*>(data);
    auto it = impl->sources.find(source);
    const SelectionEntry* entry = it == impl->sources.end() ? nullptr : mime_entry(*it->second.contents, type);
    // For an unknown source or type, closing the pipe gives the reader an empty result instead of
    // an endless wait.
    if (!entry) {
      ::close(fd);
      return;
    }
    // `entry` points into the contents, so the thread gets a share of them and outlives a
    // cancelled source. The type is copied because libwayland's string lasts only for this event.
    std::thread(write_out, it->second.contents, entry, fd, it->second.hooks.on_read, std::string(type)).detach();
  }
  static void on_cancelled(void* data, zwlr_data_control_source_v1* source) {
    auto* impl = static_cast<Impl*>(data);
    auto it = impl->sources.find(source);
    SelectionHooks lost;
    {
      std::lock_guard lock(impl->state_mutex);
      // A source that own or clear has already replaced matches nothing here. `lost` then stays
      // empty, and its owner, told at that time, is not told twice.
      for (auto& o : impl->owned)
        if (o.owned && o.source == source) {
          o = Owned{false, nullptr, o.generation + 1};
          if (it != impl->sources.end()) lost = it->second.hooks;
        }
    }
    if (it != impl->sources.end()) impl->sources.erase(it);
    zwlr_data_control_source_v1_destroy(source);
    if (lost.on_lost) lost.on_lost();
  }
};

namespace {

const zwlr_data_control_offer_v1_listener kOfferListener = {DataControl::Impl::on_offer_type};
// Filled by position in the order of the protocol's events; primary_selection comes last because
// version 2 added it.
const zwlr_data_control_device_v1_listener kDeviceListener = {DataControl::Impl::on_data_offer, DataControl::Impl::on_selection,
                                                              DataControl::Impl::on_finished, DataControl::Impl::on_primary};
const zwlr_data_control_source_v1_listener kSourceListener = {DataControl::Impl::on_send, DataControl::Impl::on_cancelled};

}  // namespace

void DataControl::Impl::on_data_offer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
  auto* impl = static_cast<Impl*>(data);
  // The empty entry and the listener must both be in place before this event returns: the type
  // events follow directly, and on_offer_type drops those of an offer it does not find.
  impl->offers[offer];
  zwlr_data_control_offer_v1_add_listener(offer, &kOfferListener, impl);
}

DataControl::DataControl(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

DataControl::~DataControl() {
  // Set before the wake-up, so that the loop sees it when poll returns. The join must end before
  // impl_ is destroyed, since the thread uses it throughout.
  impl_->stopping = true;
  std::uint64_t one = 1;
  (void)!::write(impl_->wake, &one, sizeof one);
  if (impl_->thread.joinable()) impl_->thread.join();
}

bool DataControl::offered() {
  auto connection = Connection::open();
  return connection && (*connection)->find(zwlr_data_control_manager_v1_interface.name);
}

Result<std::shared_ptr<DataControl>> DataControl::start() {
  auto connection = Connection::open();
  if (!connection) return fail(connection.error());
  auto impl = std::make_unique<Impl>();
  impl->connection = std::move(connection).value();
  const Global* global = impl->connection->find(zwlr_data_control_manager_v1_interface.name);
  if (!global) return fail(kNoDataControl);
  wl_seat* seat = impl->connection->seat();
  if (!seat) return fail("the Wayland compositor has no seat");
  // A compositor offering version 1 gives 1, and usable() then refuses the primary selection; one
  // offering 2 or more gives 2.
  impl->version = std::min(kVersion, global->version);
  impl->manager = static_cast<zwlr_data_control_manager_v1*>(
      impl->connection->bind(*global, &zwlr_data_control_manager_v1_interface, kVersion));
  impl->device = zwlr_data_control_manager_v1_get_data_device(impl->manager, seat);
  // Added before the sync, which brings the first offers and selections.
  zwlr_data_control_device_v1_add_listener(impl->device, &kDeviceListener, impl.get());
  // The compositor answers with the selections as they stand.
  if (auto synced = impl->connection->sync(); !synced) return fail(synced.error());
  impl->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->wake < 0) return fail("Cannot create the clipboard thread's wake-up");
  Impl* raw = impl.get();
  // Started last: until here the connection and the tables are used by the calling thread alone.
  impl->thread = std::thread([raw] { raw->loop(); });
  return std::shared_ptr<DataControl>(new DataControl(std::move(impl)));
}

Result<std::uint64_t> DataControl::own(const std::string& selection, SelectionContents contents, SelectionHooks hooks) {
  auto which = which_of(selection);
  if (!which) return fail("there is no " + selection + " selection on Wayland");
  // Constant and shared, so that the writer threads and the clipboard thread can read it together
  // without a lock.
  auto shared = std::make_shared<const SelectionContents>(std::move(contents));
  return impl_->run([&, which = *which]() -> Result<std::uint64_t> {
    Impl& impl = *impl_;
    if (auto ok = impl.usable(which); !ok) return fail(ok.error());
    auto* source = zwlr_data_control_manager_v1_create_data_source(impl.manager);
    zwlr_data_control_source_v1_add_listener(source, &kSourceListener, &impl);
    // The protocol allows types to be added only before the source is set as a selection.
    for (const auto& type : mime_types(*shared)) zwlr_data_control_source_v1_offer(source, type.c_str());
    SelectionHooks replaced;
    std::uint64_t generation = 0;
    {
      std::lock_guard lock(impl.state_mutex);
      Owned& o = impl.owned[which];
      if (o.owned)
        if (auto it = impl.sources.find(o.source); it != impl.sources.end()) replaced = it->second.hooks;
      // Recorded before the compositor hears of the new source. The old one's cancelled event then
      // no longer matches, and its on_lost is called once, from here.
      o = Owned{true, source, o.generation + 1};
      generation = o.generation;
    }
    // Must be listed before the sync below, during which a paste may already ask on_send for it.
    impl.sources[source] = Source{which, shared, std::move(hooks)};
    impl.set_selection(which, source);
    if (replaced.on_lost) replaced.on_lost();
    // Once the compositor has handled it, a paste chord sent on another connection finds it.
    if (auto synced = impl.connection->sync(); !synced) {
      // If the new contents still count as owned, their on_lost is called here, before own returns
      // its failure.
      impl.mark_broken(synced.error());
      return fail(impl.broken_text);
    }
    return generation;
  });
}

Status<> DataControl::clear(const std::string& selection) {
  auto which = which_of(selection);
  if (!which) return fail("there is no " + selection + " selection on Wayland");
  return impl_->run([&, which = *which]() -> Status<> {
    Impl& impl = *impl_;
    if (auto ok = impl.usable(which); !ok) return ok;
    SelectionHooks replaced;
    {
      std::lock_guard lock(impl.state_mutex);
      Owned& o = impl.owned[which];
      if (o.owned)
        if (auto it = impl.sources.find(o.source); it != impl.sources.end()) replaced = it->second.hooks;
      // Counts up even when we owned nothing.
      o = Owned{false, nullptr, o.generation + 1};
    }
    // A null source empties the selection, whoever owned it.
    impl.set_selection(which, nullptr);
    if (replaced.on_lost) replaced.on_lost();
    if (auto synced = impl.connection->sync(); !synced) {
      impl.mark_broken(synced.error());
      return fail(impl.broken_text);
    }
    return done;
  });
}

std::uint64_t DataControl::generation(const std::string& selection) const {
  auto which = which_of(selection);
  if (!which) return 0;
  std::lock_guard lock(impl_->state_mutex);
  return impl_->owned[*which].generation;
}

bool DataControl::owns(const std::string& selection) const {
  auto which = which_of(selection);
  if (!which) return false;
  std::lock_guard lock(impl_->state_mutex);
  return impl_->owned[*which].owned;
}

namespace {

using Chooser = std::function<std::vector<std::string>(const std::vector<std::string>& offered)>;

std::vector<std::string> all_types(const std::vector<std::string>& offered) { return offered; }

}  // namespace

// Finds out on the clipboard thread what is there and opens a pipe per chosen type, then collects
// the bytes on the calling thread, leaving the clipboard thread free unless it is the caller
// itself. `choose` picks from the offered types and is not called for an empty selection.
static Result<std::vector<SelectionRead>> read_chosen(DataControl::Impl& impl, const std::vector<std::string>& selections,
                                                      const Chooser& choose, const ReadOptions& options) {
  ReadDeadline deadline(options);
  std::vector<SelectionRead> reads;
  std::vector<PendingRead> pending;
  auto asked = impl.run([&]() -> Status<> {
    // A broken connection fails the whole read, whereas a selection that is merely unknown or
    // unsupported gets an empty result.
    if (impl.broken) return fail(impl.broken_text);
    // Another client may have taken a selection over a moment ago: its news (our contents
    // cancelled, its offer) is handled before we answer from what we think we own.
    if (auto synced = impl.connection->sync(); !synced) {
      impl.mark_broken(synced.error());
      return fail(impl.broken_text);
    }
    for (std::size_t i = 0; i < selections.size(); ++i) {
      // Added before any `continue`, so that reads[i] belongs to selections[i] and PendingRead can
      // use the index.
      reads.push_back({selections[i], {}, {}});
      auto which = which_of(selections[i]);
      if (!which || !impl.usable(*which)) continue;
      std::shared_ptr<const SelectionContents> ours;
      {
        std::lock_guard lock(impl.state_mutex);
        const Owned& o = impl.owned[*which];
        if (o.owned)
          if (auto it = impl.sources.find(o.source); it != impl.sources.end()) ours = it->second.contents;
      }
      if (ours) {
        // Our own contents need no trip through the compositor.
        for (const auto& type : choose(mime_types(*ours)))
          if (const auto* entry = mime_entry(*ours, type)) reads.back().contents.push_back({type, type, 8, entry->bytes});
        continue;
      }
      auto* offer = impl.current[*which];
      if (!offer) continue;
      for (const auto& type : choose(impl.offers[offer])) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) continue;
        // Our copy of the write end must be closed afterwards, or the pipe would not reach its end
        // when the owner closes its own.
        zwlr_data_control_offer_v1_receive(offer, type.c_str(), fds[1]);
        ::close(fds[1]);  // libwayland sends its own copy
        pending.push_back({i, type, fds[0], {}, false, false});
      }
    }
    wl_display_flush(impl.connection->display());
    return done;
  });
  if (!asked) return fail(asked.error());

  // The owners write on their own time: every pipe is read together, under one deadline.
  for (;;) {
    // Rebuilt each round to leave out finished pipes. open[k] is the read behind fds[k]; the
    // pointers hold because `pending` no longer grows.
    std::vector<pollfd> fds;
    std::vector<PendingRead*> open;
    for (auto& p : pending)
      if (!p.finished) {
        fds.push_back({p.fd, POLLIN, 0});
        open.push_back(&p);
      }
    if (fds.empty()) break;
    auto left = deadline.left().count();
    if (left <= 0) break;
    int n = ::poll(fds.data(), fds.size(), static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (std::size_t k = 0; k < fds.size(); ++k) {
      if (!fds[k].revents) continue;
      PendingRead& p = *open[k];
      char buffer[65536];
      ssize_t got = ::read(p.fd, buffer, sizeof buffer);
      // Nothing arrived, so this does not count as hearing from the owner.
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      deadline.heard();
      if (got <= 0) {
        p.finished = true;
        continue;
      }
      p.bytes.append(buffer, static_cast<std::size_t>(got));
      // Checked after each piece, so memory passes the limit by one buffer at most. With a limit
      // of 100000, a piece of 65536 is kept and a second one of that size ends the read at 131072;
      // exactly 100000 would pass.
      if (p.bytes.size() > options.max_entry_bytes) {
        p.too_large = true;
        p.finished = true;
      }
    }
  }
  // An unfinished read is reported as unanswered and its partial bytes are dropped; one that grew
  // too large appears in neither list.
  for (auto& p : pending) {
    ::close(p.fd);
    if (!p.finished)
      reads[p.selection].unanswered.push_back(p.type);
    else if (!p.too_large)
      reads[p.selection].contents.push_back({p.type, p.type, 8, std::move(p.bytes)});
  }
  return reads;
}

Result<std::vector<SelectionRead>> DataControl::read(const std::vector<std::string>& selections, ReadOptions options) {
  return read_chosen(*impl_, selections, all_types, options);
}

std::optional<std::string> DataControl::read_text(const std::string& selection) {
  auto reads = read_chosen(*impl_, {selection}, preferred_text_type, {});
  if (!reads || reads->empty() || reads->front().contents.empty()) return std::nullopt;
  return entry_text(reads->front().contents.front());
}

std::vector<std::string> DataControl::read_targets(const std::string& selection) {
  std::vector<std::string> types;
  // Choosing nothing opens no pipe, so this returns the list without waiting for the owner to
  // write.
  auto reads = read_chosen(
      *impl_, {selection},
      [&](const std::vector<std::string>& offered) {
        types = offered;
        return std::vector<std::string>{};
      },
      {});
  return types;
}

std::optional<SelectionEntry> DataControl::read_target(const std::string& selection, const std::string& target) {
  auto reads = read_chosen(
      *impl_, {selection},
      [&](const std::vector<std::string>& offered) {
        // A type that was not offered is not asked for, which spares a wait for an answer.
        if (std::find(offered.begin(), offered.end(), target) != offered.end()) return std::vector<std::string>{target};
        return std::vector<std::string>{};
      },
      {});
  if (!reads || reads->empty() || reads->front().contents.empty()) return std::nullopt;
  return std::move(reads->front().contents.front());
}

}  // namespace orvak::platform::wayland
