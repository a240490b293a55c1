#pragma once
// Text form of a worker reply for error texts such as
// "unexpected transcription worker response: {}". Transcript texts are shown as [REDACTED]:
// this text reaches logs and the user.

#include "engine_supervisor/protocol/records.h"

#include <string>

namespace orvak::engine_supervisor::protocol {

std::string diagnostic_text(const Response& response);
// Debug form of a float: shortest digits, "1.0", exponent form outside 1e-4..1e16, NaN, inf.
std::string debug_float(float v);

}  // namespace orvak::engine_supervisor::protocol
