#include "mcp/server.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <iterator>
#include <string>
#include <vector>

#include "log/log.h"
#include "mcp/catalog.h"
#include "utils/text.h"
#include "utils/utf8.h"

namespace orvak::mcp {
namespace {

using json::Kind;
using json::Node;

constexpr const char* kInvalidRequest = "Invalid Request";

constexpr const char* kInstructions =
    "Orvak is the user's dictation and meeting-notes app. Its notes are calls Orvak recorded plus notes imported "
    "from Wispr Flow and Granola. Use search_notes to find a call (by words, person or date), then get_note for "
    "its summary and full transcript. Times are in the user's local time zone.";

Node result_reply(const Node& id, Node result) {
  return json::object({{"id", id}, {"jsonrpc", json::string("2.0")}, {"result", std::move(result)}});
}

// The protocol versions whose messages this server's methods answer as they stand. A client that
// asks for another one is answered with the newest, which it may then accept or decline.
constexpr const char* kSpokenVersions[] = {"2024-11-05", "2025-03-26", kProtocolVersion};

Node initialize_result(const Node& params) {
  const Node* asked = json::member(params, "protocolVersion");
  const bool spoken = asked && asked->kind == Kind::String &&
                      std::find(std::begin(kSpokenVersions), std::end(kSpokenVersions), asked->text) !=
                          std::end(kSpokenVersions);
  Node version = spoken ? *asked : json::string(kProtocolVersion);
  return json::object({{"capabilities", json::object({{"tools", json::object()}})},
                       {"instructions", json::string(kInstructions)},
                       {"protocolVersion", std::move(version)},
                       {"serverInfo", json::object({{"name", json::string(kServerName)},
                                                    {"version", json::string(kServerVersion)}})}});
}

Node call_result(const std::filesystem::path& data_dir, const Node& params, ToolCall call_tool) {
  const Node* name = json::member(params, "name");
  const Node* arguments = json::member(params, "arguments");
  ToolResult outcome = call_tool(data_dir, name && name->kind == Kind::String ? name->text : std::string(),
                                 arguments ? *arguments : json::object());
  if (!outcome)
    return json::object({{"content", json::array({json::object({{"text", json::string(outcome.error())},
                                                                {"type", json::string("text")}})})},
                         {"isError", json::boolean(true)}});
  return json::object({{"content", json::array({json::object({{"text", json::string(json::compact(*outcome))},
                                                              {"type", json::string("text")}})})}});
}

// JSON-RPC 2.0 ids are strings, numbers or null; anything else makes the request invalid.
bool valid_id(const Node& id) {
  return id.kind == Kind::String || id.kind == Kind::Int || id.kind == Kind::Float || id.kind == Kind::Null;
}

// The reply to one request of a line (or of a batch), or none for a notification. What is not
// a request object gets the Invalid Request error, with the request's id when it has a valid
// one, so that no client waits for an answer that never comes.
std::optional<Node> answer_request(const Node& request, const std::filesystem::path& data_dir, ToolCall call_tool) {
  if (request.kind != Kind::Object) return mcp_error_response(json::null(), -32600, kInvalidRequest);
  const Node* id_node = json::member(request, "id");
  if (id_node && !valid_id(*id_node)) return mcp_error_response(json::null(), -32600, kInvalidRequest);
  const Node id = id_node ? *id_node : json::null();
  const Node* method_node = json::member(request, "method");
  if (!method_node || method_node->kind != Kind::String) return mcp_error_response(id, -32600, kInvalidRequest);
  // Parameters, when given, are an object or an array; null stands for none.
  const Node* params_node = json::member(request, "params");
  const Node params = params_node ? *params_node : json::null();
  if (params.kind != Kind::Object && params.kind != Kind::Array && params.kind != Kind::Null)
    return mcp_error_response(id, -32600, kInvalidRequest);
  if (!id_node) return std::nullopt;

  const std::string& method = method_node->text;
  if (method == "initialize") return result_reply(id, initialize_result(params));
  if (method == "tools/list") return result_reply(id, json::object({{"tools", mcp_tool_list()}}));
  if (method == "tools/call") {
    if (params.kind == Kind::Array) return mcp_error_response(id, -32602, "Invalid params");
    return result_reply(id, call_result(data_dir, params, call_tool));
  }
  if (method == "ping") return result_reply(id, json::object());
  return mcp_error_response(id, -32601, "Method not found");
}

// Reads standard input a buffer at a time and hands out one line per call, its line feed
// included when it had one. A line longer than the limit is not kept: the rest of it is read
// and dropped as it arrives.
class LineReader {
public:
  enum class Outcome { line, too_long, end };

  explicit LineReader(std::size_t max_bytes) : max_bytes_(max_bytes) {}

  Outcome next(std::string& line) {
    line.clear();
    bool dropping = false;
    for (;;) {
      // Only bytes not yet looked at are searched, so a long line costs one pass.
      std::size_t feed = buffer_.find('\n', std::max(start_, scanned_));
      scanned_ = feed == std::string::npos ? buffer_.size() : feed + 1;
      if (feed != std::string::npos) {
        if (!dropping && too_long(feed)) dropping = true;
        if (!dropping) line.assign(buffer_, start_, feed + 1 - start_);
        start_ = feed + 1;
        return dropping ? Outcome::too_long : Outcome::line;
      }
      // Without its line feed yet, the line may still end in a carriage return.
      if (buffer_.size() - start_ > max_bytes_ + 1) {
        dropping = true;
        buffer_.clear();
        start_ = 0;
        scanned_ = 0;
      }
      if (ended_) {
        if (start_ >= buffer_.size()) return dropping ? Outcome::too_long : Outcome::end;
        if (!dropping && too_long(buffer_.size())) dropping = true;
        if (!dropping) line.assign(buffer_, start_, std::string::npos);
        start_ = buffer_.size();
        return dropping ? Outcome::too_long : Outcome::line;
      }
      fill();
    }
  }

private:
  // Whether the line from start_ to `end` (its line feed or the end of input) holds more than
  // the limit once a carriage return before the end is left out.
  bool too_long(std::size_t end) const {
    std::size_t body = end - start_;
    if (body > 0 && buffer_[end - 1] == '\r') --body;
    return body > max_bytes_;
  }

  void fill() {
    buffer_.erase(0, start_);
    scanned_ -= std::min(scanned_, start_);
    start_ = 0;
    char chunk[65536];
    for (;;) {
      ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
      if (n > 0) {
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return;
      }
      if (n < 0 && errno == EINTR) continue;
      // End of input, a closed descriptor or a read error: what is buffered is the last line;
      // a read error drops it, since it may be cut short.
      if (n < 0) buffer_.clear();
      ended_ = true;
      return;
    }
  }

  std::size_t max_bytes_;
  std::string buffer_;
  std::size_t start_ = 0;
  std::size_t scanned_ = 0;  // no line feed before this offset (beyond start_)
  bool ended_ = false;
};

bool write_line(const std::string& text) {
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

Node mcp_error_response(const Node& id, int code, std::string_view message) {
  return json::object({{"error", json::object({{"code", json::integer(code)}, {"message", json::string(std::string(message))}})},
                       {"id", id},
                       {"jsonrpc", json::string("2.0")}});
}

std::optional<std::string> answer_line(std::string_view line, const std::filesystem::path& data_dir,
                                       ToolCall call_tool) {
  if (utils::trim_unicode_whitespace(line).empty()) return std::nullopt;
  auto parsed = utils::strict_json::parse(line);
  if (!parsed) return json::compact(mcp_error_response(json::null(), -32700, "Parse error"));
  if (parsed->kind != Kind::Array) {
    auto reply = answer_request(*parsed, data_dir, call_tool);
    if (!reply) return std::nullopt;
    return json::compact(*reply);
  }
  // A batch: one answer for each of its requests, in one array; a batch of notifications alone
  // asks for nothing, and an empty one is no request at all.
  if (parsed->items.empty()) return json::compact(mcp_error_response(json::null(), -32600, kInvalidRequest));
  std::vector<Node> replies;
  for (const Node& request : parsed->items) {
    if (auto reply = answer_request(request, data_dir, call_tool)) replies.push_back(std::move(*reply));
  }
  if (replies.empty()) return std::nullopt;
  return json::compact(json::array(std::move(replies)));
}

int mcp_server_main(const std::filesystem::path& data_dir, ToolCall call_tool) {
  // Standard error carries only the start-up lines, so the calendar fetch's records and any
  // other log record go nowhere.
  log::install_backend({[](std::string_view, log::Level) { return false; }, [](const log::Record&) {}});
  // A client that closed our output ends the loop through the failed write, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  ::tzset();

  LineReader reader(kMaxLineBytes);
  std::string line;
  for (;;) {
    const auto outcome = reader.next(line);
    if (outcome == LineReader::Outcome::end) break;
    if (outcome == LineReader::Outcome::too_long) {
      if (!write_line(json::compact(mcp_error_response(json::null(), -32600, kLineTooLong)) + "\n")) break;
      continue;
    }
    if (!utils::utf8::is_valid(line)) break;
    std::string_view body = line;
    if (!body.empty() && body.back() == '\n') body.remove_suffix(1);
    if (!body.empty() && body.back() == '\r') body.remove_suffix(1);
    auto reply = answer_line(body, data_dir, call_tool);
    if (!reply) continue;
    reply->push_back('\n');
    if (!write_line(*reply)) break;
  }
  return 0;
}

}  // namespace orvak::mcp
