/*
 * Collects float samples in memory and writes them out in blocks of up to 64 KiB, behind a header
 * that is patched at the end. Two counters carry the state: stored_ covers the file plus the
 * buffer and written_ the file alone, so they agree whenever the buffer is empty. Appending raises
 * stored_, flush moves the buffer into the file, and drop_last takes from the buffer before it
 * cuts the file. Once finish has given up the descriptor, append, drop_last and a second finish
 * fail.
 */
#include "notetaker/capture/float_wav_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

namespace orvak::notetaker::capture {
namespace {

constexpr size_t kBufferBytes = 64 * 1024;

void put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v & 0xff));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>((v >> (8 * i)) & 0xff));
}
void put_tag(std::vector<uint8_t>& b, const char* tag) { b.insert(b.end(), tag, tag + 4); }

std::string errno_text(const std::filesystem::path& path, int err) {
  return fmt::format("{}: {}", path.string(), std::strerror(err));
}

// `written` counts the bytes that reached the file, also when the write fails part way; `err`
// holds the failure's errno.
Status<> write_all(int fd, const uint8_t* data, size_t size, const std::filesystem::path& path,
                   size_t* written = nullptr, int* err = nullptr) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      // A signal arrived before any byte was written, so the same range is tried again.
      if (errno == EINTR) continue;
      if (err) *err = errno;
      return fail(errno_text(path, errno));
    }
    // No progress on a non-empty range counts as a full disk; retrying could loop forever.
    if (n == 0) {
      if (err) *err = ENOSPC;
      return fail(errno_text(path, ENOSPC));
    }
    data += n;
    size -= static_cast<size_t>(n);
    if (written) *written += static_cast<size_t>(n);
  }
  return done;
}

}  // namespace

std::vector<uint8_t> FloatWavWriter::header(uint32_t sample_rate, std::optional<uint32_t> data_bytes) {
  std::vector<uint8_t> h;
  h.reserve(kWavHeaderBytes);
  put_tag(h, "RIFF");
  // The RIFF size leaves out its own tag and size field, 8 of the 68 header bytes. 100 samples are
  // 400 data bytes, which gives 460 here in a file of 468.
  put32(h, data_bytes ? 60 + *data_bytes : 0);
  put_tag(h, "WAVE");
  put_tag(h, "fmt ");
  put32(h, 40);
  put16(h, 0xFFFE);  // WAVE_FORMAT_EXTENSIBLE
  put16(h, 1);
  put32(h, sample_rate);
  put32(h, sample_rate * 4);
  put16(h, 4);
  put16(h, 32);
  put16(h, 22);
  put16(h, 32);
  put32(h, 1);
  // KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 00000003-0000-0010-8000-00AA00389B71
  static constexpr uint8_t kFloatGuid[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                             0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  h.insert(h.end(), std::begin(kFloatGuid), std::end(kFloatGuid));
  put_tag(h, "data");
  put32(h, data_bytes.value_or(0));
  return h;
}

Result<FloatWavWriter> FloatWavWriter::create(const std::filesystem::path& path, uint32_t sample_rate,
                                              uint64_t max_samples) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(errno_text(path, errno));
  FloatWavWriter w;
  w.path_ = path;
  w.fd_ = fd;
  // A caller can lower the limit but not raise it past what the 32-bit sizes can express.
  w.max_samples_ = std::min(max_samples, kWavMaxSamples);
  w.sample_rate_ = sample_rate;
  w.buffer_.reserve(kBufferBytes);
  auto h = header(sample_rate, std::nullopt);
  if (auto st = write_all(fd, h.data(), h.size(), path); !st) return fail(st.error());
  return w;
}

// The source's descriptor becomes -1, so its destructor does not close the file this writer now
// owns.
FloatWavWriter::FloatWavWriter(FloatWavWriter&& o) noexcept
    : path_(std::move(o.path_)),
      fd_(std::exchange(o.fd_, -1)),
      max_samples_(o.max_samples_),
      stored_(o.stored_),
      written_(o.written_),
      disk_full_(o.disk_full_),
      sample_rate_(o.sample_rate_),
      buffer_(std::move(o.buffer_)) {}

FloatWavWriter& FloatWavWriter::operator=(FloatWavWriter&& o) noexcept {
  if (this != &o) {
    // The descriptor held so far is closed first, as overwriting it would leak it.
    close();
    path_ = std::move(o.path_);
    fd_ = std::exchange(o.fd_, -1);
    max_samples_ = o.max_samples_;
    stored_ = o.stored_;
    written_ = o.written_;
    disk_full_ = o.disk_full_;
    sample_rate_ = o.sample_rate_;
    buffer_ = std::move(o.buffer_);
  }
  return *this;
}

FloatWavWriter::~FloatWavWriter() { close(); }

void FloatWavWriter::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Status<> FloatWavWriter::flush() {
  if (buffer_.empty()) return done;
  size_t bytes = 0;
  int err = 0;
  auto st = write_all(fd_, buffer_.data(), buffer_.size(), path_, &bytes, &err);
  buffer_.clear();  // what could not be written is lost either way
  // The division leaves out a partly written sample: 10 bytes count as 2 samples, and after a
  // failure the file is cut to 68 + 8 bytes.
  written_ += bytes / sizeof(float);
  if (!st) {
    disk_full_ = disk_full_ || err == ENOSPC || err == EDQUOT;
    // No half sample at the end, and sizes that tell what the file really holds.
    (void)::ftruncate(fd_, static_cast<off_t>(kWavHeaderBytes + written_ * sizeof(float)));
    (void)::lseek(fd_, 0, SEEK_END);
    // stored_ still counted the samples just discarded with the buffer; finish takes the data size
    // from it.
    stored_ = written_;
  }
  return st;
}

Status<> FloatWavWriter::append(std::span<const float> samples) {
  if (fd_ < 0) return fail(fmt::format("{}: the file is closed", path_.string()));
  uint64_t room = max_samples_ - std::min(stored_, max_samples_);
  samples = samples.first(static_cast<size_t>(std::min<uint64_t>(room, samples.size())));
  while (!samples.empty()) {
    // The buffer holds 16,384 samples. 20,000 samples on an empty one go in as 16,384, then a
    // flush, then 3,616, which stay in memory until a later flush.
    size_t fit = std::min(samples.size(), (kBufferBytes - buffer_.size()) / sizeof(float));
    if (fit == 0) {
      if (auto st = flush(); !st) return st;
      continue;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(samples.data());  // little-endian host
    buffer_.insert(buffer_.end(), bytes, bytes + fit * sizeof(float));
    stored_ += fit;
    samples = samples.subspan(fit);
  }
  return done;
}

Status<> FloatWavWriter::append_zeros(uint64_t count) {
  static constexpr float kZeros[1024] = {};
  // Once the track is full, append drops samples and still succeeds, so stopping here saves
  // running through the rest of a long gap.
  while (count > 0 && !full()) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(count, std::size(kZeros)));
    if (auto st = append(std::span<const float>(kZeros, n)); !st) return st;
    count -= n;
  }
  return done;
}

Status<> FloatWavWriter::drop_last(uint64_t count) {
  if (fd_ < 0) return fail(fmt::format("{}: the file is closed", path_.string()));
  count = std::min(count, stored_);
  const uint64_t buffered = buffer_.size() / sizeof(float);
  if (count <= buffered) {
    buffer_.resize(buffer_.size() - count * sizeof(float));
    stored_ -= count;
    return done;
  }
  // The drop reaches into the file, so everything buffered goes too. With 20,000 stored and 3,616
  // of them buffered, dropping 5,000 clears the buffer and cuts the file to 15,000 samples; the
  // seek puts the next write at that new end.
  buffer_.clear();
  stored_ -= count;
  written_ = stored_;
  if (::ftruncate(fd_, static_cast<off_t>(kWavHeaderBytes + written_ * sizeof(float))) != 0 ||
      ::lseek(fd_, 0, SEEK_END) < 0) {
    return fail(errno_text(path_, errno));
  }
  return done;
}

Status<> FloatWavWriter::finish() {
  if (fd_ < 0) return fail(fmt::format("{}: the file is closed", path_.string()));
  // A failed flush still leaves a track worth finishing: its sizes then tell what was written.
  Status<> st = flush();
  // The sample limit keeps this product, and the 60 added to it in the header, within 32 bits.
  const auto data_bytes = static_cast<uint32_t>(stored_ * 4);
  auto h = header(sample_rate_, data_bytes);
  // Only the two size fields change.
  if (::pwrite(fd_, h.data() + 4, 4, 4) != 4 || ::pwrite(fd_, h.data() + 64, 4, 64) != 4) {
    if (st) st = fail(errno_text(path_, errno));
  }
  if (::fsync(fd_) != 0 && st) st = fail(errno_text(path_, errno));
  // The descriptor is given up before the close, so the destructor cannot close the same number
  // again, even when this close reports an error.
  int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && st) st = fail(errno_text(path_, errno));
  return st;
}

}  // namespace orvak::notetaker::capture
