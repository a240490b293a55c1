/*
 * Keeps a small JSON note on disk naming the output muted for a recording, so the mute can still
 * be undone after a crash. The manager writes the note before muting, and clears it once the
 * output is unmuted or when the mute itself failed. There is no lock here: callers hold the
 * manager's mute_mutex_.
 */
#include "managers/audio/mute_journal.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "log/log.h"
#include "managers/audio/log_target.h"
#include "utils/atomic_file.h"
#include "utils/regular_file.h"
#include "utils/strict_json.h"

namespace orvak::managers::audio {

namespace {
// A sink name is short; anything larger is not a note of ours.
constexpr std::uint64_t kMaxNoteBytes = 64 * 1024;
}  // namespace

std::filesystem::path mute_journal_file(const std::filesystem::path& data_dir) {
  return data_dir / "muted_while_recording.json";
}

// Replaces any earlier note, so one output at most is remembered; on failure the caller skips the
// mute.
Status<> MuteJournal::note_muting(const std::string& output) const {
  const std::string text = nlohmann::json{{"output", output}, {"was_muted", false}}.dump() + "\n";
  utils::AtomicWriteOptions options;
  options.create_folders = true;
  if (auto written = utils::write_file_atomically(file_, text, options); !written) return fail(written.error().text());
  return done;
}

std::optional<std::string> MuteJournal::noted_output() const {
  auto bytes = utils::read_regular_file(file_, kMaxNoteBytes);
  if (!bytes) {
    // No file is the normal case and stays silent; after other read errors the note is kept for a
    // later try.
    if (bytes.error().error_number != ENOENT)
      log::warn(kLogTarget, "Cannot read {}: {}", file_.string(), bytes.error().text());
    return std::nullopt;
  }
  auto node = utils::strict_json::parse(*bytes);
  if (node && node->kind == utils::strict_json::Kind::Object) {
    std::optional<std::string> output;
    // Starts as true so that a note without a boolean was_muted is rejected.
    bool was_muted = true;
    for (std::size_t i = 0; i < node->keys.size(); ++i) {
      const auto& value = node->items[i];
      if (node->keys[i] == "output" && value.kind == utils::strict_json::Kind::String) output = value.text;
      if (node->keys[i] == "was_muted" && value.kind == utils::strict_json::Kind::Bool) was_muted = value.boolean;
    }
    // Only an output that was audible is ever unmuted.
    if (output && !output->empty() && !was_muted) return output;
  }
  log::warn(kLogTarget, "{} does not name an output muted while recording; removing it", file_.string());
  clear();
  return std::nullopt;
}

void MuteJournal::clear() const {
  std::error_code ec;
  // remove returns false without an error when the file is already gone, so clearing twice logs
  // nothing.
  if (!std::filesystem::remove(file_, ec) && ec)
    log::warn(kLogTarget, "Cannot remove {}: {}", file_.string(), ec.message());
}

}  // namespace orvak::managers::audio
