/*
 * Sends one chat-completion request to the configured provider and returns the answer's text.
 * `send_chat_completion` builds a client with the provider's headers, adds the members that switch
 * reasoning off if asked, and posts the JSON body. When the endpoint refuses a request with those
 * members, it sends the body again without them. If that succeeds, the endpoint and model go into
 * a process-wide set guarded by a mutex, and later calls leave the members out from the start.
 */
#include <nlohmann/json.hpp>

#include <mutex>
#include <unordered_set>

#include "llm_client/decode.h"
#include "llm_client/llm_client.h"
#include "llm_client/log_target.h"
#include "log/log.h"

namespace orvak::llm_client {

namespace {

using ordered_json = nlohmann::ordered_json;
using json = nlohmann::json;

// Endpoints (trimmed base URL + "|" + model) that refused the reasoning-off members.
std::mutex& rejected_mutex() {
  // A function-local static is built on first use, and C++ makes that initialisation thread-safe.
  static std::mutex m;
  return m;
}
// Hold `rejected_mutex` for each access. The set lives in memory, so a restarted process learns
// the refusals again.
std::unordered_set<std::string>& REASONING_REJECTED_ENDPOINTS() {
  static std::unordered_set<std::string> set;
  return set;
}

// Characters a header value may not hold: controls other than tab, and DEL.
bool valid_header_value(const std::string& value) {
  // Read as unsigned: where char is signed, UTF-8 bytes from 0x80 up would be negative and fail
  // the `c <= 8` test.
  for (unsigned char c : value) {
    if ((c <= 8) || (c >= 10 && c <= 31) || c == 127) return false;
  }
  return true;
}

// Gives an undecodable body the same shape as a transport failure, so `describe_http_error` can
// word both.
HttpFailure decode_failure() {
  return HttpFailure{static_cast<unsigned>(HttpErrorKind::decode), std::nullopt, "error decoding response body", {}};
}

// The ordered type writes members in the order they are added here. Optional parts are left out
// entirely when absent, rather than sent as null.
ordered_json request_body(const ChatCompletionParams& p, const ReasoningOffFields& reasoning) {
  ordered_json body;
  body["model"] = p.model;
  ordered_json messages = ordered_json::array();
  if (p.system_prompt) messages.push_back({{"role", "system"}, {"content", *p.system_prompt}});
  messages.push_back({{"role", "user"}, {"content", p.user_content}});
  body["messages"] = std::move(messages);
  body["stream"] = false;
  if (p.schema) {
    ordered_json format;
    format["type"] = "json_schema";
    ordered_json schema;
    schema["name"] = "transcription_output";
    schema["strict"] = true;
    // Goes through text to become the ordered type that the rest of the body uses.
    schema["schema"] = ordered_json::parse(p.schema->dump());
    format["json_schema"] = std::move(schema);
    body["response_format"] = std::move(format);
  }
  if (reasoning.reasoning_effort) body["reasoning_effort"] = *reasoning.reasoning_effort;
  if (reasoning.reasoning) {
    ordered_json r = ordered_json::object();
    if (reasoning.reasoning->effort) r["effort"] = *reasoning.reasoning->effort;
    if (reasoning.reasoning->exclude) r["exclude"] = *reasoning.reasoning->exclude;
    body["reasoning"] = std::move(r);
  }
  // `thinking` holds JSON text, so it is parsed to go out as an object and not as a quoted string.
  if (reasoning.thinking) body["thinking"] = ordered_json::parse(*reasoning.thinking);
  return body;
}

// Cut: a provider's error page may be megabytes, and the text goes to the page and the log.
std::string error_body_text(const HttpResponse& r, std::string_view context) {
  // A body that could not be read has no usable text, so the reason for that failure stands in for
  // it.
  if (r.body_failure) return describe_http_error(context, *r.body_failure);
  return error_body(r);
}

}  // namespace

// Strips all trailing slashes, so bases ending in "/v1" and "/v1//" give the same request URL and
// the same key in the set of refusals.
std::string trimmed_base_url(const std::string& base_url) {
  std::string s = base_url;
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

Result<HttpClient> build_llm_client(const std::string& provider_id, const std::string& api_key,
                                    const HttpLimits& limits) {
  std::vector<HttpHeader> headers = {
      {"Content-Type", "application/json", false},
      {"Referer", kProductPage, false},
      {"User-Agent", std::string("Orvak/0.1 (+") + kProductPage + ")", false},
      {"X-Title", "Orvak", false},
  };
  // An empty key sends no credential header at all, which suits a server that asks for none.
  if (!api_key.empty()) {
    // The header layer's description never repeats the value: it holds the key.
    if (provider_id == "anthropic") {
      // Checked before the header is added, since a line break inside the key would otherwise end
      // the header early and start another.
      if (!valid_header_value(api_key)) {
        return fail("Invalid API key header value: failed to parse header value");
      }
      headers.push_back({"x-api-key", api_key, true});
      headers.push_back({"anthropic-version", "2023-06-01", false});
    } else {
      std::string value = "Bearer " + api_key;
      if (!valid_header_value(value)) {
        return fail("Invalid authorization header value: failed to parse header value");
      }
      headers.push_back({"Authorization", std::move(value), true});
    }
  }
  return HttpClient(std::move(headers), limits);
}

// Sets one of three forms, as providers differ in how reasoning is switched off. The host test
// comes first and so wins over the provider id.
ReasoningOffFields reasoning_off_fields(const PostProcessProvider& provider) {
  ReasoningOffFields f;
  std::string lower = provider.base_url;
  for (char& c : lower) {
    // Lowers ASCII letters only, whatever the locale: 'A' is 65 and becomes 97, 'a'. The host then
    // matches however the user typed it.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  if (lower.find(kThinkingStyleHost) != std::string::npos) {
    f.thinking = R"({"type":"disabled"})";
  } else if (provider.id == "openrouter") {
    // Goes out as "reasoning": {"effort": "none", "exclude": true}.
    f.reasoning = ReasoningOptions{std::string("none"), true};
  } else {
    f.reasoning_effort = "none";
  }
  return f;
}

Result<std::optional<std::string>> send_chat_completion(const ChatCompletionParams& p) {
  const std::string base = trimmed_base_url(p.provider.base_url);
  const std::string url = base + "/chat/completions";
  log::debug(kLogTarget, "Sending chat completion request to: {}", redact_url(url));

  auto client = build_llm_client(p.provider.id, p.api_key, p.limits);
  if (!client.ok()) return fail(client.error());

  // The model is part of the key, so a refusal for one model leaves others at the same base URL
  // unaffected.
  const std::string endpoint_key = base + "|" + p.model;
  ReasoningOffFields reasoning;
  if (p.disable_reasoning) {
    bool rejected;
    {
      // Locked for the lookup alone, so that other requests do not wait while this one is on the
      // network.
      std::lock_guard lock(rejected_mutex());
      rejected = REASONING_REJECTED_ENDPOINTS().count(endpoint_key) > 0;
    }
    if (!rejected) reasoning = reasoning_off_fields(p.provider);
  }

  auto sent = client.value().send("POST", url, request_body(p, reasoning).dump());
  if (auto* f = std::get_if<HttpFailure>(&sent)) return fail(describe_http_error("HTTP request failed", *f));
  HttpResponse response = std::move(std::get<HttpResponse>(sent));
  log::debug(kLogTarget, "Chat completion response received with status {} over {} from {}", status_text(response.status),
             response.http_version, redact_url(response.final_url));

  bool success = response.status >= 200 && response.status <= 299;
  // Just 400 and 422 can mean that a member was not accepted; a 401 or 500 goes straight to the
  // error below. Without reasoning members in the first body, a second one would be identical, so
  // there is no retry.
  if (!success && (response.status == 400 || response.status == 422) && reasoning.any()) {
    // Read now, because the retry's response replaces this one.
    std::string rejection = error_body_text(response, "Failed to read reasoning rejection response");
    log::info(kLogTarget, "Endpoint rejected request with reasoning disabled (status {}): {}. Retrying without reasoning fields",
              status_text(response.status), rejection);
    auto retried = client.value().send("POST", url, request_body(p, ReasoningOffFields{}).dump());
    if (auto* f = std::get_if<HttpFailure>(&retried)) return fail(describe_http_error("HTTP retry failed", *f));
    response = std::move(std::get<HttpResponse>(retried));
    log::debug(kLogTarget, "Chat completion retry response received with status {} over {} from {}",
               status_text(response.status), response.http_version, redact_url(response.final_url));
    // Worked out again so that the checks below judge the retry and not the refused first attempt.
    success = response.status >= 200 && response.status <= 299;
    if (success) {
      log::info(kLogTarget, "Retry without reasoning fields succeeded; '{}' (model '{}') will skip them from now on",
                redact_url(base), p.model);
      // Recorded after a successful retry alone: if the plain body fails too, the reasoning
      // members were not shown to be the cause. Two threads may get here with the same key, and
      // the set keeps one copy.
      std::lock_guard lock(rejected_mutex());
      REASONING_REJECTED_ENDPOINTS().insert(endpoint_key);
    }
  }

  if (!success) {
    return fail("API request failed with status " + status_text(response.status) + ": " +
                      error_body_text(response, "Failed to read API error response"));
  }
  // A success status can arrive with a body that then failed to read, so this is tested before
  // decoding.
  if (response.body_failure) return fail(describe_http_error("Failed to parse API response", *response.body_failure));
  auto content = decode_chat_answer(response.body);
  // The outer optional is empty when the body is not a valid answer. The inner one is empty when
  // the answer is valid but holds no text, such as null content or an empty list of choices, and
  // that is returned as a success.
  if (!content) return fail(describe_http_error("Failed to parse API response", decode_failure()));
  return std::move(*content);
}

}  // namespace orvak::llm_client
