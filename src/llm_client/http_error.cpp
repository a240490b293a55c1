/*
 * Turns an HttpFailure into one line of text that is both logged and returned, so the caller's
 * message and the log agree. The failure's URL passes through redact_url first, which rebuilds it
 * from chosen parts instead of cutting pieces out.
 */
#include "llm_client/http_error.h"

#include <curl/curl.h>

#include <memory>

#include "llm_client/log_target.h"
#include "log/log.h"

namespace orvak::llm_client {

namespace {
constexpr std::size_t kMaxCauses = 16;

// A part the URL lacks comes back as an empty string, which callers treat as absent.
std::string url_part(CURLU* u, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(u, part, &value, 0) != CURLUE_OK || !value) return {};
  std::string s(value);
  curl_free(value);
  return s;
}
}  // namespace

std::string redact_url(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  std::string text(url);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return "<invalid URL>";
  }
  std::string scheme = url_part(u.get(), CURLUPART_SCHEME);
  std::string host = url_part(u.get(), CURLUPART_HOST);
  std::string port = url_part(u.get(), CURLUPART_PORT);
  std::string path = url_part(u.get(), CURLUPART_PATH);
  if (scheme.empty()) return "<invalid URL>";
  for (char& c : host) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  if ((scheme == "https" && port == "443") || (scheme == "http" && port == "80")) port.clear();
  std::string out = scheme + "://" + host;
  if (!port.empty()) out += ":" + port;
  out += path.empty() ? "/" : path;
  return out;
}

std::string describe_http_error(std::string_view context, const HttpFailure& failure) {
  static constexpr std::pair<HttpErrorKind, const char*> names[] = {
      {HttpErrorKind::builder, "builder"}, {HttpErrorKind::connect, "connect"},   {HttpErrorKind::request, "request"},
      {HttpErrorKind::redirect, "redirect"}, {HttpErrorKind::timeout, "timeout"}, {HttpErrorKind::status, "status"},
      {HttpErrorKind::body, "body"},       {HttpErrorKind::decode, "decode"},     {HttpErrorKind::upgrade, "upgrade"},
  };
  std::string kinds;
  // Kinds appear in table order, so request and timeout together give "request, timeout".
  for (const auto& [kind, name] : names) {
    if (!failure.has(kind)) continue;
    if (!kinds.empty()) kinds += ", ";
    kinds += name;
  }
  if (kinds.empty()) kinds = "unknown";

  std::string text = std::string(context) + " (kind: " + kinds;
  if (failure.url) text += ", url: " + redact_url(*failure.url);
  text += ")";

  std::vector<std::string> causes;
  // Causes of a decode failure are left out of the text. The description then stands in, but only
  // when there is no URL.
  if (!failure.has(HttpErrorKind::decode)) {
    for (const auto& c : failure.causes) {
      if (causes.size() == kMaxCauses) break;
      causes.push_back(c);
    }
  }
  if (!causes.empty()) {
    text += ": caused by: ";
    for (std::size_t i = 0; i < causes.size(); ++i) {
      if (i) text += " -> ";
      text += causes[i];
    }
  } else if (!failure.url) {
    text += ": " + failure.description;
  }
  log::error(kLogTarget, "{}", text);
  return text;
}

}  // namespace orvak::llm_client
