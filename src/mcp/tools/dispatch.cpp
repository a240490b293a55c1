/*
 * Looks the requested name up in a fixed table of functions and passes the data folder and
 * arguments on unchanged, returning that tool's own answer.
 */
#include <string>

#include "mcp/tools/tools.h"

namespace orvak::mcp {

ToolResult mcp_call_tool(const std::filesystem::path& data_dir, std::string_view name, const json::Node& args) {
  using Tool = ToolResult (*)(const std::filesystem::path&, const json::Node&);
  // A tool can be called only through a row of this table.
  static constexpr std::pair<std::string_view, Tool> kTools[] = {
      {"search_notes", search_notes},           {"get_note", get_note},
      {"list_people", list_people},             {"list_folders", list_folders},
      {"upcoming_meetings", upcoming_meetings}, {"search_dictations", search_dictations},
  };
  for (const auto& [tool_name, tool] : kTools)
    if (tool_name == name) return tool(data_dir, args);
  return fail("Unknown tool: " + std::string(name));
}

}  // namespace orvak::mcp
