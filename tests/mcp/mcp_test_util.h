#pragma once
// A test case's own data folder and `orvak mcp` processes over it, and the tool-call helper.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <string_view>

#include "tests/mcp/mcp_process.h"
#include "tests/support/private_env.h"
#include "tests/support/temp_dir.h"

namespace orvak::test {

struct ToolReply {
  bool is_error = false;
  std::string text;  // the content item's text: the tool's compact JSON, or its failure text
};

class McpTest : public ::testing::Test {
public:
  std::filesystem::path data() const { return dir / "data"; }
  // A server over data() in `zone` (UTC unless said).
  std::unique_ptr<McpProcess> start(const EnvOverrides& extra = {}) {
    EnvOverrides env{{"ORVAK_DATA_DIR", data().string()}, {"TZ", std::string("UTC")}};
    for (const auto& [k, v] : extra) env[k] = v;
    return std::make_unique<McpProcess>(private_env(dir.path(), env), dir.path());
  }
  ToolReply call(McpProcess& server, std::string_view tool, std::string_view args_json = "{}") {
    std::string line = "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"tools/call\",\"params\":{\"name\":\"" +
                       std::string(tool) + "\",\"arguments\":" + std::string(args_json) + "}}";
    return reply_of(server.ask(line));
  }
  // The tool result of a tools/call reply line.
  static ToolReply reply_of(const std::string& line) {
    auto reply = nlohmann::json::parse(line, nullptr, false);
    if (reply.is_discarded() || !reply.contains("result")) {
      ADD_FAILURE() << "not a tool result: " << line;
      return {true, line};
    }
    const auto& result = reply["result"];
    ToolReply out;
    out.is_error = result.contains("isError") && result["isError"] == true;
    out.text = result["content"][0]["text"].get<std::string>();
    return out;
  }
  ToolReply call_once(std::string_view tool, std::string_view args_json = "{}", const EnvOverrides& extra = {}) {
    auto server = start(extra);
    return call(*server, tool, args_json);
  }

  TempDir dir;
};

}  // namespace orvak::test
