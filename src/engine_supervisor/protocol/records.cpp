/*
 * Turns enum values and message variants into their wire names, and engine code numbers into enum
 * values. The names come from tables indexed by the enumerator's number or the variant's index, so
 * each table must follow the declaration order in records.h: an entry added, removed or moved
 * there needs the same change here.
 */
#include "engine_supervisor/protocol/records.h"

namespace orvak::engine_supervisor::protocol {
namespace {
// N is deduced from the table, so the bound follows it when a name is added. With the three Task
// names, 2 gives "Instruct", while 3 or -1 gives "?" instead of a read outside the array.
template <size_t N>
const char* pick(const char* const (&names)[N], int32_t i) {
  return i >= 0 && static_cast<size_t>(i) < N ? names[i] : "?";
}
}  // namespace

const char* name_of(Task v) {
  static const char* const n[] = {"Transcribe", "Translate", "Instruct"};
  return pick(n, static_cast<int32_t>(v));
}
const char* name_of(Toggle v) {
  static const char* const n[] = {"Default", "Off", "On"};
  return pick(n, static_cast<int32_t>(v));
}
const char* name_of(TimestampKind v) {
  static const char* const n[] = {"None", "Auto", "Segment", "Word", "Token"};
  return pick(n, static_cast<int32_t>(v));
}
const char* name_of(SortformerLatency v) {
  static const char* const n[] = {"Default", "VeryHighLatency", "HighLatency", "LowLatency"};
  return pick(n, static_cast<int32_t>(v));
}
const char* name_of(CommitPolicy v) {
  static const char* const n[] = {"Auto", "OnFinalize", "StablePrefix"};
  return pick(n, static_cast<int32_t>(v));
}
const char* name_of(Backend v) {
  static const char* const n[] = {"Auto", "Cpu", "CpuAccel", "Metal", "Vulkan", "Cuda", "Rocm"};
  return pick(n, static_cast<int32_t>(v));
}
const char* name_of(DeviceType v) {
  static const char* const n[] = {"Cpu", "Gpu", "Igpu", "Accel", "Unknown"};
  return pick(n, static_cast<int32_t>(v));
}

// Code 3 becomes Accel; 4 and -1 both give Unknown.
DeviceType device_type_from_code(int32_t code) {
  return code >= 0 && code <= 3 ? static_cast<DeviceType>(code) : DeviceType::Unknown;
}
TimestampKind timestamp_kind_from_code(int32_t code) {
  return code >= 0 && code <= 4 ? static_cast<TimestampKind>(code) : TimestampKind::None;
}

// Indexes without pick's check, as a variant that holds a value has an index below its number of
// alternatives.
const char* variant_name(const Request& r) {
  static const char* const n[] = {"Hello", "Load", "Run", "StreamBegin", "Feed", "Finalize", "StreamReset"};
  return n[r.index()];
}
// The name need not be the type's: TranscriptReply goes by "Transcript".
const char* variant_name(const Response& r) {
  static const char* const n[] = {"Hello", "Loaded", "Transcript", "Fed", "Finalized", "Ok", "Error"};
  return n[r.index()];
}

}  // namespace orvak::engine_supervisor::protocol
