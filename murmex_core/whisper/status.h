#pragma once
// The library's statuses (the binding maps them onto its error kinds) and their texts.

#include <cstdint>

namespace murmex_whisper {

enum Status : int32_t {
  kOk = 0,
  kInvalidArgument = 1,
  kNotImplemented = 2,
  kFileNotFound = 3,
  kInvalidModelFile = 4,
  kUnsupportedModel = 5,
  kModelLoadError = 6,
  kOutOfMemory = 7,
  kBackendError = 8,
  kInvalidState = 9,
  kUnsupportedTask = 10,
  kUnsupportedLanguage = 11,
  kUnsupportedOption = 12,
  kAborted = 13,
  kStructSizeMismatch = 14,
  kUnsupportedTimestamps = 15,
  kUnsupportedStream = 16,
  kInputTooLong = 17,
  kRunFailed = 20,
};

// The fixed text of a status; nullptr for a number the library never returns.
const char* status_text(int32_t status);

}  // namespace murmex_whisper
