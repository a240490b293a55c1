// The probes of call detection on the real services: recording streams on the shared test
// PulseAudio (other programs' streams started with their program name set through PULSE_PROP,
// a corked one, one on a monitor and one of this process's own) and window titles on the test
// X server and on a private one with a window manager's client list. Other tests' streams and
// windows may be there too: only the test's own are asserted on.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status
#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "notetaker/detect_sys/detect_sys.h"
#include "tests/support/private_env.h"
#include "tests/support/private_x_server.h"
#include "tests/support/process.h"
#include "tests/support/pulse_mic.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

using namespace orvak;
using namespace orvak::notetaker::detect_sys;
using audio_toolkit::audio::pulse::SourceOutputInfo;

namespace {

bool has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// ---- the rules ----

TEST(MicrophoneUserName, OnlyLiveMicrophoneStreamsOfOtherProgramsCount) {
  // Only pid 77 has a name here, so streams 3 and 4, both without a binary name, differ only in
  // whether this lookup answers.
  auto comm = [](long pid) -> std::optional<std::string> {
    if (pid == 77) return std::string("Zoom");
    return std::nullopt;
  };
  struct Case {
    SourceOutputInfo stream;
    const char* name;  // "" for none
  };
  // Stream 1 loses its case and its .exe; stream 9 shows that both steps also cope with capitals
  // and non-ASCII letters. Stream 10 keeps ".exe", since cutting the suffix would leave nothing.
  // Stream 5 has neither a binary nor a pid to look up.
  for (const Case& c : {Case{{1, false, false, "Zoom.exe", 10}, "zoom"}, Case{{2, false, false, "firefox-esr", 10}, "firefox-esr"},
                        Case{{3, false, false, "", 77}, "zoom"}, Case{{4, false, false, "", 78}, ""},
                        Case{{5, false, false, "", std::nullopt}, ""}, Case{{6, true, false, "slack", 10}, ""},
                        Case{{7, false, true, "slack", 10}, ""}, Case{{8, false, false, "slack", 42}, ""},
                        Case{{9, false, false, "ÉCRAN.EXE", std::nullopt}, "écran"}, Case{{10, false, false, ".exe", 10}, ".exe"}}) {
    // 42 is passed as the asking process's own pid, which is why stream 8 yields no name although
    // "slack" would otherwise count.
    EXPECT_EQ(microphone_user_name(c.stream, 42, comm).value_or(""), c.name) << c.stream.index;
  }
}

// The limit counts UTF-16 units, not bytes. 509 letters plus the emoji make 511 and fit; 510 plus
// the emoji make 512, so the whole emoji goes and 510 letters remain.
TEST(CappedTitle, AtMost511UnitsAndNeverHalfACharacter) {
  EXPECT_EQ(capped_title(std::string(511, 'a')), std::string(511, 'a'));
  EXPECT_EQ(capped_title(std::string(600, 'a')), std::string(511, 'a'));
  const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 units
  EXPECT_EQ(capped_title(std::string(509, 'a') + emoji), std::string(509, 'a') + emoji);
  EXPECT_EQ(capped_title(std::string(510, 'a') + emoji), std::string(510, 'a'));
  // A lone E9 byte is not valid UTF-8 and comes out as U+FFFD, the bytes EF BF BD.
  EXPECT_EQ(capped_title("Caf\xE9"), "Caf\xEF\xBF\xBD");
}

// ---- the audio server's streams ----

// A recording stream of this process with properties of its own, on its own main loop.
class OwnStream {
public:
  // Connects first and creates the stream only once the context is ready. When the connection
  // fails, stream_ stays null and ready() is false. Without a pid the stream sets no process id
  // itself.
  OwnStream(const std::string& source, const std::string& binary, std::optional<std::string> pid, bool corked) {
    loop_ = pa_threaded_mainloop_new();
    pa_threaded_mainloop_start(loop_);
    // The loop's thread is already running, so calls on its objects from this thread need the
    // lock.
    pa_threaded_mainloop_lock(loop_);
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "detect-sys-test");
    pa_context_connect(context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr);
    pa_threaded_mainloop_unlock(loop_);
    // The lock is released before this wait because the loop thread needs it to advance the
    // connection; state() takes it briefly for each poll.
    ready_ = test::wait_until([&] { return state() == PA_CONTEXT_READY; });
    if (!ready_) return;
    pa_threaded_mainloop_lock(loop_);
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_PROCESS_BINARY, binary.c_str());
    if (pid) pa_proplist_sets(props, PA_PROP_APPLICATION_PROCESS_ID, pid->c_str());
    const pa_sample_spec spec{PA_SAMPLE_S16LE, 16000, 1};
    stream_ = pa_stream_new_with_proplist(context_, "probe", &spec, nullptr, props);
    // The stream keeps its own copy of the properties, so the list can go right away.
    pa_proplist_free(props);
    pa_stream_connect_record(stream_, source.c_str(), nullptr, corked ? PA_STREAM_START_CORKED : PA_STREAM_NOFLAGS);
    pa_threaded_mainloop_unlock(loop_);
  }
  // The stream and context are released under the lock, but the lock must be dropped before the
  // stop: stopping waits for the loop thread to finish, and that thread needs the lock to get
  // there. The loop is freed last because the other objects depend on it.
  ~OwnStream() {
    pa_threaded_mainloop_lock(loop_);
    if (stream_) {
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }
  // Tells only that the context connected. The record stream is set up asynchronously, so a caller
  // still has to wait until the server lists it.
  bool ready() const { return ready_; }

private:
  pa_context_state_t state() {
    pa_threaded_mainloop_lock(loop_);
    auto s = pa_context_get_state(context_);
    pa_threaded_mainloop_unlock(loop_);
    return s;
  }
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  bool ready_ = false;
};

TEST(PulseMicrophoneUsers, AnotherProgramsStreamIsSeenByNameAndTheRestAreNot) {
  test::TempDir dir;
  test::PulseMic mic(16000);
  // The pid in each name keeps these streams apart from those of other test processes on the
  // shared server.
  const std::string tag = std::to_string(getpid());
  auto recorder = [&](const std::string& binary, const std::string& source) {
    return std::make_unique<test::ChildProcess>(
        "/usr/bin/parecord", std::vector<std::string>{"--raw", "-d", source, "/dev/null"},
        std::map<std::string, std::optional<std::string>>{{"PULSE_PROP", "application.process.binary=" + binary}}, dir.path());
  };
  auto seen = recorder("OrvakProbeZoom" + tag + ".exe", mic.source_name());
  auto on_monitor = recorder("orvakprobemonitor" + tag, "spk.monitor");
  // No pid is given, and the checks below expect this stream to be listed under getpid(), the
  // reason for leaving it out.
  OwnStream own(mic.source_name(), "orvakprobeown" + tag, std::nullopt, false);
  // Pid "1" makes this stream look like another program's, so only its corked state can keep it
  // out of the names.
  OwnStream corked(mic.source_name(), "orvakprobecorked" + tag, "1", true);
  ASSERT_TRUE(own.ready());
  ASSERT_TRUE(corked.ready());

  // Every stream is listed with its facts before the verdicts are read.
  auto listed = [&](const std::string& binary) -> std::optional<SourceOutputInfo> {
    // A failed listing and a missing stream both give nullopt, so the wait below simply tries
    // again in either case.
    auto streams = audio_toolkit::audio::pulse::list_source_outputs();
    if (!streams) return std::nullopt;
    for (const auto& s : *streams)
      if (s.process_binary == binary) return s;
    return std::nullopt;
  };
  // Without this wait, the absence checks at the end could pass merely because a stream had not
  // reached the server yet.
  ASSERT_TRUE(test::wait_until([&] {
    return listed("OrvakProbeZoom" + tag + ".exe") && listed("orvakprobemonitor" + tag) && listed("orvakprobeown" + tag) &&
           listed("orvakprobecorked" + tag);
  }));
  EXPECT_TRUE(listed("orvakprobemonitor" + tag)->on_monitor);
  EXPECT_FALSE(listed("OrvakProbeZoom" + tag + ".exe")->on_monitor);
  EXPECT_TRUE(listed("orvakprobecorked" + tag)->corked);
  EXPECT_EQ(listed("orvakprobeown" + tag)->process_id, getpid());
  EXPECT_EQ(listed("OrvakProbeZoom" + tag + ".exe")->process_id, seen->pid());

  auto names = PulseMicrophoneUsers().list();
  ASSERT_TRUE(names);
  // "OrvakProbeZoom<pid>.exe" must come back in lower case and without its suffix.
  EXPECT_TRUE(has(*names, "orvakprobezoom" + tag));
  for (const char* absent : {"orvakprobemonitor", "orvakprobeown", "orvakprobecorked"})
    EXPECT_FALSE(has(*names, absent + tag)) << absent;
}

// One probe asked again and again, as call detection asks it, answers afresh over the
// connection it keeps: a program that starts recording shows, and goes when it ends.
TEST(PulseMicrophoneUsers, OneProbeFollowsStreamsThatComeAndGo) {
  test::TempDir dir;
  test::PulseMic mic(16000);
  const std::string name = "orvakprobelater" + std::to_string(getpid());
  PulseMicrophoneUsers probe;
  auto before = probe.list();
  ASSERT_TRUE(before);
  EXPECT_FALSE(has(*before, name));
  {
    test::ChildProcess later("/usr/bin/parecord", {"--raw", "-d", mic.source_name(), "/dev/null"},
                             {{"PULSE_PROP", "application.process.binary=" + name}}, dir.path());
    EXPECT_TRUE(test::wait_until([&] {
      auto names = probe.list();
      return names && has(*names, name);
    }));
  }
  // A probe that gives no answer does not count as the stream being gone; it takes a real list
  // without the name.
  EXPECT_TRUE(test::wait_until([&] {
    auto names = probe.list();
    return names && !has(*names, name);
  }));
}

// A watching probe hears from the audio server itself when a program starts or stops
// recording: the probe is asked only after each report, never on its own.
TEST(PulseMicrophoneUsers, AWatchingProbeIsToldOfStreamsThatComeAndGo) {
  test::TempDir dir;
  test::PulseMic mic(16000);
  const std::string name = "orvakprobewatched" + std::to_string(getpid());
  // Declared before the probe so that it outlives the callback that refers to it, and atomic so
  // that the callback may count on a different thread from the one polling.
  std::atomic<int> reports{0};
  PulseMicrophoneUsers probe;
  ASSERT_TRUE(probe.watch([&] { ++reports; }));
  auto before = probe.list();
  ASSERT_TRUE(before);
  EXPECT_FALSE(has(*before, name));
  // Other tests' streams report too: each report is answered by one look until ours shows.
  int seen = reports.load();
  // A poll with no new report returns without asking the probe. The count is stored before list()
  // is called, so a report arriving during the call leads to another look. Reports between two
  // polls share one look: with seen at 3 and reports at 5, seen becomes 5 and list() runs once.
  auto reported_and = [&](bool listed) {
    return test::wait_until([&] {
      if (reports.load() == seen) return false;
      seen = reports.load();
      auto names = probe.list();
      return names && has(*names, name) == listed;
    }, std::chrono::seconds(30));
  };
  {
    test::ChildProcess later("/usr/bin/parecord", {"--raw", "-d", mic.source_name(), "/dev/null"},
                             {{"PULSE_PROP", "application.process.binary=" + name}}, dir.path());
    EXPECT_TRUE(reported_and(true)) << "no report of the new stream";
  }
  // The child went out of scope with the block above, and its end must bring a report of its own.
  EXPECT_TRUE(reported_and(false)) << "no report of the stream's end";
}

// With no server at the socket path, list() must return no value, which differs from an empty list
// meaning that nobody is recording.
TEST(PulseMicrophoneUsers, NoAudioServerIsNoAnswer) {
  test::ScopedEnv env{test::EnvOverrides{{"PULSE_SERVER", "unix:/nonexistent/pulse.sock"}}};
  EXPECT_FALSE(PulseMicrophoneUsers().list());
}

// ---- window titles ----

class TestWindow {
public:
  // Each change ends in XSync, so the server has handled it before the call returns and a probe on
  // another connection can see it.
  TestWindow(Display* d, bool map) : d_(d) {
    w_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 40, 40, 0, 0, 0);
    if (map) XMapWindow(d, w_);
    XSync(d, False);
  }
  // Needs the display still open, which is why the tests keep their windows in an inner block that
  // ends before XCloseDisplay.
  ~TestWindow() {
    XDestroyWindow(d_, w_);
    XSync(d_, False);
  }
  void net_name(const std::string& title) {
    XChangeProperty(d_, w_, XInternAtom(d_, "_NET_WM_NAME", False), XInternAtom(d_, "UTF8_STRING", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    XSync(d_, False);
  }
  // Sets WM_NAME, the older title property, and leaves _NET_WM_NAME unset, so the probe has to
  // fall back on it.
  void legacy_name(const char* title) {
    XStoreName(d_, w_, title);
    XSync(d_, False);
  }
  // Xlib takes format-32 data as an array of long, even where long has 64 bits. The second element
  // is the icon window, here none.
  void wm_state(long state) {
    Atom a = XInternAtom(d_, "WM_STATE", False);
    long data[2] = {state, 0};
    XChangeProperty(d_, w_, a, a, 32, PropModeReplace, reinterpret_cast<unsigned char*>(data), 2);
    XSync(d_, False);
  }
  Window id() const { return w_; }

private:
  Display* d_;
  Window w_;
};

TEST(X11WindowTitles, TheTitlesOfMappedTopLevelWindowsAreSeen) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  const std::string tag = std::to_string(getpid());
  {
    TestWindow utf8(d, true), legacy(d, true), hidden(d, false);
    utf8.net_name("Standup \u2013 Google Meet " + tag);
    legacy.legacy_name(("Zoom Meeting " + tag).c_str());
    hidden.net_name("Hidden " + tag);
    // All three titles are set before this wait, so the hidden window's absence afterwards comes
    // from its being unmapped, not from a late title.
    ASSERT_TRUE(test::wait_until([&] { return has(X11WindowTitles().list(), "Zoom Meeting " + tag); }));
    auto titles = X11WindowTitles().list();
    EXPECT_TRUE(has(titles, "Standup \u2013 Google Meet " + tag));
    EXPECT_FALSE(has(titles, "Hidden " + tag));
  }
  XCloseDisplay(d);
}

TEST(X11WindowTitles, AWindowManagersClientListCountsIconicButNotWithdrawnWindows) {
  test::TempDir dir;
  test::PrivateXServer server(dir.path());
  ASSERT_TRUE(server.start());
  // The probe takes no display argument, so DISPLAY is what leads it to the private server.
  test::ScopedEnv env{test::EnvOverrides{{"DISPLAY", server.name()}}};
  Display* d = XOpenDisplay(server.name().c_str());
  ASSERT_NE(d, nullptr);
  {
    // Unmapped all: the client list and WM_STATE decide, as under a window manager.
    TestWindow normal(d, false), iconic(d, false), withdrawn(d, false), unlisted(d, true);
    normal.net_name("Normal");
    iconic.legacy_name("Iconic");
    withdrawn.net_name("Withdrawn");
    // This window is mapped but left out of the client list. Its absence from the result shows
    // that being mapped is not enough once such a list exists.
    unlisted.net_name("Unlisted");
    normal.wm_state(NormalState);
    iconic.wm_state(IconicState);
    withdrawn.wm_state(WithdrawnState);
    // The withdrawn window is listed on purpose, so only its WM_STATE can exclude it. Iconic comes
    // before normal, unlike the order of creation, and the expected titles have the same order as
    // this list.
    long clients[3] = {static_cast<long>(iconic.id()), static_cast<long>(normal.id()), static_cast<long>(withdrawn.id())};
    XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST", False), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(clients), 3);
    XSync(d, False);
    // The whole result can be compared because no other test's windows are on this private server.
    EXPECT_EQ(X11WindowTitles().list(), (std::vector<std::string>{"Iconic", "Normal"}));
  }
  XCloseDisplay(d);
}

}  // namespace
