/*
 * Builds the tool catalogue as a JSON array, from scratch on each call and without shared state.
 * Each entry in mcp_tool_list is one call to the helper tool, which turns a short argument table
 * into an input schema and adds the behaviour hints. The schema carries only a type and a
 * description per argument, so defaults, maximums and date formats exist here as prose and must be
 * kept in step with the code that applies them.
 */
#include "mcp/catalog.h"

#include <initializer_list>
#include <string>

namespace orvak::mcp {
namespace {

// One row of a tool's argument table; the type is a JSON Schema type name such as "string" or
// "integer", passed through unchecked.
struct Argument {
  const char* name;
  const char* type;
  const char* description;
};

// Names in the required list must match argument names exactly, since nothing here compares the
// two lists.
json::Node tool(const char* name, const char* description, std::initializer_list<Argument> arguments,
                std::initializer_list<const char*> required, bool open_world) {
  std::vector<std::pair<std::string, json::Node>> properties;
  for (const auto& a : arguments)
    properties.emplace_back(a.name, json::object({{"description", json::string(a.description)},
                                                  {"type", json::string(a.type)}}));
  std::vector<std::pair<std::string, json::Node>> schema{{"properties", json::object(std::move(properties))},
                                                         {"type", json::string("object")}};
  // The key is left out when no argument is required, so search_notes has no "required" while
  // get_note has ["id"].
  if (required.size() > 0) {
    std::vector<json::Node> names;
    for (const char* r : required) names.push_back(json::string(r));
    schema.emplace_back("required", json::array(std::move(names)));
  }
  // Each tool is announced as read-only without a parameter to change it, so a tool that writes
  // would need this helper extended first.
  std::vector<std::pair<std::string, json::Node>> hints{{"readOnlyHint", json::boolean(true)}};
  if (open_world) hints.emplace_back("openWorldHint", json::boolean(true));
  return json::object({{"annotations", json::object(std::move(hints))},
                       {"description", json::string(description)},
                       {"inputSchema", json::object(std::move(schema))},
                       {"name", json::string(name)}});
}

}  // namespace

// Argument order within an entry is name, type, description; then come the required names and the
// open-world flag, which is set only for upcoming_meetings, the tool that looks at connected
// calendars.
json::Node mcp_tool_list() {
  return json::array({
      tool("search_notes",
           "Search the user's meeting notes (calls recorded by Orvak plus notes imported from Wispr Flow and "
           "Granola). Matches words in titles, people, summaries and transcripts. Newest first. Returns ids for "
           "get_note.",
           {{"query", "string", "Words to find. Leave out to list the latest notes."},
            {"person", "string", "Only notes with this person, e.g. \"Mirel\"."},
            {"from", "string", "Earliest call date, YYYY-MM-DD (local time)"},
            {"to", "string", "Latest call date (inclusive), YYYY-MM-DD (local time)"},
            {"limit", "integer", "Max notes (default 20, max 100)."},
            {"offset", "integer", "Skip this many, for the next page."}},
           {}, false),
      tool("get_note",
           "One meeting note: title, time, people, the AI summary and the full transcript with timestamps and "
           "speakers. Long transcripts come in pages (see `more`).",
           {{"id", "string", "Note id from search_notes."},
            {"include_transcript", "boolean", "Default true. False returns the summary only."},
            {"from_line", "integer", "Start the transcript at this line (for the next page)."}},
           {"id"}, false),
      tool("list_people",
           "People who appear in the user's notes, with how many notes each is in. Most frequent first.",
           {{"name", "string", "Only names containing this."}, {"limit", "integer", "Default 50."}}, {}, false),
      tool("list_folders", "The user's note folders and how many notes are in each.", {}, {}, false),
      tool("upcoming_meetings",
           "Meetings coming up on the calendars connected to Orvak, with people and video links.",
           {{"days", "integer", "How many days ahead (default 1, max 14)."}}, {}, true),
      tool("search_dictations",
           "Search what the user dictated with Orvak's voice typing (not meetings). Newest first.",
           {{"query", "string", "Words to find. Leave out for the latest."},
            {"from", "string", "Earliest date, YYYY-MM-DD (local time)"},
            {"to", "string", "Latest date (inclusive), YYYY-MM-DD (local time)"},
            {"limit", "integer", "Default 30, max 200."}},
           {}, false),
  });
}

}  // namespace orvak::mcp
