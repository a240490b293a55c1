#pragma once
// The device identity key: names one compute device stably across runs of the engine.

#include "engine_supervisor/protocol/records.h"

namespace orvak::engine_supervisor::protocol {

// The device as the engine describes it, with `key` filled in:
// ["kind","id",id] when it has an id (even an empty one), else ["kind","name",name].
DeviceInfo device_identity_key(DeviceInfo device);

}  // namespace orvak::engine_supervisor::protocol
