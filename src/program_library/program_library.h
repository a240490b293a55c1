#pragma once
// The shared libraries beside the orvak program: the modes' own (the desktop with GTK and
// WebKitGTK, the headless transcription, the MCP server) and those a mode opens only when a
// request needs them, so that a process loads the shared libraries of the work it does alone.

#include <filesystem>
#include <string_view>
#include <vector>

#include "utils/result.h"

namespace orvak::program_library {

// "liborvak-<name>.so".
std::string file_name(std::string_view name);

// Where the library file `file` may be for a program at `exe`, best first: beside the program
// (the build tree, a copied program folder), then <prefix>/lib/orvak for <prefix>/bin/<program>.
std::vector<std::filesystem::path> file_candidates(const std::filesystem::path& exe, std::string_view file);

// The same for the library of `name` ("liborvak-<name>.so").
std::vector<std::filesystem::path> candidates(const std::filesystem::path& exe, std::string_view name);

// Opens the library for this process's program (its functions bound lazily, its symbols kept
// to itself); it stays loaded for the life of the process. The error says what was tried.
Result<void*> open(std::string_view name);

// Opens the library as `open` does and finds its entry function `symbol`.
Result<void*> find_entry(std::string_view name, const char* symbol);

template <class Function>
Result<Function> entry(std::string_view name, const char* symbol) {
  auto found = find_entry(name, symbol);
  if (!found) return fail(found.error());
  return reinterpret_cast<Function>(*found);
}

}  // namespace orvak::program_library
