/*
 * Sends one HTTP request through libcurl and follows redirects by hand, with a fresh curl handle
 * for each hop. Each hop fills a Transfer through the header and body callbacks, and whether the
 * response head arrived decides between an HttpFailure and a response that carries a body_failure.
 * The deadline, redirect count and credentials flag live outside the loop, so they hold for the
 * whole chain of hops. The remaining functions check a URL before use and turn a response's status
 * and body into text.
 */
#include "llm_client/http_client.h"

#include <curl/curl.h>
#include <unicode/ucnv.h>

#include <memory>
#include <mutex>

namespace orvak::llm_client {

namespace {

// libcurl's global setup has to precede its handles and is not thread-safe in every build, so
// clients constructed at the same time on several threads wait here for a single call.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Equality needs all three members to match, so http and https on one host are different origins,
// as are two ports.
struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

// Flags of 0 make curl demand a scheme and refuse ones it does not support. Another scheme that
// curl does support can still parse, which is why callers test for http and https themselves.
std::optional<Origin> origin_of(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto get = [&](CURLUPart part, unsigned flags) {
    char* v = nullptr;
    std::string s;
    if (curl_url_get(u.get(), part, &v, flags) == CURLUE_OK && v) s = v;
    curl_free(v);
    return s;
  };
  Origin o{get(CURLUPART_SCHEME, 0), get(CURLUPART_HOST, 0), get(CURLUPART_PORT, CURLU_DEFAULT_PORT)};
  for (char& c : o.host) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  if (o.host.empty()) return std::nullopt;
  return o;
}

// State of one hop, written by the two callbacks while curl_easy_perform runs, so it has to
// outlive that call.
struct Transfer {
  std::string body;
  std::size_t cap = 0;
  bool too_large = false;
  bool head_complete = false;
  long head_status = 0;
};

// Called by curl once per header line, with data that is not NUL-terminated. A status line starts
// a new head: "HTTP/1.1 200 OK" has its first space at 8, so the three characters from 9 give 200.
// The blank line then completes the head, unless the status is below 200.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    t->head_complete = false;
    auto sp = line.find(' ');
    t->head_status = sp == std::string_view::npos ? 0 : std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
  } else if ((line == "\r\n" || line == "\n") && t->head_status >= 200) {
    t->head_complete = true;  // informational (1xx) heads are followed by the real one
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  // A body of exactly cap bytes passes. With a cap of 10 and 8 bytes held, a chunk of 3 is refused
  // whole and the 8 stay. The flag lets send() report the size limit instead of curl's generic
  // write error.
  if (t->body.size() + n > t->cap) {
    t->too_large = true;
    return 0;  // aborts the transfer
  }
  t->body.append(data, n);
  return n;
}

std::string version_text(long v) {
  switch (v) {
    case CURL_HTTP_VERSION_1_0: return "HTTP/1.0";
    case CURL_HTTP_VERSION_1_1: return "HTTP/1.1";
    case CURL_HTTP_VERSION_2_0: return "HTTP/2.0";
    case CURL_HTTP_VERSION_3: return "HTTP/3.0";
    default: return "HTTP/1.1";
  }
}

// Name lookup, TLS handshake and certificate errors count as connect failures too. Time-outs are
// absent because send() has to look at the connect time to classify them.
bool is_connect_failure(CURLcode rc) {
  return rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_RESOLVE_PROXY ||
         rc == CURLE_SSL_CONNECT_ERROR || rc == CURLE_PEER_FAILED_VERIFICATION || rc == CURLE_SSL_CACERT_BADFILE;
}

// The error buffer holds the specific message, so it goes first as the direct cause. When it is
// empty or equals the generic text, only the generic text is listed.
std::vector<std::string> causes_of(CURLcode rc, const char* errbuf) {
  std::vector<std::string> causes;
  std::string detail = errbuf;
  std::string generic = curl_easy_strerror(rc);
  if (!detail.empty() && detail != generic) causes.push_back(detail);
  causes.push_back(generic);
  return causes;
}

HttpFailure failure(unsigned kinds, std::optional<std::string> url, std::string description,
                    std::vector<std::string> causes) {
  return HttpFailure{kinds, std::move(url), std::move(description), std::move(causes)};
}

constexpr unsigned bit(HttpErrorKind k) { return static_cast<unsigned>(k); }

}  // namespace

bool is_http_url(const std::string& url) {
  auto o = origin_of(url);
  return o && (o->scheme == "http" || o->scheme == "https");
}

HttpClient::HttpClient(std::vector<HttpHeader> headers, HttpLimits limits)
    : headers_(std::move(headers)), limits_(limits) {
  global_init();
}

std::variant<HttpResponse, HttpFailure> HttpClient::send(const std::string& method_in, const std::string& url_in,
                                                         const std::optional<std::string>& body_in) const {
  auto first_origin = origin_of(url_in);
  if (!first_origin || (first_origin->scheme != "http" && first_origin->scheme != "https")) {
    bool parsed = first_origin.has_value();
    return failure(bit(HttpErrorKind::builder), parsed ? std::optional<std::string>(url_in) : std::nullopt,
                   "builder error", {parsed ? "URL scheme is not allowed" : "URL is not absolute or has no host"});
  }
  // One deadline covers all hops, so a chain of slow redirects cannot multiply total_timeout.
  const auto deadline = std::chrono::steady_clock::now() + limits_.total_timeout;
  std::string method = method_in;
  std::string url = url_in;
  std::optional<std::string> body = body_in;
  bool credentials = true;
  int redirects = 0;

  for (;;) {
    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // This check also keeps a zero from reaching CURLOPT_TIMEOUT_MS below, where curl takes 0 as
    // no time limit.
    if (remaining.count() <= 0) {
      return failure(bit(HttpErrorKind::request) | bit(HttpErrorKind::timeout), url, "error sending request",
                     {"operation timed out"});
    }
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return failure(bit(HttpErrorKind::builder), std::nullopt, "builder error", {"cannot create a transfer"});
    CURL* h = curl.get();
    char errbuf[CURL_ERROR_SIZE] = {0};
    Transfer t;
    t.cap = limits_.max_body_bytes;

    curl_slist* list = nullptr;
    for (const auto& hd : headers_) {
      // Tested on every hop because the list is rebuilt each time; the flag goes false once a
      // redirect leaves the first origin.
      if (hd.credential && !credentials) continue;
      list = curl_slist_append(list, (hd.name + ": " + hd.value).c_str());
    }
    list = curl_slist_append(list, "Accept: */*");
    // A header name with nothing after the colon removes curl's own header, so a larger POST does
    // not pause for a 100 Continue.
    list = curl_slist_append(list, "Expect:");
    // curl keeps only a pointer to the list, so this owner must live until the transfer is over.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(list, curl_slist_free_all);

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps curl from using signals for time-outs, which is unsuitable in a program with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connect_timeout.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    if (method == "POST") {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      // curl does not copy POSTFIELDS, so the data must outlive the perform call; a static empty
      // string serves a POST without a body. The explicit size lets the body contain NUL bytes.
      static const std::string no_body;
      const std::string& data = body ? *body : no_body;  // curl reads it during perform
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(data.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, data.c_str());
    } else {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }

    CURLcode rc = curl_easy_perform(h);
    // Without a complete head there is no response to hand back. Once the head is in, an error is
    // recorded in body_failure further down and the status and partial body are kept.
    if (rc != CURLE_OK && !t.head_complete) {
      unsigned kinds = bit(HttpErrorKind::request);
      if (is_connect_failure(rc)) kinds |= bit(HttpErrorKind::connect);
      if (rc == CURLE_OPERATION_TIMEDOUT) {
        kinds |= bit(HttpErrorKind::timeout);
        double connect_time = 0;
        curl_easy_getinfo(h, CURLINFO_CONNECT_TIME, &connect_time);
        // A connect time of zero means the time ran out before a connection was made, so the
        // failure is marked as connect as well as timeout.
        if (connect_time <= 0) kinds |= bit(HttpErrorKind::connect);
      }
      return failure(kinds, url, "error sending request", causes_of(rc, errbuf));
    }

    HttpResponse r;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
    long version = 0;
    curl_easy_getinfo(h, CURLINFO_HTTP_VERSION, &version);
    r.http_version = version_text(version);
    r.final_url = url;
    char* ct = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &ct) == CURLE_OK && ct) r.content_type = ct;
    r.body = std::move(t.body);
    if (rc != CURLE_OK) {
      unsigned kinds = bit(HttpErrorKind::body);
      if (rc == CURLE_OPERATION_TIMEDOUT) kinds |= bit(HttpErrorKind::timeout);
      std::vector<std::string> causes =
          t.too_large ? std::vector<std::string>{"response body is larger than " + std::to_string(limits_.max_body_bytes) +
                                                 " bytes"}
                      : causes_of(rc, errbuf);
      r.body_failure = failure(kinds, url, "error reading response body", std::move(causes));
    }

    bool redirect_status = r.status == 301 || r.status == 302 || r.status == 303 || r.status == 307 || r.status == 308;
    char* location = nullptr;
    // With automatic following off, curl gives the redirect target here as an absolute URL,
    // already resolved against the current one. The string belongs to the handle, so it is copied
    // before the handle goes at the end of this round.
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
    if (!redirect_status || !location) return r;

    std::string next = location;
    // With max_redirects at 10, ten redirects are followed and the eleventh fails.
    if (++redirects > limits_.max_redirects) {
      return failure(bit(HttpErrorKind::redirect), next, "error following redirect", {"too many redirects"});
    }
    auto next_origin = origin_of(next);
    if (!next_origin || (next_origin->scheme != "http" && next_origin->scheme != "https")) {
      return failure(bit(HttpErrorKind::redirect), std::nullopt, "error following redirect",
                     {"redirect to a URL that is not http or https"});
    }
    // Credentials belong to the origin the caller named; once the chain leaves it they stay off.
    if (!(*next_origin == *first_origin)) credentials = false;
    // 307 and 308 are left out, so they repeat the same method and body at the new URL.
    if ((r.status == 301 || r.status == 302 || r.status == 303) && method != "GET") {
      method = "GET";
      body.reset();
    }
    url = next;
  }
}

std::string status_text(long status) {
  static const std::pair<long, const char*> reasons[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {200, "OK"}, {201, "Created"}, {202, "Accepted"},
      {203, "Non Authoritative Information"}, {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"},
      {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
      {304, "Not Modified"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"},
      {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"},
      {405, "Method Not Allowed"}, {406, "Not Acceptable"}, {407, "Proxy Authentication Required"},
      {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"},
      {412, "Precondition Failed"}, {413, "Payload Too Large"}, {414, "URI Too Long"},
      {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
      {418, "I'm a teapot"}, {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"},
      {424, "Failed Dependency"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
      {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"}, {503, "Service Unavailable"},
      {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"}, {507, "Insufficient Storage"},
      {511, "Network Authentication Required"},
  };
  for (const auto& [code, reason] : reasons) {
    if (code == status) return std::to_string(status) + " " + reason;
  }
  // A code outside the table gives the bare number, such as "299".
  return std::to_string(status);
}

std::string body_text(const HttpResponse& response) {
  std::string charset = "UTF-8";
  auto pos = response.content_type.find("charset=");
  if (pos != std::string::npos) {
    charset = response.content_type.substr(pos + 8);
    // For `application/json; charset="utf-8"` the text after "charset=" is `"utf-8"`, and the
    // quotes are then stripped. ICU would not know the name with them on.
    charset = charset.substr(0, charset.find_first_of("; "));
    if (charset.size() >= 2 && charset.front() == '"') charset = charset.substr(1, charset.size() - 2);
  }
  auto convert = [&](const char* from) -> std::optional<std::string> {
    UErrorCode status = U_ZERO_ERROR;
    const auto len = static_cast<int32_t>(response.body.size());
    // The first pass has no target and only measures, so a buffer overflow status is the expected
    // result. One byte more than needed leaves room for ICU's terminator, and resize then drops
    // it.
    int32_t need = ucnv_convert("UTF-8", from, nullptr, 0, response.body.data(), len, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
    std::string out(static_cast<std::size_t>(need) + 1, '\0');
    // ICU functions do nothing when handed a failed status, so the overflow has to be cleared
    // before the real conversion.
    status = U_ZERO_ERROR;
    int32_t n = ucnv_convert("UTF-8", from, out.data(), static_cast<int32_t>(out.size()), response.body.data(), len,
                             &status);
    if (U_FAILURE(status)) return std::nullopt;
    out.resize(static_cast<std::size_t>(n));
    return out;
  };
  if (response.body.empty()) return {};
  // A charset ICU cannot convert from falls back to UTF-8, and if that fails too the raw bytes are
  // returned.
  if (auto s = convert(charset.c_str())) return *s;
  if (auto s = convert("UTF-8")) return *s;
  return response.body;
}

}  // namespace orvak::llm_client
