#pragma once
// The MCP server mode's entry: it settles the data folder (portable, then ORVAK_DATA_DIR, then
// the per-user folder) and runs the server on standard input and output.

namespace orvak {
int mcp_entry();
}
