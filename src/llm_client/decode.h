#pragma once
// Reading a provider's answers in one pass over the body, keeping only what is used: time
// linear in the body and memory bounded by what is kept, whatever the answer holds. Building
// the whole document instead cost seconds to minutes for an answer of many small objects (a
// rescan of the parent after each one) and gigabytes for deep nesting.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "llm_client/http_client.h"

namespace orvak::llm_client {

// Nesting deeper than this is no provider's answer: it is refused as undecodable.
inline constexpr std::size_t kMaxJsonDepth = 128;

// The first choice's content of a chat-completions answer (none when there is no choice or no
// content); nullopt outside when the body is not such an answer. A record (the answer, a
// choice, a message) is an object or an array of its members in order; a named member given
// twice in a record is an error, anything inside the members that are not read is not checked
// beyond being JSON.
std::optional<std::optional<std::string>> decode_chat_answer(std::string_view body);

// The model ids of a model-list answer, in order; nullopt when the body is not JSON.
std::optional<std::vector<std::string>> decode_model_list(std::string_view body);

// The most of an error body that an error text (shown on a page, written to the log) carries.
inline constexpr std::size_t kMaxErrorBodyBytes = 2000;

// The body of an error answer as text, cut to kMaxErrorBodyBytes at a character boundary with
// a note of its full size; only the start of the body is decoded.
std::string error_body(const HttpResponse& response);

}  // namespace orvak::llm_client
