#include <gtest/gtest.h>

#include "llm_client/http_error.h"
#include "tests/llm_client/log_text.h"

namespace {

using namespace orvak::llm_client;
using orvak::test::log_lines;
using orvak::test::logged;

TEST(RedactUrl, KeepsSchemeHostPortAndPath) {
  struct Case {
    std::string in, out;
  };
  for (const auto& c : std::vector<Case>{
           {"https://user:pass@api.example.com:8443/v1/chat?key=abc#frag", "https://api.example.com:8443/v1/chat"},
           {"https://API.Example.com/v1", "https://api.example.com/v1"},
           {"https://api.example.com:443", "https://api.example.com/"},
           {"http://127.0.0.1:9/x", "http://127.0.0.1:9/x"},
           {"api.example.com/v1", "<invalid URL>"},
           {"", "<invalid URL>"},
       }) {
    EXPECT_EQ(redact_url(c.in), c.out) << c.in;
  }
}

TEST(DescribeHttpError, FormsAndLogs) {
  orvak::test::LogCapture logs;
  HttpFailure none;
  none.description = "something odd";
  EXPECT_EQ(describe_http_error("Ctx", none), "Ctx (kind: unknown): something odd");

  HttpFailure chain;
  chain.kinds = static_cast<unsigned>(HttpErrorKind::timeout) | static_cast<unsigned>(HttpErrorKind::connect) |
                static_cast<unsigned>(HttpErrorKind::request);
  chain.url = "https://u:p@host.example/v1/models?api_key=zzz";
  chain.causes = {"a", "b"};
  EXPECT_EQ(describe_http_error("Failed to fetch models", chain),
            "Failed to fetch models (kind: connect, request, timeout, url: https://host.example/v1/models): "
            "caused by: a -> b");

  HttpFailure with_url_no_causes;
  with_url_no_causes.kinds = static_cast<unsigned>(HttpErrorKind::body);
  with_url_no_causes.url = "http://h/x";
  with_url_no_causes.description = "unused";
  EXPECT_EQ(describe_http_error("C", with_url_no_causes), "C (kind: body, url: http://h/x)");

  HttpFailure many;
  many.kinds = static_cast<unsigned>(HttpErrorKind::request);
  for (int i = 0; i < 20; ++i) many.causes.push_back(std::to_string(i));
  auto text = describe_http_error("C", many);
  EXPECT_NE(text.find("-> 15"), std::string::npos);
  EXPECT_EQ(text.find("-> 16"), std::string::npos);

  EXPECT_TRUE(logged(logs, "tilvo_app_lib::llm_client Ctx (kind: unknown): something odd"));
  EXPECT_FALSE(logged(logs, "zzz"));
}

}  // namespace
