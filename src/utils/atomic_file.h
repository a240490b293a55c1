#pragma once
// Writing a whole file so that a crash or a full disk leaves either the old file or the new one,
// never a mix: the bytes go to a temporary file in the same folder, which is flushed to disk and
// then renamed over the target; the folder is flushed last so that the rename itself lasts.

#include <filesystem>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace orvak::utils {

struct AtomicWriteOptions {
  // The mode of the written file, whatever the umask.
  unsigned file_mode = 0600;
  // Create the target's missing folders first (they get `folder_mode`).
  bool create_folders = false;
  // With create_folders: create only the folders below this one, which must still exist (a
  // folder that someone removed is not brought back). Empty: any missing folder is created.
  std::filesystem::path create_below;
  unsigned folder_mode = 0700;
  // Also give an existing target folder `folder_mode` (off: an existing folder is left as it is).
  bool set_existing_folder_mode = false;
  // A fixed name for the temporary file in the target's folder; empty: "<name>.tmp-<pid>-<n>",
  // unique within the process. A fixed name replaces a temporary file left by a crash.
  std::string temp_name;
};

// Which step failed: nothing of the target changed unless the step is `sync_folder`.
enum class AtomicWriteStep { create_folder, write_temp, rename, sync_folder };

struct AtomicWriteError {
  AtomicWriteStep step;
  std::filesystem::path path;  // the folder, the temporary file or the target
  int error_number = 0;

  // "cannot create folder …: …", "cannot write …: …", "cannot replace …: …" or
  // "cannot flush folder …: …", ending with the system's text for the error number.
  std::string text() const;
};

Status<AtomicWriteError> write_file_atomically(const std::filesystem::path& path, std::string_view data,
                                               const AtomicWriteOptions& options = {});

}  // namespace orvak::utils
