#pragma once
// A failed HTTP exchange and its one-line description for users and logs.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvak::llm_client {

enum class HttpErrorKind : unsigned {
  builder = 1u << 0,
  connect = 1u << 1,
  request = 1u << 2,
  redirect = 1u << 3,
  timeout = 1u << 4,
  status = 1u << 5,
  body = 1u << 6,
  decode = 1u << 7,
  upgrade = 1u << 8,
};

struct HttpFailure {
  unsigned kinds = 0;                // HttpErrorKind bits
  std::optional<std::string> url;    // as requested; redacted whenever it is shown
  std::string description;           // the client's own one-line description
  std::vector<std::string> causes;   // the chain of causes, direct cause first

  bool has(HttpErrorKind k) const { return (kinds & static_cast<unsigned>(k)) != 0; }
};

// Scheme, host, port and path of an absolute URL; "<invalid URL>" when it does not parse.
std::string redact_url(std::string_view url);

// "<context> (kind: <kinds>[, url: <redacted>])[: caused by: a -> b | : <description>]",
// also written to the log at error level.
std::string describe_http_error(std::string_view context, const HttpFailure& failure);

}  // namespace orvak::llm_client
