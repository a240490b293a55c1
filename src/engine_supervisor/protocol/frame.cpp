/*
 * Packs messages into frames and reads them back from a file descriptor. A frame is a 4-byte
 * length, that many bytes of JSON, a second 4-byte length and that many bytes of samples, both
 * lengths little-endian; replies have an empty second section. The encoders build the whole frame
 * in memory before a byte is written. FrameReader takes the sections in that order through one
 * buffer, which may hold bytes of the next frame between calls, so a descriptor has to stay with
 * one reader.
 */
#include "engine_supervisor/protocol/codec.h"
#include "utils/text.h"
#include "utils/utf8.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <new>
#include <cstring>
#include <unistd.h>

namespace orvak::engine_supervisor::protocol {
namespace {

// Puts the lowest byte first on any machine: 300 becomes 2C 01 00 00 in hex, and get_u32 turns
// that back into 300.
void put_u32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
uint32_t get_u32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

static_assert(sizeof(float) == 4, "samples travel as IEEE 754 binary32");

}  // namespace

Result<std::vector<uint8_t>> encode_request_frame(const Request& request, std::span<const float> samples) {
  if (auto* load = std::get_if<req::Load>(&request); load && !utils::utf8::is_valid(load->path))
    return orvak::fail("failed to encode request: path contains invalid UTF-8 characters");
  std::string json = request_json(request);
  if (json.size() > kSectionLimit)
    return orvak::fail(fmt::format("failed to encode request: frame section too large: {}", json.size()));
  // Widened before multiplying, so the byte count can't wrap where size_t has 32 bits.
  uint64_t pcm = uint64_t(samples.size()) * 4;
  if (pcm > kSectionLimit)
    return orvak::fail(fmt::format("failed to encode request: audio too long for one transcription: {} minutes (limit {} minutes)",
                                  pcm / kBytesPerMinute, kMinuteLimit));
  std::vector<uint8_t> frame(8 + json.size() + pcm);
  put_u32(frame.data(), static_cast<uint32_t>(json.size()));
  std::memcpy(frame.data() + 4, json.data(), json.size());
  put_u32(frame.data() + 4 + json.size(), static_cast<uint32_t>(pcm));
  // The in-memory form of the samples on this little-endian machine is their wire form.
  if (pcm) std::memcpy(frame.data() + 8 + json.size(), samples.data(), pcm);
  return frame;
}

Result<std::vector<uint8_t>> response_frame_bytes(const Response& response) {
  std::string json = response_json(response);
  if (json.size() > kSectionLimit)
    return orvak::fail(fmt::format("frame section too large: {}", json.size()));
  std::vector<uint8_t> frame(8 + json.size());
  put_u32(frame.data(), static_cast<uint32_t>(json.size()));
  std::memcpy(frame.data() + 4, json.data(), json.size());
  // Replies carry no samples, but the zero length is still written because read_frame expects both
  // sections. An Ok reply makes 4 + 4 + 4 = 12 bytes.
  put_u32(frame.data() + 4 + json.size(), 0);
  return frame;
}

// Returns an empty string on success and the error text otherwise. write may take only part of the
// data, so the loop moves on by what was accepted and repeats a call interrupted by a signal.
std::string write_all(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::strerror(errno);
    }
    if (n == 0) return "failed to write whole buffer";
    p += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

std::string encode_response_frame(int fd, const Response& response) {
  auto frame = response_frame_bytes(response);
  if (!frame) return frame.error();
  return write_all(fd, frame.value().data(), frame.value().size());
}

// got tells how many bytes arrived even when the result isn't Ok; read_frame uses it to tell an
// end between frames from one inside a length.
FrameReader::Fill FrameReader::read_exact(void* out, size_t n, size_t& got) {
  auto* dst = static_cast<uint8_t*>(out);
  got = 0;
  while (got < n) {
    if (pos_ < len_) {
      size_t take = std::min(n - got, len_ - pos_);
      std::memcpy(dst + got, buf_ + pos_, take);
      pos_ += take;
      got += take;
      continue;
    }
    // Large remainders go straight into the destination, small ones through the buffer.
    size_t want = n - got;
    // The buffer is used up at this point, so reading past it into the destination keeps the bytes
    // in order.
    ssize_t r = want >= sizeof buf_ ? ::read(fd_, dst + got, want) : ::read(fd_, buf_, sizeof buf_);
    if (r < 0) {
      if (errno == EINTR) continue;
      io_error_ = std::strerror(errno);
      return Fill::Error;
    }
    if (r == 0) return Fill::Eof;
    if (want >= sizeof buf_) {
      got += static_cast<size_t>(r);
    } else {
      pos_ = 0;
      len_ = static_cast<size_t>(r);
    }
  }
  return Fill::Ok;
}

void FrameReader::FreeBytes::operator()(uint8_t* p) const { std::free(p); }

// The length is the peer's word: a section that no memory can hold is refused as a broken
// frame instead of ending the program, so its buffer comes from malloc, whose failure is an
// answer. Its pages are committed only as the bytes arrive, so a length the peer never fills
// costs no memory up front.
FrameReader::Fill FrameReader::read_section(Section& out, size_t n) {
  // malloc(0) may return null, which the next line would take for lack of memory, so an empty
  // section asks for one byte.
  out.reset(static_cast<uint8_t*>(std::malloc(n ? n : 1)));
  if (!out) return Fill::NoMemory;
  size_t got = 0;
  return read_exact(out.get(), n, got);
}

template <class Message, class Decode>
FrameReader::Frame<Message> FrameReader::read_frame(Decode decode) {
  Frame<Message> res;
  auto fail_io = [&](Fill f) {
    res.status = Status::Error;
    res.error = f == Fill::Eof ? std::string("unexpected end of file") : io_error_;
    return res;
  };
  auto fail_memory = [&](uint32_t n) {
    res.status = Status::Error;
    res.samples.clear();
    res.error = fmt::format("not enough memory for a frame section of {} bytes", n);
    return res;
  };
  uint8_t len[4];
  size_t got = 0;
  Fill f = read_exact(len, 4, got);
  if (f == Fill::Eof && got == 0) {
    res.status = Status::End;
    return res;
  }
  if (f != Fill::Ok) return fail_io(f);
  uint32_t j = get_u32(len);
  if (j > kSectionLimit) {
    res.error = fmt::format("frame section too large: {}", j);
    return res;
  }
  Section json;
  if ((f = read_section(json, j)) == Fill::NoMemory) return fail_memory(j);
  if (f != Fill::Ok) return fail_io(f);
  auto decoded = decode(std::string_view(reinterpret_cast<const char*>(json.get()), j));
  // Frees the JSON before the samples are allocated. The decoded message must own its strings,
  // since the bytes are gone from here on.
  json.reset();
  if (!decoded) {
    res.error = decoded.error();
    return res;
  }
  if ((f = read_exact(len, 4, got)) != Fill::Ok) return fail_io(f);
  uint32_t p = get_u32(len);
  if (p > kSectionLimit) {
    res.error = fmt::format("frame section too large: {}", p);
    return res;
  }
  size_t whole = p / 4;
  constexpr size_t kStep = size_t{1} << 20;
  try {
    res.samples.reserve(whole);
    while (res.samples.size() < whole) {
      size_t old = res.samples.size();
      // A step is at most 1,048,576 samples, or 4 MiB, so resize fills memory only shortly before
      // its bytes arrive. 3,000,000 samples take two full steps and one of 902,848.
      size_t step = std::min(kStep, whole - old);
      res.samples.resize(old + step);
      if ((f = read_exact(res.samples.data() + old, step * 4, got)) != Fill::Ok) {
        res.samples.clear();
        return fail_io(f);
      }
    }
  } catch (const std::bad_alloc&) {
    return fail_memory(p);
  }
  // Reads the leftover bytes before reporting the error, so the reader ends at the frame's
  // boundary. With p = 10, whole is 2 and 2 bytes remain here.
  if (p % 4) {
    uint8_t rest[4];
    if ((f = read_exact(rest, p % 4, got)) != Fill::Ok) return fail_io(f);
    res.samples.clear();
    res.error = "PCM section is not a whole number of f32s";
    return res;
  }
  res.status = Status::Frame;
  res.message = std::move(decoded.value());
  return res;
}

FrameReader::Frame<Request> FrameReader::read_request() {
  return read_frame<Request>(decode_request_json);
}
FrameReader::Frame<Response> FrameReader::read_response() {
  return read_frame<Response>(decode_response_json);
}

}  // namespace orvak::engine_supervisor::protocol
