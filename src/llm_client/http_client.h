#pragma once
// A small HTTP client over libcurl for the provider's JSON endpoints: default headers on every
// request, bounded connect and total time, a cap on response bodies, and redirects followed by
// hand so that credentials never travel to another origin. TLS peers are always verified.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "llm_client/http_error.h"

namespace orvak::llm_client {

struct HttpLimits {
  // A post-processing call sits inside a dictation: it must end, answered or not.
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{60'000};
  // Far above any real chat answer or model list.
  std::size_t max_body_bytes = 32u * 1024 * 1024;
  int max_redirects = 10;
};

struct HttpHeader {
  std::string name;
  std::string value;
  bool credential = false;  // dropped once a redirect leaves the first origin
};

struct HttpResponse {
  long status = 0;
  std::string http_version;  // "HTTP/1.1"
  std::string final_url;
  std::string content_type;
  std::string body;
  // Set when the head arrived but the body could not be read whole (time-out, size cap, reset).
  std::optional<HttpFailure> body_failure;
};

class HttpClient {
public:
  HttpClient(std::vector<HttpHeader> headers, HttpLimits limits);

  // The response once its head has arrived, or the failure before that.
  std::variant<HttpResponse, HttpFailure> send(const std::string& method, const std::string& url,
                                               const std::optional<std::string>& body) const;

  const std::vector<HttpHeader>& headers() const { return headers_; }

private:
  std::vector<HttpHeader> headers_;
  HttpLimits limits_;
};

// "200 OK", "401 Unauthorized": the code and its standard reason phrase.
std::string status_text(long status);

// The body as text, decoded by the character set the response declares (UTF-8 when none);
// undecodable bytes become U+FFFD.
std::string body_text(const HttpResponse& response);

// Whether `url` is an absolute http(s) URL with a host.
bool is_http_url(const std::string& url);

}  // namespace orvak::llm_client
