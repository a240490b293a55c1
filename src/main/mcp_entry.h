#pragma once
// The MCP server mode's entry, until the server itself exists: it finds the data folder the
// server would use and reports that the server is not available.

namespace orvak {
int mcp_entry();
}
