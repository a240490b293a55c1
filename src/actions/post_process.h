#pragma once
// Turning a finished transcript into the delivered text: optional language-model
// post-processing with the user's prompt, then the expansion of spoken snippets.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "llm_client/llm_client.h"
#include "settings/settings.h"

namespace orvak::actions {

// Why a requested clean-up gave nothing to deliver, as the user is told it. A skipped step
// (no provider, model or prompt chosen) is not among them: that is the settings' state.
enum class PostProcessProblem { timeout, provider_error, invalid_answer, unreachable, too_long, failed };

// The overlay notice that says it: "ai_timeout", "ai_provider_error", "ai_invalid_answer",
// "ai_unreachable", "ai_too_long", "ai_failed".
std::string_view post_process_notice(PostProcessProblem problem);

// What a failed request's error text tells of its cause.
PostProcessProblem classify_chat_error(std::string_view error);

// The most characters a clean-up may deliver for a transcript of `transcript_chars`
// characters: a generous multiple of it with a floor (a prompt may well expand a short
// dictation into a letter), and never more than an absolute cap.
std::size_t post_process_output_limit(std::size_t transcript_chars);

struct PreparedOutput {
  std::string final_text;
  std::optional<std::string> post_processed_text;
  std::optional<std::string> post_process_prompt;  // the template as stored
  // Set when the clean-up was requested, tried and failed: the transcript is delivered instead.
  std::optional<PostProcessProblem> post_process_problem;
};

// Sends one chat-completions request; the real one is llm_client::send_chat_completion.
using ChatSender = std::function<Result<std::optional<std::string>>(const llm_client::ChatCompletionParams&)>;
ChatSender default_chat_sender();

// `settings` is one fresh copy; a change during the request has no effect on this dictation.
// Blocks while the request runs.
PreparedOutput prepare_output(const settings::AppSettings& settings, const std::string& transcription,
                              bool post_process, const ChatSender& send = default_chat_sender());

// `problem`, when given, learns why a request that was made gave nothing to deliver.
std::optional<std::string> post_process_transcription(const settings::AppSettings& settings,
                                                      const std::string& transcription, const ChatSender& send,
                                                      std::optional<PostProcessProblem>* problem = nullptr);

// The user message of a plain request: every "${output}" replaced by the transcript, or the
// transcript after a blank line when the prompt has no placeholder.
std::string plain_user_message(std::string_view prompt, std::string_view transcription);

std::string expand_snippets(std::string_view text, const std::vector<settings::Snippet>& snippets);
std::string fill_prompt(std::string_view prompt);
std::string strip_think_block(std::string_view reply);
std::string strip_zero_width(std::string_view text);
std::string collapse_whitespace(std::string_view text);

}  // namespace orvak::actions
