/*
 * Reads WAV files into float samples, either interleaved as stored or mixed down to mono at the
 * resampler's target rate. The readers share their first steps: the path is checked, then
 * read_header walks the chunks and leaves the stream at the first data byte. data_bytes_present
 * must follow directly, because it measures from that position. read_wav collects all samples,
 * while read_wav_16k decodes, mixes and resamples block by block and passes pieces to a sink.
 * load_wav_resampled_16k is that same path with a sink that gathers the pieces.
 */
#include "notetaker/process/wav_loader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <fstream>

#include <fmt/format.h>

#include "audio_toolkit/audio/resampler.h"
#include "utils/regular_file.h"

namespace orvak::notetaker::process {
namespace wav {

namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
// Says only that the real tag stands further on in the format chunk; parse_fmt replaces it.
constexpr uint16_t kFormatExtensible = 0xFFFE;

// Built byte by byte, so neither the host's byte order nor the pointer's alignment matters.
uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const unsigned char* p) {
  // Widened before shifting: a byte of 0x80 or more, shifted by 24 as a plain int, would run into
  // the sign bit.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

struct Format {
  uint16_t tag = 0;
  uint16_t channels = 0;
  uint32_t rate = 0;
  uint16_t block_align = 0;
  uint16_t bits = 0;
};

Result<Format> parse_fmt(const std::vector<unsigned char>& b) {
  // The fields below reach up to byte 15.
  if (b.size() < 16) return fail(std::string("Malformed WAV file: the format chunk is too short"));
  Format f;
  f.tag = le16(&b[0]);
  f.channels = le16(&b[2]);
  f.rate = le32(&b[4]);
  f.block_align = le16(&b[12]);
  f.bits = le16(&b[14]);
  if (f.tag == kFormatExtensible) {
    // The sub-format tag takes bytes 24 and 25, hence 26.
    if (b.size() < 26) return fail(std::string("Malformed WAV file: the extensible format chunk is too short"));
    f.tag = le16(&b[24]);  // first two bytes of the sub-format GUID
  }
  return f;
}

// Expects a tag and width that read_header accepted: any float that is not 32 bits wide is read as
// 8 bytes, and any integer width not listed as 4. Integers come out from -1 to just below 1;
// floats pass unscaled and may lie outside that range.
float decode_sample(const unsigned char* p, const Format& f) {
  if (f.tag == kFormatFloat) {
    if (f.bits == 32) {
      uint32_t u = le32(p);
      float v;
      // Copies the bit pattern; a pointer cast would break the aliasing rules.
      std::memcpy(&v, &u, 4);
      return v;
    }
    uint64_t u = static_cast<uint64_t>(le32(p)) | (static_cast<uint64_t>(le32(p + 4)) << 32);
    double v;
    std::memcpy(&v, &u, 8);
    return static_cast<float>(v);
  }
  switch (f.bits) {
    // 8-bit samples are unsigned around 128: 0 gives -1, 128 gives 0 and 255 gives about 0.992.
    case 8: return static_cast<float>(static_cast<int>(p[0]) - 128) / 128.0f;
    case 16: return static_cast<float>(static_cast<int16_t>(le16(p))) / 32768.0f;
    case 24: {
      // The three bytes go to the top of the word so that the shift back down carries the sign: FF
      // FF FF becomes FFFFFF00 and then -1, not 16777215.
      int32_t v = static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 8) | (static_cast<uint32_t>(p[1]) << 16) |
                                       (static_cast<uint32_t>(p[2]) << 24)) >> 8;
      return static_cast<float>(v) / 8388608.0f;
    }
    default: return static_cast<float>(static_cast<double>(static_cast<int32_t>(le32(p))) / 2147483648.0);
  }
}

}  // namespace

namespace {

// Walks the chunks up to the data chunk; `in` is left at the first data byte.
Result<WavHeader> read_header(std::ifstream& in, const std::filesystem::path& path) {
  if (!in) return fail(fmt::format("Failed to open WAV file {}: {}", path.string(), std::strerror(errno)));
  unsigned char riff[12];
  // The size field in bytes 4 to 7 is not looked at; the file's real size is used instead.
  if (!in.read(reinterpret_cast<char*>(riff), 12) || std::memcmp(riff, "RIFF", 4) != 0 ||
      std::memcmp(riff + 8, "WAVE", 4) != 0) {
    return fail(std::string("Not a WAV file: no RIFF/WAVE header"));
  }
  // Seeking past the end sets no error on a stream: a chunk that claims more than the file
  // holds is caught against the file's size instead.
  const std::streampos after_riff = in.tellg();
  in.seekg(0, std::ios::end);
  const uint64_t file_size = static_cast<uint64_t>(in.tellg());
  in.seekg(after_riff);
  std::optional<Format> format;
  uint32_t data_size = 0;
  // Ends at the first data chunk, so chunks after it are never seen.
  while (true) {
    unsigned char head[8];
    if (!in.read(reinterpret_cast<char*>(head), 8)) {
      return fail(std::string(format ? "Malformed WAV file: no data chunk" : "Malformed WAV file: no format chunk"));
    }
    uint32_t size = le32(head + 4);
    if (std::memcmp(head, "fmt ", 4) == 0) {
      // Checked before the allocation, as the size field could ask for up to 4 GB.
      if (size > 1024) return fail(std::string("Malformed WAV file: the format chunk is too long"));
      std::vector<unsigned char> body(size);
      if (!in.read(reinterpret_cast<char*>(body.data()), size)) {
        return fail(std::string("Malformed WAV file: the format chunk is truncated"));
      }
      auto f = parse_fmt(body);
      if (!f) return fail(f.error());
      format = *f;
    } else if (std::memcmp(head, "data", 4) == 0) {
      // Without a format the bytes cannot be decoded, and `*format` below would have no value.
      if (!format) return fail(std::string("Malformed WAV file: the data chunk comes before the format chunk"));
      data_size = size;
      break;
    } else {
      // In 64 bits: a size of 0xFFFFFFFF plus its pad byte would wrap to 0 in 32.
      const uint64_t skip = uint64_t{size} + (size & 1);
      // Chunks of odd length are followed by a pad byte: one of 5 bytes is skipped as 6.
      const uint64_t at = static_cast<uint64_t>(in.tellg());
      if (skip > file_size - at) return fail(std::string("Malformed WAV file: a chunk runs past the end of the file"));
      in.seekg(static_cast<std::streamoff>(skip), std::ios::cur);
      if (!in) return fail(std::string("Malformed WAV file: a chunk runs past the end of the file"));
      continue;
    }
    // Only a format chunk gets here; the skipped chunks have already counted their pad byte.
    if (size & 1) in.seekg(1, std::ios::cur);
  }

  const Format& f = *format;
  // These widths also make sure that `bits / 8`, a divisor later on, is never 0.
  bool supported = (f.tag == kFormatPcm && (f.bits == 8 || f.bits == 16 || f.bits == 24 || f.bits == 32)) ||
                   (f.tag == kFormatFloat && (f.bits == 32 || f.bits == 64));
  if (!supported) return fail(fmt::format("Unsupported WAV format (format {}, {} bits per sample)", f.tag, f.bits));
  if (f.rate == 0) return fail(std::string("Invalid WAV file: the sample rate is 0"));
  // With 0 channels the blocks of read_wav_16k would hold no samples and its loop would never end.
  if (f.channels == 0) return fail(std::string("Invalid WAV file: the channel count is 0"));
  WavHeader h;
  h.channels = f.channels;
  h.sample_rate = f.rate;
  h.bits_per_sample = f.bits;
  h.is_float = f.tag == kFormatFloat;
  h.data_offset = static_cast<uint64_t>(in.tellg());
  // The size as stated, which may be more than the file holds; data_bytes_present does the
  // capping.
  h.data_size = data_size;
  return h;
}

// The bytes of the data chunk that the file holds, read from just after the header: its stated
// size may run past the end of the file, and only what is there is read.
Result<uint64_t> data_bytes_present(std::ifstream& in, const WavHeader& f) {
  uint64_t data_size = f.data_size;
  const std::streampos here = in.tellg();
  in.seekg(0, std::ios::end);
  const uint64_t remaining = static_cast<uint64_t>(in.tellg() - here);
  // Back to the first data byte, where the callers go on reading.
  in.seekg(here);
  // A stated size of 0xFFFFFFFF with 32000 bytes in the file becomes 32000.
  if (data_size > remaining) data_size = remaining;
  // Checks whole samples, not whole channel groups: for 16-bit stereo, 1001 bytes fail, but 1002
  // pass as 501 samples.
  if (data_size % (f.bits_per_sample / 8) != 0)
    return fail(std::string("Truncated WAV file: the data ends inside a sample"));
  return data_size;
}

}  // namespace

// A FIFO or a device in place of a track is refused rather than waited on (a stream's open
// would block until a writer appears).
Status<> openable(const std::filesystem::path& path) {
  auto probe = utils::open_regular_file(path);
  if (!probe) return fail(fmt::format("Failed to open WAV file {}: {}", path.string(), probe.error().text()));
  return done;
}

Result<WavHeader> read_wav_header(const std::filesystem::path& path) {
  if (auto ok = openable(path); !ok) return fail(ok.error());
  std::ifstream in(path, std::ios::binary);
  return read_header(in, path);
}

Result<WavData> read_wav(const std::filesystem::path& path) {
  if (auto ok = openable(path); !ok) return fail(ok.error());
  std::ifstream in(path, std::ios::binary);
  auto header = read_header(in, path);
  if (!header) return fail(header.error());
  const WavHeader& f = *header;

  auto present = data_bytes_present(in, f);
  if (!present) return fail(present.error());
  const uint64_t data_size = *present;
  const size_t bytes_per_sample = f.bits_per_sample / 8;
  // Only the tag and the width are filled in, as decode_sample uses nothing else.
  Format format;
  format.tag = f.is_float ? kFormatFloat : kFormatPcm;
  format.bits = f.bits_per_sample;
  WavData out;
  out.channels = f.channels;
  out.sample_rate = f.sample_rate;
  out.bits_per_sample = f.bits_per_sample;
  out.is_float = f.is_float;
  // Decoded in blocks straight into the samples: a long track costs its samples and no copy of
  // its bytes besides.
  const size_t count = static_cast<size_t>(data_size / bytes_per_sample);
  out.samples.resize(count);
  std::vector<unsigned char> block(bytes_per_sample * 65536);
  for (size_t done = 0; done < count;) {
    // The last block is usually shorter; asking for a full one would make the read fail at the end
    // of the file.
    const size_t n = std::min<size_t>(65536, count - done);
    if (!in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(n * bytes_per_sample)))
      return fail(std::string("Failed to read the WAV data"));
    for (size_t i = 0; i < n; ++i) out.samples[done + i] = decode_sample(&block[i * bytes_per_sample], format);
    done += n;
  }
  return out;
}

// Averages each group of channels into one sample. A short last group is divided by its own size:
// five stereo samples give three, the last being the fifth unchanged.
std::vector<float> mix_down(std::vector<float> interleaved, uint16_t channels) {
  if (channels <= 1) return interleaved;
  std::vector<float> mono;
  mono.reserve(interleaved.size() / channels + 1);
  for (size_t i = 0; i < interleaved.size(); i += channels) {
    size_t n = std::min<size_t>(channels, interleaved.size() - i);
    float sum = 0.0f;
    for (size_t c = 0; c < n; ++c) sum += interleaved[i + c];
    mono.push_back(sum / static_cast<float>(n));
  }
  return mono;
}

}  // namespace wav

// Each span points into a buffer that is reused or freed afterwards, so the sink must copy what it
// wants to keep. After an error the sink may already have received part of the track.
Status<> read_wav_16k(const std::filesystem::path& path, const std::function<void(std::span<const float>)>& sink) {
  if (auto ok = wav::openable(path); !ok) return fail(ok.error());
  std::ifstream in(path, std::ios::binary);
  auto header = wav::read_header(in, path);
  if (!header) return fail(header.error());
  const wav::WavHeader& f = *header;

  auto present = wav::data_bytes_present(in, f);
  if (!present) return fail(present.error());
  const uint64_t data_size = *present;
  const size_t bytes_per_sample = f.bits_per_sample / 8;
  wav::Format format;
  format.tag = f.is_float ? wav::kFormatFloat : wav::kFormatPcm;
  format.bits = f.bits_per_sample;

  // Whole groups of channels per block, so that each block mixes down on its own; only the
  // last one may end inside a group, which is averaged over what it has.
  const size_t block_samples = size_t{f.channels} * kReadFrames;
  std::vector<unsigned char> bytes(block_samples * bytes_per_sample);
  std::vector<float> samples;
  std::optional<audio_toolkit::audio::FrameResampler> resampler;
  auto emit = [&sink](std::span<const float> frame) { sink(frame); };
  // Counts single samples, not channel groups, just as `block_samples` does.
  uint64_t left = data_size / bytes_per_sample;
  while (left > 0) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(block_samples, left));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(n * bytes_per_sample)))
      return fail(std::string("Failed to read the WAV data"));
    samples.resize(n);
    for (size_t i = 0; i < n; ++i) samples[i] = wav::decode_sample(&bytes[i * bytes_per_sample], format);
    left -= n;
    std::vector<float> mono = wav::mix_down(std::move(samples), f.channels);
    // A track already at the target rate goes to the sink directly, in pieces as large as the
    // blocks.
    if (f.sample_rate == audio_toolkit::audio::kTargetRate) {
      sink(mono);
    } else {
      // Made at the first block and kept for the whole track, so block boundaries do not restart
      // the resampling.
      if (!resampler) {
        auto made = audio_toolkit::audio::FrameResampler::create(f.sample_rate, std::chrono::milliseconds(30));
        if (!made) return fail(made.error());
        resampler.emplace(std::move(*made));
      }
      resampler->push(mono, emit);
    }
    // Hands the buffer back for the next block, since `samples` was moved away by the mix-down.
    samples = std::move(mono);
  }
  // What the resampler still holds comes out here; without it the end of the track could be lost.
  // A track with no data never made one.
  if (resampler) resampler->flush(emit);
  return done;
}

Result<std::vector<float>> load_wav_resampled_16k(const std::filesystem::path& path) {
  std::vector<float> out;
  // Room for the whole track at once: growing by doubling would hold it up to twice.
  if (auto header = wav::read_wav_header(path); header && header->channels > 0) {
    // A header error is passed over at this point, because read_wav_16k meets it again and reports
    // it.
    std::error_code ec;
    // Capped by the file's size, so an overstated data chunk cannot reserve gigabytes.
    const uint64_t bytes = std::min<uint64_t>(header->data_size, std::filesystem::file_size(path, ec));
    // 1,920,000 bytes of 16-bit stereo are 480,000 frames; from 48 kHz to 16 kHz that makes room
    // for 160,000 samples plus the spare 1024.
    const uint64_t frames = bytes / (header->bits_per_sample / 8) / header->channels;
    if (!ec) out.reserve(static_cast<size_t>(frames * audio_toolkit::audio::kTargetRate / header->sample_rate + 1024));
  }
  auto read = read_wav_16k(path, [&out](std::span<const float> piece) { out.insert(out.end(), piece.begin(), piece.end()); });
  if (!read) return fail(read.error());
  return out;
}

}  // namespace orvak::notetaker::process
