// The MCP server mode's library: it settles the data folder (portable, then ORVAK_DATA_DIR,
// then the per-user folder) and runs the server on standard input and output. The tools come
// from their own library, opened on the first tool call.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "main/mode_entry.h"
#include "mcp/server.h"
#include "mcp/tool_library.h"
#include "portable/portable.h"

extern "C" int orvak_mode_main(int, char**) {
  using namespace orvak;
  portable::init();
  std::optional<std::filesystem::path> data = portable::portable_data_dir();
  if (!data) {
    const char* env = std::getenv("ORVAK_DATA_DIR");
    if (env && *env) data = std::filesystem::path(env);
  }
  if (!data) data = portable::user_data_dir();
  if (!data) {
    std::fputs("orvak mcp: could not find the Orvak data folder\n", stderr);
    return 1;
  }
  return mcp::mcp_server_main(*data, mcp::call_tool_in_library);
}
