#include "main/mcp_entry.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "mcp/server.h"
#include "portable/portable.h"

namespace orvak {

int mcp_entry() {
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
  return mcp::mcp_server_main(*data);
}

}  // namespace orvak
