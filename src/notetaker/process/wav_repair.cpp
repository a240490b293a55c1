/*
 * Fills in the two size fields of a WAV header from the file's length when the stated data size is
 * 0. The header is first parsed through wav::read_wav_header, and its data offset, channel count
 * and sample width then decide what is written and where; the samples themselves are not touched.
 */
#include "notetaker/process/wav_repair.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>

#include "notetaker/process/wav_loader.h"

namespace orvak::notetaker::process {
namespace {

Status<> write_le32(int fd, off_t offset, uint32_t value) {
  unsigned char b[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                        static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
  if (::pwrite(fd, b, 4, offset) != 4) return fail(std::string(std::strerror(errno)));
  return done;
}

}  // namespace

Status<> repair_unfinished_wav(const std::filesystem::path& path) {
  auto header = wav::read_wav_header(path);
  if (!header) return fail(header.error());
  if (header->data_size != 0) return done;
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::string(std::strerror(errno)));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Kept before close, which may change errno.
    int err = errno;
    ::close(fd);
    return fail(std::string(std::strerror(err)));
  }
  const uint64_t length = static_cast<uint64_t>(st.st_size);
  const uint64_t frame = static_cast<uint64_t>(header->bits_per_sample / 8) * header->channels;
  uint64_t data = length > header->data_offset ? length - header->data_offset : 0;
  // Drops a last frame that was cut short: with 16-bit mono and samples from byte 44, a 1045-byte
  // file has 1001 bytes of data, of which 1000 count.
  data -= data % frame;
  // The sizes are 32-bit: a longer track keeps what fits.
  const uint64_t max_data = (std::numeric_limits<uint32_t>::max() - header->data_offset + 8) / frame * frame;
  if (data > max_data) data = max_data;
  Status<> written = done;
  if (data > 0) {
    written = write_le32(fd, static_cast<off_t>(header->data_offset - 4), static_cast<uint32_t>(data));
    // The RIFF size leaves out the first 8 bytes of the file, so the same example gives 44 - 8 +
    // 1000 = 1036. The cap above keeps this sum within 32 bits.
    if (written) written = write_le32(fd, 4, static_cast<uint32_t>(header->data_offset - 8 + data));
    if (written && ::fsync(fd) != 0) written = fail(std::string(std::strerror(errno)));
  }
  ::close(fd);
  return written;
}

}  // namespace orvak::notetaker::process
