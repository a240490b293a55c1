#pragma once
// JSON values of the MCP server and the Claude Desktop configuration: the strict reader's
// nodes (numbers keep their literal text, so ids and config numbers pass through unchanged),
// small builders for the answers, and one writer. The writer puts the members of every object
// in ascending byte order of their keys (of a key given twice, the last one counts) and
// escapes only what JSON requires; text that is not UTF-8 is written with U+FFFD in place of
// the bad bytes.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/strict_json.h"

namespace orvak::mcp::json {

using Node = utils::strict_json::Node;
using Kind = utils::strict_json::Kind;

Node null();
Node boolean(bool value);
Node integer(std::int64_t value);
Node string(std::string value);
Node array(std::vector<Node> items = {});
Node object(std::vector<std::pair<std::string, Node>> members = {});

// The member's value (the last one of that key), or null when the node is not an object or
// has no such member.
const Node* member(const Node& node, std::string_view key);
// Replaces every member of that key with one member holding `value` (adds it when missing).
void set_member(Node& object, std::string key, Node value);

// No white space between tokens.
std::string compact(const Node& node);
// Two spaces per level, one member or element per line, ": " after keys, {} and [] when empty.
std::string pretty(const Node& node);

}  // namespace orvak::mcp::json
