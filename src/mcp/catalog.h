#pragma once
// The six tools as the assistant learns them from "tools/list": name, description, input
// schema and behaviour hints. The texts are the assistant's only documentation of the tools.

#include "mcp/json.h"

namespace orvak::mcp {

// The array of the six tool descriptions, in catalog order.
json::Node mcp_tool_list();

}  // namespace orvak::mcp
