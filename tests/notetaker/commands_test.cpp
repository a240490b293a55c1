// The folder and people commands through the shell's command dispatch, on a real notes.db:
// their answers, their error texts, and the events after each change (none after a failure).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>

#include <nlohmann/json.hpp>

#include "tests/support/command_table.h"
#include "notetaker/notetaker.h"
#include "notetaker/store/people.h"
#include "shell/headless_app.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using orvak::notetaker::Notetaker;
using orvak::shell::CommandResult;
using orvak::test::TempDir;

namespace {

// Runs folder and people commands on a headless app whose data lives in a temporary directory, and
// checks the exact answers and events. SetUp creates the Notetaker on the app's own data folder,
// hands it to the app and installs the command table, in that order, before a test calls anything.
// Commands go through call(), which clears the recorded events first, so an event check speaks of
// the latest command alone and must directly follow it. sql() and integer() go past the commands
// to the same database, to plant rows and to read columns the answers do not carry.
class NotesCommands : public ::testing::Test {
protected:
  void SetUp() override {
    auto created = Notetaker::create(app, dir / "data");
    ASSERT_TRUE(created) << created.error();
    notetaker = *created;
    app.manage_once(notetaker);
    orvak::test::install_command_table(app);
  }
  CommandResult call(const std::string& name, const std::string& args = "{}") {
    app.clear_events();
    return app.invoke_command(name, args);
  }
  // A failure is recorded but does not end the test: the error answer is parsed and returned in
  // place of the result, so a member lookup on it afterwards may throw.
  nlohmann::json ok(const std::string& name, const std::string& args = "{}") {
    auto r = call(name, args);
    EXPECT_TRUE(r.ok) << name << ": " << r.json;
    return nlohmann::json::parse(r.json);
  }
  // Name and payload are joined by a space, so that one vector comparison covers the names, the
  // payloads, their number and their order.
  std::vector<std::string> event_names() const {
    std::vector<std::string> names;
    for (const auto& e : app.events()) names.push_back(e.event + " " + e.payload_json);
    return names;
  }
  // A change must send exactly two events, the status first and then the changed notice. The
  // payload is compared as text, so a new, renamed or reordered status member breaks each test
  // that calls this.
  void expect_notified() {
    EXPECT_EQ(event_names(),
              (std::vector<std::string>{
                  "notetaker-status "
                  R"({"state":"idle","meeting_id":null,"title":null,"elapsed_ms":0,"mic_level":0.0,"system_level":0.0,)"
                  R"("processing":[],"auto_stop_at_ms":null,"paused":false})",
                  "notetaker-meetings-changed null"}));
  }
  // The error answer is itself a JSON string, so the expected text is dumped first and gains its
  // quotes before the comparison.
  void expect_failure(const std::string& name, const std::string& args, const std::string& text) {
    auto r = call(name, args);
    EXPECT_FALSE(r.ok) << name << " " << args;
    EXPECT_EQ(r.json, nlohmann::json(text).dump()) << name << " " << args;
    EXPECT_TRUE(app.events().empty()) << name << " " << args;
  }
  void sql(const std::string& text) {
    notetaker->store().with_connection([&](orvak::utils::sqlite::Connection& db) {
      auto r = db.exec(text);
      EXPECT_TRUE(r) << r.error();
      return 0;
    });
  }
  // A failed query gives -1, which no count or position expected in these tests equals.
  std::int64_t integer(const std::string& text) {
    return notetaker->store().with_connection([&](orvak::utils::sqlite::Connection& db) {
      auto r = db.query_integer(text);
      EXPECT_TRUE(r) << r.error();
      return r ? *r : -1;
    });
  }

  // The order of these members matters: app is built from dir, and destruction runs backwards, so
  // the directory object outlives the app and the notetaker that use its path.
  TempDir dir;
  orvak::shell::HeadlessApp app{dir / "data"};
  std::shared_ptr<Notetaker> notetaker;
};

TEST_F(NotesCommands, CreateMakesPrivateFoldersAndAnEmptyStore) {
  for (const fs::path& p : {dir / "data" / "notetaker", dir / "data" / "notetaker" / "recordings"}) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
    // The mask drops the file type bits of st_mode, leaving the permissions: 0700 gives the owner
    // full access and group and others none.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
  EXPECT_TRUE(fs::exists(dir / "data" / "notetaker" / "notes.db"));
  EXPECT_TRUE(notetaker->store().search_ready());
  EXPECT_EQ(call("notetaker_folders").json, R"({"total":0,"folders":[]})");
  EXPECT_EQ(call("notetaker_people").json, "[]");
  EXPECT_TRUE(app.events().empty());
}

TEST_F(NotesCommands, AFoldersLife) {
  // Neither row names a folder, so both notes start outside any folder.
  sql("INSERT INTO meetings (id, title, started_at, status) VALUES ('n1', 'One', 1, 'ready'), ('n2', 'Two', 2, 'ready')");

  auto work = ok("notetaker_create_folder", R"({"name":"  Work \t"})");
  expect_notified();
  EXPECT_TRUE(std::regex_match(work["id"].get<std::string>(), std::regex("f[0-9]+"))) << work;
  EXPECT_EQ(work["name"], "Work");
  EXPECT_EQ(work["count"], 0);
  const std::string work_id = work["id"];
  // Folders made within one millisecond still get distinct ids ("x" appended).
  std::set<std::string> ids{work_id};
  // Several of these may fall in one millisecond, hence x* in the pattern; the set's insert
  // reports false for an id seen before.
  for (int i = 0; i < 5; ++i) {
    auto again = ok("notetaker_create_folder", R"({"name":"Work"})");  // names need not be unique
    EXPECT_TRUE(std::regex_match(again["id"].get<std::string>(), std::regex("f[0-9]+x*"))) << again;
    EXPECT_TRUE(ids.insert(again["id"]).second) << again;
  }
  // A fixed time forces the clash that the loop above meets only by chance.
  auto same_ms = notetaker->store().create_folder("A", 42);
  auto same_ms2 = notetaker->store().create_folder("B", 42);
  ASSERT_TRUE(same_ms && same_ms2);
  EXPECT_EQ(same_ms->id, "f42");
  EXPECT_EQ(same_ms2->id, "f42x");
  // This removes the five copies, A and B. Work stays with position 0 as the greatest, so Home
  // gets 1 and Side 2.
  sql("DELETE FROM folders WHERE id NOT IN ('" + work_id + "')");

  // Positions: one more than the greatest; a deleted folder leaves its gap.
  const std::string home_id = ok("notetaker_create_folder", R"({"name":"Home"})")["id"];
  const std::string side_id = ok("notetaker_create_folder", R"({"name":"Side"})")["id"];
  ok("notetaker_delete_folder", nlohmann::json({{"id", home_id}}).dump());
  expect_notified();
  const std::string last_id = ok("notetaker_create_folder", R"({"name":"Last"})")["id"];
  // Work 0, Home 1 (deleted), Side 2, Last 3: the gap at 1 is not reused.
  EXPECT_EQ(integer("SELECT position FROM folders WHERE id = '" + work_id + "'"), 0);
  EXPECT_EQ(integer("SELECT position FROM folders WHERE id = '" + side_id + "'"), 2);
  EXPECT_EQ(integer("SELECT position FROM folders WHERE id = '" + last_id + "'"), 3);

  // Filing notes and reading the bar.
  ok("notetaker_move_note", nlohmann::json({{"id", "n1"}, {"folderId", work_id}}).dump());
  expect_notified();
  ok("notetaker_move_note", nlohmann::json({{"id", "n2"}, {"folderId", work_id}}).dump());
  // Moving an unknown note answers as a success and files nothing: the total read next is still 2.
  ok("notetaker_move_note", nlohmann::json({{"id", "no-such-note"}, {"folderId", side_id}}).dump());
  auto bar = ok("notetaker_folders");
  EXPECT_EQ(bar["total"], 2);
  ASSERT_EQ(bar["folders"].size(), 3u);
  EXPECT_EQ(bar["folders"][0]["id"], work_id);
  EXPECT_EQ(bar["folders"][0]["count"], 2);
  EXPECT_EQ(bar["folders"][2]["name"], "Last");

  // Out of a folder with folderId null or absent.
  ok("notetaker_move_note", R"({"id":"n2","folderId":null})");
  expect_notified();
  EXPECT_EQ(integer("SELECT COUNT(*) FROM meetings WHERE folder_id IS NULL"), 1);
  // n2 is filed again because it is already out: without this the count of 1 would hold whatever
  // the call without folderId did.
  ok("notetaker_move_note", nlohmann::json({{"id", "n2"}, {"folderId", work_id}}).dump());
  ok("notetaker_move_note", R"({"id":"n2"})");
  EXPECT_EQ(integer("SELECT COUNT(*) FROM meetings WHERE folder_id IS NULL"), 1);

  // Rename: trimmed, the same name still counts as a change.
  ok("notetaker_rename_folder", nlohmann::json({{"id", work_id}, {"name", " Clients "}}).dump());
  expect_notified();
  ok("notetaker_rename_folder", nlohmann::json({{"id", work_id}, {"name", "Clients"}}).dump());
  expect_notified();

  // Deleting a folder keeps its notes, which then belong to no folder.
  ok("notetaker_delete_folder", nlohmann::json({{"id", work_id}}).dump());
  expect_notified();
  bar = ok("notetaker_folders");
  EXPECT_EQ(bar["total"], 2);
  EXPECT_EQ(bar["folders"].size(), 2u);
  // n2 was already loose and n1 came out with the deleted folder, which makes two.
  EXPECT_EQ(integer("SELECT COUNT(*) FROM meetings WHERE folder_id IS NULL"), 2);
  ok("notetaker_delete_folder", R"({"id":"never-was"})");  // not an error, still told
  expect_notified();

  // The two error texts, with nothing announced.
  expect_failure("notetaker_create_folder", R"({"name":" \u00a0\t"})", "A folder needs a name.");
  expect_failure("notetaker_rename_folder", nlohmann::json({{"id", side_id}, {"name", ""}}).dump(),
                 "A folder needs a name.");
  expect_failure("notetaker_rename_folder", nlohmann::json({{"id", work_id}, {"name", "Back"}}).dump(),
                 "That folder no longer exists.");
  expect_failure("notetaker_move_note", nlohmann::json({{"id", "n1"}, {"folderId", work_id}}).dump(),
                 "That folder no longer exists.");
  // An empty folderId is not read as null: it counts as the id of a folder that does not exist, so
  // the note is not taken out of its folder by it.
  expect_failure("notetaker_move_note", R"({"id":"n1","folderId":""})", "That folder no longer exists.");
  EXPECT_EQ(integer("SELECT COUNT(*) FROM meetings WHERE folder_id IS NULL"), 2);
  // Argument errors answer before the body runs.
  EXPECT_FALSE(call("notetaker_create_folder", "{}").ok);
  // A number is neither a folder id nor null; the calls around it lack the name and pass an array
  // instead of an object.
  EXPECT_FALSE(call("notetaker_move_note", R"({"id":"n1","folderId":7})").ok);
  EXPECT_FALSE(call("notetaker_delete_folder", "[1]").ok);
  EXPECT_TRUE(app.events().empty());
  EXPECT_EQ(integer("SELECT COUNT(*) FROM folders"), 2);
}

TEST_F(NotesCommands, PeopleAndDatabaseErrors) {
  sql("INSERT INTO meetings (id, title, started_at, status, attendees) VALUES "
      "('n1', 'One', 1, 'ready', '[\"Ann Lee\", \"bob@x.io\"]'), ('n2', 'Two', 2, 'ready', '[\"ann lee\"]');"
      "INSERT INTO note_people VALUES ('n1', 'ann lee', 'Ann Lee'), ('n1', 'bob@x.io', 'Bob'), ('n2', 'ann lee', 'ann lee');");
  // Rows are grouped by key, not by name: the two spellings of Ann make one person with count 2,
  // shown with the spelling from n2, the note that started later.
  EXPECT_EQ(call("notetaker_people").json,
            R"([{"key":"ann lee","name":"ann lee","count":2},{"key":"bob@x.io","name":"Bob","count":1}])");
  // A database error is the command's error text, and nothing is announced.
  sql("DROP TABLE folders");
  expect_failure("notetaker_create_folder", R"({"name":"X"})", "no such table: folders");
  // Deleting an unknown folder normally succeeds, as the test above shows, so this error can only
  // come from the missing table.
  expect_failure("notetaker_delete_folder", R"({"id":"f1"})", "no such table: folders");
  expect_failure("notetaker_folders", "{}", "no such table: folders");
}

}  // namespace
