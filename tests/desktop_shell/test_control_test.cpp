// The test control channel of the real `orvak` process under the test services: the socket
// exists only when ORVAK_TEST_CONTROL names it, has mode 0600 and refuses peers of another
// user; its operations list the windows, run scripts in a page, call commands through the page
// bridge, take snapshots, add document-start scripts, open windows and answer dialogs, for
// several clients at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/desktop_shell/controlled_desktop.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "tests/support/x11_property.h"

namespace fs = std::filesystem;
using nlohmann::json;
using orvak::test::ControlledDesktop;
using orvak::test::TestControl;
using orvak::test::wait_until;

namespace {

// Every socket file below `root` but the single-instance one.
std::vector<fs::path> sockets_below(const fs::path& root) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->is_socket(ec) && it->path().filename() != "instance.sock") found.push_back(it->path());
  }
  return found;
}

enum class PeerOutcome { not_permitted, closed_unanswered, answered, other };

// A child process that becomes the user "nobody" and talks to the socket `name` in `folder`
// (entered first, so that the folders above it need not be open to nobody).
PeerOutcome connect_as_nobody(const fs::path& folder, const std::string& name) {
  const std::string request = "{\"op\":\"windows\"}\n";
  pid_t child = ::fork();
  if (child == 0) {
    if (::chdir(folder.c_str()) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, name.c_str(), name.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) ::_exit(errno == EACCES ? 0 : 11);
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) ::_exit(1);  // already closed
    char byte;
    ::_exit(::recv(fd, &byte, 1, 0) <= 0 ? 1 : 2);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return PeerOutcome::other;
  switch (WEXITSTATUS(status)) {
    case 0: return PeerOutcome::not_permitted;
    case 1: return PeerOutcome::closed_unanswered;
    case 2: return PeerOutcome::answered;
    default: return PeerOutcome::other;
  }
}

}  // namespace

TEST_F(ControlledDesktop, TheSocketExistsOnlyWithTheVariableAndServesOnlyThisUser) {
  ASSERT_NO_FATAL_FAILURE(start(false));
  EXPECT_EQ(sockets_below(dir.path()), std::vector<fs::path>{}) << "a control socket without ORVAK_TEST_CONTROL";
  EXPECT_EQ(out().find("Test control socket"), std::string::npos);
  stop();

  ASSERT_NO_FATAL_FAILURE(start(true));
  struct stat st {};
  ASSERT_EQ(::lstat(socket.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_NE(out().find("Test control socket open at " + socket.string()), std::string::npos);
  // Bound under another name and moved to its path once it listened: nothing else is left.
  EXPECT_EQ(sockets_below(dir.path()), std::vector<fs::path>{socket});

  if (::geteuid() != 0) GTEST_SKIP() << "a peer of another user needs root to become one";
  // The file's mode keeps another user out; one let in anyway is refused by its user id.
  EXPECT_EQ(connect_as_nobody(socket.parent_path(), socket.filename()), PeerOutcome::not_permitted);
  ASSERT_EQ(::chmod(socket.c_str(), 0666), 0);
  EXPECT_EQ(connect_as_nobody(socket.parent_path(), socket.filename()), PeerOutcome::closed_unanswered);
  EXPECT_TRUE(wait_until([&] { return out().find("Refused a test control connection from uid 65534") != std::string::npos; }))
      << out();
  // This user's programs are still served.
  EXPECT_TRUE(control->windows().ok);
}

TEST_F(ControlledDesktop, WindowsEvalInvokeAndSnapshot) {
  ASSERT_NO_FATAL_FAILURE(start());
  auto windows = control->windows();
  ASSERT_TRUE(windows.ok) << windows.error;
  json main;
  for (const auto& w : windows.value) {
    EXPECT_TRUE(w["label"].is_string() && w["visible"].is_boolean() && w["width"].is_number()) << w;
    if (w["label"] == "main") main = w;
  }
  ASSERT_TRUE(main.is_object()) << windows.value;
  EXPECT_EQ(main["visible"], true);
  EXPECT_GT(main["width"].get<int>(), 0);
  EXPECT_GT(main["height"].get<int>(), 0);
  // Its X window, as the X server has it.
  const auto rect = orvak::test::x11_window_rect(main["xid"].get<unsigned long>());
  ASSERT_TRUE(rect);
  EXPECT_EQ(rect->width, main["width"].get<int>());

  struct EvalCase {
    const char* body;
    bool ok;
    json value;
    const char* error_begins;
  };
  const EvalCase evals[] = {
      {"return 1 + 1;", true, 2, ""},
      {"return await new Promise(r => setTimeout(() => r({ a: [1, 'x'] }), 1));", true, json{{"a", {1, "x"}}}, ""},
      {"document.title;", true, nullptr, ""},  // no value: null
      {"throw new TypeError('bad');", false, nullptr, "TypeError: bad"},
      {"throw 'plain';", false, nullptr, "plain"},
      {"return window.nope.x;", false, nullptr, "TypeError"},
      {"const a = {}; a.a = a; return a;", false, nullptr, "TypeError"},  // not writable as JSON
      {"return (;", false, nullptr, ""},                                  // does not parse
  };
  for (const auto& c : evals) {
    auto a = control->eval("main", c.body);
    EXPECT_EQ(a.ok, c.ok) << c.body << " " << a.error;
    if (c.ok) EXPECT_EQ(a.value, c.value) << c.body;
    else EXPECT_EQ(a.error.rfind(c.error_begins, 0), 0u) << c.body << ": " << a.error;
  }

  // Calls go through the page's own bridge and the shell's delivery.
  auto portable = control->invoke("main", "is_portable");
  ASSERT_TRUE(portable.ok) << portable.error;
  EXPECT_EQ(portable.value, false);
  for (const char* name : {"no_such_command", "Is_portable", "is_portable ", "is_portabl"}) {
    auto a = control->invoke("main", name);
    EXPECT_FALSE(a.ok) << name;
    EXPECT_EQ(a.error, std::string("Command ") + name + " not found");
  }

  struct BadRequest {
    const char* line;
    const char* error;
  };
  const BadRequest bad[] = {
      {"not json", "a request is one JSON object with a text member \"op\""},
      {"[1,2]", "a request is one JSON object with a text member \"op\""},
      {R"({"op": 3})", "a request is one JSON object with a text member \"op\""},
      {R"({"op": "fly"})", "unknown op \"fly\" (windows, eval, invoke, snapshot, init_script, open_window, answer_dialog, hold, end_web_process)"},
      {R"({"op": "eval", "body": "return 1;"})", "eval needs a text member \"label\""},
      {R"({"op": "eval", "label": "nope", "body": "return 1;"})", "window \"nope\" not found"},
      {R"({"op": "invoke", "label": "main"})", "invoke needs a text member \"name\""},
      {R"({"op": "snapshot", "label": "main", "path": "shot.png"})", "snapshot needs an absolute \"path\""},
      {R"({"op": "answer_dialog", "response": "ok"})", "no dialog is open"},
      {R"({"op": "answer_dialog"})", "answer_dialog needs either \"response\" or \"files\""},
      {R"({"op": "hold"})", "hold needs a text member \"name\""},
      {R"({"op": "hold", "name": "p", "held": 1})", "hold needs \"held\" as true or false"},
  };
  for (const auto& b : bad) {
    auto a = control->request_line(b.line);
    EXPECT_FALSE(a.ok) << b.line;
    EXPECT_EQ(a.error, b.error) << b.line;
  }

  const fs::path shot = dir / "main.png";
  auto snap = control->snapshot("main", shot);
  ASSERT_TRUE(snap.ok) << snap.error;
  EXPECT_GT(snap.value["width"].get<int>(), 0);
  EXPECT_GT(snap.value["height"].get<int>(), 0);
  EXPECT_EQ(orvak::test::read_file(shot).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

TEST_F(ControlledDesktop, InitScriptRunsAtDocumentStartOfEveryLaterPage) {
  ASSERT_NO_FATAL_FAILURE(start());
  auto added = control->init_script("main", "window.__seenAtStart = document.readyState; window.__bridge = typeof window.orvak;");
  ASSERT_TRUE(added.ok) << added.error;
  // The load has finished; the page's module scripts may still be settling into "complete".
  orvak::test::ControlAnswer seen;
  EXPECT_TRUE(wait_until([&] {
    seen = control->eval("main", "return [window.__seenAtStart, window.__bridge, document.readyState];");
    return seen.ok && seen.value == json({"loading", "object", "complete"});
  })) << seen.value << seen.error;
  // It stays for later loads of the window.
  ASSERT_TRUE(control->eval("main", "location.reload(); return null;").ok);
  EXPECT_TRUE(wait_until([&] {
    auto again = control->eval("main", "return [window.__seenAtStart, document.readyState];");
    return again.ok && again.value == json({"loading", "complete"});
  }));
  EXPECT_EQ(control->init_script("nope", "1").error, "window \"nope\" not found");
}

// Two clients at once: one waits in a dialog command, the other answers the dialog (and is
// served meanwhile: a dialog holds up no other call).
TEST_F(ControlledDesktop, OpenWindowAndAnswerDialogs) {
  ASSERT_NO_FATAL_FAILURE(start());
  auto opened = control->open_window("probe", "/");
  ASSERT_TRUE(opened.ok) << opened.error;
  auto listed = control->windows();
  bool probe_listed = false;
  for (const auto& w : listed.value) probe_listed |= w["label"] == "probe";
  EXPECT_TRUE(probe_listed) << listed.value;
  // A window outside the application's six holds no permission: its page's calls are refused.
  EXPECT_EQ(control->invoke("probe", "is_portable").error, "The window \"probe\" may not call commands");
  EXPECT_EQ(control->open_window("probe", "/").error, "a window labelled \"probe\" already exists");
  ASSERT_TRUE(control->open_window("notetaker_popup", "/").ok);
  EXPECT_EQ(control->invoke("notetaker_popup", "is_portable").value, false);
  // A window of a given size and page zoom: its snapshot is that size, its page sees the
  // size divided by the zoom.
  ASSERT_TRUE(control->request({{"op", "open_window"}, {"label", "sized"}, {"page", "/"}, {"width", 400}, {"height", 100},
                                {"zoom", 2.0}})
                  .ok);
  EXPECT_TRUE(orvak::test::wait_until([&] {
    auto seen = control->eval("sized", "return [innerWidth, innerHeight];");
    return seen.ok && seen.value == json({200, 50});
  }));
  auto sized = control->snapshot("sized", dir / "sized.png");
  ASSERT_TRUE(sized.ok) << sized.error;
  EXPECT_EQ(sized.value["width"], 400);
  EXPECT_EQ(sized.value["height"], 100);
  EXPECT_EQ(control->request({{"op", "open_window"}, {"label", "bad"}, {"width", 0}}).error,
            "open_window needs \"width\" as a size in pixels");
  EXPECT_EQ(control->request({{"op", "open_window"}, {"label", "bad"}, {"zoom", -1}}).error,
            "open_window needs \"zoom\" as a number above 0");

  auto helper = TestControl::connect(socket);
  ASSERT_TRUE(helper);
  const fs::path picked = orvak::test::write_file(dir / "pick/take.wav", "x");
  struct DialogCase {
    const char* command;
    json args;
    json answer;
    json expected_value;
    const char* kind;
  };
  const DialogCase cases[] = {
      {"shell_dialog_ask", {{"message", "Delete it?"}}, {{"response", "yes"}}, true, "message"},
      {"shell_dialog_ask", {{"message", "Really?"}}, {{"response", "no"}}, false, "message"},
      {"shell_dialog_confirm", {{"message", "Go on?"}}, {{"response", "cancel"}}, false, "message"},
      {"shell_dialog_open", {{"title", "Pick"}}, {{"files", {picked.string()}}}, picked.string(), "open"},
      {"shell_dialog_open", {{"multiple", true}}, {{"files", {picked.string(), picked.string()}}},
       json{picked.string(), picked.string()}, "open"},
      {"shell_dialog_save", {{"defaultPath", (dir / "out.txt").string()}}, {{"files", {(dir / "out.txt").string()}}},
       (dir / "out.txt").string(), "save"},
      {"shell_dialog_open", json::object(), {{"response", "cancel"}}, nullptr, "open"},
  };
  for (const auto& c : cases) {
    auto waiting = std::async(std::launch::async, [&] { return control->invoke("main", c.command, c.args); });
    auto answered = helper->answer_dialog_when_open(c.answer);
    ASSERT_TRUE(answered.ok) << c.command << ": " << answered.error;
    EXPECT_EQ(answered.value["kind"], c.kind);
    auto result = waiting.get();
    ASSERT_TRUE(result.ok) << c.command << ": " << result.error;
    EXPECT_EQ(result.value, c.expected_value) << c.command;
  }
  // While a dialog waits, other calls are served.
  auto waiting = std::async(std::launch::async, [&] {
    return control->invoke("main", "shell_dialog_message", {{"message", "Saved."}});
  });
  // An unknown response is refused without answering, and tells that the dialog is up.
  ASSERT_TRUE(wait_until([&] { return helper->answer_dialog({{"response", "?"}}).error != "no dialog is open"; }));
  EXPECT_EQ(helper->invoke("main", "is_portable").value, false);
  auto message = helper->answer_dialog({{"response", "ok"}});
  ASSERT_TRUE(message.ok) << message.error;
  EXPECT_EQ(message.value, json({{"kind", "message"}, {"title", "Orvak"}, {"text", "Saved."}}));
  EXPECT_TRUE(waiting.get().ok);
}
