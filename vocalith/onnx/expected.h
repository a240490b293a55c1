#pragma once
// The engines' value-or-error type is the project's Result; these names keep the engine code
// short.

#include "utils/result.h"

namespace vocalith::onnx {

template <class T, class E>
using Expected = orvak::Result<T, E>;
using orvak::fail;

}  // namespace vocalith::onnx
