#pragma once
// Data folders as the desktop application leaves them: history.db written by the real history
// manager, notetaker/notes.db by the real notes store, notetaker/settings.json, and calendar
// feeds served over HTTP on 127.0.0.1.

#include <cstdint>
#include <filesystem>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "notetaker/store/records.h"

namespace orvak::notetaker::store {
class NoteStore;
}

namespace httplib {
class Server;
}

namespace orvak::test {

struct Dictation {
  std::int64_t timestamp = 0;  // seconds since the epoch
  std::string text;
  std::optional<std::string> processed = std::nullopt;
};

// Saves the dictations through the history manager (in order), then gives each its time.
void write_history(const std::filesystem::path& data, const std::vector<Dictation>& dictations);

struct Note {
  std::string id;
  std::string title = "Meeting";
  std::int64_t started_at = 0;  // epoch ms
  std::int64_t duration_ms = 0;
  std::string status = "ready";
  std::vector<std::string> attendees = {};
  std::optional<std::string> summary = std::nullopt;
  std::optional<std::string> notice = std::nullopt;
  std::optional<std::string> join_url = std::nullopt;
  std::string source = "orvak";
  std::optional<std::string> folder = std::nullopt;  // a folder name, created on first use
  std::vector<notetaker::store::TranscriptSegment> segments = {};
};

// Creates notetaker/notes.db through the notes store and adds the notes with their people,
// segments and search rows. With `index_complete` false one search row is removed, so that
// searches take the pattern fallback.
void write_notes(const std::filesystem::path& data, const std::vector<Note>& notes, bool index_complete = true,
                 const std::vector<std::string>& empty_folders = {});
// Adds the notes through an open store, as the desktop application does while it runs.
void add_notes(notetaker::store::NoteStore& store, const std::vector<Note>& notes);

// notetaker/settings.json naming the calendar links, written by the notetaker's own writer.
void write_calendar_settings(const std::filesystem::path& data, const std::vector<std::string>& urls);

// An HTTP server on 127.0.0.1 serving fixed bodies by path; other paths answer 404. A few
// paths misbehave as calendar servers do: "/status-500.ics" fails, "/loop.ics" redirects to
// itself, "/huge.ics" is over the 5 MB feed limit, "/page.html" is a web page, and
// "/hang.ics" answers only when the server goes; a path that starts with "/slow" answers its
// body (or 404) after eight seconds.
class FeedServer {
public:
  explicit FeedServer(std::map<std::string, std::string> bodies);
  ~FeedServer();
  std::string url(const std::string& path) const;
  int port() const { return port_; }

private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable released_cv_;
  bool released_ = false;
};

// Epoch seconds of a UTC reading; epoch ms of now; an instant (ms) as UTC text in a strftime
// format, and in the iCalendar form.
std::int64_t utc_seconds(int year, int month, int day, int hour = 0, int minute = 0);
std::int64_t now_ms();
std::string utc_text(std::int64_t ms, const char* format);
inline std::string ics_utc(std::int64_t ms) { return utc_text(ms, "%Y%m%dT%H%M%SZ"); }
std::string feed(const std::vector<std::vector<std::string>>& events, const std::vector<std::string>& calendar_lines = {});

}  // namespace orvak::test
