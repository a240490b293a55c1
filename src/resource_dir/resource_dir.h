#pragma once
// The application's resource folder: the folder that holds "resources/" (tray icons, chimes,
// the voice-activity model). The program finds it from its own location, so the same binary
// works in the build tree, copied somewhere with its resources, or installed under a prefix.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace orvak::resource_dir {

// Where an installed program keeps its resources, relative to the prefix (<prefix>/bin/orvak).
inline constexpr std::string_view kInstalledRoot = "share/orvak";

// The folders that may hold "resources/" for a program at `exe`, best first: the program's own
// folder (the build tree, a portable copy) and <prefix>/share/orvak for <prefix>/bin/<program>.
std::vector<std::filesystem::path> candidate_roots(const std::filesystem::path& exe);

// The first candidate that holds a "resources" folder; none when no candidate does.
std::optional<std::filesystem::path> find_resource_root(const std::filesystem::path& exe);

// A resource name ("resources/..."), resolved for a program at `exe`: the first candidate that
// holds that file, else the resource root joined with the name (the file may be missing). None
// when there is no resource folder, or the name is absolute or climbs out with "..".
std::optional<std::filesystem::path> resolve_resource_for(const std::filesystem::path& exe,
                                                          std::string_view relative);

// The same for this process (its executable from /proc/self/exe).
std::optional<std::filesystem::path> resource_root();
std::optional<std::filesystem::path> resolve_resource(std::string_view relative);

}  // namespace orvak::resource_dir
