// notetaker_import through the command table on a real notes.db: a mixed batch and its report,
// the start taken from the file's modification time, one announcement per batch, and a
// transcript write that fails leaving no note behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "notetaker/importer/import_file.h"
#include "notetaker/notetaker.h"
#include "shell/headless_app.h"
#include "tests/support/command_table.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using orvak::notetaker::Notetaker;

namespace {

class ImportCommand : public ::testing::Test {
protected:
  void SetUp() override {
    auto created = Notetaker::create(app, dir / "data");
    ASSERT_TRUE(created) << created.error();
    n = *created;
    app.manage_once(n);
    orvak::test::install_command_table(app);
    fs::create_directories(dir / "in");
  }
  // A file written at `mtime_s` (UTC epoch seconds).
  std::string file(const std::string& name, const std::string& text, std::int64_t mtime_s = 1'700'000'000) {
    const fs::path path = dir / "in" / name;
    std::ofstream(path, std::ios::binary) << text;
    struct timespec times[2] = {{mtime_s, 0}, {mtime_s, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    return path.string();
  }
  nlohmann::json import(const std::vector<std::string>& paths) {
    app.clear_events();
    auto r = app.invoke_command("notetaker_import", nlohmann::json{{"paths", paths}}.dump());
    EXPECT_TRUE(r.ok) << r.json;
    last = r.json;
    return nlohmann::json::parse(r.json);
  }
  std::string last;  // the last report as sent, members in their order
  std::int64_t count(const std::string& sql) {
    return n->store().with_connection([&](orvak::utils::sqlite::Connection& db) {
      auto r = db.query_integer(sql);
      return r ? *r : -1;
    });
  }

  orvak::test::TempDir dir;
  orvak::shell::HeadlessApp app{dir / "data"};
  std::shared_ptr<Notetaker> n;
};

const char* kThreeLines = "Alice: one\nBob: two\nAlice: three\n";

TEST_F(ImportCommand, AnEmptyListImportsNothingAndSaysNothing) {
  import({});
  EXPECT_EQ(last, R"({"imported":0,"failed":[],"skipped":[]})");
  EXPECT_TRUE(app.events_named("notetaker-meetings-changed").empty());
}

TEST_F(ImportCommand, AMixedBatchGivesItsReportAndOneAnnouncement) {
  // A 30-minute transcript last written at 10:00:00 UTC starts at 09:30:00.
  const std::int64_t ten = 1'700'042'400;  // 2023-11-15 10:00:00 UTC
  const std::vector<std::string> paths = {
      file("call.vtt", "WEBVTT\n\n00:00:00.000 --> 00:30:00.000\nHello\n", ten),
      file("call.srt", "1\n00:00:01,000 --> 00:00:02,000\nHi\n"),
      file("call.txt", kThreeLines),
      file("call.md", "# Title\nJust a note\n"),
      file("call.json", R"({"title":"J","segments":[{"text":"x","start":1}]})"),
      file("call.docx", "x"),
  };
  auto report = import(paths);
  EXPECT_EQ(report["imported"], 5);
  EXPECT_EQ(report["failed"], nlohmann::json::array({"call.docx: Orvak can't read .docx files yet"}));
  EXPECT_EQ(app.events_named("notetaker-meetings-changed").size(), 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM meetings WHERE source = 'file' AND status = 'ready'"), 5);
  EXPECT_EQ(count("SELECT started_at FROM meetings WHERE notice = 'Imported from call.vtt'"), (ten - 1800) * 1000);
  EXPECT_EQ(count("SELECT duration_ms FROM meetings WHERE notice = 'Imported from call.vtt'"), 1'800'000);
  EXPECT_EQ(count("SELECT COUNT(*) FROM meetings WHERE title = 'Title' AND summary = 'Just a note'"), 1);

  auto page = app.invoke_command("notetaker_list_notes",
                                 R"({"query":{"source":"file","sort":"newest","limit":0,"offset":0}})");
  ASSERT_TRUE(page.ok) << page.json;
  EXPECT_EQ(nlohmann::json::parse(page.json)["total"], 5);

  // The same file again is another note.
  EXPECT_EQ(import({paths[2]})["imported"], 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM meetings WHERE notice = 'Imported from call.txt'"), 2);
}

// Ids are the second plus four hex digits: many files in one second (and calls closer than the
// clock's digits) still get ids of their own, in the same format.
TEST_F(ImportCommand, ManyFilesAtOnceEachGetTheirOwnNote) {
  std::set<std::string> ids;
  // More than the clock's digits can tell apart in the tens of milliseconds this takes.
  for (int i = 0; i < 20'000; ++i) {
    const std::string id = orvak::notetaker::new_meeting_id();
    ASSERT_EQ(id.size(), 20u) << id;
    ASSERT_EQ(id.find_first_not_of("0123456789-abcdef"), std::string::npos) << id;
    EXPECT_TRUE(ids.insert(id).second) << "handed out twice: " << id;
  }
  std::vector<std::string> paths;
  for (int i = 0; i < 300; ++i) paths.push_back(file("call_" + std::to_string(i) + ".vtt", "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nHi\n"));
  auto report = import(paths);
  EXPECT_EQ(report["failed"], nlohmann::json::array());
  EXPECT_EQ(report["imported"], 300);
  EXPECT_EQ(count("SELECT COUNT(DISTINCT id) FROM meetings"), 300);
}

// What a file had to leave out is in the answer, by file and reason; a cue whose time does not
// read is not stored with a made-up one.
TEST_F(ImportCommand, LeftOutCuesAreNamedInTheReport) {
  auto report = import({file("bad.vtt", "WEBVTT\n\n00:00:05.000 --> 00:00:0a.000\nHello\n\n00:00:09.000 --> 00:00:10.000\nBye\n"),
                        file("bad.srt", "1\n00:00:01,000 --> 00:00:02,000\nHi\n\n2\n00:00:03,000 -> 00:00:04,000\nWorld\n\n3\n"
                                        "00:00:05,000 --> 00:00:06,000\nAgain\n")});
  EXPECT_EQ(report["imported"], 2);
  EXPECT_EQ(report["skipped"], nlohmann::json::parse(R"([{"file":"bad.vtt","reason":"unreadable_time","count":1},)"
                                                     R"({"file":"bad.srt","reason":"unreadable_time","count":1}])"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM segments WHERE end_ms < start_ms"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM segments WHERE text LIKE '%Hello%' OR text LIKE '%World%'"), 0);
}

TEST_F(ImportCommand, AFailedTranscriptWriteLeavesNoNoteAndTheRetryImportsOnce) {
  const auto path = file("call.txt", kThreeLines);
  ASSERT_TRUE(n->store().with_connection([](orvak::utils::sqlite::Connection& db) {
    return db.exec("CREATE TRIGGER no_segments BEFORE INSERT ON segments BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
  }));
  import({path});
  EXPECT_EQ(last, R"({"imported":0,"failed":["call.txt: disk says no"],"skipped":[]})");
  EXPECT_EQ(count("SELECT COUNT(*) FROM meetings"), 0) << "no row without its transcript";
  EXPECT_TRUE(app.events_named("notetaker-meetings-changed").empty());

  ASSERT_TRUE(n->store().with_connection(
      [](orvak::utils::sqlite::Connection& db) { return db.exec("DROP TRIGGER no_segments"); }));
  EXPECT_EQ(import({path})["imported"], 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM meetings"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM segments"), 3);
}

// A FIFO or a folder in the batch is refused at once (an open() that waited for a writer would
// hold up this and every later command), a file whose only line has a time beyond any
// recording fails alone and says why, and the good file beside them is imported.
TEST_F(ImportCommand, FifosFoldersAndTimesOutOfRangeFailTheirFileOnly) {
  const fs::path fifo = dir / "in" / "pipe.vtt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(dir / "in" / "folder.srt");
  const std::vector<std::string> paths = {
      fifo.string(),
      (dir / "in" / "folder.srt").string(),
      file("huge.json", R"({"segments":[{"text":"x","start_ms":1e30}]})"),
      file("call.txt", kThreeLines),
  };
  auto report = import(paths);
  EXPECT_EQ(report["imported"], 1);
  EXPECT_EQ(report["failed"],
            nlohmann::json::array({"pipe.vtt: not a regular file", "folder.srt: Is a directory",
                                   "huge.json: No transcript or notes found"}));
  EXPECT_EQ(report["skipped"], nlohmann::json::parse(R"([{"file":"huge.json","reason":"time_out_of_range","count":1}])"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM meetings"), 1);
}

// A subtitle file with broken cues and a JSON transcript with bad lines are imported with their
// good lines; the report says, per file, how many lines were left out and why.
TEST_F(ImportCommand, BadLinesAreLeftOutAndTheReportCountsThem) {
  const std::vector<std::string> paths = {
      file("call.srt",
           "1\n00:00:01,000 --> 00:00:02,000\nHello\n\n2\n00:00:0x --> 00:00:04,000\nlost\n\n"
           "3\n1.5 --> 2.5\nlost too\n\n4\n00:00:10,000 --> 00:00:11,000\nBye\n"),
      file("call.json", R"({"segments":[{"text":"a","start":1},{"start":2},{"text":"b","start_ms":1e30},)"
                        R"({"text":"c","start":3}]})"),
      file("call.txt", kThreeLines),
  };
  auto report = import(paths);
  EXPECT_EQ(report["imported"], 3);
  EXPECT_EQ(report["failed"], nlohmann::json::array());
  EXPECT_EQ(report["skipped"], nlohmann::json::parse(R"([
    {"file":"call.srt","reason":"unreadable_time","count":2},
    {"file":"call.json","reason":"time_out_of_range","count":1},
    {"file":"call.json","reason":"no_text","count":1}])"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM segments s JOIN meetings m ON m.id = s.meeting_id "
                  "WHERE m.notice = 'Imported from call.srt'"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM segments s JOIN meetings m ON m.id = s.meeting_id "
                  "WHERE m.notice = 'Imported from call.json'"), 2);
}

// A file over the import limit is listed as failed with the limit, before any of it is read (a
// sparse file stands for a huge one); a file of just the limit is imported.
TEST_F(ImportCommand, AFileOverTheSizeLimitFailsWithTheLimit) {
  const std::string over = file("huge.srt", "");
  fs::resize_file(over, orvak::notetaker::importer::kMaxImportFileBytes + 1);
  std::string padded = kThreeLines;
  padded.resize(orvak::notetaker::importer::kMaxImportFileBytes, ' ');
  const std::string at_limit = file("long.txt", padded);
  auto report = import({over, at_limit});
  EXPECT_EQ(report["imported"], 1);
  EXPECT_EQ(report["failed"], nlohmann::json::array({"huge.srt: the file is larger than 16 MiB, the most Orvak imports"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM segments"), 3);
}

TEST_F(ImportCommand, AMissingPathsArgumentIsRefused) {
  auto r = app.invoke_command("notetaker_import", "{}");
  EXPECT_FALSE(r.ok);
}

}  // namespace
