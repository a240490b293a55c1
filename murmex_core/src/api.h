#pragma once
// The resolved function table of the loaded native library.

#include "murmex_core/transcribe_api.h"

namespace murmex_core {

struct Api {
#define MURMEX_FIELD(ret, name, params) ret(*name) params = nullptr;
  TRANSCRIBE_FUNCTIONS(MURMEX_FIELD)
#undef MURMEX_FIELD
};

// Valid only after load_library succeeded.
const Api& api();

}  // namespace murmex_core
