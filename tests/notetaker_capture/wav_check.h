/*
 * Loads a whole track file into memory and picks 32-bit header fields and float samples out of it
 * at fixed offsets, with the samples starting at byte 68.
 */
#pragma once
// Reading a finished track file back: its header fields and its float samples.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace orvak::notetaker::capture::test {

struct TrackFile {
  std::string bytes;
  uint32_t u32(size_t at) const {
    uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  }
  uint32_t rate() const { return u32(24); }
  uint32_t riff_size() const { return u32(4); }
  uint32_t data_size() const { return u32(64); }
  // The count comes from the file's real length, not from data_size(): 84 bytes give (84 - 68) / 4
  // = 4 floats.
  std::vector<float> samples() const {
    std::vector<float> out((bytes.size() - 68) / 4);
    std::memcpy(out.data(), bytes.data() + 68, out.size() * 4);
    return out;
  }
};

inline TrackFile read_track(const std::filesystem::path& p) { return TrackFile{orvak::test::read_file(p)}; }

}  // namespace orvak::notetaker::capture::test
