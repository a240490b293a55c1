// The MCP server's six tools as a library of their own (SQLite, ICU and the notes store come
// with them), opened by the MCP mode on its first tool call. Its records go to the opener's log.
#include "log/forward.h"
#include "mcp/tool_library.h"
#include "mcp/tools/tools.h"

extern "C" __attribute__((visibility("default"))) void orvak_mcp_call_tool(orvak::mcp::ToolLibraryCall& call) {
  using namespace orvak;
  log::forward_once(call.log_enabled, call.log_write);
  *call.outcome = mcp::mcp_call_tool(*call.data_dir, call.name, *call.args);
}
