#pragma once
// A 16 kHz mono 16-bit WAV file of `bytes` bytes of samples, written in 1 MiB steps, for the
// figures of what reading a long recording costs.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace orvak::bench {

inline void write_long_wav(const std::filesystem::path& path, std::uint64_t bytes) {
  auto put = [](std::string& b, std::uint32_t v, int n) { b.append(reinterpret_cast<const char*>(&v), n); };
  std::string h = "RIFF";
  put(h, static_cast<std::uint32_t>(36 + bytes), 4);
  h += "WAVEfmt ";
  put(h, 16, 4), put(h, 1, 2), put(h, 1, 2), put(h, 16000, 4), put(h, 32000, 4), put(h, 2, 2), put(h, 16, 2);
  h += "data";
  put(h, static_cast<std::uint32_t>(bytes), 4);
  std::ofstream out(path, std::ios::binary);
  out << h;
  std::string block(1 << 20, '\x11');
  for (std::uint64_t n = 0; n < bytes; n += block.size())
    out.write(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), bytes - n)));
}

}  // namespace orvak::bench
