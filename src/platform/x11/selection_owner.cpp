#include "platform/x11/selection_owner.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
// Xlib names its status type with a macro; ours is a type of the same name.
#undef Status
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "log/log.h"
#include "platform/x11/display.h"
#include "platform/x11/selection_reader.h"

namespace orvak::platform::x11 {
namespace {

constexpr std::string_view kTarget = "tilvo_app_lib::x11";
// Entries above this size go out in INCR pieces of this size.
constexpr std::size_t kChunkBytes = 256 * 1024;
// A reader that stops taking pieces is given up on after this long.
constexpr auto kTransferLimit = std::chrono::seconds(10);
// Contents we replaced while staying the owner are kept this long (and at most this many), for
// readers whose request carries a time from before the replacement.
constexpr auto kPastLimit = std::chrono::seconds(10);
constexpr std::size_t kPastDepth = 4;

// X times are 32-bit milliseconds that wrap; compared as the server does.
bool earlier(Time a, Time b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b)) < 0;
}

// What we offered from `since` until `until`, while the selection stayed ours throughout.
struct PastContents {
  Time since = CurrentTime;
  Time until = CurrentTime;
  SelectionContents contents;
  std::chrono::steady_clock::time_point replaced_at;
};

struct Owned {
  bool owned = false;
  Time since = CurrentTime;
  SelectionContents contents;
  SelectionOwner::Hooks hooks;
  std::uint64_t generation = 0;
  // Newest first. A paste whose target handles its key late asks with the time of that key
  // press; by then the swap may already have put the old clipboard back, and the request must
  // still get what the clipboard held at that press (a refusal would lose the paste).
  std::deque<PastContents> past;
  // Cleared while it was ours: we stay the owner offering nothing until `release_at`, so that
  // late requests stamped before the clear can still be answered; to everyone else the
  // selection is empty meanwhile.
  bool emptied = false;
  std::chrono::steady_clock::time_point release_at;

  // The contents a request stamped `time` asks for, or none when we did not own the selection
  // then. `current` tells whether they are the present contents.
  const SelectionContents* contents_at(Time time, bool* current) {
    *current = true;
    if (!owned) return nullptr;
    if (time == CurrentTime || since == CurrentTime || !earlier(time, since)) return &contents;
    *current = false;
    auto now = std::chrono::steady_clock::now();
    for (const auto& p : past)
      if (now - p.replaced_at <= kPastLimit && !earlier(time, p.since) && earlier(time, p.until)) return &p.contents;
    return nullptr;
  }

  // New contents replace the present ones at `now`; the present ones are kept only when the
  // selection has been ours without a break.
  void replace(Time now, SelectionContents next) {
    if (owned && since != CurrentTime) {
      auto replaced_at = std::chrono::steady_clock::now();
      past.push_front({since, now, std::move(contents), replaced_at});
      while (past.size() > kPastDepth || replaced_at - past.back().replaced_at > kPastLimit) past.pop_back();
    } else {
      past.clear();
    }
    owned = true;
    emptied = false;
    since = now;
    contents = std::move(next);
  }

  // Clears at `now`. True when we keep the selection, empty, for late readers; false when it
  // must be given up at once (it was not ours).
  bool empty_out(Time now) {
    if (!owned || since == CurrentTime) {
      release();
      return false;
    }
    replace(now, {});
    emptied = true;
    release_at = std::chrono::steady_clock::now() + kPastLimit;
    return true;
  }

  // The selection is no longer ours: requests stamped earlier can no longer reach us.
  void release() {
    owned = false;
    emptied = false;
    contents.clear();
    past.clear();
  }
};

struct Transfer {
  Window requestor = 0;
  Atom property = 0;
  Atom type = 0;
  int format = 8;
  std::shared_ptr<const std::string> data;
  std::size_t offset = 0;
  std::chrono::steady_clock::time_point started;
};

std::size_t item_size(int format) {
  return format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
}

}  // namespace

struct SelectionOwner::Impl {
  DisplayPtr display;
  Window window = 0;
  int wake_fd = -1;
  std::thread thread;
  std::thread::id thread_id;
  bool stopping = false;  // owner thread only

  std::mutex tasks_mutex;
  std::deque<std::function<void()>> tasks;

  mutable std::mutex state_mutex;  // guards `selections` for readers on other threads
  std::map<std::string, Owned> selections;
  std::vector<Transfer> transfers;  // owner thread only

  Atom atom(const char* name) { return XInternAtom(display.get(), name, False); }
  Atom atom(const std::string& name) { return atom(name.c_str()); }

  // Runs `work` on the owner thread and waits for it.
  template <class F>
  auto call(F work) -> decltype(work()) {
    if (std::this_thread::get_id() == thread_id) return work();
    using R = decltype(work());
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(work));
    auto result = task->get_future();
    {
      std::lock_guard lock(tasks_mutex);
      tasks.push_back([task] { (*task)(); });
    }
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = write(wake_fd, &one, sizeof one);
    return result.get();
  }

  // A server timestamp, got by touching a property of our own window.
  Time server_time() {
    Atom stamp = atom("_ORVAK_TIMESTAMP");
    XChangeProperty(display.get(), window, stamp, XA_ATOM, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    auto is_stamp = [](Display*, XEvent* e, XPointer arg) -> Bool {
      return e->type == PropertyNotify && e->xproperty.atom == *reinterpret_cast<Atom*>(arg);
    };
    XIfEvent(display.get(), &event, is_stamp, reinterpret_cast<XPointer>(&stamp));
    return event.xproperty.time;
  }

  void run() {
    pthread_setname_np(pthread_self(), "orvak-x11-selec");
    int x_fd = ConnectionNumber(display.get());
    while (!stopping) {
      while (XPending(display.get()) > 0) {
        XEvent event;
        XNextEvent(display.get(), &event);
        handle(event);
      }
      run_tasks();
      if (stopping) break;
      drop_stale_transfers();
      release_emptied();
      XFlush(display.get());
      if (XPending(display.get()) > 0) continue;
      pollfd fds[2] = {{x_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
      poll(fds, 2, 500);
      if (fds[1].revents & POLLIN) {
        std::uint64_t count;
        [[maybe_unused]] auto n = ::read(wake_fd, &count, sizeof count);
      }
    }
  }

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

  void drop_stale_transfers() {
    auto now = std::chrono::steady_clock::now();
    std::erase_if(transfers, [&](const Transfer& t) { return now - t.started > kTransferLimit; });
  }

  // Gives up the selections that were cleared long enough ago.
  void release_emptied() {
    auto now = std::chrono::steady_clock::now();
    std::vector<std::string> due;
    {
      std::lock_guard lock(state_mutex);
      for (auto& [name, owned] : selections)
        if (owned.emptied && now >= owned.release_at) due.push_back(name);
    }
    if (due.empty()) return;
    Time stamp = server_time();
    std::lock_guard lock(state_mutex);
    for (const auto& name : due) {
      Owned& owned = selections[name];
      if (!owned.emptied) continue;  // new contents came meanwhile
      owned.release();
      XSetSelectionOwner(display.get(), atom(name), None, stamp);
    }
  }

  Owned* find_by_atom(Atom selection, std::string* name = nullptr) {
    for (auto& [key, owned] : selections) {
      if (atom(key) == selection) {
        if (name) *name = key;
        return &owned;
      }
    }
    return nullptr;
  }

  void handle(XEvent& event) {
    switch (event.type) {
      case SelectionRequest: serve(event.xselectionrequest); break;
      case SelectionClear: lost(event.xselectionclear); break;
      case PropertyNotify:
        if (event.xproperty.state == PropertyDelete) continue_transfer(event.xproperty);
        break;
      default: break;
    }
  }

  void lost(const XSelectionClearEvent& event) {
    std::function<void()> on_lost;
    {
      std::lock_guard lock(state_mutex);
      Owned* owned = find_by_atom(event.selection);
      if (!owned || !owned->owned) return;  // our own clear() already accounted for it
      if (event.time != CurrentTime && owned->since != CurrentTime && earlier(event.time, owned->since)) return;
      if (owned->emptied) {  // cleared already: nobody saw it change hands again
        owned->release();
        return;
      }
      owned->release();
      ++owned->generation;
      on_lost = std::move(owned->hooks.on_lost);
      owned->hooks = {};
    }
    if (on_lost) on_lost();
  }

  void serve(const XSelectionRequestEvent& request) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = request.display;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    reply.property = None;
    Atom property = request.property != None ? request.property : request.target;

    std::function<void(std::string_view)> on_read;
    std::string read_target;
    {
      std::lock_guard lock(state_mutex);
      Owned* owned = find_by_atom(request.selection);
      bool current = true;
      const SelectionContents* contents = owned ? owned->contents_at(request.time, &current) : nullptr;
      if (contents) {
        if (request.target == atom("TARGETS")) {
          std::vector<long> atoms{static_cast<long>(atom("TARGETS")), static_cast<long>(atom("TIMESTAMP"))};
          for (const auto& entry : *contents) atoms.push_back(static_cast<long>(atom(entry.target)));
          XChangeProperty(display.get(), request.requestor, property, XA_ATOM, 32, PropModeReplace,
                          reinterpret_cast<unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
          reply.property = property;
        } else if (request.target == atom("TIMESTAMP")) {
          long stamp = static_cast<long>(owned->since);
          XChangeProperty(display.get(), request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                          reinterpret_cast<unsigned char*>(&stamp), 1);
          reply.property = property;
        } else {
          for (const auto& entry : *contents) {
            if (atom(entry.target) != request.target) continue;
            send_entry(request.requestor, property, entry);
            reply.property = property;
            // The hooks belong to the present contents only.
            if (current) on_read = owned->hooks.on_read;
            read_target = entry.target;
            break;
          }
        }
      }
    }
    XSendEvent(display.get(), request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(display.get());
    if (on_read) on_read(read_target);
  }

  void send_entry(Window requestor, Atom property, const SelectionEntry& entry) {
    Atom type = atom(entry.type);
    std::size_t unit = item_size(entry.format);
    if (entry.bytes.size() <= kChunkBytes) {
      XChangeProperty(display.get(), requestor, property, type, entry.format, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(entry.bytes.data()),
                      static_cast<int>(entry.bytes.size() / unit));
      return;
    }
    // INCR: announce the size, then hand out a piece each time the reader deletes the property.
    long size = static_cast<long>(entry.bytes.size() / unit * (entry.format / 8));
    XSelectInput(display.get(), requestor, PropertyChangeMask);
    XChangeProperty(display.get(), requestor, property, atom("INCR"), 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&size), 1);
    transfers.push_back({requestor, property, type, entry.format,
                         std::make_shared<const std::string>(entry.bytes), 0, std::chrono::steady_clock::now()});
  }

  void continue_transfer(const XPropertyEvent& event) {
    for (auto it = transfers.begin(); it != transfers.end(); ++it) {
      if (it->requestor != event.window || it->property != event.atom) continue;
      std::size_t unit = item_size(it->format);
      std::size_t left = it->data->size() - it->offset;
      std::size_t piece = std::min(left, kChunkBytes / unit * unit);
      XChangeProperty(display.get(), it->requestor, it->property, it->type, it->format, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(it->data->data() + it->offset),
                      static_cast<int>(piece / unit));
      it->offset += piece;
      if (piece == 0) {
        XSelectInput(display.get(), it->requestor, NoEventMask);
        transfers.erase(it);
      }
      XFlush(display.get());
      return;
    }
  }
};

SelectionOwner::SelectionOwner(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SelectionOwner::~SelectionOwner() {
  impl_->call([this] {
    impl_->stopping = true;
    return 0;
  });
  impl_->thread.join();
  if (impl_->window) XDestroyWindow(impl_->display.get(), impl_->window);
  close(impl_->wake_fd);
}

Result<std::shared_ptr<SelectionOwner>> SelectionOwner::start() {
  auto opened = open_display();
  if (!opened) return fail(opened.error());
  auto impl = std::make_unique<Impl>();
  impl->display = std::move(opened).value();
  Display* d = impl->display.get();
  impl->window = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
  XSelectInput(d, impl->window, PropertyChangeMask);
  XStoreName(d, impl->window, "orvak-selection-owner");
  impl->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->wake_fd < 0) return fail("Cannot create the selection owner's wake-up descriptor");
  XSync(d, False);
  Impl* raw = impl.get();
  std::promise<void> started;
  auto ready = started.get_future();
  impl->thread = std::thread([raw, &started] {
    raw->thread_id = std::this_thread::get_id();
    started.set_value();
    raw->run();
  });
  ready.wait();
  return std::shared_ptr<SelectionOwner>(new SelectionOwner(std::move(impl)));
}

Result<std::uint64_t> SelectionOwner::own(const std::string& selection, SelectionContents contents, Hooks hooks) {
  std::function<void()> replaced_on_lost;
  auto result = impl_->call([&]() -> Result<std::uint64_t> {
    Display* d = impl_->display.get();
    Atom atom = impl_->atom(selection);
    Time now = impl_->server_time();
    XSetSelectionOwner(d, atom, impl_->window, now);
    if (XGetSelectionOwner(d, atom) != impl_->window)
      return fail("Could not become the owner of the " + selection + " selection");
    std::lock_guard lock(impl_->state_mutex);
    Owned& owned = impl_->selections[selection];
    if (owned.owned) replaced_on_lost = std::move(owned.hooks.on_lost);
    owned.replace(now, std::move(contents));
    owned.hooks = std::move(hooks);
    return ++owned.generation;
  });
  if (replaced_on_lost) replaced_on_lost();
  return result;
}

Status<> SelectionOwner::clear(const std::string& selection) {
  std::function<void()> replaced_on_lost;
  impl_->call([&] {
    Display* d = impl_->display.get();
    Time now = impl_->server_time();
    bool keep = false;
    {
      std::lock_guard lock(impl_->state_mutex);
      Owned& owned = impl_->selections[selection];
      if (owned.owned) replaced_on_lost = std::move(owned.hooks.on_lost);
      keep = owned.empty_out(now);
      owned.hooks = {};
      ++owned.generation;
    }
    if (!keep) XSetSelectionOwner(d, impl_->atom(selection), None, now);
    XSync(d, False);
    return 0;
  });
  if (replaced_on_lost) replaced_on_lost();
  return done;
}

std::uint64_t SelectionOwner::generation(const std::string& selection) const {
  std::lock_guard lock(impl_->state_mutex);
  auto it = impl_->selections.find(selection);
  return it == impl_->selections.end() ? 0 : it->second.generation;
}

bool SelectionOwner::owns(const std::string& selection) const {
  std::lock_guard lock(impl_->state_mutex);
  auto it = impl_->selections.find(selection);
  return it != impl_->selections.end() && it->second.owned && !it->second.emptied;
}

Result<std::vector<SelectionRead>> SelectionOwner::read(const std::vector<std::string>& selections, ReadOptions options) {
  return read_selections(selections, options);
}

std::optional<std::string> SelectionOwner::read_text(const std::string& selection) { return read_selection_text(selection); }

std::vector<std::string> SelectionOwner::read_targets(const std::string& selection) {
  return read_selection_targets(selection);
}

std::optional<SelectionEntry> SelectionOwner::read_target(const std::string& selection, const std::string& target) {
  return read_selection_target(selection, target);
}

}  // namespace orvak::platform::x11
