/*
 * Writes the kind, a tag and the id or name as JSON strings, so an id and a name with equal text
 * give different keys.
 */
#include "engine_supervisor/protocol/device_key.h"
#include "engine_supervisor/protocol/json_out.h"

namespace orvak::engine_supervisor::protocol {

DeviceInfo device_identity_key(DeviceInfo d) {
  std::string key;
  key += '[';
  json::put_string(key, d.kind);
  key += ',';
  json::put_string(key, d.device_id ? "id" : "name");
  key += ',';
  json::put_string(key, d.device_id ? *d.device_id : d.name);
  key += ']';
  d.key = std::move(key);
  return d;
}

}  // namespace orvak::engine_supervisor::protocol
