/*
 * Builds a GGUF image in memory: the typed calls encode a value and hand it to pair(), which
 * appends it to one body string. The header is put together only when bytes() is called, so pairs
 * and a declared count may come in either order, and write() puts that same image on disk.
 */
#include "tests/support/gguf_writer.h"

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace orvak::test {

GgufWriter::GgufWriter(std::uint32_t version, std::uint64_t tensor_count) : version_(version), tensors_(tensor_count) {}

std::string GgufWriter::le32(std::uint32_t v) {
  std::string s(4, '\0');
  // Lowest byte first whatever the host's byte order: 258 (0x102) gives 02 01 00 00.
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}
std::string GgufWriter::le64(std::uint64_t v) {
  std::string s(8, '\0');
  for (int i = 0; i < 8; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}
std::string GgufWriter::gguf_string(std::string_view s) { return le64(s.size()) + std::string(s); }

GgufWriter& GgufWriter::pair(std::string_view key, std::uint32_t type, std::string value) {
  // Key, type, value is the order on disk. Neither a repeated key nor a mismatch of type and value
  // is checked, which raw() relies on.
  body_ += gguf_string(key) + le32(type) + value;
  ++pairs_;
  return *this;
}

GgufWriter& GgufWriter::str(std::string_view k, std::string_view v) { return pair(k, String, gguf_string(v)); }
GgufWriter& GgufWriter::u8(std::string_view k, std::uint8_t v) { return pair(k, U8, std::string(1, static_cast<char>(v))); }
GgufWriter& GgufWriter::u16(std::string_view k, std::uint16_t v) { return pair(k, U16, le32(v).substr(0, 2)); }
GgufWriter& GgufWriter::u32(std::string_view k, std::uint32_t v) { return pair(k, U32, le32(v)); }
GgufWriter& GgufWriter::i32(std::string_view k, std::int32_t v) { return pair(k, I32, le32(static_cast<std::uint32_t>(v))); }
GgufWriter& GgufWriter::boolean(std::string_view k, bool v) { return pair(k, Bool, std::string(1, v ? '\1' : '\0')); }
GgufWriter& GgufWriter::f32(std::string_view k, float v) {
  std::uint32_t bits;
  // Copies the bit pattern, not the number: 1.0f is stored as 0x3F800000.
  std::memcpy(&bits, &v, 4);
  return pair(k, F32, le32(bits));
}
GgufWriter& GgufWriter::strings(std::string_view k, const std::vector<std::string>& values) {
  // An array carries its element type and a 64-bit count once, before the elements, so an empty
  // list still takes 12 bytes.
  std::string v = le32(String) + le64(values.size());
  for (const auto& s : values) v += gguf_string(s);
  return pair(k, Array, v);
}
GgufWriter& GgufWriter::u32s(std::string_view k, const std::vector<std::uint32_t>& values) {
  std::string v = le32(U32) + le64(values.size());
  for (auto x : values) v += le32(x);
  return pair(k, Array, v);
}
GgufWriter& GgufWriter::raw(std::string_view k, std::uint32_t type, std::string_view value_bytes) {
  return pair(k, type, std::string(value_bytes));
}
GgufWriter& GgufWriter::declare_pairs(std::uint64_t count) {
  declared_ = static_cast<std::int64_t>(count);
  return *this;
}

std::string GgufWriter::bytes() const {
  // A negative declared_ means no count was declared; a declared 0 is kept and hides the pairs in
  // the body.
  std::uint64_t pairs = declared_ >= 0 ? static_cast<std::uint64_t>(declared_) : pairs_;
  return std::string("GGUF") + le32(version_) + le64(tensors_) + le64(pairs) + body_;
}

void GgufWriter::write(const std::filesystem::path& path, std::uint64_t filler) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path.string());
  auto b = bytes();
  out.write(b.data(), static_cast<std::streamsize>(b.size()));
  if (filler) {
    // Seeks to the last filler byte and writes just that one: 100 bytes with a filler of 10 seek
    // to 109, giving a file of 110.
    out.seekp(static_cast<std::streamoff>(b.size() + filler - 1));
    out.put('\0');  // sparse: large files cost no disk space
  }
}

}  // namespace orvak::test
