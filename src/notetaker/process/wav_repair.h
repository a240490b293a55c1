#pragma once
// A track that a crash cut short keeps the sizes of a recording in progress (both 0): such a
// file would read as empty. Before it is transcribed again its sizes are set from the file's
// length.

#include <filesystem>

#include "utils/result.h"

namespace orvak::notetaker::process {

// When the data chunk states 0 bytes but samples follow it, writes the data size (the whole
// samples after the header) and the RIFF size into the header. A file with a data size
// already set is left alone. Errors are the WAV reader's or the system's texts.
Status<> repair_unfinished_wav(const std::filesystem::path& path);

}  // namespace orvak::notetaker::process
