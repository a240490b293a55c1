/*
 * Parses the key/value section at the head of a GGUF file and turns the few kept keys into
 * metadata. The file is read through a window that starts small: a parse that runs off its end
 * reports the offset it needed, and both reading and parsing start over from byte 0 with a larger
 * window. A cursor checks each access against the window and throws on failure; parse_gguf_head
 * catches that and returns it as a value. Values of other keys are stepped over without being
 * stored.
 */
#include "managers/model/gguf_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "utils/utf8.h"

namespace orvak::managers::model {
namespace {

constexpr std::uint64_t kFirstWindow = 64 * 1024;
// The last window tried: metadata whose needed part does not fit in 16 MiB gives no result.
constexpr std::uint64_t kMaxWindow = 16 * 1024 * 1024;
constexpr std::uint64_t kMaxPairs = 1'000'000;
constexpr std::uint64_t kMaxString = 64ull * 1024 * 1024;
constexpr std::uint64_t kMaxArray = 16'777'216;
// Lower than kMaxArray because each kept element becomes a GgufValue of its own. An array of 5,000
// numbers is skipped under an ordinary key but is malformed under a kept one.
constexpr std::uint64_t kMaxKeptArray = 4096;
// The number of F64, the highest GgufType; it must rise with the enum if a type is added.
constexpr std::uint32_t kMaxType = 12;

constexpr std::string_view kKeptKeys[] = {
    "general.name", "general.architecture", "stt.variant", "general.languages",
    "stt.capability.streaming", "stt.capability.translate", "stt.capability.lang_detect",
};

bool is_kept(std::string_view key) {
  for (auto k : kKeptKeys) {
    if (k == key) return true;
  }
  return false;
}

struct Failed {
  GgufParseError error;
};

// The error keeps only a view of the text and outlives this call, so callers must pass string
// literals or other static storage.
[[noreturn]] void malformed(std::string_view text) {
  throw Failed{GgufParseError{GgufParseError::Kind::Malformed, 0, text}};
}

// A read position over the window. It moves only after need() has accepted the step, so it never
// passes the end of the bytes.
class Cursor {
public:
  explicit Cursor(std::string_view b) : b_(b) {}

  // Makes sure `n` more bytes are there.
  void need(std::uint64_t n) {
    std::uint64_t end = off_ + n;
    // Catches wrap-around: at offset 20, a length of 2^64 - 10 would give an end of 10 and pass
    // the next test.
    if (end < off_) malformed("length overflow");
    // The window starts at byte 0 of the file, so this end is also the file offset that the next
    // window must reach.
    if (end > b_.size()) throw Failed{GgufParseError{GgufParseError::Kind::Truncated, end, {}}};
  }
  void skip(std::uint64_t n) {
    need(n);
    off_ += n;
  }
  template <class T>
  T read() {
    need(sizeof(T));
    T v;
    std::memcpy(&v, b_.data() + off_, sizeof(T));  // the format and this machine are little-endian
    off_ += sizeof(T);
    return v;
  }
  std::uint64_t string_length() {
    auto len = read<std::uint64_t>();
    // Tested before the bytes are asked for, so an absurd length is malformed and does not cause a
    // retry with a larger window.
    if (len > kMaxString) malformed("string length too large");
    return len;
  }
  // The view points into the caller's buffer, which is refilled on a retry; whatever must last has
  // to be copied, as read_gguf_string does.
  std::string_view bytes(std::uint64_t n) {
    need(n);
    auto s = b_.substr(off_, n);
    off_ += n;
    return s;
  }

private:
  std::string_view b_;
  std::uint64_t off_ = 0;
};

std::string read_gguf_string(Cursor& c) {
  auto len = c.string_length();
  return utils::utf8::lossy(c.bytes(len));
}

// Zero means the type has no fixed size (strings and arrays); skip_value deals with both before it
// relies on this number.
std::uint64_t scalar_size(std::uint32_t type) {
  switch (static_cast<GgufType>(type)) {
    case GgufType::U8: case GgufType::I8: case GgufType::Bool: return 1;
    case GgufType::U16: case GgufType::I16: return 2;
    case GgufType::U32: case GgufType::I32: case GgufType::F32: return 4;
    case GgufType::U64: case GgufType::I64: case GgufType::F64: return 8;
    default: return 0;
  }
}

// Must consume exactly the bytes of the value, since the next key is read from wherever this
// stops.
void skip_value(Cursor& c, std::uint32_t type) {
  if (type > kMaxType) malformed("unknown value type");
  if (type == static_cast<std::uint32_t>(GgufType::String)) {
    c.skip(c.string_length());
    return;
  }
  if (type != static_cast<std::uint32_t>(GgufType::Array)) {
    c.skip(scalar_size(type));
    return;
  }
  auto elem = c.read<std::uint32_t>();
  if (elem == static_cast<std::uint32_t>(GgufType::Array)) malformed("nested arrays are not allowed");
  if (elem > kMaxType) malformed("unknown array element type");
  auto count = c.read<std::uint64_t>();
  if (count > kMaxArray) malformed("array length too large");
  if (elem == static_cast<std::uint32_t>(GgufType::String)) {
    // Each string carries its own length, so the array has to be walked; arrays of fixed-size
    // elements are passed in one step.
    for (std::uint64_t i = 0; i < count; ++i) c.skip(c.string_length());
    return;
  }
  std::uint64_t size = scalar_size(elem);
  // With the present limits the product is at most 16,777,216 * 8 = 134,217,728; the guard matters
  // if kMaxArray is raised.
  if (size != 0 && count > UINT64_MAX / size) malformed("length overflow");
  c.skip(count * size);
}

GgufValue read_gguf_value(Cursor& c, std::uint32_t type) {
  GgufValue v;
  if (type > kMaxType) malformed("unknown value type");
  v.type = static_cast<GgufType>(type);
  switch (v.type) {
    // Integers are widened to 64 bits, unsigned and signed apart, while v.type keeps the stored
    // width. Readers such as gguf_bool pick the variant member from v.type, so the two must stay
    // paired.
    case GgufType::U8: v.data = std::uint64_t{c.read<std::uint8_t>()}; break;
    case GgufType::I8: v.data = std::int64_t{c.read<std::int8_t>()}; break;
    case GgufType::U16: v.data = std::uint64_t{c.read<std::uint16_t>()}; break;
    case GgufType::I16: v.data = std::int64_t{c.read<std::int16_t>()}; break;
    case GgufType::U32: v.data = std::uint64_t{c.read<std::uint32_t>()}; break;
    case GgufType::I32: v.data = std::int64_t{c.read<std::int32_t>()}; break;
    case GgufType::U64: v.data = c.read<std::uint64_t>(); break;
    case GgufType::I64: v.data = c.read<std::int64_t>(); break;
    case GgufType::F32: v.data = double{c.read<float>()}; break;
    case GgufType::F64: v.data = c.read<double>(); break;
    case GgufType::Bool: v.data = c.read<std::uint8_t>() != 0; break;
    case GgufType::String: v.data = read_gguf_string(c); break;
    case GgufType::Array: {
      auto elem = c.read<std::uint32_t>();
      if (elem == static_cast<std::uint32_t>(GgufType::Array)) malformed("nested arrays are not allowed");
      auto count = c.read<std::uint64_t>();
      if (count > kMaxArray) malformed("array length too large");
      if (count > kMaxKeptArray) malformed("stored array length too large");
      GgufArray items;
      // The count is only the file's claim, so at most 1,024 slots are set aside in advance; a
      // longer array grows as its elements are really read.
      items.reserve(count < 1024 ? count : 1024);
      for (std::uint64_t i = 0; i < count; ++i) items.push_back(read_gguf_value(c, elem));
      v.data = std::move(items);
      break;
    }
  }
  return v;
}

}  // namespace

GgufParse parse_gguf_head(std::string_view bytes) {
  GgufParse out;
  try {
    Cursor c(bytes);
    auto magic = c.bytes(4);
    if (magic != "GGUF") {
      out.bad_header = true;
      return out;
    }
    auto version = c.read<std::uint32_t>();
    if (version != 2 && version != 3) {
      out.bad_header = true;
      return out;
    }
    c.skip(8);  // tensor count
    auto pairs = c.read<std::uint64_t>();
    if (pairs > kMaxPairs) {
      out.bad_header = true;
      return out;
    }
    GgufKeyMap keys;
    for (std::uint64_t i = 0; i < pairs; ++i) {
      auto key = read_gguf_string(c);
      auto type = c.read<std::uint32_t>();
      if (is_kept(key)) {
        // A repeated key replaces the earlier value and still counts once towards the size tested
        // below.
        keys.insert_or_assign(std::move(key), read_gguf_value(c, type));
        // Once every kept key is present the remaining pairs are not parsed, so they need not fit
        // in the window or be well formed.
        if (keys.size() == std::size(kKeptKeys)) break;
      } else {
        skip_value(c, type);
      }
    }
    // Set only after the loop has ended without a throw, so a failed parse never hands out part of
    // the keys.
    out.keys = std::move(keys);
  } catch (const Failed& f) {
    out.error = f.error;
  }
  return out;
}

std::optional<bool> gguf_bool(const GgufKeyMap& keys, std::string_view key) {
  auto it = keys.find(key);
  if (it == keys.end()) return std::nullopt;
  const GgufValue& v = it->second;
  // Some flags are stored as 8-bit or 32-bit integers, where non-zero means true. Other types give
  // nothing, which keeps "not stated" apart from false.
  switch (v.type) {
    case GgufType::Bool: return std::get<bool>(v.data);
    case GgufType::U8: case GgufType::U32: return std::get<std::uint64_t>(v.data) != 0;
    case GgufType::I8: case GgufType::I32: return std::get<std::int64_t>(v.data) != 0;
    default: return std::nullopt;
  }
}

namespace {
std::optional<std::string> string_of(const GgufKeyMap& keys, std::string_view key) {
  auto it = keys.find(key);
  if (it == keys.end() || it->second.type != GgufType::String) return std::nullopt;
  return std::get<std::string>(it->second.data);
}
}  // namespace

bool is_speech_architecture(std::string_view a) {
  static constexpr std::string_view kSpeech[] = {
      "whisper", "parakeet", "canary", "canary_qwen", "cohere", "cohere_asr", "gigaam",
      "medasr", "moss", "voxtral", "voxtral_realtime", "granite", "granite_nar",
      "granite_speech", "granite_speech_nar", "qwen3_asr", "moonshine", "moonshine_streaming",
      "sensevoice", "funasr_nano", "sortformer",
  };
  for (auto s : kSpeech) {
    if (s == a) return true;
  }
  return false;
}

GgufMetadata gguf_metadata_from_keys(const GgufKeyMap& keys) {
  GgufMetadata m;
  m.name = string_of(keys, "general.name");
  m.architecture = string_of(keys, "general.architecture");
  m.variant = string_of(keys, "stt.variant");
  if (auto it = keys.find(std::string_view("general.languages"));
      it != keys.end() && it->second.type == GgufType::Array) {
    std::vector<std::string> langs;
    bool all_strings = true;
    for (const auto& item : std::get<GgufArray>(it->second.data)) {
      if (item.type != GgufType::String) {
        all_strings = false;
        break;
      }
      langs.push_back(std::get<std::string>(item.data));
    }
    // One element that is not a string drops the whole list; an empty array still gives an empty
    // list, not a missing one.
    if (all_strings) m.languages = std::move(langs);
  }
  m.streaming = gguf_bool(keys, "stt.capability.streaming");
  m.translate = gguf_bool(keys, "stt.capability.translate");
  m.lang_detect = gguf_bool(keys, "stt.capability.lang_detect");
  // A missing architecture counts as unknown too.
  m.unknown_architecture = !(m.architecture && is_speech_architecture(*m.architecture));
  return m;
}

namespace {

// Reads up to `window` bytes from the start of the file; false on an open or read error.
bool read_head(const std::filesystem::path& path, std::uint64_t window, std::string& buf) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a named pipe.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  buf.assign(window, '\0');
  std::size_t got = 0;
  bool ok = true;
  while (got < window) {
    ssize_t n = ::read(fd, buf.data() + got, window - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // A buffer shorter than the window tells the caller that the file ended there.
  buf.resize(got);
  return ok;
}

}  // namespace

std::optional<GgufMetadata> read_gguf_metadata(const std::filesystem::path& path) {
  std::uint64_t window = kFirstWindow;
  std::string buf;
  while (true) {
    if (!read_head(path, window, buf)) return std::nullopt;
    bool filled = buf.size() == window;
    auto parsed = parse_gguf_head(buf);
    if (parsed.keys) return gguf_metadata_from_keys(*parsed.keys);
    if (parsed.bad_header || !parsed.error) return std::nullopt;
    // A larger window helps only when the parse ran out of bytes and the window was full;
    // otherwise the data is malformed or the file itself is cut short.
    if (parsed.error->kind != GgufParseError::Kind::Truncated || !filled) return std::nullopt;
    // From 65,536 bytes, a need of 70,000 gives a window of 131,072, and a need of 1,000,000 gives
    // exactly that. Doubling keeps the number of rereads small when each parse asks for only a
    // little more.
    std::uint64_t next = std::max(window * 2, parsed.error->needed);
    if (next > kMaxWindow) next = kMaxWindow;
    // True once the window is at its cap, which ends the loop.
    if (next <= window) return std::nullopt;
    window = next;
  }
}

}  // namespace orvak::managers::model
