/*
 * Copies the library's device and capability records into the program's own value types, so
 * callers hold no pointers into library memory except the device handle. The calls go through the
 * api() table, so the library must be loaded first. Device reads share read_info, and its two
 * callers differ on failure: enumerate_devices drops the device, while model_device returns an
 * error.
 */
#include "murmex_core/binding.h"
#include "murmex_core/src/api.h"
#include "utils/utf8.h"

#include <cstring>

namespace murmex_core {
namespace {

using orvak::utils::utf8::from_c;

// On failure status carries the library's code and out is left untouched, because the fields are
// filled only after the status check.
bool read_info(transcribe_device* handle, NativeDevice& out, int32_t& status) {
  transcribe_device_info info;
  std::memset(&info, 0, sizeof info);
  api().transcribe_device_info_init(&info);
  status = api().transcribe_device_get_info(handle, &info);
  if (status != 0) return false;
  out.name = from_c(info.name);
  out.description = from_c(info.description);
  out.kind = from_c(info.kind);
  std::string id = from_c(info.device_id);
  // A null or empty id leaves device_id unset, so callers never see an empty id.
  if (info.device_id && !id.empty()) out.device_id = id;
  out.memory_total = info.memory_total;
  out.handle = handle;
  out.device_type = orvak::engine_supervisor::protocol::device_type_from_code(info.device_type);
  return true;
}

std::vector<std::string> c_strings(const char* const* array, int32_t count) {
  std::vector<std::string> out;
  if (!array || count <= 0) return out;
  for (int32_t i = 0; i < count; ++i) out.push_back(from_c(array[i]));
  return out;
}

}  // namespace

std::vector<NativeDevice> enumerate_devices() {
  std::vector<NativeDevice> out;
  int32_t first = api().transcribe_device_count();
  if (first > 0) out.reserve(static_cast<size_t>(first));
  // The first count only sizes the reservation; the loop bound comes from this second call.
  int32_t count = api().transcribe_device_count();
  for (int32_t i = 0; i < count; ++i) {
    transcribe_device* handle = api().transcribe_device_get(i);
    if (!handle) continue;
    NativeDevice d;
    int32_t status = 0;
    if (!read_info(handle, d, status)) continue;
    // This is the registry index, not the position in out: with a null entry at 1, devices 0 and 2
    // are returned with indexes 0 and 2.
    d.index = static_cast<uint64_t>(i);
    out.push_back(std::move(d));
  }
  return out;
}

Result<NativeDevice> model_device(const NativeModel& m) {
  transcribe_device* handle = api().transcribe_model_device(m.handle);
  if (!handle) return {std::nullopt, BindingError{ErrorKind::BackendError, "model has no resolved device", std::nullopt}};
  NativeDevice d;
  int32_t status = 0;
  if (!read_info(handle, d, status)) return {std::nullopt, status_error(status, "device_get_info")};
  return {std::move(d), std::nullopt};
}

// The status of the query is ignored, so if it fails the result reflects what zeroing and the init
// call left in the record.
orvak::engine_supervisor::protocol::Capabilities read_capabilities(const NativeModel& m) {
  transcribe_capabilities caps;
  std::memset(&caps, 0, sizeof caps);
  api().transcribe_capabilities_init(&caps);
  (void)api().transcribe_model_get_capabilities(m.handle, &caps);
  orvak::engine_supervisor::protocol::Capabilities c;
  c.native_sample_rate = caps.native_sample_rate;
  c.languages = c_strings(caps.languages, caps.n_languages);
  c.translate_target_languages = c_strings(caps.translate_target_languages, caps.n_translate_target_languages);
  c.max_timestamp_kind = orvak::engine_supervisor::protocol::timestamp_kind_from_code(caps.max_timestamp_kind);
  c.supports_language_detect = caps.supports_language_detect != 0;
  c.supports_translate = caps.supports_translate != 0;
  c.supports_streaming = caps.supports_streaming != 0;
  c.supports_spec_decode = caps.supports_spec_decode != 0;
  c.max_audio_ms = caps.max_audio_ms;
  return c;
}

bool model_supports(const NativeModel& m, int32_t feature) { return api().transcribe_model_supports(m.handle, feature) != 0; }

}  // namespace murmex_core
