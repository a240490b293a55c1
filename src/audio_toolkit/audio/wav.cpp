#include "audio_toolkit/audio/wav.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "log/log.h"
#include "utils/regular_file.h"

namespace orvak::audio_toolkit::audio {

namespace {
constexpr const char* kWavLogTarget = "tilvo_app_lib::audio_toolkit::audio::utils";
constexpr int kMaxSuffix = 10000;
constexpr std::string_view kTempPrefix = ".orvak-wav-";

std::string os_error(const std::filesystem::path& p, int err) {
  return fmt::format("{}: {}", p.string(), std::strerror(err));
}

std::filesystem::path with_suffix(const std::filesystem::path& path, int n) {
  if (n == 0) return path;
  auto name = fmt::format("{}-{}{}", path.stem().string(), n, path.extension().string());
  return path.parent_path() / name;
}

struct FdGuard {
  int fd = -1;
  ~FdGuard() {
    if (fd >= 0) ::close(fd);
  }
};

// The samples go to a private temporary file first; linking it under the final name is both
// atomic and exclusive, so a reader never sees a half-written file and two recordings of the
// same second cannot replace one another.
Result<std::filesystem::path> write_file(const std::filesystem::path& path, const std::vector<float>& samples) {
  std::string tmp = (path.parent_path() / (std::string(kTempPrefix) + "XXXXXX")).string();
  FdGuard guard{::mkstemp(tmp.data())};
  if (guard.fd < 0) return fail(os_error(path, errno));
  ::fchmod(guard.fd, 0600);
  struct Unlink {
    std::string p;
    ~Unlink() { ::unlink(p.c_str()); }
  } unlink_tmp{tmp};

  SF_INFO info{};
  info.samplerate = 16000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* sf = sf_open_fd(guard.fd, SFM_WRITE, &info, SF_FALSE);
  if (!sf) return fail(fmt::format("{}: {}", path.string(), sf_strerror(nullptr)));
  std::vector<int16_t> block(4096);
  for (size_t i = 0; i < samples.size(); i += block.size()) {
    size_t n = std::min(block.size(), samples.size() - i);
    for (size_t k = 0; k < n; ++k) block[k] = float_to_pcm16(samples[i + k]);
    if (sf_write_short(sf, block.data(), static_cast<sf_count_t>(n)) != static_cast<sf_count_t>(n)) {
      std::string err = sf_strerror(sf);
      sf_close(sf);
      return fail(fmt::format("{}: {}", path.string(), err));
    }
  }
  sf_write_sync(sf);
  if (int rc = sf_close(sf); rc != 0) return fail(fmt::format("{}: {}", path.string(), sf_error_number(rc)));
  if (::fsync(guard.fd) != 0) return fail(os_error(path, errno));

  for (int n = 0; n < kMaxSuffix; ++n) {
    auto candidate = with_suffix(path, n);
    if (::link(tmp.c_str(), candidate.c_str()) == 0) return candidate;
    if (errno != EEXIST) return fail(os_error(candidate, errno));
  }
  return fail(fmt::format("{}: too many recordings with this name", path.string()));
}
}  // namespace

int16_t float_to_pcm16(float x) {
  if (std::isnan(x)) return 0;
  double s = static_cast<double>(x) * 32767.0;
  s = std::min(std::max(s, -32768.0), 32767.0);
  return static_cast<int16_t>(std::trunc(s));
}

Status<> verify_wav(const std::filesystem::path& path, uint64_t expected) {
  SF_INFO info{};
  SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
  if (!sf) return fail(fmt::format("{}: {}", path.string(), sf_strerror(nullptr)));
  sf_close(sf);
  if (info.samplerate != 16000 || info.channels != 1 || (info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_WAV ||
      (info.format & SF_FORMAT_SUBMASK) != SF_FORMAT_PCM_16) {
    return fail(fmt::format("WAV format mismatch: expected 16000 Hz mono 16-bit PCM, got {} Hz, {} channels",
                            info.samplerate, info.channels));
  }
  if (static_cast<uint64_t>(info.frames) != expected) {
    return fail(fmt::format("WAV sample count mismatch: expected {}, got {}", expected, info.frames));
  }
  return done;
}

namespace {

struct SndFile {
  SNDFILE* sf = nullptr;
  ~SndFile() {
    if (sf) sf_close(sf);
  }
};

std::uint32_t bits_of(int subtype) {
  switch (subtype) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: return 8;
    case SF_FORMAT_PCM_16: return 16;
    case SF_FORMAT_PCM_24: return 24;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT: return 32;
    case SF_FORMAT_DOUBLE: return 64;
    default: return 0;
  }
}

// The file is opened and its RIFF/WAVE tag checked here, so that a missing file and a file of
// another kind get plain messages; libsndfile parses the rest of the header.
Result<WavInfo> open_wav(const std::filesystem::path& path, SndFile& file) {
  // A FIFO or a device in place of the file is refused rather than waited on.
  auto opened = utils::open_regular_file(path);
  if (!opened) return fail(opened.error().text());
  FdGuard fd{opened->release()};
  char tag[12];
  if (::read(fd.fd, tag, sizeof tag) != static_cast<ssize_t>(sizeof tag) || std::memcmp(tag, "RIFF", 4) != 0 ||
      std::memcmp(tag + 8, "WAVE", 4) != 0)
    return fail(std::string("not a RIFF/WAVE file"));
  if (::lseek(fd.fd, 0, SEEK_SET) != 0) return fail(std::string(std::strerror(errno)));
  SF_INFO info{};
  file.sf = sf_open_fd(fd.fd, SFM_READ, &info, SF_TRUE);
  if (!file.sf) return fail(std::string(sf_strerror(nullptr)));
  fd.fd = -1;  // libsndfile closes it with the file
  const int major = info.format & SF_FORMAT_TYPEMASK;
  if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX) return fail(std::string("not a RIFF/WAVE file"));
  const int subtype = info.format & SF_FORMAT_SUBMASK;
  WavInfo out;
  out.sample_rate = info.samplerate > 0 ? static_cast<std::uint32_t>(info.samplerate) : 0;
  out.channels = info.channels > 0 ? static_cast<std::uint32_t>(info.channels) : 0;
  out.bits = bits_of(subtype);
  out.is_float = subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
  out.frames = info.frames > 0 ? static_cast<std::uint64_t>(info.frames) : 0;
  return out;
}

}  // namespace

Result<WavInfo> read_wav_info(const std::filesystem::path& path) {
  SndFile file;
  return open_wav(path, file);
}

std::uint64_t wav_duration_ms(const std::filesystem::path& path) {
  auto info = read_wav_info(path);
  if (!info || info->sample_rate == 0 || info->channels == 0) return 0;
  return info->frames * 1000 / info->sample_rate;
}

Result<std::vector<float>> read_wav_samples(const std::filesystem::path& path) {
  SndFile file;
  auto info = open_wav(path, file);
  if (!info) return fail(info.error());
  // libsndfile would convert any other format to 16 bits without a word: check it first.
  if (info->is_float) return fail(std::string("float samples are not supported (8- or 16-bit integer PCM only)"));
  if (info->bits != 8 && info->bits != 16)
    return fail(fmt::format("{}-bit samples are not supported (8- or 16-bit integer PCM only)", info->bits));
  if (info->channels == 0) return fail(std::string("the format declares no channels"));
  const std::uint64_t total = info->frames * info->channels;
  // Refused before anything is allocated: the header's count is all the file has to claim.
  if (total > kMaxWavSamples)
    return fail(fmt::format("too long for one transcription: {} minutes (limit {} minutes)", total / 960'000,
                            kMaxWavSamples / 960'000));
  // libsndfile widens 8-bit samples to the 16-bit range (value << 8); undo that.
  const int shift = info->bits == 8 ? 8 : 0;
  // Read in blocks straight into the result, so that the file costs its samples as floats and
  // no more (libsndfile counts the frames from what the file holds, not from what the header
  // claims).
  std::vector<float> samples;
  samples.reserve(static_cast<std::size_t>(total));
  std::vector<short> block(static_cast<std::size_t>(std::max<std::uint64_t>(info->channels, 1u << 16) / info->channels *
                                                    info->channels));
  std::uint64_t got = 0;
  while (got < total) {
    const std::uint64_t want = std::min<std::uint64_t>(block.size(), total - got);
    const sf_count_t n = sf_read_short(file.sf, block.data(), static_cast<sf_count_t>(want));
    if (n <= 0) break;
    for (sf_count_t i = 0; i < n; ++i) samples.push_back(static_cast<float>(block[i] >> shift) / 32767.0f);
    got += static_cast<std::uint64_t>(n);
  }
  if (got != total) return fail(fmt::format("the data chunk ends early ({} of {} samples)", got, total));
  return samples;
}

Result<std::filesystem::path> save_wav_and_verify(const std::filesystem::path& path, std::vector<float> samples) {
  const size_t n = samples.size();
  auto written = write_file(path, samples);
  if (!written) return written;
  const std::filesystem::path& used = written.value();
  log::debug(kWavLogTarget, "Saved WAV file: {}", used.string());

  if (auto verified = verify_wav(used, n); !verified) return fail(verified.error());
  return used;
}

void remove_cut_wav_saves(const std::filesystem::path& folder) {
  std::error_code ec;
  std::vector<std::filesystem::path> cut;
  for (const auto& item : std::filesystem::directory_iterator(folder, ec)) {
    std::error_code type_ec;
    if (!item.is_regular_file(type_ec) || item.is_symlink(type_ec)) continue;
    const std::string name = item.path().filename().string();
    // mkstemp's six characters follow the prefix.
    if (name.size() == kTempPrefix.size() + 6 && name.starts_with(kTempPrefix)) cut.push_back(item.path());
  }
  for (const auto& path : cut) {
    std::error_code remove_ec;
    if (std::filesystem::remove(path, remove_ec))
      log::info(kWavLogTarget, "Removed {}, left by a recording save that was cut short", path.filename().string());
    else if (remove_ec)
      log::error(kWavLogTarget, "Failed to delete WAV file {}: {}", path.filename().string(), remove_ec.message());
  }
}

}  // namespace orvak::audio_toolkit::audio
