/*
 * Asks a provider's server for its model ids. The overload taking an app reads the settings and
 * passes them to the one taking providers and keys, which picks the provider and turns down
 * requests that cannot work; list_provider_models then sends the GET and decodes the answer.
 * Failures come back as text in the Result.
 */
#include "llm_client/decode.h"
#include "llm_client/llm_client.h"
#include "llm_client/log_target.h"
#include "log/log.h"
#include "utils/text.h"

namespace orvak::llm_client {

namespace {

bool blank(const std::string& s) { return utils::trim_unicode_whitespace(s).empty(); }

}  // namespace

Result<std::vector<std::string>> list_provider_models(const PostProcessProvider& provider, const std::string& api_key,
                                                      const HttpLimits& limits) {
  const std::string url = trimmed_base_url(provider.base_url) + "/models";
  log::debug(kLogTarget, "Fetching models from: {}", redact_url(url));

  auto client = build_llm_client(provider.id, api_key, limits);
  if (!client.ok()) return fail(client.error());

  auto sent = client.value().send("GET", url, std::nullopt);
  // An HttpFailure in place of a response ends here; trouble with the body alone is carried in
  // response.body_failure and handled below.
  if (auto* f = std::get_if<HttpFailure>(&sent)) return fail(describe_http_error("Failed to fetch models", *f));
  const auto& response = std::get<HttpResponse>(sent);
  log::debug(kLogTarget, "Model list response received with status {} over {} from {}", status_text(response.status),
             response.http_version, redact_url(response.final_url));

  // The status is judged before the body, so a 401 whose body could not be read is still reported
  // with its status, and the body's failure stands in for the error text.
  if (response.status < 200 || response.status > 299) {
    std::string body = response.body_failure
                           ? describe_http_error("Failed to read model list error", *response.body_failure)
                           : error_body(response);
    return fail("Model list request failed (" + status_text(response.status) + "): " + body);
  }
  if (response.body_failure) {
    return fail(describe_http_error("Failed to parse model list response", *response.body_failure));
  }
  auto ids = decode_model_list(response.body);
  if (!ids) {
    // A body that does not decode is wrapped as an HttpFailure to get the same wording as one that
    // failed in transit.
    HttpFailure f{static_cast<unsigned>(HttpErrorKind::decode), std::nullopt, "error decoding response body", {}};
    return fail(describe_http_error("Failed to parse model list response", f));
  }
  // The warning has to precede the resize, because it reports the full count.
  if (ids->size() > kMaxModelIds) {
    log::warn(kLogTarget, "The model list names {} models; keeping the first {}", ids->size(), kMaxModelIds);
    ids->resize(kMaxModelIds);
  }
  return std::move(*ids);
}

Result<std::vector<std::string>> fetch_post_process_models(const std::vector<PostProcessProvider>& providers,
                                                           const std::map<std::string, std::string>& api_keys,
                                                           const std::string& provider_id, const HttpLimits& limits) {
  const PostProcessProvider* provider = nullptr;
  for (const auto& p : providers) {
    // With duplicate ids the first entry wins.
    if (p.id == provider_id) {
      provider = &p;
      break;
    }
  }
  if (!provider) return fail("Provider '" + provider_id + "' not found");
  // Checked before the key, so nobody is asked for a key that would not help.
  if (provider->id == "apple_intelligence") {
    return fail("Apple Intelligence is only available on Apple silicon Macs running macOS 15 or later.");
  }
  auto key_it = api_keys.find(provider->id);
  std::string key = key_it == api_keys.end() ? std::string() : key_it->second;
  // The id "custom" may go without a key; a blank one is passed on as it stands.
  if (blank(key) && provider->id != "custom") {
    return fail("API key is required for " + provider->label + ". Please add an API key to list available models.");
  }
  return list_provider_models(*provider, key, limits);
}

Result<std::vector<std::string>> fetch_post_process_models(shell::AppHandle& app, const std::string& provider_id,
                                                           const HttpLimits& limits) {
  const settings::AppSettings s = settings::get_settings(app);
  return fetch_post_process_models(s.post_process_providers, s.post_process_api_keys, provider_id, limits);
}

}  // namespace orvak::llm_client
