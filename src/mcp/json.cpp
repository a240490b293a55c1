/*
 * Builds JSON nodes, looks up and replaces object members, and turns a node tree back into text.
 * An object is held as two parallel lists, where keys[i] names items[i], so code that changes one
 * must change the other. Duplicate keys may stay in a node: lookup searches from the end and the
 * writer keeps the last of each run, so both settle on the same member. Both output forms share
 * one recursive writer and differ only in the indent passed to it.
 */
#include "mcp/json.h"

#include <algorithm>
#include <numeric>

#include "utils/text.h"
#include "utils/utf8.h"

namespace orvak::mcp::json {
namespace {

void quoted(std::string& out, std::string_view text) {
  if (utils::utf8::is_valid(text)) {
    utils::append_json_quoted(out, text);
  } else {
    utils::append_json_quoted(out, utils::utf8::lossy(text));
  }
}

// The positions of the members to write, ordered by key; of equal keys only the last stays.
std::vector<std::size_t> member_order(const Node& node) {
  std::vector<std::size_t> order(node.keys.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Stability keeps equal keys in their given order, which lets the loop below keep the last one.
  // Keys b, a, b sort to positions 1, 0, 2; position 0 is dropped because its neighbour has the
  // same key, leaving 1, 2.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return node.keys[a] < node.keys[b]; });
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i + 1 < order.size() && node.keys[order[i]] == node.keys[order[i + 1]]) continue;
    kept.push_back(order[i]);
  }
  return kept;
}

void newline(std::string& out, int indent, int depth) {
  // A negative indent selects the compact form. Otherwise indent 2 at depth 3 gives a line feed
  // and six spaces.
  if (indent < 0) return;
  out += '\n';
  out.append(static_cast<std::size_t>(indent * depth), ' ');
}

void write(std::string& out, const Node& node, int indent, int depth) {
  switch (node.kind) {
    case Kind::Null: out += "null"; return;
    case Kind::Bool: out += node.boolean ? "true" : "false"; return;
    case Kind::Int:
    // Written unquoted and unchecked, so the text must already be a valid JSON number.
    case Kind::Float: out += node.text; return;
    case Kind::String: quoted(out, node.text); return;
    case Kind::Array: {
      out += '[';
      for (std::size_t i = 0; i < node.items.size(); ++i) {
        if (i) out += ',';
        newline(out, indent, depth + 1);
        write(out, node.items[i], indent, depth + 1);
      }
      // The closing bracket goes back to the parent's depth; an empty array skips this and stays
      // [].
      if (!node.items.empty()) newline(out, indent, depth);
      out += ']';
      return;
    }
    case Kind::Object: {
      out += '{';
      auto order = member_order(node);
      for (std::size_t n = 0; n < order.size(); ++n) {
        if (n) out += ',';
        newline(out, indent, depth + 1);
        quoted(out, node.keys[order[n]]);
        out += indent < 0 ? ":" : ": ";
        write(out, node.items[order[n]], indent, depth + 1);
      }
      if (!order.empty()) newline(out, indent, depth);
      out += '}';
      return;
    }
  }
}

}  // namespace

Node null() { return Node{}; }

Node boolean(bool value) {
  Node n;
  n.kind = Kind::Bool;
  n.boolean = value;
  return n;
}

Node integer(std::int64_t value) {
  Node n;
  n.kind = Kind::Int;
  n.text = std::to_string(value);
  return n;
}

Node string(std::string value) {
  Node n;
  n.kind = Kind::String;
  n.text = std::move(value);
  return n;
}

Node array(std::vector<Node> items) {
  Node n;
  n.kind = Kind::Array;
  n.items = std::move(items);
  return n;
}

Node object(std::vector<std::pair<std::string, Node>> members) {
  Node n;
  n.kind = Kind::Object;
  for (auto& [key, value] : members) {
    n.keys.push_back(std::move(key));
    n.items.push_back(std::move(value));
  }
  return n;
}

// The pointer refers into the node, so changing or destroying the node can invalidate it.
const Node* member(const Node& node, std::string_view key) {
  if (node.kind != Kind::Object) return nullptr;
  for (std::size_t i = node.keys.size(); i-- > 0;)
    if (node.keys[i] == key) return &node.items[i];
  return nullptr;
}

void set_member(Node& object, std::string key, Node value) {
  // Counting down means an erase shifts only positions already visited, so no duplicate is
  // skipped.
  for (std::size_t i = object.keys.size(); i-- > 0;) {
    if (object.keys[i] != key) continue;
    object.keys.erase(object.keys.begin() + static_cast<std::ptrdiff_t>(i));
    object.items.erase(object.items.begin() + static_cast<std::ptrdiff_t>(i));
    // The offsets list can be shorter than the keys, since object() and the append below add no
    // offset.
    if (i < object.key_offsets.size())
      object.key_offsets.erase(object.key_offsets.begin() + static_cast<std::ptrdiff_t>(i));
  }
  object.keys.push_back(std::move(key));
  object.items.push_back(std::move(value));
}

std::string compact(const Node& node) {
  std::string out;
  write(out, node, -1, 0);
  return out;
}

std::string pretty(const Node& node) {
  std::string out;
  write(out, node, 2, 0);
  return out;
}

}  // namespace orvak::mcp::json
