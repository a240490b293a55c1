/*
 * Turns numeric library statuses into BindingError values and renders those as text. status_error
 * picks the kind and composes the message, check_status adds the success case and a hint about
 * missing backends, and display puts a prefix for the kind in front.
 */
#include "murmex_core/binding.h"
#include "murmex_core/src/api.h"
#include "utils/utf8.h"

#include <fmt/format.h>

namespace murmex_core {

std::string BindingError::display() const {
  switch (kind) {
    case ErrorKind::InvalidArgument: return "invalid argument: " + message;
    case ErrorKind::NotImplemented: return "not implemented by this model: " + message;
    case ErrorKind::ModelFileNotFound: return "model file not found: " + message;
    case ErrorKind::ModelLoadFailed: return "model load failed: " + message;
    case ErrorKind::OutOfMemory: return "out of memory: " + message;
    case ErrorKind::BackendError: return "backend error: " + message;
    case ErrorKind::UnsupportedRequest: return "unsupported request: " + message;
    case ErrorKind::AbiMismatch: return "ABI struct-size mismatch: " + message;
    case ErrorKind::InputTooLong: return "input too long: " + message;
    case ErrorKind::Aborted: return "operation aborted: " + message;
    case ErrorKind::Truncated: return "output truncated before end-of-stream: " + message;
    case ErrorKind::Repeating: return "output began repeating before end-of-stream: " + message;
    case ErrorKind::VersionMismatch: return "native library version mismatch: " + message;
    case ErrorKind::InteriorNul: return "string contains an interior NUL byte: " + message;
    case ErrorKind::ModelBusy: return "model busy: " + message;
    // No prefix here: a message made by status_error already holds the status text and number.
    case ErrorKind::OtherStatus: return message;
  }
  // Reached only if kind holds a value outside the enumerators handled above.
  return message;
}

namespace {

// Several codes share a kind, so the exact code survives only in the message text. A code not
// listed becomes OtherStatus.
ErrorKind kind_of(int32_t status) {
  switch (status) {
    case 1: case 9: return ErrorKind::InvalidArgument;
    case 2: return ErrorKind::NotImplemented;
    case 3: return ErrorKind::ModelFileNotFound;
    case 4: case 5: case 6: return ErrorKind::ModelLoadFailed;
    case 7: return ErrorKind::OutOfMemory;
    case 8: return ErrorKind::BackendError;
    case 10: case 11: case 12: case 15: case 16: return ErrorKind::UnsupportedRequest;
    case 13: return ErrorKind::Aborted;
    case 14: return ErrorKind::AbiMismatch;
    case 17: return ErrorKind::InputTooLong;
    case 18: return ErrorKind::Truncated;
    case 19: return ErrorKind::Repeating;
    default: return ErrorKind::OtherStatus;
  }
}

// The library may return null for a code it does not know; 42 then reads "status 42".
std::string status_text(int32_t status) {
  const char* s = api().transcribe_status_string(status);
  return s ? orvak::utils::utf8::lossy(s) : fmt::format("status {}", status);
}

}  // namespace

// With the text "file not found", status 3 and operation "load a.bin" give "load a.bin: file not
// found (status 3)". display then puts "model file not found: " before it.
BindingError status_error(int32_t status, const std::string& operation) {
  std::string text = status_text(status);
  std::string message = operation.empty() ? fmt::format("{} (status {})", text, status)
                                          : fmt::format("{}: {} (status {})", operation, text, status);
  return BindingError{kind_of(status), std::move(message), std::nullopt};
}

std::optional<BindingError> check_status(int32_t status, const std::string& operation) {
  if (status == 0) return std::nullopt;
  // A backend error while the registry is empty points to backend modules that were not loaded, so
  // the message says how to load them. With one device or more, the plain status error is used.
  if (status == 8 && api().transcribe_device_count() < 1) {
    return BindingError{
        ErrorKind::BackendError,
        fmt::format("{}: {} (status {}); dynamic-backends builds require backend modules to be loaded before model "
                    "load. Call murmex_core::init_backends_default() when modules are bundled next to "
                    "libtranscribe, or init_backends(dir) for a custom provider directory.",
                    operation, status_text(status), status),
        std::nullopt};
  }
  return status_error(status, operation);
}

// The position is a zero-based byte offset into the text.
BindingError interior_nul(size_t position) {
  return BindingError{ErrorKind::InteriorNul,
                      fmt::format("nul byte found in provided data at position: {}", position), std::nullopt};
}

}  // namespace murmex_core
