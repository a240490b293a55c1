// The command table as the shell reaches it: exact name matching, argument reading before any
// handler runs, answers of sync and async commands through AppHandle::deliver, handler faults,
// and the commands whose subsystem is not part of this build.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "app/dispatch/entries.h"
#include "app/dispatch/table.h"
#include "async_runtime/async_runtime.h"
#include "log/outputs.h"
#include "settings/settings.h"
#include "shell/headless_app.h"
#include "tests/support/command_table.h"
#include "tests/support/log_capture.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace orvak::app::dispatch {
namespace {

using shell::CommandResult;

// Calls the application's own command table on a headless app with an empty data directory.
// Services a test needs beyond the table are not registered, which the rejection tests below rely
// on. The directory is declared before the app, so it outlives it.
class RealTable : public ::testing::Test {
protected:
  void SetUp() override { test::install_command_table(app); }
  CommandResult call(const std::string& name, const std::string& args = "{}") { return app.invoke_command(name, args); }
  // The whole settings object as text, so that comparing two of these notices a change in
  // whichever setting.
  std::string stored() { return settings::get_settings(app).serialize(); }

  test::TempDir dir;
  shell::HeadlessApp app{dir.path() / "data"};
};

TEST_F(RealTable, EveryDeclaredNameIsFoundExactlyAndNothingElse) {
  auto table = command_table();
  // The count is exact: adding or removing a command means changing this number too.
  ASSERT_EQ(table->size(), 175u);
  for (const auto& e : table->entries()) {
    ASSERT_EQ(table->find(e.name), &e) << e.name;
    // A name short of its last character must not match, which catches a lookup by prefix. It also
    // means that no command may be named like another one minus its final letter.
    EXPECT_EQ(table->find(e.name.substr(0, e.name.size() - 1)), nullptr) << e.name;
  }
  // Near misses of one real name: other case, surrounding blanks, a trailing newline, a cut name,
  // camel case and the empty name. The lookup neither trims nor folds, and the rejection quotes
  // the name just as it was sent.
  const char* unknown[] = {"Is_laptop", "is_laptop ", " is_laptop", "is_lapto", "IS_LAPTOP", "", "is_laptop\n",
                           "isLaptop"};
  for (const char* name : unknown) {
    EXPECT_EQ(table->find(name), nullptr) << name;
    auto r = call(name);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.json, nlohmann::json("Command " + std::string(name) + " not found").dump()) << name;
  }
  EXPECT_EQ(table->find(std::string(200, 'a')), nullptr);
}

TEST_F(RealTable, ArgumentsAreReadBeforeTheHandlerAndARejectionChangesNothing) {
  const std::string before = stored();
  // The log level is a process-wide value besides the stored settings, so it is compared
  // separately; two of the cases aim at it.
  const auto level_before = log::LOG_LEVEL.load();
  struct Case {
    const char* name;
    const char* args;
    const char* error;
  };
  // The texts are compared in full. They separate a missing key, a wrong JSON type (1.5 where a
  // usize is due) and a right type out of range: 70000 is above the u16 maximum of 65535, and -1
  // is below zero.
  const Case cases[] = {
      {"change_audio_feedback_setting", "{}",
       "invalid args `enabled` for command `change_audio_feedback_setting`: command change_audio_feedback_setting "
       "missing required key enabled"},
      {"change_audio_feedback_setting", R"({"enabled":"yes"})",
       "invalid args `enabled` for command `change_audio_feedback_setting`: invalid type: string \"yes\", expected a "
       "boolean"},
      {"set_log_level", "{}",
       "invalid args `level` for command `set_log_level`: command set_log_level missing required key level"},
      {"set_log_level", R"({"level":6})",
       "invalid args `level` for command `set_log_level`: invalid value: integer `6`, expected 1-5"},
      {"change_show_whats_new_on_update_setting", R"({"enabled":"true"})",
       "invalid args `enabled` for command `change_show_whats_new_on_update_setting`: invalid type: string \"true\", "
       "expected a boolean"},
      // snake_case keys are not the wire keys
      {"change_post_process_api_key_setting", R"({"provider_id":"openai","api_key":"k"})",
       "invalid args `providerId` for command `change_post_process_api_key_setting`: command "
       "change_post_process_api_key_setting missing required key providerId"},
      {"set_selected_channel", R"({"channel":70000})",
       "invalid args `channel` for command `set_selected_channel`: invalid value: integer `70000`, expected u16"},
      {"set_selected_channel", R"({"channel":-1})",
       "invalid args `channel` for command `set_selected_channel`: invalid value: integer `-1`, expected u16"},
      {"update_history_limit", R"({"limit":1.5})",
       "invalid args `limit` for command `update_history_limit`: invalid type: floating point `1.5`, expected usize"},
      {"change_shortcut_activation_setting", R"({"activation":"hold"})",
       "invalid args `activation` for command `change_shortcut_activation_setting`: unknown variant `hold`, expected "
       "one of `toggle`, `push_to_talk`, `hold_or_toggle`"},
      {"set_model_unload_timeout", R"({"timeout":"min_2"})",
       "invalid args `timeout` for command `set_model_unload_timeout`: unknown variant `min_2`, expected one of "
       "`never`, `immediately`, `min2`, `min5`, `min10`, `min15`, `hour1`, `sec15`"},
      {"change_vad_backend_setting", R"({"backend":"Silero"})",
       "invalid args `backend` for command `change_vad_backend_setting`: unknown variant `Silero`, expected `silero` "
       "or `earshot`"},
      // a command whose subsystem is missing still reads its arguments first
      {"notetaker_start", R"({"title":5})",
       "invalid args `title` for command `notetaker_start`: invalid type: integer `5`, expected a string"},
      {"notetaker_list_notes", R"({"query":{"limit":1,"offset":0}})",
       "invalid args `query` for command `notetaker_list_notes`: missing field `sort`"},
  };
  for (const auto& c : cases) {
    auto r = call(c.name, c.args);
    EXPECT_FALSE(r.ok) << c.name << " " << c.args;
    // A rejection travels as a JSON string, so the expected text is dumped too; that adds the
    // outer quotes and escapes the inner ones, as around "yes".
    EXPECT_EQ(r.json, nlohmann::json(c.error).dump()) << c.name << " " << c.args;
  }
  EXPECT_EQ(stored(), before);
  EXPECT_EQ(log::LOG_LEVEL.load(), level_before);
}

// For an optional argument an explicit null and a missing key mean the same: both clear the stored
// value. Keys the command does not declare are ignored.
TEST_F(RealTable, NullOptionalsAndExtraKeysChangeNothing) {
  auto s = settings::get_settings(app);
  s.external_script_path = "/usr/bin/true";
  settings::write_settings(app, s);
  ASSERT_TRUE(call("change_external_script_path_setting", R"({"path":null})").ok);
  EXPECT_FALSE(settings::get_settings(app).external_script_path.has_value());
  // The first call cleared the stored path, so it is set again from the local copy; otherwise the
  // second call would have nothing to clear and would prove nothing.
  s.external_script_path = "/usr/bin/true";
  settings::write_settings(app, s);
  ASSERT_TRUE(call("change_external_script_path_setting", "{}").ok);
  EXPECT_FALSE(settings::get_settings(app).external_script_path.has_value());

  // The lookalike keys carry false, so a lookup that ignored case or matched loosely could switch
  // the setting off.
  auto r = call("change_audio_feedback_setting", R"({"enabled":true,"Enabled":false,"enabled_":false,"other":[1]})");
  EXPECT_TRUE(r.ok) << r.json;
  EXPECT_EQ(r.json, "null");
  EXPECT_TRUE(settings::get_settings(app).audio_feedback);
}

TEST_F(RealTable, AnswersOfPlainAndValueOrErrorCommands) {
  EXPECT_EQ(call("overlay_drag_start").json, "null");
  EXPECT_EQ(call("is_portable").json, "false");
  EXPECT_EQ(call("cancel_operation").json, "null");
  EXPECT_EQ(call("finish_recording").json, "null");
  EXPECT_EQ(call("get_available_typing_tools").json, R"(["auto"])");
  auto settings_answer = nlohmann::json::parse(call("get_app_settings").json);
  EXPECT_TRUE(settings_answer.contains("bindings"));
  // Nothing has been saved in this data directory, so the current settings have as many bindings
  // as the defaults.
  EXPECT_EQ(nlohmann::json::parse(call("get_default_settings").json)["bindings"].size(), settings_answer["bindings"].size());
  auto diagnostic = call("run_keyboard_diagnostic", R"({"durationSecs":null})");
  EXPECT_FALSE(diagnostic.ok);
  EXPECT_EQ(diagnostic.json, R"("The keyboard diagnostic is only supported on macOS")");
  // The duration is optional and makes no difference here: null and 5 get the same platform
  // answer.
  EXPECT_EQ(call("run_keyboard_diagnostic", R"({"durationSecs":5})").json, diagnostic.json);
  EXPECT_EQ(call("reopen_claude_desktop").json, R"("Quit and reopen Claude Desktop yourself.")");
  auto secure = nlohmann::json::parse(call("get_secure_input_status").json);
  EXPECT_EQ(secure["enabled"], false);
}

TEST_F(RealTable, MissingServicesAndSubsystemsAreNamedInTheRejection) {
  // The arguments are valid, so the call gets past argument reading and fails on the history
  // service that this fixture does not register. The rejection has to name both the service and
  // the command.
  auto history = call("get_history_entries", R"({"cursor":null,"limit":20})");
  EXPECT_FALSE(history.ok);
  EXPECT_NE(history.json.find("historyManager"), std::string::npos) << history.json;
  EXPECT_NE(history.json.find("get_history_entries"), std::string::npos) << history.json;

  // notetaker_start needs the notetaker service, which this application does not register.
  auto start = call("notetaker_start", R"({"title":null})");
  EXPECT_FALSE(start.ok);
  EXPECT_EQ(start.json,
            nlohmann::json("Command notetaker_start is not available: the notetaker service is not part of this build").dump());
  // Without arguments to read, the rejection is the same sentence with this command's own name in
  // it.
  auto detected = call("notetaker_start_detected");
  EXPECT_FALSE(detected.ok);
  EXPECT_EQ(detected.json,
            nlohmann::json("Command notetaker_start_detected is not available: the notetaker service is not part of this build")
                .dump());
}

// Commands whose answer cannot be an error answer as an idle notetaker with nothing on show
// would, when the notetaker never started; the catalogue's plain notetaker commands are all here.
TEST_F(RealTable, PlainNotetakerCommandsAnswerNeutrallyWithoutTheNotetaker) {
  struct Case {
    const char* name;
    const char* args;
    const char* answer;  // exact JSON; empty: checked below
  };
  // The import row shows that a file is reported by its base name: /tmp/none/call.txt becomes
  // "call.txt" in the failed list, and the call as a whole still succeeds.
  const Case cases[] = {
      {"notetaker_keep_recording", "{}", "null"},
      {"notetaker_pause", "{}", "false"},
      {"notetaker_resume", "{}", "false"},
      {"notetaker_summary_available", "{}", "false"},
      {"notetaker_live_state", "{}", R"({"panel":null,"segments":[]})"},
      {"notetaker_upcoming", "{}", "[]"},
      {"notetaker_calendar_errors", "{}", "[]"},
      {"notetaker_refresh_calendar", "{}", "[]"},
      {"notetaker_popup_data", "{}", "null"},
      {"notetaker_dismiss_popup", "{}", "null"},
      {"notetaker_open_main", R"({"meetingId":null})", "null"},
      {"notetaker_show_panel", "{}", "null"},
      {"notetaker_hide_panel", "{}", "null"},
      {"notetaker_toggle_panel", "{}", "null"},
      {"notetaker_widget_expand", R"({"expanded":true})", "null"},
      {"notetaker_wispr_pending", "{}", "null"},
      {"notetaker_import", R"({"paths":["/tmp/none/call.txt"]})",
       R"({"imported":0,"failed":["call.txt: the notetaker is not running"],"skipped":[]})"},
      {"notetaker_status", "{}", ""},
      {"notetaker_get_settings", "{}", ""},
      {"notetaker_data_dir", "{}", ""},
  };
  // The names tried here, held against the catalogue further down so that a new plain command
  // cannot be left out unnoticed.
  std::set<std::string> covered;
  for (const auto& c : cases) {
    covered.insert(c.name);
    auto r = call(c.name, c.args);
    EXPECT_TRUE(r.ok) << c.name << ": " << r.json;
    // An empty answer string marks a command whose result is only required to succeed in this
    // loop; its content is parsed and checked after it.
    if (*c.answer) {
      EXPECT_EQ(r.json, c.answer) << c.name;
    }
  }
  auto status = nlohmann::json::parse(call("notetaker_status").json);
  EXPECT_EQ(status["state"], "idle");
  EXPECT_TRUE(status["meeting_id"].is_null());
  EXPECT_EQ(status["processing"], nlohmann::json::array());
  EXPECT_EQ(status["paused"], false);
  // The settings it would start with: the defaults here, where none were saved.
  auto settings = nlohmann::json::parse(call("notetaker_get_settings").json);
  EXPECT_TRUE(settings.is_object() && !settings.empty()) << settings.dump();
  auto folder = nlohmann::json::parse(call("notetaker_data_dir").json);
  // The folder lies under the app's data directory. It is parsed from JSON first, so escaping in
  // the path does not matter.
  EXPECT_EQ(folder.get<std::string>(), (dir.path() / "data" / "notetaker").string());

  // Each catalogue line holds name, mode, arguments and result, separated by blanks.
  std::ifstream in(orvak::test::source_dir() / "tests/fixtures/command_catalogue.txt");
  std::string line;
  int plain = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name, mode, args, result;
    fields >> name >> mode >> args >> result;
    // Finding the prefix at position 0 means the name starts with it. A result containing "|error"
    // belongs to a command that can reject, which this test does not require to answer neutrally.
    if (name.rfind("notetaker_", 0) != 0 || result.find("|error") != std::string::npos) continue;
    ++plain;
    EXPECT_TRUE(covered.count(name)) << name << " answers plainly and is not checked here";
  }
  // A catalogue that could not be opened would run the loop zero times and pass; this lower bound
  // makes that a failure.
  EXPECT_GE(plain, 19);

  // Commands that may fail still say why.
  auto stop = call("notetaker_stop");
  EXPECT_FALSE(stop.ok);
  EXPECT_NE(stop.json.find("the notetaker service"), std::string::npos) << stop.json;
}

// --- the dispatcher's mechanics, on a table of its own ---

commands::bindings::CommandDeclaration declaration(const char* name, bool asynchronous,
                                                   std::vector<commands::bindings::Argument> args = {}) {
  commands::bindings::CommandDeclaration d;
  d.name = name;
  d.asynchronous = asynchronous;
  d.arguments = std::move(args);
  return d;
}

// Runs the dispatcher on five small handlers whose timing and faults the tests control. One mutex
// and flag form a gate that holds "slow" back; a second mutex guards the answers, which may arrive
// from another thread.
class OwnTable : public ::testing::Test {
protected:
  void SetUp() override {
    // The async entries need this runtime to run; one test below replaces it to see what happens
    // without it.
    app.manage_once(std::make_shared<async_runtime::AsyncRuntime>());
    std::vector<CommandEntry> entries;
    entries.push_back(async_entry("slow", [this](AppHandle&) {
      std::unique_lock lock(mutex);
      // The predicate is checked before waiting, so a gate opened before the task gets here is not
      // missed.
      released.wait(lock, [this] { return release; });
      return ok_string("slow done");
    }));
    // The template argument fixes the C++ type of the parameter. Its wire key, "count", comes from
    // the declaration below.
    entries.push_back(sync_entry<std::uint16_t>("quick", [](AppHandle&, std::uint16_t n) { return ok_json(std::to_string(n)); }));
    entries.push_back(sync_entry("throws", [](AppHandle&) -> CommandResult { throw std::runtime_error("boom"); }));
    entries.push_back(async_entry("throws_later", [](AppHandle&) -> CommandResult { throw std::runtime_error("later"); }));
    // The job throws inside the pool; the last argument is the text the caller is answered with in
    // that case, while the exception's own text goes to the log.
    entries.push_back(async_entry("pool_fails", [](AppHandle& app) {
      return pool_work_or_fail(
          app, []() -> CommandResult { throw std::runtime_error("the worker went away"); }, "pool_fails panicked");
    }));
    using settings::describe::primitive;
    // Entries and declarations have to agree in names, in sync or async mode and in argument
    // types, or the constructor throws; a handler added above needs its declaration here.
    table = std::make_shared<const CommandTable>(
        std::move(entries), std::vector{declaration("slow", true), declaration("quick", false, {{"count", primitive("u16")}}),
                                        declaration("throws", false), declaration("throws_later", true),
                                        declaration("pool_fails", true)});
    app.set_invoke_handler([this](shell::Invoke& invoke) { return table->dispatch(app, invoke); });
  }
  // A test that stops at a failed assertion before opening the gate would otherwise leave the
  // "slow" task waiting for good.
  void TearDown() override { open_gate(); }
  void open_gate() {
    std::lock_guard lock(mutex);
    release = true;
    released.notify_all();
  }
  // Delivers a call; its answer is appended to `answers` when it comes.
  void deliver(const std::string& name, const std::string& args = "{}") {
    // The callback keeps its own copy of the name, because an async answer can come after this
    // function has returned.
    shell::Invoke invoke{name, args, "main", [this, name](CommandResult r) {
                           std::lock_guard lock(answers_mutex);
                           answers.push_back(name + "=" + r.json);
                         }};
    app.deliver(invoke);
  }
  // Returns a copy taken under the lock, so that a test can look at it while further answers
  // arrive.
  std::vector<std::string> answered() {
    std::lock_guard lock(answers_mutex);
    return answers;
  }

  test::TempDir dir;
  shell::HeadlessApp app{dir.path() / "data"};
  std::shared_ptr<const CommandTable> table;
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  std::mutex answers_mutex;
  std::vector<std::string> answers;
};

TEST_F(OwnTable, AnAsyncCommandAnswersAfterALaterSyncOne) {
  deliver("slow");  // returns at once: the task waits for the gate
  deliver("quick", R"({"count":7})");
  // Checked without waiting: a sync command has answered by the time deliver returns, while "slow"
  // is still held by the gate.
  EXPECT_EQ(answered(), (std::vector<std::string>{"quick=7"}));
  open_gate();
  ASSERT_TRUE(test::wait_until([&] { return answered().size() == 2; }));
  // The order shows that the later call did not wait for the earlier one. The string result is
  // quoted as JSON, the number is passed on as it is.
  EXPECT_EQ(answered(), (std::vector<std::string>{"quick=7", R"(slow="slow done")"}));
}

// An exception must end as an answer, both from a sync handler and from an async task, and must
// not take the dispatcher down with it.
TEST_F(OwnTable, AThrowingHandlerIsRejectedAndTheNextCallIsServed) {
  deliver("throws");
  deliver("quick", R"({"count":1})");
  deliver("throws_later");
  ASSERT_TRUE(test::wait_until([&] { return answered().size() == 3; }));
  // The positions are fixed although one call is async: the two sync ones answer inside deliver,
  // before "throws_later" is even sent.
  auto got = answered();
  EXPECT_EQ(got[0], R"(throws="Command throws failed: boom")");
  EXPECT_EQ(got[1], "quick=1");
  EXPECT_EQ(got[2], R"(throws_later="Command throws_later failed: later")");
  deliver("quick", R"({"count":2})");
  EXPECT_EQ(answered().back(), "quick=2");
}

// A blocking job that cannot finish is answered as a failure with the command's own text (the
// accelerators list was once answered as three empty lists), its cause in the log.
TEST_F(OwnTable, AFailedBlockingJobIsRejectedNotAnsweredEmpty) {
  // The capture has to exist before the call, since the record is written while the job fails.
  test::LogCapture logs;
  deliver("pool_fails");
  ASSERT_TRUE(test::wait_until([&] { return answered().size() == 1; }));
  EXPECT_EQ(answered()[0], R"(pool_fails="pool_fails panicked")");
  // The log line is the command's failure text followed by the exception's message, and it is
  // written once.
  EXPECT_EQ(logs.count("pool_fails panicked: the worker went away"), 1);
}

TEST_F(OwnTable, AnAsyncCommandWithoutARuntimeIsRejected) {
  // Puts a null pointer in place of the runtime registered in SetUp, which the dispatcher treats
  // as no runtime.
  app.manage<async_runtime::AsyncRuntime>(nullptr);
  deliver("slow");
  // The rejection comes at once, without waiting, and the handler never starts; it would otherwise
  // hang on the closed gate.
  EXPECT_EQ(answered(), (std::vector<std::string>{R"(slow="Command slow cannot run: the async runtime is not running")"}));
}

TEST(TableFaults, ATableThatDisagreesWithItsDeclarationsIsRefused) {
  using settings::describe::primitive;
  // Builds a fresh entry list for each table, since every constructor call takes one of its own.
  auto quick = [] {
    std::vector<CommandEntry> e;
    e.push_back(sync_entry<std::uint16_t>("quick", [](AppHandle&, std::uint16_t) { return ok_null(); }));
    return e;
  };
  // The refused tables, in order: an entry without a declaration, async declared for a sync
  // handler, u32 declared for a 16-bit parameter, and a declaration without an entry.
  EXPECT_THROW(CommandTable(quick(), {}), std::logic_error);
  EXPECT_THROW(CommandTable(quick(), {declaration("quick", true, {{"count", primitive("u16")}})}), std::logic_error);
  EXPECT_THROW(CommandTable(quick(), {declaration("quick", false, {{"count", primitive("u32")}})}), std::logic_error);
  EXPECT_THROW(CommandTable(quick(), {declaration("quick", false, {{"count", primitive("u16")}}), declaration("other", false)}),
               std::logic_error);
  // The matching pair is accepted, so the throws above come from the differences alone. The entry
  // itself names no key; "count" is taken over from the declaration.
  CommandTable fine(quick(), {declaration("quick", false, {{"count", primitive("u16")}})});
  EXPECT_EQ(fine.find("quick")->keys, (std::vector<std::string>{"count"}));
}

}  // namespace
}  // namespace orvak::app::dispatch
