#pragma once
// The 8-byte header that starts every record of the transcribe_ C API, as a library writes it
// in its ..._init functions and checks it on every record it is handed. Shared by the
// libraries that implement the API (the Whisper engine and the test stand-in).

#include "murmex_core/transcribe_api.h"

namespace murmex_core {

template <class T>
void init_header(T* p) {
  p->header.size = sizeof(T);
  p->header.abi_version = TRANSCRIBE_ABI_VERSION;
}

template <class T>
bool header_ok(const T* p) {
  return p && p->header.size == sizeof(T) && p->header.abi_version == TRANSCRIBE_ABI_VERSION;
}

}  // namespace murmex_core
