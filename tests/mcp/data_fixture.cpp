/*
 * Prepares what the MCP tests read: a dictation history, a notes database, a settings file and
 * calendar feeds over HTTP. The databases are filled through the application's own managers, with
 * direct SQL for values a test must choose itself. The writers finish before they return, so a
 * server started afterwards finds complete files. The feed server answers on its own threads, and
 * its delayed answers wait on a condition variable that the destructor signals. Errors show up as
 * gtest failures, not as return values.
 */
#include "tests/mcp/data_fixture.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <ctime>

#include "commands/typed_events.h"
#include "managers/history/manager.h"
#include "notetaker/store/note_store.h"
#include "notetaker/settings/notetaker_settings.h"
#include "notetaker/store/people.h"
#include "settings/kv_store.h"
#include "settings/settings.h"
#include "shell/headless_app.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "utils/sqlite/sqlite.h"

namespace orvak::test {

namespace store = notetaker::store;
using utils::sqlite::Value;

// Works in two passes, pairing ids[i] with dictations[i]. A failed ASSERT leaves only this
// function, so the calling test carries on after it.
void write_history(const std::filesystem::path& data, const std::vector<Dictation>& dictations) {
  auto app = std::make_shared<shell::HeadlessApp>(data);
  // As the desktop's set-up step does: history changes go out as a typed event.
  commands::mount_typed_events(*app);
  // Every saved dictation stays, whatever its made-up age or number.
  settings::update_settings(*app, [](settings::AppSettings& s) {
    s.recording_retention_period = settings::RecordingRetentionPeriod::never;
  });
  auto manager = managers::history::HistoryManager::create(*app, data);
  ASSERT_TRUE(manager) << manager.error();
  std::vector<std::int64_t> ids;
  for (std::size_t i = 0; i < dictations.size(); ++i) {
    const auto& d = dictations[i];
    // The flag follows has_value(), so an empty processed text is saved as present, which differs
    // from having none.
    auto entry = (*manager)->save_entry("orvak-" + std::to_string(i) + ".wav", d.text, d.processed.has_value(),
                                        d.processed, std::nullopt);
    ASSERT_TRUE(entry) << entry.error();
    ids.push_back(entry->id);
  }
  auto db = (*manager)->connect();
  ASSERT_TRUE(db) << db.error();
  // save_entry takes no time, so the wanted one is written over the saved row afterwards, in
  // seconds.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto r = db->run("UPDATE transcription_history SET timestamp = ?1 WHERE id = ?2", {dictations[i].timestamp, ids[i]});
    ASSERT_TRUE(r) << r.error();
  }
  // The settings file now, not 100 ms later from the store's own thread: the server started
  // next reads it, and a case that removes the folder must not meet the save half-way.
  settings::save_all_stores();
}

namespace {

// Builds a JSON array of strings, escaping only quotes and backslashes; no attendees gives [].
std::string attendees_json(const std::vector<std::string>& attendees) {
  std::string out = "[";
  for (std::size_t i = 0; i < attendees.size(); ++i) {
    if (i) out += ',';
    out += '"';
    for (char c : attendees[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "]";
}

// An unset value becomes SQL NULL, not an empty string.
Value opt(const std::optional<std::string>& v) { return v ? Value(*v) : Value(nullptr); }

}  // namespace

namespace {

// Folder names map to ids for the length of one call, so notes naming the same folder share it.
// The empty folders are created first, in the order given.
void add_notes_with_folders(store::NoteStore& s, const std::vector<Note>& notes,
                            const std::vector<std::string>& empty_folders) {
  std::map<std::string, std::string> folder_ids;
  // Each new folder takes the next number, the first being 1'700'000'000'001, so no two share one.
  std::int64_t clock = 1'700'000'000'000;
  auto folder_id = [&](const std::string& name) {
    auto it = folder_ids.find(name);
    if (it != folder_ids.end()) return it->second;
    auto created = s.create_folder(name, ++clock);
    EXPECT_TRUE(created) << created.error();
    // A failed creation is remembered as an empty id, so it is reported once for each name and not
    // tried again.
    return folder_ids[name] = created ? created->id : std::string();
  };
  for (const auto& name : empty_folders) folder_id(name);
  for (const auto& n : notes) {
    // The insert names the columns directly so that a test can set any status, notice or source.
    // The lambda returns a value, which rules out ASSERT inside it, since that macro returns
    // nothing.
    s.with_connection([&](utils::sqlite::Connection& db) {
      auto r = db.run(
          "INSERT INTO meetings (id, title, started_at, duration_ms, status, attendees, summary, notice, join_url, source)"
          " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
          {n.id, n.title, n.started_at, n.duration_ms, n.status, attendees_json(n.attendees), opt(n.summary),
           opt(n.notice), opt(n.join_url), n.source});
      EXPECT_TRUE(r) << r.error();
      auto people = store::set_note_people(db, n.id, n.attendees);
      EXPECT_TRUE(people) << people.error();
      return 0;
    });
    // Segments and folder come after the insert because both calls refer to the note by its id.
    auto segments = s.replace_segments(n.id, n.segments);
    ASSERT_TRUE(segments) << segments.error();
    if (n.folder) {
      auto moved = s.move_note(n.id, folder_id(*n.folder));
      ASSERT_TRUE(moved) << moved.error();
    }
  }
}

}  // namespace

void add_notes(store::NoteStore& store, const std::vector<Note>& notes) { add_notes_with_folders(store, notes, {}); }

void write_notes(const std::filesystem::path& data, const std::vector<Note>& notes, bool index_complete,
                 const std::vector<std::string>& empty_folders) {
  std::filesystem::create_directories(data / "notetaker");
  auto opened = store::NoteStore::open(data / "notetaker" / "notes.db");
  ASSERT_TRUE(opened) << opened.error();
  store::NoteStore& s = **opened;
  add_notes_with_folders(s, notes, empty_folders);
  if (!index_complete) {
    s.with_connection([](utils::sqlite::Connection& db) {
      // Removes the search row with the lowest rowid, leaving the index one short. With no rows
      // MIN is NULL, which equals nothing, so nothing is deleted.
      auto r = db.run("DELETE FROM notes_fts WHERE rowid = (SELECT MIN(rowid) FROM notes_fts)");
      EXPECT_TRUE(r) << r.error();
      return 0;
    });
  }
}

void write_calendar_settings(const std::filesystem::path& data, const std::vector<std::string>& urls) {
  notetaker::settings::NotetakerSettings settings;
  settings.calendar_urls = urls;
  std::filesystem::create_directories(data / "notetaker");
  auto written = notetaker::settings::write_settings_file(data / "notetaker", settings);
  ASSERT_TRUE(written) << written.error();
}

// One handler takes every GET. The special paths are tested before the bodies, so a body
// registered under "/loop.ics" would not be served.
FeedServer::FeedServer(std::map<std::string, std::string> bodies) : server_(std::make_unique<httplib::Server>()) {
  server_->Get(".*", [this, bodies = std::move(bodies)](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/status-500.ics") {
      res.status = 500;
      return;
    }
    if (req.path == "/loop.ics") {
      res.set_redirect("/loop.ics");
      return;
    }
    if (req.path == "/huge.ics") {
      // An empty calendar followed by 5,242,880 filler bytes, so the calendar text in front takes
      // it past 5 MB.
      res.set_content(feed({}) + std::string(5 * 1024 * 1024, 'x'), "text/calendar");
      return;
    }
    if (req.path == "/page.html") {
      res.set_content("<!DOCTYPE html><html><body>Sign in</body></html>", "text/html");
      return;
    }
    // Answers after eight seconds: past the MCP server's wait, well within the application's.
    if (req.path.rfind("/slow", 0) == 0) {
      // Waiting gives up the mutex, so several slow requests can wait at once and the destructor
      // can still lock it. Afterwards the request goes on to the body lookup below.
      std::unique_lock lock(mu_);
      released_cv_.wait_for(lock, std::chrono::seconds(8), [this] { return released_; });
    }
    if (req.path == "/hang.ics") {
      std::unique_lock lock(mu_);
      released_cv_.wait_for(lock, std::chrono::seconds(30), [this] { return released_; });
      res.status = 503;
      return;
    }
    auto it = bodies.find(req.path);
    if (it == bodies.end()) {
      res.status = 404;
      return;
    }
    res.set_content(it->second, "text/calendar");
  });
  // The system picks a free port. Binding happens before the thread starts, so url() is right as
  // soon as the constructor returns.
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Waits for the server to run, so that neither a test's request nor the destructor's stop()
  // comes too early.
  EXPECT_TRUE(wait_until([this] { return server_->is_running(); }));
}

// The order matters. The flag is set under the lock so that a handler about to wait cannot miss
// it, and the handlers are woken before the join, which could otherwise last up to the 30 seconds
// of "/hang.ics".
FeedServer::~FeedServer() {
  {
    std::lock_guard lock(mu_);
    released_ = true;
  }
  released_cv_.notify_all();
  server_->stop();
  thread_.join();
}

std::string FeedServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// struct tm counts years from 1900 and months from 0, so March 2026 is 126 and 2. timegm reads the
// fields as UTC whatever TZ says.
std::int64_t utc_seconds(int year, int month, int day, int hour, int minute) {
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  return static_cast<std::int64_t>(timegm(&tm));
}

// Milliseconds are dropped: 1'700'000'000'999 reads as 2023-11-14 22:13:20. The formatted text
// must fit in 63 characters.
std::string utc_text(std::int64_t ms, const char* format) {
  time_t t = static_cast<time_t>(ms / 1000);
  struct tm tm {};
  gmtime_r(&t, &tm);
  char out[64];
  std::strftime(out, sizeof out, format, &tm);
  return out;
}

// Lines are passed without their endings; each gets the CRLF that iCalendar requires. Long lines
// are not folded, and no events gives a valid frame with nothing in it.
std::string feed(const std::vector<std::vector<std::string>>& events, const std::vector<std::string>& calendar_lines) {
  std::string out = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n";
  for (const auto& l : calendar_lines) out += l + "\r\n";
  for (const auto& e : events) {
    out += "BEGIN:VEVENT\r\n";
    for (const auto& l : e) out += l + "\r\n";
    out += "END:VEVENT\r\n";
  }
  return out + "END:VCALENDAR\r\n";
}

}  // namespace orvak::test
