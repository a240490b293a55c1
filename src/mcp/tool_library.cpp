#include "mcp/tool_library.h"

#include <string>

#include "program_library/program_library.h"

namespace orvak::mcp {

ToolResult call_tool_in_library(const std::filesystem::path& data_dir, std::string_view name, const json::Node& args) {
  // Opened once: a library that could not be opened is not tried again by this process.
  static const Result<ToolLibraryEntry> entry =
      program_library::entry<ToolLibraryEntry>("mcp-tools", kToolLibraryEntryName);
  if (!entry) return fail("Cannot load the tools: " + entry.error());
  ToolResult outcome = json::null();  // the entry always sets it
  ToolLibraryCall call{&data_dir, name, &args, &outcome, &log::enabled, &log::write};
  (*entry)(call);
  return outcome;
}

}  // namespace orvak::mcp
