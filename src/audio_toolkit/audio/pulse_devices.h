#pragma once
// The audio server's devices: capture sources (microphones and the monitors of outputs) and
// playback sinks, with the server's defaults. A device is known by its server name, which is
// unique and stable while the device exists; the description is what a person reads.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio_toolkit/audio/sample_format.h"
#include "utils/result.h"

namespace orvak::audio_toolkit::audio::pulse {

struct DeviceInfo {
  std::string name;
  std::string description;
  uint32_t index = 0;
  // The device's own format; the server converts to whatever a stream asks for.
  std::optional<SampleFormat> format;  // absent for formats with no equivalent here (A-law...)
  uint32_t rate = 0;
  uint16_t channels = 0;
  bool is_monitor = false;  // a source that carries what a sink plays ("system audio")
  std::string monitor_of;   // for a monitor: the sink's name
  bool muted = false;
};

struct DeviceListing {
  std::vector<DeviceInfo> devices;  // in the server's order
  std::string default_name;         // empty when the server has no default
};

Result<DeviceListing> list_sources();
Result<DeviceListing> list_sinks();

// One device by name; an error (naming the device) when it does not exist.
Result<DeviceInfo> source_info(const std::string& name);
Result<DeviceInfo> sink_info(const std::string& name);

// The server's default source / sink; empty when there is none.
Result<std::string> default_source_name();
Result<std::string> default_sink_name();

// One recording stream (a source output) as the server lists it.
struct SourceOutputInfo {
  uint32_t index = 0;
  bool corked = false;             // paused by its client: it takes nothing from the source now
  bool on_monitor = false;         // it records a sink's monitor (the computer's sound), not a microphone
  std::string process_binary;      // "application.process.binary", empty when the client did not say
  std::optional<long> process_id;  // "application.process.id", none when absent or not a number
};

// Every recording stream in the server's order.
Result<std::vector<SourceOutputInfo>> list_source_outputs();

class Connection;
// The same over one connection kept from call to call (opened on the first and again after a
// failed one), for a caller that asks every few seconds: no connection and no main-loop
// thread is set up per call. Any thread.
class SourceOutputLister {
public:
  SourceOutputLister();
  ~SourceOutputLister();
  Result<std::vector<SourceOutputInfo>> list();
  // From now on calls `changed` (on the connection's own thread; it must not call back into
  // the lister) whenever a recording stream appears, goes or changes, and when the connection
  // breaks; every later connection subscribes again. Connects now; an error when the server
  // cannot be reached (the subscription then starts with the next connection that works).
  Status<> watch(std::function<void()> changed);

private:
  Status<> connect_locked();
  std::mutex mutex_;
  std::function<void()> changed_;  // before conn_: the connection's thread is gone before it
  std::unique_ptr<Connection> conn_;
};

// Mutes or unmutes one sink by name.
Status<> set_sink_mute(const std::string& name, bool mute);

}  // namespace orvak::audio_toolkit::audio::pulse
