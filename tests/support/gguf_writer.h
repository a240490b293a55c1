#pragma once
// Writes small GGUF files for tests: a header, typed key-value pairs, and optional filler
// standing in for tensor data. Also produces raw bytes for damaged-file tests.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvak::test {

class GgufWriter {
public:
  explicit GgufWriter(std::uint32_t version = 3, std::uint64_t tensor_count = 0);

  // Value types of the format.
  enum Type : std::uint32_t { U8 = 0, I8, U16, I16, U32, I32, F32, Bool, String, Array, U64, I64, F64 };

  GgufWriter& str(std::string_view key, std::string_view value);
  GgufWriter& u8(std::string_view key, std::uint8_t value);
  GgufWriter& u16(std::string_view key, std::uint16_t value);
  GgufWriter& u32(std::string_view key, std::uint32_t value);
  GgufWriter& i32(std::string_view key, std::int32_t value);
  GgufWriter& boolean(std::string_view key, bool value);
  GgufWriter& f32(std::string_view key, float value);
  GgufWriter& strings(std::string_view key, const std::vector<std::string>& values);
  GgufWriter& u32s(std::string_view key, const std::vector<std::uint32_t>& values);
  // A pair whose value bytes are given as they stand (for damaged values).
  GgufWriter& raw(std::string_view key, std::uint32_t type, std::string_view value_bytes);

  // The count of pairs written into the header; by default the number added.
  GgufWriter& declare_pairs(std::uint64_t count);

  std::string bytes() const;
  // Writes bytes() followed by `filler` zero bytes (tensor data the reader must never touch).
  void write(const std::filesystem::path& path, std::uint64_t filler = 0) const;

  static std::string le32(std::uint32_t v);
  static std::string le64(std::uint64_t v);
  static std::string gguf_string(std::string_view s);

private:
  GgufWriter& pair(std::string_view key, std::uint32_t type, std::string value);
  std::uint32_t version_;
  std::uint64_t tensors_;
  std::uint64_t pairs_ = 0;
  std::int64_t declared_ = -1;
  std::string body_;
};

}  // namespace orvak::test
