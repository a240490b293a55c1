#pragma once
// Turning a finished transcript into the delivered text: optional language-model
// post-processing with the user's prompt, then the expansion of spoken snippets.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "llm_client/llm_client.h"
#include "settings/settings.h"

namespace orvak::actions {

struct PreparedOutput {
  std::string final_text;
  std::optional<std::string> post_processed_text;
  std::optional<std::string> post_process_prompt;  // the template as stored
};

// Sends one chat-completions request; the real one is llm_client::send_chat_completion.
using ChatSender = std::function<Result<std::optional<std::string>>(const llm_client::ChatCompletionParams&)>;
ChatSender default_chat_sender();

// `settings` is one fresh copy; a change during the request has no effect on this dictation.
// Blocks while the request runs.
PreparedOutput prepare_output(const settings::AppSettings& settings, const std::string& transcription,
                              bool post_process, const ChatSender& send = default_chat_sender());

std::optional<std::string> post_process_transcription(const settings::AppSettings& settings,
                                                      const std::string& transcription, const ChatSender& send);

// The user message of a plain request: every "${output}" replaced by the transcript, or the
// transcript after a blank line when the prompt has no placeholder.
std::string plain_user_message(std::string_view prompt, std::string_view transcription);

std::string expand_snippets(std::string_view text, const std::vector<settings::Snippet>& snippets);
std::string fill_prompt(std::string_view prompt);
std::string strip_think_block(std::string_view reply);
std::string strip_zero_width(std::string_view text);
std::string collapse_whitespace(std::string_view text);

}  // namespace orvak::actions
