/*
 * Runs HTTP transfers on libcurl's multi interface so that a cancelled download stops waiting at
 * once. A caller makes a handle with make_request, attaches a HeadCollector to it and adds it to a
 * CurlMulti. While run_until drives the transfers, libcurl calls the collector for each header
 * line, and the caller's `ready` test can look at what has arrived. Results of ended transfers
 * pile up in the CurlMulti until take_finished hands them out.
 */
#include "managers/model/download/curl_transfer.h"

#include <algorithm>
#include <cctype>
#include <mutex>

namespace orvak::managers::model::download {

namespace {

void init_curl_once() {
  // The flag makes concurrent first requests wait until the one global set-up is finished.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

Easy make_request(const std::string& url, const DownloadTimings& timings) {
  init_curl_once();
  Easy easy(curl_easy_init(), curl_easy_cleanup);
  // Callers have to test the handle, as options can only be set on a real one.
  if (!easy) return easy;
  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for timeouts, which do not mix with several threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  // With 2 the certificate must also match the host name, not merely be valid.
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timings.connect_timeout.count()));
  curl_easy_setopt(e, CURLOPT_USERAGENT, "orvak");
  // Big receive buffers keep the per-chunk overhead low on fast links.
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 512L * 1024L);
  return easy;
}

// `lower_name` must already be in lower case, as the stored names are: "Location" finds nothing,
// "location" does. If a header is repeated, the first one wins.
std::optional<std::string> ResponseHead::header(std::string_view lower_name) const {
  for (const auto& [name, value] : headers)
    if (name == lower_name) return value;
  return std::nullopt;
}

void HeadCollector::attach(CURL* easy) {
  // libcurl keeps the bare pointer, so the collector must stay alive and in place for as long as
  // the handle can still run.
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HeadCollector::on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
}

// libcurl aborts the transfer if the callback returns anything but the length it passed. Each path
// therefore returns `len`, and a line that makes no sense is simply skipped.
std::size_t HeadCollector::on_header(char* data, std::size_t size, std::size_t n, void* self_ptr) {
  auto* self = static_cast<HeadCollector*>(self_ptr);
  std::size_t len = size * n;
  std::string_view line(data, len);
  // A status line opens a new head, so a 302 followed by a 200 leaves two. The code is the run of
  // digits after the first space: "HTTP/1.1 206 Partial Content" gives 206.
  if (line.rfind("HTTP/", 0) == 0) {
    ResponseHead head;
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      long code = 0;
      for (std::size_t i = sp + 1; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i)
        code = code * 10 + (line[i] - '0');
      head.status = code;
    }
    self->responses_.push_back(std::move(head));
    return len;
  }
  if (self->responses_.empty()) return len;
  ResponseHead& cur = self->responses_.back();
  // The blank line closes a head, and only now are its headers complete enough to look for a
  // location. A 302 with one is not final, while a 304 without one is.
  if (line == "\r\n" || line == "\n") {
    bool interim = cur.status >= 100 && cur.status < 200;
    bool followed = cur.status >= 300 && cur.status < 400 && cur.header("location").has_value();
    if (!interim && !followed) self->final_seen_ = true;
    return len;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  std::string name(line.substr(0, colon));
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  cur.headers.emplace_back(trim(name), trim(line.substr(colon + 1)));
  return len;
}

CurlMulti::CurlMulti(const async_runtime::CancellationToken& token) : multi_(curl_multi_init()), token_(token) {
  init_curl_once();
  CURLM* m = multi_;
  // Captures the handle and not `this`. curl_multi_wakeup is made to be called from another thread
  // while a poll is waiting.
  wake_ = token_.on_cancel([m] { curl_multi_wakeup(m); });
}

CurlMulti::~CurlMulti() {
  // No wake-up may reach the handle once it is gone.
  wake_.reset();
  curl_multi_cleanup(multi_);
}

// Neither call takes ownership: the easy handle stays with the caller, who removes it here before
// cleaning it up.
void CurlMulti::add(CURL* easy) { curl_multi_add_handle(multi_, easy); }
void CurlMulti::remove(CURL* easy) { curl_multi_remove_handle(multi_, easy); }

// `ready` is tested before the deadline, so a transfer that completes in the last round still
// counts as ready. A token cancelled beforehand ends the call before any transfer moves.
CurlMulti::Wake CurlMulti::run_until(const std::function<bool()>& ready, std::chrono::steady_clock::time_point deadline) {
  using namespace std::chrono;
  while (true) {
    if (token_.is_cancelled()) return Wake::cancelled;
    int running = 0;
    curl_multi_perform(multi_, &running);
    int left = 0;
    // The message belongs to libcurl and does not outlast later calls, so handle and result are
    // copied out.
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg == CURLMSG_DONE) finished_.emplace_back(msg->easy_handle, msg->data.result);
    }
    if (ready()) return Wake::ready;
    if (token_.is_cancelled()) return Wake::cancelled;
    auto now = steady_clock::now();
    if (now >= deadline) return Wake::timeout;
    // The cast rounds down, so 0.4 ms left would become 0 and the loop would spin; adding one
    // makes it wait 1 ms.
    auto remaining = duration_cast<milliseconds>(deadline - now).count() + 1;
    // The cap also keeps the default deadline, which is centuries away, within the range of an
    // int.
    int wait_ms = static_cast<int>(std::min<long long>(remaining, 1000));
    curl_multi_poll(multi_, nullptr, 0, wait_ms, nullptr);
  }
}

// Leaves the list empty, so each result is handed out once, even if it was gathered over several
// run_until calls.
std::vector<std::pair<CURL*, CURLcode>> CurlMulti::take_finished() { return std::exchange(finished_, {}); }

std::string curl_error_text(CURLcode code, const char* error_buffer) {
  if (error_buffer && *error_buffer) return error_buffer;
  return curl_easy_strerror(code);
}

// Codes match exactly and never by their class: 404 gives "404 Not Found", but 599 gives "599
// <unknown status code>".
std::string http_status_text(long status) {
  static const std::pair<long, const char*> phrases[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non Authoritative Information"},
      {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
      {208, "Already Reported"}, {226, "IM Used"},
      {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
      {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
      {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
      {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
      {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"}, {414, "URI Too Long"},
      {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
      {418, "I'm a teapot"}, {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"},
      {424, "Failed Dependency"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
      {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
      {510, "Not Extended"}, {511, "Network Authentication Required"},
  };
  for (const auto& [code, phrase] : phrases)
    if (code == status) return std::to_string(status) + " " + phrase;
  return std::to_string(status) + " <unknown status code>";
}

}  // namespace orvak::managers::model::download
