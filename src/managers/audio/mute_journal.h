#pragma once
// What muting while recording changed, kept on disk as well as in memory: a crash or a kill
// between the mute and its undo would otherwise leave the computer's sound off for good, and
// the next run would take the muted output for one the user muted. The note is written (atomic,
// owner-only) before the output is muted, and names the output, which was audible then; it is
// removed once that output is audible again. A note found when no mute of this run is pending
// was left by an earlier run: its output is unmuted and the note removed. An output the user had
// muted is never noted, so it is never unmuted.

#include <filesystem>
#include <optional>
#include <string>

#include "utils/result.h"

namespace orvak::managers::audio {

class MuteJournal {
public:
  explicit MuteJournal(std::filesystem::path file) : file_(std::move(file)) {}

  // Notes that `output`, audible now, is about to be muted.
  Status<> note_muting(const std::string& output) const;
  // The output a note names; none without a note (or with one that cannot be read, which is
  // then removed: it cannot say what to unmute).
  std::optional<std::string> noted_output() const;
  void clear() const;

  const std::filesystem::path& file() const { return file_; }

private:
  std::filesystem::path file_;
};

// The note's place in the data folder.
std::filesystem::path mute_journal_file(const std::filesystem::path& data_dir);

}  // namespace orvak::managers::audio
