// The shell services' page commands through the application's command dispatcher, with the
// real services behind them: file access, process exit and restart, OS information and
// permissions; and a restart's new instance started as a real process.
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <sys/wait.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "settings/settings.h"
#include "shell/headless_app.h"
#include "shell_services/commands.h"
#include "shell_services/dialogs.h"
#include "shell_services/file_system.h"
#include "shell_services/os_info.h"
#include "shell_services/permissions.h"
#include "shell_services/process.h"
#include "shell_services/updater.h"
#include "tests/support/private_env.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace orvak::shell_services;
using orvak::shell::HeadlessApp;
using orvak::test::TempDir;

namespace {

// Without arguments the default nullptr becomes JSON null, so the command receives the text
// "null". A refused call is reported with its error text, and that text is still parsed and
// returned, so the test goes on.
json call_ok(HeadlessApp& app, const std::string& name, const json& args = nullptr) {
  auto r = app.invoke_command(name, args.dump());
  EXPECT_TRUE(r.ok) << name << ": " << r.json;
  return json::parse(r.json);
}
// Takes raw text instead of a json value so that callers can send arguments that don't parse. The
// error itself has to be a JSON string, otherwise get throws.
std::string call_error(HeadlessApp& app, const std::string& name, const std::string& args_json) {
  auto r = app.invoke_command(name, args_json);
  EXPECT_FALSE(r.ok) << name;
  return json::parse(r.json).get<std::string>();
}

}  // namespace

TEST(ShellCommands, FileAccessThroughCommands) {
  TempDir dir;
  HeadlessApp app(dir / "data");
  // Must come before the writes: an ofstream does not create missing directories.
  fs::create_directories(dir / "data");
  std::ofstream(dir / "data/notes.txt") << "h\xC3\xA9llo";
  // The explicit length keeps the zero byte in the middle; without it the string would end after
  // the first byte.
  std::ofstream(dir / "data/bytes.bin", std::ios::binary) << std::string("\xFF\x00\x10", 3);
  std::ofstream(dir / "secret.txt") << "no";
  register_shell_commands(app);
  // The commands are registered but no FileSystemService is managed yet. The same registration
  // works once the service is added below, so the commands look it up at each call.
  EXPECT_EQ(call_error(app, "shell_fs_exists", json{{"path", (dir / "data").string()}}.dump()),
            "file access is not available in this mode");

  // Only the data directory is a permitted root; secret.txt lies beside it and is refused further
  // down.
  app.manage(std::make_shared<FileSystemService>(std::vector<fs::path>{dir / "data"}));
  EXPECT_EQ(call_ok(app, "shell_fs_read_text_file", {{"path", (dir / "data/notes.txt").string()}}), "h\xC3\xA9llo");
  // Bytes come back as base64: FF 00 10 splits into the six-bit values 63, 48, 0 and 16, which are
  // "/", "w", "A" and "Q".
  EXPECT_EQ(call_ok(app, "shell_fs_read_file", {{"path", (dir / "data/bytes.bin").string()}}), "/wAQ");
  // The byte FF occurs nowhere in valid UTF-8, so the text command has to refuse the file that the
  // byte command just read.
  EXPECT_NE(call_error(app, "shell_fs_read_text_file", json{{"path", (dir / "data/bytes.bin").string()}}.dump())
                .find("is not UTF-8 text"),
            std::string::npos);
  EXPECT_TRUE(call_ok(app, "shell_fs_exists", {{"path", (dir / "data/notes.txt").string()}}).get<bool>());
  auto st = call_ok(app, "shell_fs_stat", {{"path", (dir / "data/notes.txt").string()}});
  // The size is in bytes, not characters: the accented letter takes two, so five letters make 6.
  EXPECT_EQ(st["size"], 6);
  EXPECT_EQ(st["isFile"], true);
  auto listing = call_ok(app, "shell_fs_read_dir", {{"path", (dir / "data").string()}});
  ASSERT_EQ(listing.size(), 2u);
  // notes.txt was written first, yet bytes.bin is expected first: the listing comes in name order,
  // not in order of creation.
  EXPECT_EQ(listing[0]["name"], "bytes.bin");
  EXPECT_NE(call_error(app, "shell_fs_read_file", json{{"path", (dir / "secret.txt").string()}}.dump())
                .find("not allowed"),
            std::string::npos);

  // Malformed arguments are refused with a readable text, never a crash.
  const std::string missing =
      "invalid args `path` for command `shell_fs_read_file`: command shell_fs_read_file missing required key path";
  // An array has no keys, so it gets the same answer as an empty object. A null path counts as
  // present but of the wrong type, so its text differs from that of a missing key.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"{}", missing},
      {"[1]", missing},
      {"{oops", "invalid args for command `shell_fs_read_file`: the arguments are not JSON"},
      {R"({"path":7})", "invalid args `path` for command `shell_fs_read_file`: invalid type: integer `7`, expected a string"},
      {R"({"path":null})", "invalid args `path` for command `shell_fs_read_file`: invalid type: null, expected a string"},
  };
  for (const auto& [args, text] : bad) EXPECT_EQ(call_error(app, "shell_fs_read_file", args), text) << args;
}

namespace {

// The GTK dialogs need a user to answer them; this stand-in records what the commands asked.
class RecordedDialogs : public DialogService {
public:
  void message(const std::string& title, const std::string& text, MessageKind kind) override {
    messages.push_back({title, text, kind});
  }
  // ask and confirm give opposite fixed answers without recording the call.
  bool ask(const std::string&, const std::string&, MessageKind) override { return true; }
  bool confirm(const std::string&, const std::string&, MessageKind) override { return false; }
  std::optional<std::vector<fs::path>> open(const OpenOptions& options) override {
    opened.push_back(options);
    return std::vector<fs::path>{"/a", "/b"};
  }
  // Records the options and answers as if the user had cancelled.
  std::optional<fs::path> save(const SaveOptions& options) override {
    saved.push_back(options);
    return std::nullopt;
  }
  struct Message {
    std::string title, text;
    MessageKind kind;
  };
  std::vector<Message> messages;
  std::vector<OpenOptions> opened;
  std::vector<SaveOptions> saved;
};

}  // namespace

TEST(ShellCommands, DialogArgumentsAreReadBeforeTheDialogOpens) {
  TempDir dir;
  HeadlessApp app(dir / "data");
  register_shell_commands(app);
  auto dialogs = std::make_shared<RecordedDialogs>();
  // The type is named explicitly because services are found by the type they are managed under;
  // deduced, it would be RecordedDialogs and the commands would not find it.
  app.manage<DialogService>(dialogs);

  EXPECT_EQ(call_ok(app, "shell_dialog_open",
                    {{"multiple", true}, {"defaultPath", "/home"},
                     {"filters", {{{"name", "Audio"}, {"extensions", {"wav", "mp3"}}}}}}),
            json({"/a", "/b"}));
  ASSERT_EQ(dialogs->opened.size(), 1u);
  const OpenOptions& o = dialogs->opened[0];
  // Neither title nor directory was sent, so these two are the defaults the command fills in.
  EXPECT_EQ(o.title, "Open");
  EXPECT_TRUE(o.multiple);
  EXPECT_FALSE(o.directory);
  EXPECT_EQ(o.default_path, fs::path("/home"));
  ASSERT_EQ(o.filters.size(), 1u);
  EXPECT_EQ(o.filters[0].name, "Audio");
  EXPECT_EQ(o.filters[0].extensions, (std::vector<std::string>{"wav", "mp3"}));

  // For an optional argument null means the same as leaving it out, unlike the required path
  // above. The cancelled dialog reaches the page as JSON null, not as an error.
  EXPECT_EQ(call_ok(app, "shell_dialog_save", {{"title", "Export"}, {"filters", nullptr}}), nullptr);
  ASSERT_EQ(dialogs->saved.size(), 1u);
  EXPECT_EQ(dialogs->saved[0].title, "Export");
  EXPECT_TRUE(dialogs->saved[0].filters.empty());

  call_ok(app, "shell_dialog_message", {{"message", "hi"}, {"kind", "warning"}});
  ASSERT_EQ(dialogs->messages.size(), 1u);
  EXPECT_EQ(dialogs->messages[0].title, "Orvak");
  EXPECT_EQ(dialogs->messages[0].kind, MessageKind::warning);

  // Malformed arguments never reach a dialog.
  EXPECT_EQ(call_error(app, "shell_dialog_open", R"({"filters":[{"name":"Audio"}]})"),
            "invalid args `filters` for command `shell_dialog_open`: missing field `extensions`");
  EXPECT_EQ(call_error(app, "shell_dialog_save", R"({"title":5})"),
            "invalid args `title` for command `shell_dialog_save`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(call_error(app, "shell_dialog_open", R"({"multiple":"yes"})"),
            "invalid args `multiple` for command `shell_dialog_open`: invalid type: string \"yes\", expected a boolean");
  // Both counts still stand at one from the valid calls above, so the refused calls stopped at
  // their arguments.
  EXPECT_EQ(dialogs->opened.size(), 1u);
  EXPECT_EQ(dialogs->saved.size(), 1u);
}

TEST(ShellCommands, Base64OfEveryTailLength) {
  // One byte left over gives two characters and "==", two give three and "=", none gives no
  // padding. The last case needs its explicit length because it starts with a zero byte: 00 FF
  // becomes the values 0, 15 and 60, hence "AP8=".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\0\xFF", 2), "AP8="}};
  for (const auto& [in, out] : cases) EXPECT_EQ(base64_encode(in), out);
}

TEST(ShellCommands, ProcessExitAndRestartEndTheLoop) {
  TempDir dir;
  HeadlessApp app(dir / "data");
  register_shell_commands(app);
  std::vector<int> quits;
  // The callback takes the place of ending a real loop and only notes the exit code, so both
  // commands can run in one test.
  auto process = std::make_shared<ProcessService>([&](int code) { quits.push_back(code); });
  app.manage(process);
  call_ok(app, "shell_process_exit", {{"code", 3}});
  EXPECT_FALSE(process->restart_requested());
  call_ok(app, "shell_process_restart");
  EXPECT_TRUE(process->restart_requested());
  // Exit hands on its own code, while restart quits with 0; the restart_requested flag is what
  // sets a restart apart from a plain exit with 0.
  EXPECT_EQ(quits, (std::vector<int>{3, 0}));
}

TEST(ShellCommands, RelaunchStartsTheProgramWithItsArguments) {
  TempDir dir;
  const fs::path marker = dir / "started";
  // The list is the whole argument vector, starting with the program's own name "sh". After -c and
  // the script, the shell takes "again" as $0 and the marker path as $1, so the file shows that
  // the arguments arrived in order.
  auto pid = relaunch("/bin/sh", {"sh", "-c", "printf '%s' \"$0\" > \"$1\"", "again", marker.string()});
  ASSERT_TRUE(pid) << pid.error();
  int status = 0;
  // Waiting for the child first means the marker is completely written before it is read, and
  // leaves no zombie behind.
  ASSERT_EQ(waitpid(*pid, &status, 0), *pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::ifstream in(marker);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "again");
  // A program that cannot be started is reported to the caller as a failure, not as the pid of a
  // child that dies at once.
  EXPECT_FALSE(relaunch(dir / "no-such-program", {}));
}

TEST(ShellCommands, OsInformationAndPermissions) {
  TempDir dir;
  HeadlessApp app(dir / "data");
  register_shell_commands(app);
  // The expected values come from the running kernel, so the test holds on whatever machine it
  // runs on.
  struct utsname name {};
  ASSERT_EQ(uname(&name), 0);
  auto info = call_ok(app, "shell_os_info");
  EXPECT_EQ(info["platform"], "linux");
  EXPECT_EQ(info["arch"], name.machine);
  EXPECT_EQ(info["version"], name.release);
  EXPECT_FALSE(info.contains("hostname"));
  EXPECT_FALSE(info.contains("locale"));

  // Each of these kinds is answered as granted, both on check and on request; a name outside the
  // list is an error, not a false.
  for (const char* kind : {"accessibility", "camera", "full_disk_access", "input_monitoring", "microphone",
                           "screen_recording"}) {
    EXPECT_EQ(call_ok(app, "shell_permission_check", {{"kind", kind}}), true) << kind;
    EXPECT_EQ(call_ok(app, "shell_permission_request", {{"kind", kind}}), true) << kind;
  }
  EXPECT_EQ(call_error(app, "shell_permission_check", R"({"kind":"telepathy"})"), "unknown permission: telepathy");
  EXPECT_EQ(call_error(app, "shell_dialog_ask", R"({"message":"?"})"), "dialogs are not available in this mode");
}

// The pages' locale is the one the default interface language comes from.
TEST(ShellCommands, OsLocaleIsTheTagOfTheDefaultAppLanguage) {
  TempDir dir;
  HeadlessApp app(dir / "data");
  register_shell_commands(app);
  // In the first case the "C" entry of LANGUAGE is passed over and de_DE wins over LANG. In the
  // second, encoding and modifier are cut and the underscore becomes a hyphen: sr_RS.UTF-8@latin
  // gives sr-RS. POSIX names no language, so the tag is null.
  const std::pair<orvak::test::EnvOverrides, json> cases[] = {
      {{{"LANGUAGE", "C:de_DE"}, {"LC_ALL", std::nullopt}, {"LC_MESSAGES", std::nullopt}, {"LANG", "en_US.UTF-8"}},
       "de-DE"},
      {{{"LANGUAGE", std::nullopt}, {"LC_ALL", "sr_RS.UTF-8@latin"}, {"LC_MESSAGES", std::nullopt}, {"LANG", "en_US"}},
       "sr-RS"},
      {{{"LANGUAGE", std::nullopt}, {"LC_ALL", std::nullopt}, {"LC_MESSAGES", std::nullopt}, {"LANG", "POSIX"}},
       nullptr},
  };
  for (const auto& [env, tag] : cases) {
    // Set anew for each case while the app stays the same, so the locale has to be read at the
    // time of the call.
    orvak::test::ScopedEnv scoped(env);
    EXPECT_EQ(call_ok(app, "shell_os_locale"), tag);
    // Where pages get null, the settings fall back to "en".
    EXPECT_EQ(orvak::settings::get_default_settings().app_language, tag.is_null() ? "en" : tag.get<std::string>());
  }
}

// Page-to-page events, the application version and the window drag; a page never sizes,
// places, shows or hides its window, so those have no command at all.
TEST(ShellCommands, EventsVersionAndDraggingForThePages) {
  TempDir dir;
  HeadlessApp app(dir / "data");
  // The headless shell accepts a targeted event only for a label it knows, so this has to precede
  // the emits.
  app.add_window_label("notetaker_panel");
  register_shell_commands(app);

  call_ok(app, "shell_emit", {{"event", "orvak-open-section"}, {"payload", "models"}});
  call_ok(app, "shell_emit", {{"event", "check-for-updates"}, {"target", {{"kind", "Any"}}}});
  call_ok(app, "shell_emit",
          {{"event", "orvak-open-section"}, {"payload", {{"deep", {1, 2}}}}, {"target", {{"kind", "AnyLabel"}, {"label", "notetaker_panel"}}}});
  call_ok(app, "shell_emit", {{"event", "x"}, {"target", {{"kind", "AnyLabel"}, {"label", "not_open_yet"}}}});
  auto events = app.events();
  // Four calls succeeded but three events were kept: the one for not_open_yet was dropped without
  // an error. An empty window label marks an event sent to no window in particular, and a payload
  // left out arrives as null.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].window_label, "");
  EXPECT_EQ(events[0].payload_json, R"("models")");
  EXPECT_EQ(events[1].event, "check-for-updates");
  EXPECT_EQ(events[1].payload_json, "null");
  EXPECT_EQ(events[2].window_label, "notetaker_panel");
  EXPECT_EQ(json::parse(events[2].payload_json), json({{"deep", {1, 2}}}));
  // A missing and an empty event name share one answer, and a target that is neither Any nor
  // carries a label is refused.
  const std::pair<const char*, const char*> refused[] = {
      {"{}", "invalid args `event` for command shell_emit: a non-empty string is required"},
      {R"({"event":""})", "invalid args `event` for command shell_emit: a non-empty string is required"},
      {R"({"event":"x","target":{"kind":"Window"}})",
       "invalid args `target` for command shell_emit: {kind: \"Any\"} or a window label is required"},
      {"[1]", "invalid args for command shell_emit: not an object"},
  };
  for (const auto& [args, error] : refused) EXPECT_EQ(call_error(app, "shell_emit", args), error) << args;

  // This literal has to change together with the application's version.
  EXPECT_EQ(call_ok(app, "shell_app_version"), "0.1.6");

  // The drag acts on the calling window; the headless shell has none to drag.
  auto drag = app.invoke_command("shell_window_start_dragging", "null", "notetaker_popup");
  EXPECT_FALSE(drag.ok);
  EXPECT_EQ(json::parse(drag.json), "window \"notetaker_popup\" not found (start dragging)");
  for (const char* name : {"shell_window_set_size", "shell_window_set_position", "shell_window_show", "shell_window_hide",
                           "shell_window_create"})
    EXPECT_FALSE(app.is_shell_command(name)) << name;
}

// No update is a successful null, which a page can tell apart from the error given while no
// Updater is managed.
TEST(ShellCommands, UpdaterCheckAnswersNoUpdate) {
  TempDir dir;
  HeadlessApp app(dir / "data");
  register_shell_commands(app);
  EXPECT_EQ(call_error(app, "shell_updater_check", "{}"), "the updater is not available in this mode");
  app.manage(std::make_shared<Updater>());
  EXPECT_TRUE(call_ok(app, "shell_updater_check", json::object()).is_null());
}
