#pragma once
// The HTTP layer both download routes share: libcurl's multi interface with every wait one
// poll that the download's cancellation token wakes at once, the options every request takes
// (TLS verification on, only http and https, also after redirects, no compressed transfer),
// and the response heads as they arrive.

#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "async_runtime/cancellation_token.h"
#include "managers/model/download/download_state.h"

namespace orvak::managers::model::download {

using Easy = std::unique_ptr<CURL, void (*)(CURL*)>;
// A handle with the shared options, or null when libcurl cannot make one.
Easy make_request(const std::string& url, const DownloadTimings& timings);

// The heads of one request's responses (a redirect or an interim answer adds one each).
struct ResponseHead {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::optional<std::string> header(std::string_view lower_name) const;
};
class HeadCollector {
public:
  // Installs itself as the handle's header callback.
  void attach(CURL* easy);
  // The final response's head has arrived (not an interim answer, not a redirect followed).
  bool final_seen() const { return final_seen_; }
  const std::vector<ResponseHead>& responses() const { return responses_; }
  const ResponseHead* last() const { return responses_.empty() ? nullptr : &responses_.back(); }

private:
  static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* self);
  std::vector<ResponseHead> responses_;
  bool final_seen_ = false;
};

class CurlMulti {
public:
  explicit CurlMulti(const async_runtime::CancellationToken& token);
  ~CurlMulti();
  CurlMulti(const CurlMulti&) = delete;
  CurlMulti& operator=(const CurlMulti&) = delete;

  void add(CURL* easy);
  void remove(CURL* easy);

  enum class Wake { ready, timeout, cancelled };
  // Moves the transfers on until `ready()` holds (looked at after every round), the deadline
  // passes or the token is cancelled.
  Wake run_until(const std::function<bool()>& ready,
                 std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());
  // The handles that ended since the last call, with their results.
  std::vector<std::pair<CURL*, CURLcode>> take_finished();

private:
  CURLM* multi_;
  async_runtime::CancellationToken token_;
  async_runtime::CancellationToken::Registration wake_;
  std::vector<std::pair<CURL*, CURLcode>> finished_;
};

// libcurl's text for a failed transfer: its error buffer when filled, else the code's text.
std::string curl_error_text(CURLcode code, const char* error_buffer);

// "404 Not Found"; a number without a standard phrase gets "<unknown status code>".
std::string http_status_text(long status);

}  // namespace orvak::managers::model::download
