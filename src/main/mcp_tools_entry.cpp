// The MCP server's six tools as a library of their own (SQLite, ICU and the notes store come
// with them), opened by the MCP mode on its first tool call. Its records go to the opener's log.
#include <mutex>

#include "log/log.h"
#include "mcp/tool_library.h"
#include "mcp/tools/tools.h"

extern "C" __attribute__((visibility("default"))) void orvak_mcp_call_tool(orvak::mcp::ToolLibraryCall& call) {
  using namespace orvak;
  static std::once_flag forwarded;
  std::call_once(forwarded, [&call] {
    log::install_backend({[enabled = call.log_enabled](std::string_view target, log::Level level) {
                            return enabled(target, level);
                          },
                          [write = call.log_write](const log::Record& r) { write(r.target, r.level, r.message); }});
  });
  *call.outcome = mcp::mcp_call_tool(*call.data_dir, call.name, *call.args);
}
