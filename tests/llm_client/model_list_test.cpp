#include <gtest/gtest.h>
#include <httplib.h>

#include "llm_client/decode.h"
#include "llm_client/llm_client.h"
#include "settings/settings.h"
#include "shell/headless_app.h"
#include "tests/support/temp_dir.h"
#include "tests/llm_client/provider_server.h"
#include "tests/llm_client/log_text.h"
#include "tests/llm_client/provider_record.h"

namespace {

using namespace orvak::llm_client;
using orvak::test::log_lines;
using orvak::test::logged;
using orvak::test::ProviderServer;
using Strings = std::vector<std::string>;

class ModelListTest : public ::testing::Test {
protected:
  void SetUp() override {
    providers = {orvak::test::provider_record("openai", "OpenAI", server.base_url() + "/v1/"),
                 orvak::test::provider_record("custom", "Custom", server.base_url() + "/custom"),
                 orvak::test::provider_record("apple_intelligence", "Apple Intelligence", server.base_url())};
    providers[0].models_endpoint = "/ignored/elsewhere";  // never consulted
    keys = {{"openai", "sk-models-SECRET"}, {"custom", ""}};
  }
  void answer(int status, std::string body) {
    server.on([=](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "application/json");
    });
  }
  Result<Strings> fetch(const std::string& id) { return fetch_post_process_models(providers, keys, id); }

  orvak::test::LogCapture logs;
  ProviderServer server;
  std::vector<PostProcessProvider> providers;
  std::map<std::string, std::string> keys;
};

TEST_F(ModelListTest, ReplyShapes) {
  struct Case {
    std::string body;
    Strings ids;
  };
  const std::vector<Case> cases = {
      {R"({"data":[{"id":"a"},{"name":"b"},{"id":5,"name":"c"},{"id":6},"d"]})", {"a", "b", "c"}},
      {R"(["x", 1, "y", null, "x"])", {"x", "y", "x"}},
      {R"({"models":[{"id":"a"}]})", {}},
      {R"({"data":{"id":"a"}})", {}},
      {R"({"data":[]})", {}},
      {R"({"data":[{"id":" spaced "}]})", {" spaced "}},
      // A name given twice counts with its last value, as a parsed document keeps it.
      {R"({"data":[{"id":"first","id":"second"},{"id":"x","id":7,"name":"n"}]})", {"second", "n"}},
      {R"({"data":[{"id":"a"}],"data":[{"id":"b"}]})", {"b"}},
      {R"({"data":[{"id":"a"}],"data":null})", {}},
      {R"({"data":[{"id":{"nested":"a"},"name":"b"},[{"id":"c"}],{"id":"d","extra":[[{"id":"e"}]]}]})", {"b", "d"}},
      {R"([["a"],"b",{"id":"c"}])", {"b"}},
  };
  for (const auto& c : cases) {
    answer(200, c.body);
    auto result = fetch("openai");
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result.value(), c.ids) << c.body;
  }
}

TEST_F(ModelListTest, AsksBaseUrlWithoutTrailingSlashAndSendsKey) {
  answer(200, R"({"data":[]})");
  ASSERT_TRUE(fetch("openai").ok());
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].path, "/v1/models");
  EXPECT_EQ(reqs[0].header("authorization"), "Bearer sk-models-SECRET");
  EXPECT_TRUE(logged(logs, "Fetching models from: " + server.base_url() + "/v1/models"));
  EXPECT_TRUE(logged(logs, "Model list response received with status 200 OK over HTTP/1.1 from " + server.base_url() +
                            "/v1/models"));
  for (const auto& line : log_lines(logs)) EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
}

TEST_F(ModelListTest, CustomProviderIsAskedWithoutKey) {
  answer(200, R"(["m"])");
  auto result = fetch("custom");
  ASSERT_TRUE(result.ok()) << result.error();
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/custom/models");
  EXPECT_FALSE(reqs[0].has_header("authorization"));
}

TEST_F(ModelListTest, RefusalsBeforeSending) {
  keys["openai"] = "  \t ";
  struct Case {
    std::string id, error;
  };
  for (const auto& c : std::vector<Case>{
           {"openai", "API key is required for OpenAI. Please add an API key to list available models."},
           {"OpenAI", "Provider 'OpenAI' not found"},
           {"apple_intelligence",
            "Apple Intelligence is only available on Apple silicon Macs running macOS 15 or later."}}) {
    auto result = fetch(c.id);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.error);
  }
  EXPECT_TRUE(server.requests().empty());
  // Blank by any white space: no-break, ideographic and line-separator spaces too.
  for (const char* blank : {"\u00a0", " \u3000\t", "\u2028\u2003"}) {
    keys["openai"] = blank;
    auto result = fetch("openai");
    ASSERT_FALSE(result.ok()) << blank;
    EXPECT_EQ(result.error(), "API key is required for OpenAI. Please add an API key to list available models.");
  }
  EXPECT_TRUE(server.requests().empty());
}

// A provider that names more models than a menu can hold gives the first ones, and says so.
TEST_F(ModelListTest, AListLongerThanTheCapIsCut) {
  std::string body = R"({"data":[)";
  for (std::size_t i = 0; i < kMaxModelIds + 3; ++i) body += (i ? ",{\"id\":\"m" : "{\"id\":\"m") + std::to_string(i) + "\"}";
  body += "]}";
  answer(200, body);
  auto result = fetch("openai");
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_EQ(result.value().size(), kMaxModelIds);
  EXPECT_EQ(result.value().front(), "m0");
  EXPECT_EQ(result.value().back(), "m" + std::to_string(kMaxModelIds - 1));
  EXPECT_TRUE(logged(logs, "The model list names " + std::to_string(kMaxModelIds + 3) + " models; keeping the first " +
                               std::to_string(kMaxModelIds)));
}

TEST_F(ModelListTest, ErrorStatusAndBadBody) {
  answer(401, R"({"error":"invalid key"})");
  auto result = fetch("openai");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), R"(Model list request failed (401 Unauthorized): {"error":"invalid key"})");

  answer(200, "<html>");
  result = fetch("openai");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Failed to parse model list response (kind: decode): error decoding response body");
}

TEST_F(ModelListTest, UnreachableProvider) {
  int port;
  {
    ProviderServer gone;
    port = gone.port();
  }
  providers[0].base_url = "http://127.0.0.1:" + std::to_string(port) + "/v1";
  auto result = fetch("openai");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().rfind("Failed to fetch models (kind: connect, request, url: ", 0), 0u) << result.error();
}

TEST_F(ModelListTest, CommandReadsProvidersAndKeysFromSettings) {
  answer(200, R"({"data":[{"id":"from-settings"}]})");
  orvak::test::TempDir dir;
  orvak::shell::HeadlessApp app(dir.path());
  orvak::settings::update_settings(app, [&](orvak::settings::AppSettings& s) {
    for (auto& p : s.post_process_providers) {
      if (p.id == "openai") p.base_url = server.base_url() + "/v1";
    }
    s.post_process_api_keys["openai"] = "sk-stored-key";
  });
  auto result = fetch_post_process_models(app, "openai");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result.value(), Strings{"from-settings"});
  EXPECT_EQ(server.requests().at(0).header("authorization"), "Bearer sk-stored-key");
  auto missing = fetch_post_process_models(app, "nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Provider 'nope' not found");
}

// A list of a million entries decodes in one pass and gives the first of them up to the cap;
// nesting past the limit is refused; an error page of megabytes is cut in the error text.
TEST_F(ModelListTest, LargeDeepAndErrorAnswersAreBounded) {
  std::string many = R"({"data":[)";
  const int entries = 1'000'000;
  for (int i = 0; i < entries; ++i) many += R"({"id":"m"},)";
  many += R"({"id":"last"}]})";
  answer(200, many);
  auto result = fetch("openai");
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_EQ(result.value().size(), kMaxModelIds);
  EXPECT_EQ(result.value().back(), "m");
  EXPECT_TRUE(logged(logs, "The model list names " + std::to_string(entries + 1) + " models; keeping the first " +
                               std::to_string(kMaxModelIds)));

  answer(200, std::string(30u << 20, '['));
  result = fetch("openai");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Failed to parse model list response (kind: decode): error decoding response body");

  answer(500, std::string(3u << 20, 'x'));
  result = fetch("openai");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Model list request failed (500 Internal Server Error): " + std::string(kMaxErrorBodyBytes, 'x') +
                                "… [cut: the first 2000 of " + std::to_string(3u << 20) + " bytes]");
}

}  // namespace
