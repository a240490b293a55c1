#pragma once
// Portable mode and the data folders.
//
// Portable mode keeps every data file in "Data" beside the executable; it is switched on by a
// marker file "portable" there. The decision is taken once per process by `init` and held in a
// one-time cell that every path builder reads.

#include <filesystem>
#include <optional>
#include <string>

namespace orvak::portable {

// The portable data folder when portable mode was decided and is on; otherwise absent (also
// before the decision: readers never start the detection themselves).
std::optional<std::filesystem::path> portable_data_dir();
// Fills the cell (a folder, or absent for normal mode); only the first call has an effect.
// Returns whether this call filled it.
bool set_portable_data_dir(std::optional<std::filesystem::path> dir);
// In portable mode the folder "webview" of the portable data folder, where every window's web
// view keeps its data; otherwise absent (the shell's default folder is used).
std::optional<std::string> webview_data_dir();

// Remembers HF_HOME as it was (first call only), then decides the cell once with `detect`.
void init();
// Detection for the running executable's folder.
std::optional<std::filesystem::path> detect();
// Detection for a given executable folder; prints its lines on standard error and points
// HF_HOME at Data/huggingface when portable.
std::optional<std::filesystem::path> detect_in(const std::filesystem::path& exe_dir);

// HF_HOME before portable mode could change it (absent when it was unset or init never ran).
std::optional<std::string> original_hf_home();

constexpr const char* kAppIdentifier = "co.kalvorend.orvak";
constexpr const char* kMagicText = "Orvak Portable Mode";

// The per-user folders of the application: $XDG_DATA_HOME/co.kalvorend.orvak and
// $XDG_STATE_HOME/co.kalvorend.orvak/logs (XDG defaults under $HOME when unset). Absent
// when neither the variable nor HOME gives an absolute path.
std::optional<std::filesystem::path> user_data_dir();
std::optional<std::filesystem::path> user_log_dir();

// The application data folder: the portable data folder, else the per-user folder.
std::optional<std::filesystem::path> app_data_dir();
// The cache folder: Data/cache in portable mode, else $XDG_CACHE_HOME/co.kalvorend.orvak.
std::optional<std::filesystem::path> app_cache_dir();
// The log folder: Data/logs in portable mode, else the per-user log folder.
std::optional<std::filesystem::path> log_dir();

// Keeps the application's data, state and cache folders private to the user: new files and
// folders of the process are owner-only, and group and other bits an earlier version left on
// what is in them are taken away. Call after `init`, before anything is written.
void keep_folders_private();

// The front-end command: true exactly when portable mode is on.
bool is_portable();

}  // namespace orvak::portable
