/*
 * Downloads calendar links side by side through one curl multi handle and turns each answer into
 * events, a failure, or both. Each usable link gets a Feed that owns its easy handle; curl passes
 * it to the header and body callbacks and, as private data, back to the transfer loop. A callback
 * that stops a transfer leaves a flag saying why, and failure_of reads the flags before curl's own
 * result code. Each body is parsed inside the loop as its transfer ends, and the merged events are
 * sorted once, after the last one.
 */
#include "notetaker/calendar/calendar_fetch.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "llm_client/http_client.h"
#include "log/log.h"
#include "notetaker/calendar/ascii.h"
#include "notetaker/calendar/ics_parser.h"
#include "notetaker/calendar/ics_time.h"
#include "notetaker/calendar/link_finder.h"
#include "notetaker/calendar/log_target.h"
#include "utils/text.h"
#include "utils/utf8.h"

namespace orvak::notetaker::calendar {

namespace {

constexpr const char* kUserAgent = "Orvak-Notetaker/1.0";
constexpr const char* kAccept = "Accept: text/calendar, text/plain, */*";

// curl's global set-up has to be complete before a handle is made. call_once also holds back a
// second thread that starts a fetch meanwhile.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The state of one transfer. curl keeps its raw address for the callbacks, so it must not move: it
// lives behind a unique_ptr, and the vector of feeds can grow without disturbing it.
struct Feed {
  std::string link;  // as the caller gave it
  std::string url;
  std::string host;
  CURL* easy = nullptr;
  // curl keeps only a pointer to this list, so it must live as long as the transfer.
  curl_slist* headers = nullptr;
  std::string body;
  bool too_large = false;
  bool bad_status = false;
  bool done = false;
  std::string content_type;

  ~Feed() {
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
  }
};

// At the end of each response head: refuse a failed status or an announced oversize body
// before any of the body is read. Redirects are let through for curl to follow.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* feed = static_cast<Feed*>(user);
  size_t n = size * count;
  // curl hands over one header line per call; the empty line, CR LF or a bare LF, ends the head.
  // Only then are the status and the length of this response known.
  if (!(n == 2 && data[0] == '\r' && data[1] == '\n') && !(n == 1 && data[0] == '\n')) return n;
  long status = 0;
  curl_easy_getinfo(feed->easy, CURLINFO_RESPONSE_CODE, &status);
  // Interim (1xx) and redirect heads pass, since another head normally follows. A 3xx that turns
  // out to be the final answer is refused later, in failure_of.
  if (status < 200 || (status >= 300 && status < 400)) return n;
  if (status >= 400) {
    feed->bad_status = true;
    // Taking fewer bytes than were offered makes curl abort the transfer with a write error; the
    // flag keeps the real reason.
    return 0;
  }
  // The length stays -1 when the server announces none. Such an answer passes here and is measured
  // by on_body as it arrives.
  curl_off_t length = -1;
  curl_easy_getinfo(feed->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length > static_cast<curl_off_t>(kFeedSizeLimit)) {
    feed->too_large = true;
    return 0;
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* feed = static_cast<Feed*>(user);
  size_t n = size * count;
  // Checked before appending, so the body never grows past the limit: 5,242,880 bytes in all are
  // accepted, one more ends the transfer.
  if (feed->body.size() + n > kFeedSizeLimit) {
    feed->too_large = true;
    return 0;
  }
  feed->body.append(data, n);
  return n;
}

std::unique_ptr<Feed> make_feed(const std::string& link, const std::string& url, const FetchOptions& options) {
  auto feed = std::make_unique<Feed>();
  feed->link = link;
  feed->url = url;
  auto parts = split_url(url);
  // The host serves only the log messages, so a placeholder is enough when the link yields none.
  feed->host = parts && !parts->host.empty() ? parts->host : "unknown host";
  feed->easy = curl_easy_init();
  if (!feed->easy) return nullptr;
  feed->headers = curl_slist_append(nullptr, kAccept);
  CURL* h = feed->easy;
  curl_easy_setopt(h, CURLOPT_URL, feed->url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  // The same two schemes are set again for redirects below, so an answer cannot send the request
  // on to a file or another protocol.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  // Keeps curl from using signals for its time-outs, which does not go together with other threads
  // in the process.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (options.ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file->c_str());
  // Covers the whole transfer, redirects included. curl reads 0 as no limit at all.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, feed->headers);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, feed.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, feed.get());
  curl_easy_setopt(h, CURLOPT_PRIVATE, feed.get());
  return feed;
}

// Sorts curl's result codes into the kinds that have a wording of their own. Any other code
// becomes `other`, and curl's English text still goes with it.
FeedFailureKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return FeedFailureKind::timeout;
    case CURLE_COULDNT_RESOLVE_HOST: return FeedFailureKind::host_not_found;
    case CURLE_COULDNT_CONNECT: return FeedFailureKind::connection_refused;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: return FeedFailureKind::bad_link;
    default: return FeedFailureKind::other;
  }
}

// The failure of a finished transfer (the link not yet filled in), or nothing when its body can
// be parsed. curl's own texts carry no link, so no path or query can reach the log through them.
std::optional<FeedFailure> failure_of(Feed& feed, CURLcode code) {
  // The flags come before the result code: a transfer stopped by a callback ends as a write error,
  // which would hide the true cause.
  if (feed.too_large) return FeedFailure{{}, "feed larger than 5 MB", FeedFailureKind::too_large, std::nullopt};
  long status = 0;
  curl_easy_getinfo(feed.easy, CURLINFO_RESPONSE_CODE, &status);
  // Two cases meet here: a 404 stopped in on_header, where the code is a write error, and a
  // transfer that ended well with a status outside 200 to 299, such as a redirect without a
  // target.
  if (feed.bad_status || (code == CURLE_OK && (status < 200 || status > 299))) {
    return FeedFailure{{}, "HTTP " + llm_client::status_text(status), FeedFailureKind::http_status, status};
  }
  if (code != CURLE_OK) return FeedFailure{{}, std::string(curl_easy_strerror(code)), kind_of(code), std::nullopt};
  return std::nullopt;
}

// Chooses between two failure wordings once the parser has found no calendar. The declared type
// decides first; failing that, a '<' as the first visible character of the opening 1024 bytes
// counts as a web page.
bool looks_like_html(const Feed& feed) {
  if (::orvak::notetaker::calendar::ascii::istarts_with(feed.content_type, "text/html")) return true;
  std::string_view head = utils::trim_unicode_whitespace(std::string_view(feed.body).substr(0, 1024));
  return !head.empty() && head.front() == '<';
}

struct MultiHandle {
  CURLM* multi = curl_multi_init();
  ~MultiHandle() {
    if (multi) curl_multi_cleanup(multi);
  }
};

}  // namespace

const char* feed_failure_kind_name(FeedFailureKind kind) {
  // Without a default branch the compiler can warn when a new kind has no name here; the return
  // below the switch covers values outside the enum.
  switch (kind) {
    case FeedFailureKind::timeout: return "timeout";
    case FeedFailureKind::host_not_found: return "host_not_found";
    case FeedFailureKind::connection_refused: return "connection_refused";
    case FeedFailureKind::http_status: return "http_status";
    case FeedFailureKind::too_large: return "too_large";
    case FeedFailureKind::not_calendar: return "not_calendar";
    case FeedFailureKind::web_page: return "web_page";
    case FeedFailureKind::bad_link: return "bad_link";
    case FeedFailureKind::other: return "other";
  }
  return "other";
}

std::optional<std::string> normalize_feed_url(const std::string& url) {
  std::string u(utils::trim_unicode_whitespace(url));
  if (::orvak::notetaker::calendar::ascii::istarts_with(u, "webcals://")) u = "https://" + u.substr(10);
  else if (::orvak::notetaker::calendar::ascii::istarts_with(u, "webcal://")) u = "https://" + u.substr(9);
  if (!::orvak::notetaker::calendar::ascii::istarts_with(u, "https://") && !::orvak::notetaker::calendar::ascii::istarts_with(u, "http://")) return std::nullopt;
  return u;
}

// Starts a transfer for every usable link, runs the loop until none is left, then lists those that
// were cut off. Links refused at the start and transfers cut off go into the failures without a
// call of on_feed_done, which only finish makes.
FetchedFeeds fetch_calendar_feeds(const std::vector<std::string>& urls, int64_t from_ms, int64_t to_ms,
                                  const FetchOptions& options) {
  global_init();
  FetchedFeeds out;
  // Declared before the feeds, so it is destroyed after them: the easy handles are cleaned up
  // first, the multi handle last.
  MultiHandle m;
  if (!m.multi) {
    log::warn(calendar_log_target, "calendar: could not build HTTP client: {}", "out of memory");
    for (const std::string& raw : urls) out.failures.push_back({raw, "could not build HTTP client: out of memory", FeedFailureKind::other, std::nullopt});
    return out;
  }
  std::vector<std::unique_ptr<Feed>> feeds;
  for (const std::string& raw : urls) {
    auto url = normalize_feed_url(raw);
    if (!url) {
      log::warn(calendar_log_target, "calendar: ignoring invalid calendar URL");
      out.failures.push_back({raw, "not an http, https or webcal link", FeedFailureKind::bad_link, std::nullopt});
      continue;
    }
    auto feed = make_feed(raw, *url, options);
    if (!feed || curl_multi_add_handle(m.multi, feed->easy) != CURLM_OK) {
      log::warn(calendar_log_target, "calendar: feed task failed: {}", "could not start the request");
      out.failures.push_back({raw, "could not start the request", FeedFailureKind::other, std::nullopt});
      continue;
    }
    feeds.push_back(std::move(feed));
  }

  std::vector<CalendarEvent> merged;
  // The reading of every feed ends by the time the slowest transfer may end, plus the limit
  // of one reading, however many feeds there are.
  const auto reading_ends = std::chrono::steady_clock::now() + options.timeout + options.read_limit;
  std::size_t finished = 0;
  // Called once per finished feed, after its failure (if any) was listed last.
  auto tell = [&](const Feed& feed, const std::vector<CalendarEvent>* events, bool failed) {
    if (!options.on_feed_done) return;
    // Points into the failures vector, which may reallocate at the next failure, so the pointer
    // holds only during the callback.
    const FeedFailure* failure = failed ? &out.failures.back() : nullptr;
    // Counts only transfers that were started. With three of them, the first to finish reports 2
    // still running and the last reports 0.
    options.on_feed_done(FeedDone{feed.link, events, failure, feeds.size() - finished});
  };
  auto finish = [&](Feed& feed, CURLcode code) {
    // Both marks are set before anything is reported: `done` keeps the clean-up loop from listing
    // this feed again, and the count leaves it out of the number still running.
    feed.done = true;
    ++finished;
    if (auto failure = failure_of(feed, code)) {
      log::warn(calendar_log_target, "calendar: fetching feed from {} failed: {}", feed.host, failure->error);
      failure->url = feed.link;
      out.failures.push_back(std::move(*failure));
      tell(feed, nullptr, true);
      return;
    }
    const char* type = nullptr;
    // The text belongs to the easy handle and is null when the answer named no type, hence the
    // check and the copy.
    if (curl_easy_getinfo(feed.easy, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) feed.content_type = type;
    // An exception while this feed is read becomes a failure of this feed, and the other transfers
    // go on.
    try {
      // The zone database is read on its first use in the process: not a cost of this feed.
      static const bool zones_ready = [] {
        (void)find_iana_zone("UTC");
        (void)local_to_utc_ms(LocalDateTime{});
        return true;
      }();
      (void)zones_ready;
      std::string text = utils::utf8::lossy(feed.body);
      FeedLimits limits;
      if (options.expansion) limits.expansion = *options.expansion;
      const auto now = std::chrono::steady_clock::now();
      // With the default limits, reading_ends lies 20 s after the start. A feed that arrives at 2
      // s may be read until 7 s, one at 17 s only until 20 s, and one whose turn comes after 20 s
      // gets a deadline that is already reached. This replaces any deadline in the caller's
      // expansion limits.
      limits.expansion.deadline = std::min(now + options.read_limit, std::max(now, reading_ends));
      ParsedFeed parsed = parse_ics_feed(text, from_ms, to_ms, limits);
      if (!parsed.is_calendar) {
        // Has to be asked before the body is emptied below, since the test looks at its first
        // characters.
        const bool page = looks_like_html(feed);
        std::string failure = page ? "not an iCalendar feed (the answer is a web page)" : "not an iCalendar feed";
        log::warn(calendar_log_target, "calendar: fetching feed from {} failed: {}", feed.host, failure);
        out.failures.push_back(
            {feed.link, failure, page ? FeedFailureKind::web_page : FeedFailureKind::not_calendar, std::nullopt});
        feed.body = std::string();
        tell(feed, nullptr, true);
        return;
      }
      feed.body = std::string();
      if (parsed.error) {
        log::warn(calendar_log_target, "calendar: reading feed from {} stopped early: {}", feed.host, *parsed.error);
        // A reading that stopped early is listed as a failure and still delivers its events, so
        // the callback gets both pointers set.
        out.failures.push_back({feed.link, *parsed.error, FeedFailureKind::other, std::nullopt});
      }
      // Must come before the merge, which moves the events out. A callback that wants to keep them
      // has to copy them.
      tell(feed, &parsed.events, parsed.error.has_value());
      merged.insert(merged.end(), std::make_move_iterator(parsed.events.begin()),
                    std::make_move_iterator(parsed.events.end()));
    } catch (const std::exception& e) {
      log::warn(calendar_log_target, "calendar: feed task failed: {}", e.what());
      out.failures.push_back({feed.link, e.what(), FeedFailureKind::other, std::nullopt});
      tell(feed, nullptr, true);
    }
  };

  // Starts at the number of feeds, so the loop is skipped when no link was usable; from then on
  // curl updates it.
  int running = static_cast<int>(feeds.size());
  while (running > 0) {
    if (curl_multi_perform(m.multi, &running) != CURLM_OK) break;
    int queued = 0;
    // One step may complete several transfers, so the queue is emptied before waiting again.
    while (CURLMsg* msg = curl_multi_info_read(m.multi, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Feed* feed = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &feed);
      // Copied out first, because the message is no longer valid once its handle has been removed.
      CURLcode code = msg->data.result;
      curl_multi_remove_handle(m.multi, msg->easy_handle);
      if (feed) finish(*feed, code);
    }
    // Sleeps until a socket is ready or at most one second. With nothing left running there is
    // nothing to wait for, and the loop ends.
    if (running > 0 && curl_multi_poll(m.multi, nullptr, 0, 1000, nullptr) != CURLM_OK) break;
  }
  // Transfers the loop could not finish (a failure of the multi interface itself) count as
  // failed tasks; their handles are removed before the multi handle goes.
  for (auto& feed : feeds) {
    // For feeds that already finished, this second removal has no effect.
    curl_multi_remove_handle(m.multi, feed->easy);
    if (!feed->done) out.failures.push_back({feed->link, "the transfer was cut off", FeedFailureKind::other, std::nullopt});
  }
  // The events were merged in the order the feeds finished; sorting them here puts them in order
  // of time and keeps an id that came from two feeds only once.
  out.events = sort_dedup_events(std::move(merged));
  return out;
}

std::vector<CalendarEvent> fetch_calendar(const std::vector<std::string>& urls, int64_t from_ms, int64_t to_ms,
                                          const FetchOptions& options) {
  return fetch_calendar_feeds(urls, from_ms, to_ms, options).events;
}

std::string failures_to_json(const std::vector<FeedFailure>& failures) {
  std::string out = "[";
  for (std::size_t i = 0; i < failures.size(); ++i) {
    if (i) out += ',';
    out += "{\"url\":";
    utils::append_json_quoted(out, failures[i].url);
    out += ",\"error\":";
    utils::append_json_quoted(out, failures[i].error);
    out += ",\"kind\":\"";
    // Written without escaping, as the names are fixed plain words; the link and the error text
    // above can hold anything and are quoted.
    out += feed_failure_kind_name(failures[i].kind);
    out += "\",\"status\":";
    out += failures[i].status ? std::to_string(*failures[i].status) : std::string("null");
    out += '}';
  }
  out += ']';
  return out;
}

}  // namespace orvak::notetaker::calendar
