#pragma once
// Framing of the engine worker protocol: one frame is a little-endian u32 JSON length, the
// JSON text of one message, a little-endian u32 PCM length and the f32 samples.

#include "engine_supervisor/protocol/records.h"
#include "utils/result.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvak::engine_supervisor::protocol {

inline constexpr uint32_t kSectionLimit = 1u << 30;
inline constexpr uint64_t kBytesPerMinute = 3'840'000;
inline constexpr uint64_t kMinuteLimit = 279;
inline constexpr int kNestingLimit = 128;

// JSON text of one message, compact, every field in declaration order.
std::string request_json(const Request& request);
std::string response_json(const Response& response);

// The whole request frame, or "failed to encode request: ...".
Result<std::vector<uint8_t>> encode_request_frame(const Request& request,
                                                    std::span<const float> samples = {});
// The reply frame (empty PCM section) as bytes, or "frame section too large: N".
Result<std::vector<uint8_t>> response_frame_bytes(const Response& response);
// Builds the reply frame and writes it whole to `fd`. Returns "" on success, else the error.
std::string encode_response_frame(int fd, const Response& response);

Result<Request> decode_request_json(std::string_view json);
Result<Response> decode_response_json(std::string_view json);

// Writes all bytes, repeating partial and interrupted writes. "" on success.
std::string write_all(int fd, const void* data, size_t size);

// Buffered reader of frames from a file descriptor (8 KiB buffer). Lengths are checked
// against the section limit before anything is allocated.
class FrameReader {
public:
  explicit FrameReader(int fd) : fd_(fd) {}

  enum class Status { Frame, End, Error };
  template <class Message>
  struct Frame {
    Status status = Status::Error;
    std::optional<Message> message;
    std::vector<float> samples;
    std::string error;
  };

  Frame<Request> read_request();
  Frame<Response> read_response();

private:
  enum class Fill { Ok, Eof, Error, NoMemory };
  Fill read_exact(void* out, size_t n, size_t& got);
  struct FreeBytes {
    void operator()(uint8_t* p) const;
  };
  using Section = std::unique_ptr<uint8_t[], FreeBytes>;
  Fill read_section(Section& out, size_t n);
  template <class Message, class Decode>
  Frame<Message> read_frame(Decode decode);

  int fd_;
  uint8_t buf_[8192];
  size_t pos_ = 0;
  size_t len_ = 0;
  std::string io_error_;
};

}  // namespace orvak::engine_supervisor::protocol
