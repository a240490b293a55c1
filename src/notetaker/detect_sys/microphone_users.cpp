/*
 * Names the programs that record from a microphone now. PulseMicrophoneUsers::list fetches the
 * server's streams and passes each through microphone_user_name, which filters it and works out
 * its name, with proc_comm as the fallback source.
 */
#include <unistd.h>

#include <fstream>

#include "notetaker/detect_sys/detect_sys.h"
#include "utils/unicode_text/unicode.h"

namespace orvak::notetaker::detect_sys {
namespace {

std::optional<std::string> proc_comm(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  // A process that has ended leaves no file to open, which counts as having no name; getline also
  // drops the line's final newline.
  if (!in || !std::getline(in, name) || name.empty()) return std::nullopt;
  return name;
}

}  // namespace

std::optional<std::string> microphone_user_name(const audio_toolkit::audio::pulse::SourceOutputInfo& stream,
                                                pid_t own_pid,
                                                const std::function<std::optional<std::string>(long)>& comm_of) {
  if (stream.corked || stream.on_monitor) return std::nullopt;
  if (stream.process_id && *stream.process_id == static_cast<long>(own_pid)) return std::nullopt;
  std::string name = stream.process_binary;
  // The process is looked up only when the server gave no binary name.
  if (name.empty() && stream.process_id) name = comm_of(*stream.process_id).value_or("");
  if (name.empty()) return std::nullopt;
  name = utils::unicode_text::to_lower(name);
  // Lower-casing comes first so that ".EXE" matches too. "zoom.exe" has 8 characters and is cut to
  // "zoom"; a bare ".exe" is kept, since cutting it would leave an empty name.
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0) name.resize(name.size() - 4);
  return name;
}

std::optional<std::vector<std::string>> PulseMicrophoneUsers::list() {
  auto streams = streams_.list();
  // No answer from the server stays distinct from an empty list, which means that nobody is
  // recording.
  if (!streams) return std::nullopt;
  std::vector<std::string> names;
  const pid_t own = getpid();
  // A program with two counted streams is listed twice.
  for (const auto& s : *streams)
    if (auto name = microphone_user_name(s, own, proc_comm)) names.push_back(std::move(*name));
  return names;
}

bool PulseMicrophoneUsers::watch(std::function<void()> changed) {
  // A server that cannot be reached now is subscribed to once it can: the detector asks it
  // every few seconds while its answers fail.
  (void)streams_.watch(std::move(changed));
  return true;
}

}  // namespace orvak::notetaker::detect_sys
