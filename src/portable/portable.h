#pragma once
// The portable data folder: filled once at the start of the desktop application's run, before
// any settings access, and read by every path builder. Unfilled reads like "portable mode off".

#include <filesystem>
#include <optional>

namespace orvak::portable {

std::optional<std::filesystem::path> portable_data_dir();
// Fills the cell; only the first call has an effect. Returns whether this call filled it.
bool set_portable_data_dir(std::optional<std::filesystem::path> dir);

}  // namespace orvak::portable
