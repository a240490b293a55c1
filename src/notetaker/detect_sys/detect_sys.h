#pragma once
// The two things call detection reads of the computer, each behind a small interface so that
// the detector's rules run on any source: the programs that record from a microphone now, and
// the titles of the top-level windows.
//
// Microphone users come from the audio server's recording streams: a stream counts while it is
// not corked and records a source that is not a monitor; it is named after its program
// ("application.process.binary" lower-cased with a final ".exe" dropped, else the process's
// /proc/<pid>/comm). This process's own streams never count. Window titles are those of the
// window manager's client list (_NET_CLIENT_LIST), or of the root window's children without a
// window manager; under Wayland only XWayland windows are seen.

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "audio_toolkit/audio/pulse_devices.h"

namespace orvak::notetaker::detect_sys {

class MicrophoneUsers {
public:
  virtual ~MicrophoneUsers() = default;
  // Lower-case program names in the server's order; none when the audio server cannot be asked.
  virtual std::optional<std::vector<std::string>> list() = 0;
  // Calls `changed` (from any thread) whenever the answer of list() may have changed; false
  // when this probe cannot tell, and it must be asked again and again instead.
  virtual bool watch(std::function<void()> changed) {
    (void)changed;
    return false;
  }
};

class WindowTitles {
public:
  virtual ~WindowTitles() = default;
  // Titles in the window manager's order; what was read so far when reading fails.
  virtual std::vector<std::string> list() = 0;
};

// The name one recording stream counts under, none when it does not count (corked, on a
// monitor, this process's own, or nameless). `comm_of` reads a process's short name.
std::optional<std::string> microphone_user_name(const audio_toolkit::audio::pulse::SourceOutputInfo& stream,
                                                pid_t own_pid,
                                                const std::function<std::optional<std::string>(long)>& comm_of);

// A title cut to at most 511 UTF-16 units (a character is never split); invalid UTF-8 becomes
// U+FFFD.
std::string capped_title(std::string_view title);

// The real probes: the audio server named by the environment and the X display of $DISPLAY.
class PulseMicrophoneUsers final : public MicrophoneUsers {
public:
  std::optional<std::vector<std::string>> list() override;
  // The audio server's own reports of recording streams that come, go or change.
  bool watch(std::function<void()> changed) override;

private:
  // Asked every few seconds while a program records: one connection for the life of the probe.
  audio_toolkit::audio::pulse::SourceOutputLister streams_;
};

class X11WindowTitles final : public WindowTitles {
public:
  std::vector<std::string> list() override;
};

}  // namespace orvak::notetaker::detect_sys
