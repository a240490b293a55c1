/*
 * Sends chat completions to a local HTTP server and checks both ends: the request that arrived,
 * and the answer or error text that came back. The fixture builds parameters aimed at its own
 * server; a test that expects an answer installs a handler first, calls send_chat_completion, then
 * reads the recorded requests in order of arrival. Handlers stand in for provider behaviour such
 * as refusals, redirects, stalls and endless bodies. The log capture is shared by the whole test
 * and searched once more when it ends, so a key or transcript in a log line fails a test about
 * something else.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "llm_client/decode.h"
#include "llm_client/llm_client.h"
#include "tests/llm_client/provider_server.h"
#include "tests/llm_client/log_text.h"
#include "tests/llm_client/provider_record.h"

namespace {

using namespace orvak::llm_client;
using orvak::test::log_lines;
using orvak::test::logged;
using orvak::test::provider_record;
using orvak::test::ProviderServer;
using json = nlohmann::json;

const std::string kKey = "sk-test-SECRET-4711";
// Goes unescaped into the expected JSON body of the first test, so it must hold no quote,
// backslash or control character.
const std::string kTranscript = "my private dictation about Zebulon";
const std::string kOk = R"({"choices":[{"message":{"role":"assistant","content":"Cleaned text."}}]})";

// Gives each test a fresh log capture and server, with a request that works as it stands; tests
// change only the fields they are about.
class ChatTest : public ::testing::Test {
protected:
  // Runs even when an ASSERT has left the test early, so failing paths are searched too. The
  // fixture's members still exist here; they are destroyed afterwards.
  void TearDown() override {
    // Whatever happened, neither the key nor the transcript reached a log line.
    for (const auto& line : log_lines(logs)) {
      EXPECT_EQ(line.find(kKey), std::string::npos) << line;
      EXPECT_EQ(line.find(kTranscript), std::string::npos) << line;
    }
  }

  // An empty base means this fixture's server under /v1; a base that is given is used unchanged,
  // which lets tests pass trailing slashes, a URL without a scheme or a dead port. The id matters
  // beyond the label: it decides which authentication headers and reasoning fields the tests
  // expect.
  ChatCompletionParams params(std::string id = "openai", std::string base = "") {
    ChatCompletionParams p;
    p.provider = provider_record(id, "Provider " + id, base.empty() ? server.base_url() + "/v1" : base);
    p.api_key = kKey;
    p.model = "gpt-test";
    p.system_prompt = "Fix the text.";
    p.user_content = kTranscript;
    p.limits.connect_timeout = std::chrono::milliseconds(2000);
    // Bounds how long a hanging test can take; the timeout tests lower it far below the time their
    // handlers stall.
    p.limits.total_timeout = std::chrono::milliseconds(5000);
    return p;
  }

  void answer(int status, std::string body, std::string type = "application/json") {
    // Captures by value, because the handler runs on requests that come after this function has
    // returned and its parameters are gone. The table tests call this again for each case and rely
    // on the newest handler answering.
    server.on([=](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, type.c_str());
    });
  }

  // Error texts carry the provider's body at most: never our key or the transcript.
  static void expect_clean_error(const std::string& error) {
    EXPECT_EQ(error.find(kKey), std::string::npos) << error;
    EXPECT_EQ(error.find(kTranscript), std::string::npos) << error;
  }

  // Declared before the server, so it is destroyed after it and still exists while the server
  // shuts down.
  orvak::test::LogCapture logs;
  ProviderServer server;
};

TEST_F(ChatTest, NormalAnswerWithTheRequestAsSpecified) {
  answer(200, kOk);
  auto p = params();
  auto result = send_chat_completion(p);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result.value(), std::optional<std::string>("Cleaned text."));

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/v1/chat/completions");
  // Compares the text and not parsed JSON, so the order of the members, the lack of spaces and the
  // absence of any further field are all part of the expectation. Adding a field to the request
  // breaks this line even if providers would ignore it.
  EXPECT_EQ(reqs[0].body,
            R"({"model":"gpt-test","messages":[{"role":"system","content":"Fix the text."},)"
            R"({"role":"user","content":")" + kTranscript + R"("}],"stream":false})");
  EXPECT_EQ(reqs[0].header("authorization"), "Bearer " + kKey);
  EXPECT_EQ(reqs[0].header("content-type"), "application/json");
  EXPECT_EQ(reqs[0].header("accept"), "*/*");
  EXPECT_EQ(reqs[0].header("x-title"), "Orvak");
  EXPECT_EQ(reqs[0].header("referer"), kProductPage);
  EXPECT_EQ(reqs[0].header("user-agent"), std::string("Orvak/0.1 (+") + kProductPage + ")");
  EXPECT_FALSE(reqs[0].has_header("x-api-key"));
  EXPECT_TRUE(logged(logs, "Sending chat completion request to: " + server.base_url() + "/v1/chat/completions"));
  EXPECT_TRUE(logged(logs, "Chat completion response received with status 200 OK over HTTP/1.1 from " +
                            server.base_url() + "/v1/chat/completions"));
}

// The base ends in "/v1//" and the request must still reach /v1/chat/completions, with no doubled
// slash. An empty system prompt is a value that is present, so it yields a message with empty
// content; the next test resets the optional and gets no system message.
TEST_F(ChatTest, TrailingSlashesTrimmedAndEmptySystemPromptStillSent) {
  answer(200, kOk);
  auto p = params("openai", server.base_url() + "/v1//");
  p.system_prompt = "";
  ASSERT_TRUE(send_chat_completion(p).ok());
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/v1/chat/completions");
  auto body = json::parse(reqs[0].body);
  ASSERT_EQ(body["messages"].size(), 2u);
  EXPECT_EQ(body["messages"][0]["content"], "");
}

TEST_F(ChatTest, SchemaGivesResponseFormat) {
  answer(200, kOk);
  auto p = params();
  p.system_prompt.reset();
  json schema = {{"type", "object"}, {"properties", {{"text", {{"type", "string"}}}}}};
  // Passed by pointer, so the schema must live until the call has returned.
  p.schema = &schema;
  ASSERT_TRUE(send_chat_completion(p).ok());
  auto body = json::parse(server.requests().at(0).body);
  EXPECT_EQ(body["messages"].size(), 1u);
  EXPECT_EQ(body["response_format"]["type"], "json_schema");
  EXPECT_EQ(body["response_format"]["json_schema"]["name"], "transcription_output");
  EXPECT_EQ(body["response_format"]["json_schema"]["strict"], true);
  EXPECT_EQ(body["response_format"]["json_schema"]["schema"], schema);
}

// The key goes in x-api-key with a version header and not as a bearer token. With an empty key the
// version header is dropped along with the key header, as the second request shows.
TEST_F(ChatTest, AnthropicHeadersAndEmptyKey) {
  answer(200, kOk);
  auto p = params("anthropic");
  ASSERT_TRUE(send_chat_completion(p).ok());
  p.api_key = "";
  ASSERT_TRUE(send_chat_completion(p).ok());
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].header("x-api-key"), kKey);
  EXPECT_EQ(reqs[0].header("anthropic-version"), "2023-06-01");
  EXPECT_FALSE(reqs[0].has_header("authorization"));
  for (const char* h : {"authorization", "x-api-key", "anthropic-version"}) EXPECT_FALSE(reqs[1].has_header(h)) << h;
}

// The handler would answer 200, so a key that slipped through would show up as a success. The
// count of one at the end belongs to the last, accepted key and shows that neither refused key led
// to a request.
TEST_F(ChatTest, KeyThatCannotBeAHeaderFailsBeforeSending) {
  answer(200, kOk);
  auto p = params("openai");
  // A line break would end the header and turn "X: y" into a header of its own.
  p.api_key = kKey + "\nX: y";
  auto bearer = send_chat_completion(p);
  ASSERT_FALSE(bearer.ok());
  // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
  // message is left open. The same form is used for the other errors whose tail is not fixed.
  EXPECT_EQ(bearer.error().rfind("Invalid authorization header value: ", 0), 0u);
  expect_clean_error(bearer.error());
  p.provider.id = "anthropic";
  auto anthropic = send_chat_completion(p);
  ASSERT_FALSE(anthropic.ok());
  EXPECT_EQ(anthropic.error().rfind("Invalid API key header value: ", 0), 0u);
  p.api_key = kKey + "\twith tab and \xC3\xA9";  // tab and bytes from 128 up are allowed
  EXPECT_TRUE(send_chat_completion(p).ok());
  EXPECT_EQ(server.requests().size(), 1u);
}

// Calls the choice of fields directly, without a server. Each provider gets exactly one of three
// forms: a reasoning object, a thinking object or a plain reasoning_effort.
TEST_F(ChatTest, ReasoningOffFieldsByProvider) {
  auto f = reasoning_off_fields(provider_record("openrouter", "OpenRouter", "https://openrouter.ai/api/v1"));
  ASSERT_TRUE(f.reasoning);
  EXPECT_EQ(f.reasoning->effort, std::optional<std::string>("none"));
  EXPECT_EQ(f.reasoning->exclude, std::optional<bool>(true));
  EXPECT_FALSE(f.reasoning_effort || f.thinking);
  // The id is merely "custom", so the form follows from the URL here, and the upper-case host must
  // match as well.
  auto t = reasoning_off_fields(provider_record("custom", "Custom", "https://API.Z.AI/api/paas/v4"));
  ASSERT_TRUE(t.thinking);
  // The field holds JSON as text, so it is parsed before comparing and its spacing does not
  // matter.
  EXPECT_EQ(json::parse(*t.thinking), json({{"type", "disabled"}}));
  EXPECT_FALSE(t.reasoning_effort || t.reasoning);
  auto o = reasoning_off_fields(provider_record("groq", "Groq", "https://api.groq.com/openai/v1"));
  EXPECT_EQ(o.reasoning_effort, std::optional<std::string>("none"));
  EXPECT_FALSE(o.reasoning || o.thinking);
}

TEST_F(ChatTest, OpenRouterSendsReasoningObject) {
  answer(200, kOk);
  // The base is the local server, so the id alone is enough to select the reasoning object.
  auto p = params("openrouter");
  p.disable_reasoning = true;
  ASSERT_TRUE(send_chat_completion(p).ok());
  auto body = json::parse(server.requests().at(0).body);
  EXPECT_EQ(body["reasoning"], json({{"effort", "none"}, {"exclude", true}}));
  EXPECT_FALSE(body.contains("reasoning_effort"));
  EXPECT_FALSE(body.contains("thinking"));
}

// Nothing was asked about reasoning, so there are no fields to take out and a 400 is final: one
// request, and the body goes into the error as it came.
TEST_F(ChatTest, NoReasoningFieldsWhenNotAskedAnd400IsAnError) {
  answer(400, R"({"error":"bad"})");
  auto result = send_chat_completion(params());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), R"(API request failed with status 400 Bad Request: {"error":"bad"})");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  auto body = json::parse(reqs[0].body);
  for (const char* m : {"reasoning_effort", "reasoning", "thinking"}) EXPECT_FALSE(body.contains(m)) << m;
}

// Requests by index: 0 carries reasoning_effort and gets 422, 1 is the retry without it, 2 is the
// next call and leaves it out from the start, 3 uses another model and carries it again.
TEST_F(ChatTest, RejectedReasoningIsRetriedOnceAndRemembered) {
  // Atomic because the server runs handlers on its own threads.
  std::atomic<int> calls{0};
  server.on([&](const httplib::Request&, httplib::Response& res) {
    if (calls++ == 0) {
      res.status = 422;
      res.set_content("unknown field reasoning_effort", "text/plain");
    } else {
      res.set_content(kOk, "application/json");
    }
  });
  auto p = params("custom");
  // What is remembered outlives a call and is not held in the parameters, so the model name is one
  // that no other test here uses.
  p.model = "remembered-model";
  p.disable_reasoning = true;
  auto first = send_chat_completion(p);
  ASSERT_TRUE(first.ok()) << first.error();
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(json::parse(reqs[0].body)["reasoning_effort"], "none");
  EXPECT_FALSE(json::parse(reqs[1].body).contains("reasoning_effort"));
  EXPECT_TRUE(logged(logs, "Endpoint rejected request with reasoning disabled (status 422 Unprocessable Entity): "
                            "unknown field reasoning_effort. Retrying without reasoning fields"));
  EXPECT_TRUE(logged(logs, "Retry without reasoning fields succeeded; '" + server.base_url() +
                            "/v1' (model 'remembered-model') will skip them from now on"));

  ASSERT_TRUE(send_chat_completion(p).ok());
  reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_FALSE(json::parse(reqs[2].body).contains("reasoning_effort"));

  p.model = "another-model";  // another model on the same endpoint is tested afresh
  ASSERT_TRUE(send_chat_completion(p).ok());
  EXPECT_EQ(json::parse(server.requests().at(3).body)["reasoning_effort"], "none");
}

// Both attempts fail, and the caller sees the body of the second. Only a retry that succeeds is
// remembered: after two requests, index 2 is the first attempt of the next call and carries the
// field again.
TEST_F(ChatTest, RetryThatFailsAgainReportsTheRetryBodyAndIsNotRemembered) {
  std::atomic<int> calls{0};
  server.on([&](const httplib::Request&, httplib::Response& res) {
    res.status = 400;
    res.set_content(calls++ == 0 ? "first" : "second", "text/plain");
  });
  auto p = params("custom");
  p.model = "never-remembered";
  p.disable_reasoning = true;
  auto result = send_chat_completion(p);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "API request failed with status 400 Bad Request: second");
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_FALSE(send_chat_completion(p).ok());
  EXPECT_EQ(json::parse(server.requests().at(2).body)["reasoning_effort"], "none");
}

TEST_F(ChatTest, ProviderErrorShapes) {
  struct Case {
    int status;
    std::string body;
    std::string type;
    std::string expected;
  };
  // The body is quoted whole, without picking the message out of JSON or HTML, and an empty body
  // leaves the text ending in a colon and a space. The last case is Latin-1, where the byte E9
  // must come out as the UTF-8 pair C3 A9 because the charset in the content type says so.
  const std::vector<Case> cases = {
      {401, R"({"error":{"message":"Incorrect API key provided"}})", "application/json",
       R"(API request failed with status 401 Unauthorized: {"error":{"message":"Incorrect API key provided"}})"},
      {429, "rate limited", "text/plain", "API request failed with status 429 Too Many Requests: rate limited"},
      {500, "", "text/plain", "API request failed with status 500 Internal Server Error: "},
      {503, "<html>down</html>", "text/html", "API request failed with status 503 Service Unavailable: <html>down</html>"},
      {502, "caf\xE9", "text/plain; charset=ISO-8859-1", "API request failed with status 502 Bad Gateway: caf\xC3\xA9"},
  };
  for (const auto& c : cases) {
    answer(c.status, c.body, c.type);
    auto result = send_chat_completion(params());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.expected);
  }
}

TEST_F(ChatTest, AnswerShapes) {
  // Three outcomes are told apart: an answer with text, an answer that decodes but holds no text
  // (content is nullopt, decodes is true), and a body that is refused.
  struct Case {
    std::string body;
    std::optional<std::string> content;  // expected answer, when it decodes
    bool decodes;
  };
  // No choices, or a null or absent content, decode to no text; absent or null choices, or a
  // choice without a message, are errors. With several choices the first one counts, and its white
  // space is kept. A record may also be an array of its members in order: in [[[["arrays"]]]] the
  // brackets are, from outside in, the answer, its choices, one choice and its message, whose
  // single element is the content. A further element such as "extra" makes it an error.
  const std::vector<Case> cases = {
      {R"({"choices":[]})", std::nullopt, true},
      {R"({"choices":[{"message":{"content":null}}]})", std::nullopt, true},
      {R"({"choices":[{"message":{"role":"assistant"}}]})", std::nullopt, true},
      {R"({"id":"x","usage":{"total_tokens":3},"choices":[{"message":{"role":"assistant","content":"  a\n"}},)"
       R"({"message":{"content":"b"}}]})",
       "  a\n", true},
      {R"([[[["arrays"]]]])", "arrays", true},
      {" \n" + kOk + "\n ", "Cleaned text.", true},
      {R"({"object":"list"})", std::nullopt, false},
      {R"({"choices":null})", std::nullopt, false},
      {R"({"choices":[{"index":0}]})", std::nullopt, false},
      {R"({"choices":[{"message":{"content":[{"type":"text","text":"x"}]}}]})", std::nullopt, false},
      {R"({"choices":[],"choices":[]})", std::nullopt, false},
      // Duplicates count only among a record's own members: inside "usage" or beside the
      // content they are not read; a second message or content is.
      {R"({"usage":{"total_tokens":3,"total_tokens":3},"choices":[{"message":{"role":"a","role":"a","content":"x"}}]})",
       "x", true},
      {R"({"id":"a","id":"b","choices":[{"message":{"content":"x"}}]})", "x", true},
      {R"({"choices":[{"message":{"content":"x"},"message":{"content":"y"}}]})", std::nullopt, false},
      {R"({"choices":[{"message":{"content":"x","content":"y"}}]})", std::nullopt, false},
      {R"([[[["arrays", "extra"]]]])", std::nullopt, false},
      {R"({"choices":{}})", std::nullopt, false},
      {kOk + " trailing", std::nullopt, false},
      {"not json at all", std::nullopt, false},
      {"", std::nullopt, false},
  };
  for (const auto& c : cases) {
    answer(200, c.body);
    auto result = send_chat_completion(params());
    if (c.decodes) {
      ASSERT_TRUE(result.ok()) << c.body << ": " << result.error();
      EXPECT_EQ(result.value(), c.content) << c.body;
    } else {
      ASSERT_FALSE(result.ok()) << c.body;
      // The text is the same for each refused body and quotes nothing of it.
      EXPECT_EQ(result.error(), "Failed to parse API response (kind: decode): error decoding response body") << c.body;
    }
  }
}

// The failure comes before anything is sent, and the log shows a placeholder where the address
// would be.
TEST_F(ChatTest, BaseUrlWithoutSchemeIsABuilderError) {
  auto p = params("openai", "api.example.com/v1");
  auto result = send_chat_completion(p);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().rfind("HTTP request failed (kind: builder)", 0), 0u) << result.error();
  EXPECT_TRUE(logged(logs, "Sending chat completion request to: <invalid URL>"));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ChatTest, RefusedConnection) {
  int port;
  {
    // Lives only in this block, so the port was valid a moment ago and has no listener once the
    // block ends.
    ProviderServer gone;
    port = gone.port();
  }
  auto p = params("openai", "http://127.0.0.1:" + std::to_string(port) + "/v1");
  auto result = send_chat_completion(p);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().rfind("HTTP request failed (kind: connect, request, url: http://127.0.0.1:" +
                                     std::to_string(port) + "/v1/chat/completions): caused by: ",
                                 0),
            0u)
      << result.error();
}

TEST_F(ChatTest, SlowProviderTimesOut) {
  server.on([&](const httplib::Request&, httplib::Response& res) {
    // Holds back the whole response, headers included, far beyond the 300 ms limit. That is why
    // the error is of the request kind, unlike the next test, where the body has begun.
    server.wait_released(std::chrono::seconds(30));
    res.set_content(kOk, "application/json");
  });
  auto p = params();
  p.limits.total_timeout = std::chrono::milliseconds(300);
  auto result = send_chat_completion(p);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().rfind("HTTP request failed (kind: request, timeout, url: " + server.base_url() +
                                     "/v1/chat/completions)",
                                 0),
            0u)
      << result.error();
}

TEST_F(ChatTest, BodyThatNeverEndsTimesOut) {
  server.on([&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json", [&](size_t, httplib::DataSink& sink) {
      // The 12 bytes are the opening {"choices":[ and put the client in the middle of a body. The
      // total limit covers reading it too, and the error is then reported as a failure to parse
      // the response.
      sink.write("{\"choices\":[", 12);
      server.wait_released(std::chrono::seconds(30));
      return false;
    });
  });
  auto p = params();
  p.limits.total_timeout = std::chrono::milliseconds(400);
  auto result = send_chat_completion(p);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().rfind("Failed to parse API response (kind: timeout, body, url: ", 0), 0u) << result.error();
}

// Answers with a body that has no end of its own. Both lambdas hold the server by reference, since
// the inner one runs after the handler has returned, so the server must outlive the response.
void endless(ProviderServer& server, int status) {
  server.on([&server, status](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_chunked_content_provider("application/json", [&server](size_t, httplib::DataSink& sink) {
      // Spaces are valid JSON white space, so the body breaks no syntax rule before the size cap
      // is reached.
      static const std::string chunk(64 * 1024, ' ');
      // Stops once the client has hung up or the server is released; the zero wait only polls.
      // Without this the loop would go on writing after the test is done.
      if (!sink.is_writable() || server.wait_released(std::chrono::milliseconds(0))) return false;
      return sink.write(chunk.data(), chunk.size());
    });
  });
}

TEST_F(ChatTest, OversizedBodyIsCapped) {
  endless(server, 200);
  auto p = params();
  // Sixteen chunks of 64 KiB fill this cap exactly, so the seventeenth goes over it.
  p.limits.max_body_bytes = 1024 * 1024;
  auto result = send_chat_completion(p);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().rfind("Failed to parse API response (kind: body, url: ", 0), 0u) << result.error();
  EXPECT_NE(result.error().find("larger than 1048576 bytes"), std::string::npos);

  // With an error status the cap applies as well, and the status stays in the message, with the
  // read failure in the place of the body.
  endless(server, 500);
  result = send_chat_completion(p);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().rfind("API request failed with status 500 Internal Server Error: Failed to read API error "
                                 "response (kind: body, url: ",
                                 0),
            0u)
      << result.error();
}

// Another port on the same host is another origin. The request is repeated there with its body and
// ordinary headers, but without the header that holds the key, in either form.
TEST_F(ChatTest, CrossOriginRedirectCarriesNoKey) {
  ProviderServer other;
  other.on([&](const httplib::Request&, httplib::Response& res) { res.set_content(kOk, "application/json"); });
  server.on([&](const httplib::Request& req, httplib::Response& res) {
    res.status = 307;
    res.set_header("Location", other.base_url() + req.path);
  });
  auto p = params();
  auto result = send_chat_completion(p);
  ASSERT_TRUE(result.ok()) << result.error();
  auto arrived = other.requests();
  ASSERT_EQ(arrived.size(), 1u);
  EXPECT_EQ(arrived[0].method, "POST");  // 307 keeps method and body
  EXPECT_EQ(json::parse(arrived[0].body)["model"], "gpt-test");
  EXPECT_FALSE(arrived[0].has_header("authorization"));
  EXPECT_FALSE(arrived[0].has_header("x-api-key"));
  EXPECT_EQ(arrived[0].header("x-title"), "Orvak");

  p.provider.id = "anthropic";
  ASSERT_TRUE(send_chat_completion(p).ok());
  arrived = other.requests();
  ASSERT_EQ(arrived.size(), 2u);
  EXPECT_FALSE(arrived[1].has_header("x-api-key"));
  // The logged address is the one that finally answered, not the one first asked.
  EXPECT_TRUE(logged(logs, "from " + other.base_url() + "/v1/chat/completions"));
}

// The relative Location resolves against the same server, so the key is sent again, while 303
// turns the POST into a GET.
TEST_F(ChatTest, SameOriginRedirectKeepsKeyAnd303BecomesGet) {
  server.on([&](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/v1/chat/completions") {
      res.status = 303;
      res.set_header("Location", "/moved");
    } else {
      res.set_content(kOk, "application/json");
    }
  });
  ASSERT_TRUE(send_chat_completion(params()).ok());
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].method, "GET");
  EXPECT_EQ(reqs[1].path, "/moved");
  EXPECT_EQ(reqs[1].header("authorization"), "Bearer " + kKey);
}

// The first request and ten followed redirects make eleven. The error names the address without
// its query, so the token from the Location header does not appear.
TEST_F(ChatTest, RedirectLoopStopsAfterTen) {
  server.on([&](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "/v1/chat/completions?token=hidden");
  });
  auto result = send_chat_completion(params());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "HTTP request failed (kind: redirect, url: " + server.base_url() +
                                "/v1/chat/completions): caused by: too many redirects");
  EXPECT_EQ(server.requests().size(), 11u);
}

// An answer of millions of small objects, and one of deep nesting, both within the body cap:
// the first decodes in one pass (it took minutes), the second is refused at the depth limit
// (it took gigabytes) and so is nesting past the limit inside a member that is not read.
TEST_F(ChatTest, LargeAndDeepAnswersDecodeInOnePass) {
  std::string many = R"({"choices":[{"message":{"content":"kept"}}],"usage":[)";
  while (many.size() < (12u << 20)) many += "{},";
  many += "{}]}";
  answer(200, many);
  auto result = send_chat_completion(params());
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result.value(), std::optional<std::string>("kept"));

  const std::string deep = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  // With N for kMaxJsonDepth: the first body is 30 MiB of opening brackets, the second puts N
  // arrays inside the outer object and so reaches N + 1 levels, the third drops two pairs and
  // reaches N - 1. Only the third may decode.
  for (const std::string& body :
       {std::string(30u << 20, '['), R"({"choices":[],"usage":)" + deep + "}",
        R"({"choices":[],"usage":)" + deep.substr(0, kMaxJsonDepth - 2) + deep.substr(kMaxJsonDepth + 2) + "}"}) {
    answer(200, body);
    result = send_chat_completion(params());
    // Picks out the third body by its size and by not containing the full nesting. It is 2N + 19
    // bytes long, so this holds only while the depth limit is at most 490.
    const bool within = body.size() < 1000 && body.find(deep) == std::string::npos;
    if (within) {
      ASSERT_TRUE(result.ok()) << result.error();  // one level under the limit in all
      continue;
    }
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Failed to parse API response (kind: decode): error decoding response body");
  }
}

// A provider's error page of megabytes: the error text and every log line carry its start only.
TEST_F(ChatTest, AnErrorBodyIsCutInTheErrorAndTheLog) {
  std::string page = "Upstream failure: ";
  while (page.size() < (3u << 20)) page += "é";
  // 500 fails at once, while 422 with reasoning disabled also goes through the retry, whose log
  // line quotes the rejected body and must be cut too.
  for (int status : {500, 422}) {
    answer(status, page, "text/plain; charset=utf-8");
    auto p = params("custom");
    p.disable_reasoning = status == 422;
    auto result = send_chat_completion(p);
    ASSERT_FALSE(result.ok());
    const std::string& error = result.error();
    EXPECT_EQ(error.rfind("API request failed with status " + std::to_string(status), 0), 0u) << error.substr(0, 80);
    EXPECT_NE(error.find(": Upstream failure: é"), std::string::npos);
    EXPECT_NE(error.find("… [cut: the first 2000 of " + std::to_string(page.size()) + " bytes]"), std::string::npos)
        << error.substr(error.size() - 80);
    // The 200 bytes leave room for the status text and the note about the cut.
    EXPECT_LT(error.size(), kMaxErrorBodyBytes + 200);
  }
  for (const auto& line : log_lines(logs)) EXPECT_LT(line.size(), kMaxErrorBodyBytes + 400) << line.substr(0, 200);
}

}  // namespace
