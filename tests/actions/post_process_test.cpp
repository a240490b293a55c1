// Output preparation: the language-model step with its checks, request shapes and reply
// clean-up, and the snippet expansion. The chat client is replaced by a recorder of requests:
// the wire form of a request is the client's (and tested there).

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "actions/post_process.h"
#include "tests/support/log_capture.h"

namespace orvak::actions {
namespace {

using settings::AppSettings;
using Reply = Result<std::optional<std::string>>;

// Records each request and serves the prepared replies in order. Entries of `schemas` and
// `requests` with the same index belong together. Once the replies run out, the answer is a
// success without content, not an error. The sender keeps a pointer to this object, which must
// therefore outlive it.
struct FakeProvider {
  std::vector<llm_client::ChatCompletionParams> requests;
  std::vector<std::string> schemas;  // dump of the schema of each request, "" without
  std::vector<Reply> replies;

  ChatSender sender() {
    return [this](const llm_client::ChatCompletionParams& p) -> Reply {
      requests.push_back(p);
      schemas.push_back(p.schema ? p.schema->dump() : "");
      if (replies.empty()) return std::optional<std::string>();
      Reply r = replies.front();
      replies.erase(replies.begin());
      return r;
    };
  }
};

// Settings that pass every check before a request, so that a test only has to change what it is
// about. `structured` applies to the selected provider alone; the second provider has a model but
// no stored key.
AppSettings configured(bool structured, const std::string& prompt = "Fix this: ${output}") {
  AppSettings s;
  s.post_process_provider_id = "openai";
  s.post_process_providers = {{"openai", "OpenAI", "https://api.example", false, std::nullopt, structured},
                              {"openrouter", "OpenRouter", "https://or.example", false, std::nullopt, false}};
  s.post_process_models = {{"openai", "gpt-x"}, {"openrouter", "m"}};
  s.post_process_api_keys = {{"openai", "sk-test"}};
  s.post_process_prompts = {{"p1", "Clean", prompt}};
  s.post_process_selected_prompt_id = "p1";
  return s;
}

// A successful reply with text; tests use fail() for the error side of the same type.
Reply content(std::string text) { return std::optional<std::string>(std::move(text)); }

TEST(PostProcess, PlainBindingMakesNoRequestButExpandsSnippets) {
  FakeProvider fake;
  AppSettings s = configured(false);
  // The setting is on and the provider, model and prompt are complete, so only the `false` passed
  // to prepare_output can hold the request back.
  s.post_process_enabled = true;
  s.snippets = {{"my address", "1 Main Street"}};
  auto out = prepare_output(s, "send it to my address please", false, fake.sender());
  EXPECT_TRUE(fake.requests.empty());
  EXPECT_EQ(out.final_text, "send it to 1 Main Street please");
  EXPECT_FALSE(out.post_processed_text);
  EXPECT_FALSE(out.post_process_prompt);
}

// `change` breaks one thing in otherwise complete settings, and `logged` is the message that names
// the check expected to stop the request.
struct SkipCase {
  const char* name;
  std::function<void(AppSettings&)> change;
  std::string transcript;
  const char* logged;
};

// Makes GoogleTest print the case name instead of the raw bytes of the struct. It is found through
// the argument's type, so it has to stay in the same namespace as the struct.
void PrintTo(const SkipCase& c, std::ostream* os) { *os << c.name; }

class PostProcessSkip : public ::testing::TestWithParam<SkipCase> {};

// All cases end with the same outcome, so the log message is what shows that the intended check
// stopped the request. The transcript must come back exactly, even the blank "  \t".
TEST_P(PostProcessSkip, KeepsTranscriptWithoutRequest) {
  const auto& c = GetParam();
  test::LogCapture logs;
  FakeProvider fake;
  AppSettings s = configured(false);
  c.change(s);
  auto out = prepare_output(s, c.transcript, true, fake.sender());
  EXPECT_TRUE(fake.requests.empty());
  EXPECT_EQ(out.final_text, c.transcript);
  EXPECT_FALSE(out.post_processed_text);
  EXPECT_TRUE(logs.contains(c.logged)) << c.logged;
}

// Blank values count as missing: a model of " " gives the same message as no model entry, and a
// prompt of "\n " counts as empty.
const SkipCase kSkips[] = {
    {"EmptyTranscript", [](AppSettings&) {}, "  \t", "Post-processing skipped because the transcription is empty"},
    {"NoProvider", [](AppSettings& s) { s.post_process_provider_id = "gone"; }, "hello",
     "Post-processing enabled but no provider is selected"},
    {"NoModel", [](AppSettings& s) { s.post_process_models["openai"] = " "; }, "hello",
     "Post-processing skipped because provider 'openai' has no model configured"},
    {"MissingModelEntry", [](AppSettings& s) { s.post_process_models.clear(); }, "hello",
     "Post-processing skipped because provider 'openai' has no model configured"},
    {"NoPromptSelected", [](AppSettings& s) { s.post_process_selected_prompt_id.reset(); }, "hello",
     "Post-processing skipped because no prompt is selected"},
    {"PromptNotFound", [](AppSettings& s) { s.post_process_selected_prompt_id = "nope"; }, "hello",
     "Post-processing skipped because prompt 'nope' was not found"},
    {"EmptyPrompt", [](AppSettings& s) { s.post_process_prompts[0].prompt = "\n "; }, "hello",
     "Post-processing skipped because the selected prompt is empty"},
    {"AppleIntelligence",
     [](AppSettings& s) {
       // The provider is listed and has a model, so neither the provider check nor the model check
       // can end the case before the platform check.
       s.post_process_provider_id = "apple_intelligence";
       s.post_process_providers.push_back({"apple_intelligence", "Apple", "", false, std::nullopt, true});
       s.post_process_models["apple_intelligence"] = "on-device";
     },
     "hello", "Apple Intelligence provider selected on unsupported platform"},
};

// The returned text becomes part of the test name, so each name must be unique and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Checks, PostProcessSkip, ::testing::ValuesIn(kSkips),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PostProcess, PlainRequestPutsTranscriptInPlaceOfPlaceholder) {
  FakeProvider fake;
  fake.replies = {content("  Hello, world.")};
  auto out = prepare_output(configured(false), "hello world", true, fake.sender());
  ASSERT_EQ(fake.requests.size(), 1u);
  EXPECT_EQ(fake.requests[0].user_content, "Fix this: hello world");
  EXPECT_FALSE(fake.requests[0].system_prompt);
  EXPECT_EQ(fake.schemas[0], "");
  EXPECT_EQ(fake.requests[0].api_key, "sk-test");
  EXPECT_EQ(fake.requests[0].model, "gpt-x");
  EXPECT_FALSE(fake.requests[0].disable_reasoning);
  // The two leading spaces of the reply survive: a plain answer is not trimmed on its way to the
  // output.
  EXPECT_EQ(out.final_text, "  Hello, world.");
  EXPECT_EQ(out.post_processed_text, "  Hello, world.");
  // The prompt is reported as the stored template, with its placeholder, not as the text that was
  // sent.
  EXPECT_EQ(out.post_process_prompt, "Fix this: ${output}");
}

TEST(PostProcess, PromptWithoutPlaceholderStillCarriesTranscript) {
  FakeProvider fake;
  fake.replies = {content("Done.")};
  prepare_output(configured(false, "Make it formal."), "hey there", true, fake.sender());
  ASSERT_EQ(fake.requests.size(), 1u);
  // The transcript follows the prompt after a blank line; otherwise the model would get an
  // instruction with nothing to work on.
  EXPECT_EQ(fake.requests[0].user_content, "Make it formal.\n\nhey there");
}

TEST(PostProcess, StructuredRequestShapeAndReply) {
  FakeProvider fake;
  fake.replies = {content(R"({"transcription":"Hel\u200blo."})")};
  auto out = prepare_output(configured(true, "Fix this: ${output}  "), "hello", true, fake.sender());
  ASSERT_EQ(fake.requests.size(), 1u);
  // With structured output the instruction moves to the system prompt, without its placeholder and
  // trailing spaces, and the user content is the bare transcript.
  EXPECT_EQ(fake.requests[0].system_prompt, "Fix this:");
  EXPECT_EQ(fake.requests[0].user_content, "hello");
  auto schema = nlohmann::json::parse(fake.schemas[0]);
  EXPECT_EQ(schema["required"], nlohmann::json::array({"transcription"}));
  EXPECT_EQ(schema["additionalProperties"], false);
  EXPECT_EQ(schema["properties"]["transcription"]["description"], "The cleaned and processed transcription text");
  EXPECT_EQ(out.final_text, "Hello.");
}

TEST(PostProcess, StructuredErrorFallsBackToPlainRequest) {
  test::LogCapture logs;
  FakeProvider fake;
  // The first reply answers the structured request and the second the plain retry, so their order
  // matters.
  fake.replies = {fail("HTTP 400"), content("Plain.")};
  auto out = prepare_output(configured(true), "hello", true, fake.sender());
  ASSERT_EQ(fake.requests.size(), 2u);
  EXPECT_EQ(fake.schemas[1], "");
  EXPECT_EQ(fake.requests[1].user_content, "Fix this: hello");
  EXPECT_EQ(out.final_text, "Plain.");
  EXPECT_TRUE(logs.contains("Structured output failed for provider 'openai': HTTP 400. Falling back to legacy mode."));
}

// An `expected` of nullopt means that no usable answer came back; a null `logged` means that the
// case requires no particular message.
struct ReplyCase {
  const char* name;
  bool structured;
  std::optional<std::string> reply;  // nullopt: a reply without content
  std::optional<std::string> expected;
  const char* logged;
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class PostProcessReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(PostProcessReply, CleanedOrKept) {
  const auto& c = GetParam();
  test::LogCapture logs;
  FakeProvider fake;
  fake.replies = {Reply(c.reply)};
  auto got = post_process_transcription(configured(c.structured), "the transcript", fake.sender());
  EXPECT_EQ(got, c.expected);
  // A reply that arrives but cannot be used is not asked for again, even in structured mode; only
  // a failed request leads to the plain retry tested above.
  EXPECT_EQ(fake.requests.size(), 1u);
  if (c.logged) {
    EXPECT_TRUE(logs.contains(c.logged)) << c.logged;
  }
  // Whatever the outcome, no log record may contain the transcript, which is the user's dictated
  // text.
  for (const auto& r : logs.records()) {
    EXPECT_EQ(r.message.find("the transcript"), std::string::npos) << r.message;
  }
}

// Only a closed think block is removed; an unclosed one stays, so that the answer after it is not
// lost. Structured replies that are not JSON or lack the field are delivered as they came, while a
// blank field counts as no content.
const ReplyCase kReplies[] = {
    {"ThinkBlockDropped", false, "  <think>hmm</think>Answer", "Answer", nullptr},
    {"UnclosedThinkKept", false, "<think>Answer", "<think>Answer", nullptr},
    {"ZeroWidthRemoved", false, "wo\u200brd\ufeff", "word", nullptr},
    {"PlainNoContent", false, std::nullopt, std::nullopt, "LLM API response has no content"},
    {"PlainBlankAfterStripping", false, "<think>x</think>\u200b  ", std::nullopt, "LLM API response has no content"},
    {"StructuredNotJson", true, "just text", "just text", "Failed to parse structured output JSON: "},
    {"StructuredMissingField", true, R"({"text":"x"})", R"({"text":"x"})",
     "Structured output response missing 'transcription' field"},
    {"StructuredBlankField", true, R"({"transcription":" "})", std::nullopt, "LLM API response has no content"},
    {"StructuredNoContent", true, std::nullopt, std::nullopt, "LLM API response has no content"},
};

INSTANTIATE_TEST_SUITE_P(Replies, PostProcessReply, ::testing::ValuesIn(kReplies),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PostProcess, PlainRequestErrorKeepsTranscript) {
  test::LogCapture logs;
  FakeProvider fake;
  fake.replies = {fail("timed out")};
  // The failure is reported as nullopt, not as the transcript; prepare_output is the function that
  // supplies the transcript as final text.
  EXPECT_EQ(post_process_transcription(configured(false), "x", fake.sender()), std::nullopt);
  EXPECT_TRUE(logs.contains(
      "LLM post-processing failed for provider 'openai': timed out. Falling back to original transcription."));
}

// What the clean-up may deliver: ten times the transcript's characters, at least 2,000 and at
// most 100,000. One character more delivers the transcript and says why; the snippets still apply.
TEST(PostProcess, AnAnswerOutOfProportionToTheTranscriptIsNotDelivered) {
  struct Case {
    std::string transcript;
    // One case for each part of the rule: 2 characters give 20, raised to 2,000; 300 give 3,000,
    // used as it is; 20,000 give 200,000, cut to 100,000.
    std::size_t limit;
  } cases[] = {{"hi", 2'000}, {std::string(300, 'a'), 3'000}, {std::string(20'000, 'a'), 100'000}};
  for (const auto& c : cases) {
    EXPECT_EQ(post_process_output_limit(c.transcript.size()), c.limit);
    // The two lengths on either side of the boundary: an answer of exactly the limit is still
    // delivered.
    for (std::size_t chars : {c.limit, c.limit + 1}) {
      test::LogCapture logs;
      FakeProvider fake;
      // Characters, not bytes: two bytes each.
      std::string answer;
      for (std::size_t i = 0; i < chars; ++i) answer += "\u00e9";
      fake.replies = {content(answer)};
      AppSettings s = configured(false);
      s.snippets = {{"hi", "hello"}};
      auto out = prepare_output(s, c.transcript, true, fake.sender());
      // At a limit of 2,000 the fitting answer takes 4,000 bytes, so a count of bytes would
      // wrongly refuse it.
      const bool fits = chars == c.limit;
      EXPECT_EQ(out.post_processed_text.has_value(), fits) << chars;
      EXPECT_EQ(out.post_process_problem == PostProcessProblem::too_long, !fits) << chars;
      if (!fits) {
        // Only "hi" contains the snippet's trigger; the long runs of "a" must come back unchanged.
        EXPECT_EQ(out.final_text, c.transcript == "hi" ? "hello" : c.transcript);
        EXPECT_TRUE(logs.contains("The AI clean-up gave nothing to deliver (ai_too_long)"));
      }
    }
  }
}

TEST(PostProcess, ReasoningOffForCustomAndOpenRouter) {
  FakeProvider fake;
  AppSettings s = configured(false);
  // Selecting this provider is the only change to the settings, and it alone must turn reasoning
  // off; the plain request test expects the opposite for the default provider.
  s.post_process_provider_id = "openrouter";
  fake.replies = {content("ok")};
  post_process_transcription(s, "x", fake.sender());
  ASSERT_EQ(fake.requests.size(), 1u);
  EXPECT_TRUE(fake.requests[0].disable_reasoning);
  EXPECT_EQ(fake.requests[0].api_key, "");  // no key stored: sent empty
}

// Every placeholder is removed, not just the first, and white space left at the ends is trimmed:
// "Fix this: ${output}\n" first becomes "Fix this: \n" and then "Fix this:".
TEST(TextHelpers, FillPrompt) {
  EXPECT_EQ(fill_prompt("Fix this: ${output}\n"), "Fix this:");
  EXPECT_EQ(fill_prompt("${output}a${output}b"), "ab");
}

// Runs of white space become one space, and sentence marks are dropped from the end only,
// including the full-width ones. Leading dots and inner commas stay, and a text of marks alone
// becomes empty.
TEST(TextHelpers, CollapseWhitespace) {
  EXPECT_EQ(collapse_whitespace("  hello   world?! "), "hello world");
  EXPECT_EQ(collapse_whitespace("a, b."), "a, b");
  EXPECT_EQ(collapse_whitespace("...hi\u3002\uff1f\u2026"), "...hi");
  EXPECT_EQ(collapse_whitespace(" !? "), "");
}

struct SnippetCase {
  const char* name;
  std::string text;
  std::string expected;
};

void PrintTo(const SnippetCase& c, std::ostream* os) { *os << c.name; }

class Snippets : public ::testing::TestWithParam<SnippetCase> {};

TEST_P(Snippets, Expand) {
  // "sig" stands before "sig two", so list order alone would pick the shorter trigger. " ! "
  // collapses to an empty trigger, which must not match the blank text of the EmptyText case.
  const std::vector<settings::Snippet> snippets = {
      {"my address", " 1 Main Street "}, {"sig", "Best, Ann"}, {"sig two", "Cheers, Ann"}, {"blank", "  "},
      {" ! ", "nothing"}};
  EXPECT_EQ(expand_snippets(GetParam().text, snippets), GetParam().expected);
}

// When the whole utterance is the trigger, its final full stop goes too; inside a sentence the
// punctuation stays. "dummy address" contains the letters of "my address" but starts inside a
// word, so only the later occurrence is replaced. The spacing within a trigger may vary, its case
// in the middle of a text may not.
const SnippetCase kSnippets[] = {
    {"WholeUtterance", "my address.", "1 Main Street"},
    {"WholeUtteranceExact", "  my   address. ", "1 Main Street"},
    {"InSentence", "Ship to my address today.", "Ship to 1 Main Street today."},
    {"WordBoundaryAfter", "all my addresses", "all my addresses"},
    {"WordBoundaryBefore", "dummy address and my address", "dummy address and 1 Main Street"},
    {"LongerTriggerFirst", "end with sig two now", "end with Cheers, Ann now"},
    {"ShorterTrigger", "end with sig", "end with Best, Ann"},
    {"CaseDiffersInPlaceLeftAlone", "write My Address here", "write My Address here"},
    {"SpacesInsideMatch", "to my \t address ok", "to 1 Main Street ok"},
    {"BlankExpansionIgnored", "blank", "blank"},
    {"EmptyText", "  ", "  "},
};

INSTANTIATE_TEST_SUITE_P(Table, Snippets, ::testing::ValuesIn(kSnippets),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvak::actions
