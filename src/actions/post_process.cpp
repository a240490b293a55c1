/*
 * Turns a raw transcription into the text to deliver: an optional clean-up by a language model,
 * then snippet expansion. The clean-up picks provider, model and prompt from the settings, asks
 * for schema-bound JSON where the provider supports it, and sends a plain message when it does not
 * or when that first request fails. Replies lose a leading think block and zero-width characters,
 * and must then be non-blank and within a length limit. A clean-up that yields nothing leaves the
 * transcription in place, with a problem code if it failed rather than being skipped. Apart from
 * the constant schema, nothing is kept between calls.
 */
#include "actions/post_process.h"

#include "actions/actions.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "log/log.h"
#include "utils/text.h"
#include "utils/unicode_text/regex.h"
#include "utils/unicode_text/unicode.h"

namespace orvak::actions {

namespace {

// Marks where a prompt wants the transcription. Plain requests put the text there; structured
// requests remove the marker, because the text travels as its own message.
constexpr std::string_view kPlaceholder = "${output}";

// Request parameters hold a pointer to this schema, so it has static storage and outlives the
// requests that use it.
const nlohmann::json& output_schema() {
  static const nlohmann::json schema = {
      {"type", "object"},
      {"properties",
       {{"transcription", {{"type", "string"}, {"description", "The cleaned and processed transcription text"}}}}},
      {"required", {"transcription"}},
      {"additionalProperties", false},
  };
  return schema;
}

bool blank(std::string_view text) { return utils::trim_unicode_whitespace(text).empty(); }

// Scans the source once and never rescans what it inserted, so a transcription that itself
// contains the placeholder goes in unchanged. `from` must not be empty, or the position would stop
// advancing and the loop would not end.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    std::size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

// Characters that collapse_whitespace drops from the end of a phrase, so that a dictated "my
// address." still equals the trigger "my address".
bool is_trailing_strip(char32_t cp) {
  switch (cp) {
    case U'!': case U'"': case U'\'': case U',': case U'.': case U':': case U';': case U'?':
    case U'\u2026': case U'\u3001': case U'\u3002': case U'\uFF01': case U'\uFF1F':
      return true;
    default:
      return utils::is_unicode_space(cp);
  }
}

// Decides where a snippet trigger may begin or end; the underscore counts as part of a word, as
// letters and digits do.
bool is_word_char(char32_t cp) { return cp == U'_' || utils::unicode_text::is_alphanumeric(cp); }

// The character that ends just before byte `offset`, if any.
std::optional<char32_t> char_before(std::string_view text, std::size_t offset) {
  if (offset == 0) return std::nullopt;
  // Steps back over UTF-8 continuation bytes to the lead byte. For a two-byte character ending at
  // offset 2, it starts at 1, sees a continuation byte and decodes from 0.
  std::size_t start = offset - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  std::size_t len = 0;
  return utils::unicode_text::decode_utf8_at(text, start, len);
}

std::optional<char32_t> char_at(std::string_view text, std::size_t offset) {
  if (offset >= text.size()) return std::nullopt;
  std::size_t len = 0;
  return utils::unicode_text::decode_utf8_at(text, offset, len);
}

std::size_t char_count(std::string_view text) { return utils::unicode_text::decode_utf8(text).size(); }

// Characters of a text, counted without decoding it (an answer may be megabytes long).
std::size_t utf8_length(std::string_view text) {
  // Counts the bytes that are not continuation bytes, one per character: a two-byte letter counts
  // once.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// A reply that is blank once cleaned carries nothing to deliver.
std::optional<std::string> with_content(std::string text) {
  // Tests for blankness but returns the text untrimmed, so whitespace around a real answer
  // survives.
  if (blank(text)) {
    log::error(kLogTarget, "LLM API response has no content");
    return std::nullopt;
  }
  return text;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Bounds for the length of an accepted answer, in characters rather than bytes.
constexpr std::size_t kOutputFactor = 10;
constexpr std::size_t kOutputFloor = 2'000;
constexpr std::size_t kOutputCap = 100'000;

}  // namespace

std::string_view post_process_notice(PostProcessProblem problem) {
  switch (problem) {
    case PostProcessProblem::timeout: return "ai_timeout";
    case PostProcessProblem::provider_error: return "ai_provider_error";
    case PostProcessProblem::invalid_answer: return "ai_invalid_answer";
    case PostProcessProblem::unreachable: return "ai_unreachable";
    case PostProcessProblem::too_long: return "ai_too_long";
    case PostProcessProblem::failed: break;
  }
  // Reached by `failed`, and by any value outside the listed cases, so a notice key always comes
  // back.
  return "ai_failed";
}

// Sorts an error message by its wording, so the searched parts must be lower case and must keep
// matching the text the client produces. The first match wins, which makes the order of the tests
// significant.
PostProcessProblem classify_chat_error(std::string_view error) {
  const std::string e = lower_ascii(error);
  auto has = [&](std::string_view part) { return e.find(part) != std::string::npos; };
  // The provider answered, with an error status (a gateway's time-out among them).
  if (has("api request failed with status")) return PostProcessProblem::provider_error;
  // Tested before the connection words, so "connection timed out" counts as a time-out and not as
  // unreachable.
  if (has("timeout") || has("timed out")) return PostProcessProblem::timeout;
  if (has("parse api response")) return PostProcessProblem::invalid_answer;
  if (has("connect") || has("error sending request") || has("resolve")) return PostProcessProblem::unreachable;
  return PostProcessProblem::failed;
}

std::size_t post_process_output_limit(std::size_t transcript_chars) {
  // Ten times the spoken length, kept between the floor and the cap: 50 characters allow 2,000,
  // 500 allow 5,000, and 20,000 allow 100,000 instead of 200,000.
  return std::min(kOutputCap, std::max(kOutputFloor, transcript_chars * kOutputFactor));
}

ChatSender default_chat_sender() {
  return [](const llm_client::ChatCompletionParams& params) { return llm_client::send_chat_completion(params); };
}

// Builds the system prompt of a structured request, where the transcription is sent separately as
// the user message.
std::string fill_prompt(std::string_view prompt) {
  return std::string(utils::trim_unicode_whitespace(replace_all(prompt, kPlaceholder, "")));
}

// Builds the single message of a plain request. "Fix: ${output}" with "hi" gives "Fix: hi", every
// placeholder being filled; a prompt without one gets a blank line and then the transcription, so
// the spoken text is always included.
std::string plain_user_message(std::string_view prompt, std::string_view transcription) {
  if (prompt.find(kPlaceholder) == std::string_view::npos) {
    std::string out(prompt);
    out += "\n\n";
    out += transcription;
    return out;
  }
  return replace_all(prompt, kPlaceholder, transcription);
}

// Removes a reasoning block only when it opens the reply, after optional whitespace, and cuts
// through the first closing tag. A reply without the opening tag, or with a block that is never
// closed, comes back unchanged, leading whitespace included.
std::string strip_think_block(std::string_view reply) {
  std::size_t lead = 0;
  while (lead < reply.size()) {
    std::size_t len = 0;
    char32_t cp = utils::unicode_text::decode_utf8_at(reply, lead, len);
    if (!utils::is_unicode_space(cp)) break;
    lead += len;
  }
  constexpr std::string_view open = "<think>";
  constexpr std::string_view close = "</think>";
  if (reply.substr(lead).substr(0, open.size()) != open) return std::string(reply);
  std::size_t end = reply.find(close, lead + open.size());
  if (end == std::string_view::npos) return std::string(reply);
  return std::string(reply.substr(end + close.size()));
}

std::string strip_zero_width(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const auto& c : utils::unicode_text::decode_utf8(text)) {
    if (c.cp == U'\u200B' || c.cp == U'\u200C' || c.cp == U'\u200D' || c.cp == U'\uFEFF') continue;
    // Copies the original bytes by offset and length, so nothing kept is re-encoded.
    out.append(text.substr(c.offset, c.length));
  }
  return out;
}

// Brings triggers and dictated text into one comparable form: words joined by single spaces,
// without closing punctuation. Text made only of such punctuation becomes empty, which callers
// must allow for.
std::string collapse_whitespace(std::string_view text) {
  std::string out;
  for (auto word : utils::unicode_text::split_white_space(text)) {
    if (!out.empty()) out += ' ';
    out.append(word);
  }
  // Drops one character per round. Whitespace is in the strip set because removing a mark can
  // expose a space: "my address ?" loses the question mark, then the space before it.
  while (!out.empty()) {
    auto chars = utils::unicode_text::decode_utf8(out);
    const auto& last = chars.back();
    if (!is_trailing_strip(last.cp)) break;
    out.resize(last.offset);
  }
  return out;
}

namespace {

// Runs the request and reports three outcomes. A value is a usable answer; no value with `problem`
// unset means the clean-up was skipped because of the input or settings; no value with `problem`
// set means it was attempted and failed. Skips happen before anything is sent.
std::optional<std::string> request_clean_up(const settings::AppSettings& s, const std::string& transcription,
                                            const ChatSender& send, std::optional<PostProcessProblem>& problem) {
  if (blank(transcription)) {
    log::debug(kLogTarget, "Post-processing skipped because the transcription is empty");
    return std::nullopt;
  }
  const std::string& provider_id = s.post_process_provider_id;
  auto provider = std::find_if(s.post_process_providers.begin(), s.post_process_providers.end(),
                               [&](const auto& p) { return p.id == provider_id; });
  if (provider == s.post_process_providers.end()) {
    log::debug(kLogTarget, "Post-processing enabled but no provider is selected");
    return std::nullopt;
  }
  // Stays empty when the provider has no entry, so the blank test below covers a missing model and
  // an empty one alike.
  std::string model;
  if (auto it = s.post_process_models.find(provider_id); it != s.post_process_models.end()) model = it->second;
  if (blank(model)) {
    log::debug(kLogTarget, "Post-processing skipped because provider '{}' has no model configured", provider_id);
    return std::nullopt;
  }
  if (!s.post_process_selected_prompt_id) {
    log::debug(kLogTarget, "Post-processing skipped because no prompt is selected");
    return std::nullopt;
  }
  const std::string& prompt_id = *s.post_process_selected_prompt_id;
  auto prompt = std::find_if(s.post_process_prompts.begin(), s.post_process_prompts.end(),
                             [&](const auto& p) { return p.id == prompt_id; });
  if (prompt == s.post_process_prompts.end()) {
    log::debug(kLogTarget, "Post-processing skipped because prompt '{}' was not found", prompt_id);
    return std::nullopt;
  }
  if (blank(prompt->prompt)) {
    log::debug(kLogTarget, "Post-processing skipped because the selected prompt is empty");
    return std::nullopt;
  }

  log::debug(kLogTarget, "Starting LLM post-processing with provider '{}' (model: {})", provider_id, model);
  llm_client::ChatCompletionParams params;
  params.provider = *provider;
  // A missing key does not stop the request; the parameter just keeps its default.
  if (auto it = s.post_process_api_keys.find(provider_id); it != s.post_process_api_keys.end()) {
    params.api_key = it->second;
  }
  params.model = model;
  params.disable_reasoning = provider_id == "custom" || provider_id == "openrouter";

  if (provider->supports_structured_output) {
    log::debug(kLogTarget, "Using structured outputs for provider '{}'", provider_id);
    params.system_prompt = fill_prompt(prompt->prompt);
    params.user_content = transcription;
    // Leaves before sending and without setting a problem, so the caller sees a skip rather than a
    // failure.
    if (provider_id == "apple_intelligence") {
      log::debug(kLogTarget, "Apple Intelligence provider selected on unsupported platform");
      return std::nullopt;
    }
    params.schema = &output_schema();
    auto reply = send(params);
    if (reply.ok()) {
      // The request itself can succeed and still carry no content, hence a second test after ok().
      if (!reply.value()) {
        log::error(kLogTarget, "LLM API response has no content");
        problem = PostProcessProblem::invalid_answer;
        return std::nullopt;
      }
      // Must come before parsing, since a reasoning block ahead of the object would make otherwise
      // valid JSON unreadable.
      std::string content = strip_think_block(*reply.value());
      nlohmann::json parsed;
      try {
        parsed = nlohmann::json::parse(content);
      } catch (const nlohmann::json::exception& e) {
        log::error(kLogTarget, "Failed to parse structured output JSON: {}. Returning raw content.", e.what());
        // A reply that is not JSON is still an answer, so its text is used and no second request
        // is sent.
        auto raw = with_content(strip_zero_width(content));
        if (!raw) problem = PostProcessProblem::invalid_answer;
        return raw;
      }
      // The object test comes first because indexing a JSON array with a string key throws, and
      // this code is outside the try block.
      if (parsed.is_object() && parsed.contains("transcription") && parsed["transcription"].is_string()) {
        std::string out = strip_zero_width(parsed["transcription"].get<std::string>());
        auto result = with_content(std::move(out));
        if (result) {
          log::debug(kLogTarget, "Structured output post-processing succeeded for provider '{}'. Output length: {} chars",
                     provider_id, result->size());
        } else {
          problem = PostProcessProblem::invalid_answer;
        }
        return result;
      }
      log::error(kLogTarget, "Structured output response missing 'transcription' field");
      auto raw = with_content(strip_zero_width(content));
      if (!raw) problem = PostProcessProblem::invalid_answer;
      return raw;
    }
    log::warn(kLogTarget, "Structured output failed for provider '{}': {}. Falling back to legacy mode.", provider_id,
              reply.error());
  }

  // Reached by providers without structured output and after a failed structured request. The
  // parameters are reused, so the system prompt and schema must be cleared, or this request would
  // still carry the structured form.
  params.system_prompt.reset();
  params.schema = nullptr;
  params.user_content = plain_user_message(prompt->prompt, transcription);
  log::debug(kLogTarget, "Processed prompt length: {} chars", params.user_content.size());
  auto reply = send(params);
  if (!reply.ok()) {
    log::error(kLogTarget, "LLM post-processing failed for provider '{}': {}. Falling back to original transcription.",
               provider_id, reply.error());
    // Only this request's error is classified; a structured failure before it is just logged,
    // since this attempt may still succeed.
    problem = classify_chat_error(reply.error());
    return std::nullopt;
  }
  if (!reply.value()) {
    log::error(kLogTarget, "LLM API response has no content");
    problem = PostProcessProblem::invalid_answer;
    return std::nullopt;
  }
  auto result = with_content(strip_zero_width(strip_think_block(*reply.value())));
  if (result) {
    log::debug(kLogTarget, "LLM post-processing succeeded for provider '{}'. Output length: {} chars", provider_id,
               result->size());
  } else {
    problem = PostProcessProblem::invalid_answer;
  }
  return result;
}

}  // namespace

// Wraps the request with the length check and the reporting. No value tells the caller to keep the
// transcription, and `problem` may be null when the reason is of no interest.
std::optional<std::string> post_process_transcription(const settings::AppSettings& s,
                                                      const std::string& transcription, const ChatSender& send,
                                                      std::optional<PostProcessProblem>* problem) {
  std::optional<PostProcessProblem> found;
  auto reply = request_clean_up(s, transcription, send, found);
  if (reply) {
    // An answer out of all proportion to what was said is no clean-up of it (a model that
    // loops, or a provider that sends something else), and would flood the document.
    const std::size_t chars = utf8_length(*reply);
    const std::size_t limit = post_process_output_limit(utf8_length(transcription));
    // An answer exactly at the limit passes: for 50 spoken characters, 2,000 are accepted and
    // 2,001 are discarded.
    if (chars > limit) {
      log::warn(kLogTarget,
                "The AI answer has {} characters, more than the {} allowed for {} spoken ones; the dictation's own "
                "words are used instead",
                chars, limit, utf8_length(transcription));
      reply.reset();
      found = PostProcessProblem::too_long;
    }
  }
  if (found)
    log::warn(kLogTarget, "The AI clean-up gave nothing to deliver ({}); the dictation's own words are used",
              post_process_notice(*found));
  // Written on success and on a skip too, which clears any value left from an earlier call.
  if (problem) *problem = found;
  return reply;
}

// Replaces triggers with their expansions in two stages: a text that is nothing but a trigger
// becomes the expansion alone, otherwise triggers are searched for inside the text. Whenever
// nothing can be expanded, the text comes back as it was.
std::string expand_snippets(std::string_view text, const std::vector<settings::Snippet>& snippets) {
  struct Entry {
    std::string trigger;
    std::string expansion;
  };
  std::vector<Entry> entries;
  for (const auto& s : snippets) {
    Entry e{collapse_whitespace(s.trigger), std::string(utils::trim_unicode_whitespace(s.expansion))};
    // A trigger such as "?!" collapses to nothing and would add an empty alternative to the
    // pattern, matching everywhere.
    if (e.trigger.empty() || e.expansion.empty()) continue;
    entries.push_back(std::move(e));
  }
  if (entries.empty() || blank(text)) return std::string(text);

  const std::string whole = collapse_whitespace(text);
  for (const auto& e : entries) {
    // Returns the expansion without the dictated closing mark: "my address." yields just the
    // address, with no full stop added. Sorting comes later, so among equal triggers the first in
    // the settings wins.
    if (e.trigger == whole) return e.expansion;
  }

  // Puts longer triggers first so that "my address book" is tried ahead of "my address", which
  // would otherwise claim its beginning. The stable sort keeps the settings order among equal
  // lengths, so the first of two duplicates still wins.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return char_count(a.trigger) > char_count(b.trigger); });
  std::string alternatives;
  for (const auto& e : entries) {
    if (!alternatives.empty()) alternatives += '|';
    std::string pattern;
    std::size_t pos = 0;
    for (;;) {
      std::size_t space = e.trigger.find(' ', pos);
      if (!pattern.empty()) pattern += "\\s+";
      // Escaping makes a trigger like "c++" match literally. For the last word `space` is npos,
      // and the oversized count makes substr take the rest; "my address" becomes "my\s+address".
      pattern += utils::unicode_text::regex_escape(std::string_view(e.trigger).substr(pos, space - pos));
      if (space == std::string::npos) break;
      pos = space + 1;
    }
    alternatives += pattern;
  }
  auto regex = utils::unicode_text::Regex::compile("(?i)(?:" + alternatives + ")");
  // A pattern that does not compile costs only the expansion; the dictation itself is kept.
  if (!regex) return std::string(text);

  std::string out;
  // End of the last replaced match. Rejected matches leave it alone, so their text is copied
  // unchanged with the next gap or the tail.
  std::size_t copied = 0;
  regex->for_each_match(text, [&](const utils::unicode_text::RegexMatch& m) {
    auto first = char_at(text, m.start);
    auto before = char_before(text, m.start);
    // Rejects a match that begins inside a word, such as "cat" in "concat". The rule applies only
    // if the trigger itself starts with a word character, so one starting with a symbol may follow
    // a letter directly.
    if (first && is_word_char(*first) && before && is_word_char(*before)) return;
    auto last = char_before(text, m.end);
    auto after = char_at(text, m.end);
    // The same rule at the end: "cat" is not replaced in "cats".
    if (last && is_word_char(*last) && after && is_word_char(*after)) return;
    // The pattern accepts any run of whitespace between words, so the match is collapsed before it
    // is compared with the stored triggers.
    const std::string normalized = collapse_whitespace(m.whole());
    auto entry = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.trigger == normalized; });
    if (entry == entries.end()) return;
    out.append(text.substr(copied, m.start - copied));
    out.append(entry->expansion);
    copied = m.end;
  });
  out.append(text.substr(copied));
  return out;
}

// Runs the clean-up first and the snippets second, so expansions are neither sent to the provider
// nor reworded by it.
PreparedOutput prepare_output(const settings::AppSettings& settings, const std::string& transcription,
                              bool post_process, const ChatSender& send) {
  PreparedOutput out;
  out.final_text = transcription;
  if (post_process) {
    if (auto reply = post_process_transcription(settings, transcription, send, &out.post_process_problem)) {
      out.final_text = *reply;
      // Keeps the model's answer as it was before snippets, while the final text goes on to be
      // expanded.
      out.post_processed_text = *reply;
      if (const auto& id = settings.post_process_selected_prompt_id) {
        for (const auto& p : settings.post_process_prompts) {
          if (p.id == *id) {
            // Stores the prompt's text rather than its id, and only when an answer was used.
            out.post_process_prompt = p.prompt;
            break;
          }
        }
      }
    }
  }
  // Applies with or without a clean-up, and also to the plain transcription after a failed one.
  out.final_text = expand_snippets(out.final_text, settings.snippets);
  return out;
}

}  // namespace orvak::actions
