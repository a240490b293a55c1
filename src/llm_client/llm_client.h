#pragma once
// The chat-completions client (OpenAI-compatible) used by dictation post-processing and the
// meeting summary, and the provider model list. It never reads settings: callers pass the
// provider record, the API key and the model.

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "llm_client/http_client.h"
#include "llm_client/http_error.h"
#include "settings/settings.h"
#include "utils/result.h"

namespace orvak::llm_client {

using orvak::Result;

// This module reads a provider's `id`, `label` and `base_url` only.
using PostProcessProvider = settings::PostProcessProvider;

struct ReasoningOptions {
  std::optional<std::string> effort;
  std::optional<bool> exclude;
};

// The three reasoning-off members of a request; `thinking` is JSON text.
struct ReasoningOffFields {
  std::optional<std::string> reasoning_effort;
  std::optional<ReasoningOptions> reasoning;
  std::optional<std::string> thinking;

  bool any() const { return reasoning_effort || reasoning || thinking; }
};

// An HTTP client whose every request carries the provider headers (and the key, when given).
Result<HttpClient> build_llm_client(const std::string& provider_id, const std::string& api_key,
                                    const HttpLimits& limits = {});

ReasoningOffFields reasoning_off_fields(const PostProcessProvider& provider);

struct ChatCompletionParams {
  PostProcessProvider provider;
  std::string api_key;
  std::string model;
  std::optional<std::string> system_prompt;
  std::string user_content;
  const nlohmann::json* schema = nullptr;  // JSON schema of the answer, or none
  bool disable_reasoning = false;
  HttpLimits limits{};
};

// The content of the first answer (none when the provider gave no choice or no content), or an
// error text. Blocks while it waits on the network: run it off the UI thread.
Result<std::optional<std::string>> send_chat_completion(const ChatCompletionParams& params);

// The most model ids a list gives: a settings menu of more is of no use to anyone, and a
// provider that names a million would build a menu that takes seconds to open.
inline constexpr std::size_t kMaxModelIds = 5000;

// The model ids the provider lists at <base_url>/models, in its order (the first
// kMaxModelIds of them).
Result<std::vector<std::string>> list_provider_models(const PostProcessProvider& provider, const std::string& api_key,
                                                      const HttpLimits& limits = {});

// The model-list command's rules over the settings' providers and keys.
Result<std::vector<std::string>> fetch_post_process_models(const std::vector<PostProcessProvider>& providers,
                                                           const std::map<std::string, std::string>& api_keys,
                                                           const std::string& provider_id,
                                                           const HttpLimits& limits = {});

// `fetch_post_process_models` over a fresh read of the settings (providers and keys).
Result<std::vector<std::string>> fetch_post_process_models(shell::AppHandle& app, const std::string& provider_id,
                                                           const HttpLimits& limits = {});

// Base URL without its trailing "/"s.
std::string trimmed_base_url(const std::string& base_url);

// The host whose API expects the "thinking" form of reasoning-off.
inline constexpr const char* kThinkingStyleHost = "api.z.ai";
inline constexpr const char* kProductPage = "https://kalvorend.co/orvak";

}  // namespace orvak::llm_client
