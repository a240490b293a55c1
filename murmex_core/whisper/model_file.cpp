/*
 * Walks a whisper.cpp ggml model file from its first byte to its last and answers with the
 * header's figures, or with a status and a reason at the first thing that does not fit. The magic,
 * the header and the body are checked in turn through one Reader, whose position is the state they
 * share: each step starts where the last one stopped, so their order is the file's own layout. The
 * body's checks lean on header figures that have already passed. Tensor data is skipped, not
 * examined. The variant's name comes from the header's figures alone.
 */
#include "murmex_core/whisper/model_file.h"
#include "murmex_core/whisper/status.h"

#include <ggml.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace murmex_whisper {
namespace {

// The file's first byte, 'G' (0x47), lands in the lowest byte when a little-endian machine reads
// the four as one number.
constexpr uint32_t kGgufMagic = 0x46554747;  // "GGUF"
constexpr int kMaxLayers = 64;
constexpr int kMaxTensorName = 512;
constexpr uint32_t kMaxTokenBytes = 4096;

// Reads the file in order, never past its end: every read or skip is checked against the
// size taken when it was opened. The reads go through a buffer of its own, so that the
// vocabulary's tens of thousands of short entries cost a few large reads rather than a system
// call each; a skip past what is buffered (a tensor's data) seeks.
class Reader {
public:
  // The descriptor is borrowed and must stand at the file's start, since pos_ counts from 0.
  Reader(int fd, uint64_t size) : fd_(fd), size_(size) {}
  // Cannot wrap below zero: pos_ moves only after a check that the bytes are there.
  uint64_t left() const { return size_ - pos_; }
  uint64_t pos() const { return pos_; }
  // Copies raw bytes in the machine's own byte order, so T has to be a plain number type.
  template <class T>
  bool read(T& out) {
    return copy(&out, sizeof(T));
  }
  bool read_bytes(std::string& out, uint64_t n) {
    // Tested before the resize, so that a length beyond the file's end costs no allocation.
    if (left() < n) return false;
    out.resize(n);
    return copy(out.data(), n);
  }
  bool skip(uint64_t n) {
    // lseek moves past a file's end without an error, so this test is what notices a tensor cut
    // short.
    if (left() < n) return false;
    const uint64_t buffered = end_ - at_;
    if (n <= buffered) {
      at_ += n;
    } else {
      // The descriptor is already ahead of pos_ by the buffered bytes, so only the rest is sought:
      // with 100 buffered, a skip of 1000 seeks 900. The buffer is then stale and is emptied,
      // which makes the next copy fill it from the new place.
      if (::lseek(fd_, static_cast<off_t>(n - buffered), SEEK_CUR) < 0) return false;
      at_ = end_ = 0;
    }
    pos_ += n;
    return true;
  }

private:
  bool copy(void* out, uint64_t n) {
    if (left() < n) return false;
    auto* dst = static_cast<char*>(out);
    while (n > 0) {
      // A value may straddle two fills: with one byte left in the buffer, a 4-byte number takes
      // that one, refills and takes the other three.
      if (at_ == end_ && !fill()) return false;
      const size_t piece = static_cast<size_t>(std::min<uint64_t>(n, end_ - at_));
      std::memcpy(dst, buffer_.data() + at_, piece);
      dst += piece;
      at_ += piece;
      pos_ += piece;
      n -= piece;
    }
    return true;
  }
  bool fill() {
    for (;;) {
      const ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;  // shorter than its size said: changed while read
      at_ = 0;
      end_ = static_cast<size_t>(got);
      return true;
    }
  }

  int fd_;
  uint64_t size_;
  uint64_t pos_ = 0;
  std::array<char, 64 * 1024> buffer_{};
  size_t at_ = 0, end_ = 0;  // the unread part of the buffer
};

// Closes the file on every way out of the function that holds it; a negative descriptor from a
// failed open is left alone.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

FileProblem not_whisper(std::string detail) {
  return {kInvalidModelFile, "not a Whisper model file this engine can read (" + detail + ")"};
}

// Same status as not_whisper; only the text tells a broken model from a foreign file.
FileProblem damaged(std::string detail) {
  return {kInvalidModelFile, "not a Whisper model file this engine can read: the file is damaged or truncated (" +
                                 detail + ")"};
}

FileProblem unsupported(std::string detail) {
  return {kUnsupportedModel, "a Whisper model this engine does not support (" + detail + ")"};
}

// The weight types whisper.cpp converts from a model's file type; any other value makes it
// abort instead of failing the load.
bool known_ftype(int32_t ftype) {
  switch (ftype) {
    case GGML_FTYPE_ALL_F32: case GGML_FTYPE_MOSTLY_F16: case GGML_FTYPE_MOSTLY_Q4_0: case GGML_FTYPE_MOSTLY_Q4_1:
    case GGML_FTYPE_MOSTLY_Q8_0: case GGML_FTYPE_MOSTLY_Q5_0: case GGML_FTYPE_MOSTLY_Q5_1:
    case GGML_FTYPE_MOSTLY_Q2_K: case GGML_FTYPE_MOSTLY_Q3_K: case GGML_FTYPE_MOSTLY_Q4_K:
    case GGML_FTYPE_MOSTLY_Q5_K: case GGML_FTYPE_MOSTLY_Q6_K:
      return true;
    default:
      return false;
  }
}

std::variant<ModelHeader, FileProblem> check_header(Reader& in) {
  ModelHeader h;
  // Listed in the order the file stores them; the loop below fills them one by one, so reordering
  // this list would mix up the figures.
  int32_t* fields[] = {&h.n_vocab, &h.n_audio_ctx, &h.n_audio_state, &h.n_audio_head, &h.n_audio_layer, &h.n_text_ctx,
                       &h.n_text_state, &h.n_text_head, &h.n_text_layer, &h.n_mels, &h.ftype};
  for (int32_t* f : fields)
    if (!in.read(*f)) return damaged("it ends inside the model's header");
  // The stored value is the quantization version times the factor plus the weight type: with a
  // factor of 1000, 2007 leaves type 7. The returned header keeps the reduced value.
  h.ftype %= GGML_QNT_VERSION_FACTOR;
  auto positive = [](int32_t v, int32_t max) { return v > 0 && v <= max; };
  if (h.n_vocab < 51864 || h.n_vocab > 52000)
    return unsupported("a vocabulary of " + std::to_string(h.n_vocab) + " tokens");
  // The decoder's width needs no range of its own, as it must equal the encoder's.
  if (!positive(h.n_audio_state, 8192) || h.n_text_state != h.n_audio_state)
    return unsupported("encoder width " + std::to_string(h.n_audio_state) + " and decoder width " +
                       std::to_string(h.n_text_state));
  // The range tests come first, so neither remainder can divide by zero.
  if (!positive(h.n_audio_head, 256) || !positive(h.n_text_head, 256) || h.n_audio_state % h.n_audio_head != 0 ||
      h.n_text_state % h.n_text_head != 0)
    return unsupported("attention heads that do not divide the model's width");
  if (!positive(h.n_audio_layer, kMaxLayers) || !positive(h.n_text_layer, kMaxLayers))
    return unsupported("layer counts " + std::to_string(h.n_audio_layer) + " and " + std::to_string(h.n_text_layer));
  // whisper.cpp always feeds 30 s windows of 100 mel frames a second, which the encoder's
  // strided convolution halves: 1500 positions, and a text context of at most 448 tokens.
  if (h.n_audio_ctx != 1500) return unsupported("an audio context of " + std::to_string(h.n_audio_ctx));
  if (!positive(h.n_text_ctx, 448)) return unsupported("a text context of " + std::to_string(h.n_text_ctx));
  if (h.n_mels != 80 && h.n_mels != 128) return unsupported(std::to_string(h.n_mels) + " mel bands");
  if (!known_ftype(h.ftype)) return unsupported("weight type " + std::to_string(h.ftype));
  return h;
}

std::optional<FileProblem> check_body(Reader& in, const ModelHeader& h) {
  int32_t n_mel = 0, n_fft = 0;
  if (!in.read(n_mel) || !in.read(n_fft)) return damaged("it ends before the mel filters");
  // With n_mel at most 128 and n_fft at most 4096, the filters skipped next are 2 MiB at most and
  // the product cannot overflow.
  if (n_mel != h.n_mels || n_fft <= 0 || n_fft > 4096) return damaged("mel filters of an impossible shape");
  if (!in.skip(uint64_t(n_mel) * uint64_t(n_fft) * sizeof(float))) return damaged("it ends inside the mel filters");

  int32_t n_tokens = 0;
  if (!in.read(n_tokens)) return damaged("it ends before the vocabulary");
  // Fewer entries than the header's vocabulary are accepted, more are not.
  if (n_tokens < 0 || n_tokens > h.n_vocab) return damaged("a vocabulary of " + std::to_string(n_tokens) + " entries");
  bool has_space = false;
  for (int32_t i = 0; i < n_tokens; ++i) {
    uint32_t len = 0;
    if (!in.read(len)) return damaged("it ends inside the vocabulary");
    if (len > kMaxTokenBytes) return damaged("a vocabulary entry of " + std::to_string(len) + " bytes");
    // Only one-byte entries are read, to find the space; the others are skipped, and an empty one
    // skips nothing.
    if (len == 1) {
      char piece = 0;
      if (!in.read(piece)) return damaged("it ends inside the vocabulary");
      has_space = has_space || piece == ' ';
    } else if (!in.skip(len)) {
      return damaged("it ends inside the vocabulary");
    }
  }
  // whisper.cpp looks the lone space up by name in every run and stops the process when it
  // is missing.
  if (!has_space) return unsupported("a vocabulary without the space token");

  // Eleven tensors outside the layers, 15 for each encoder layer and 24 for each decoder layer: 4
  // and 4 layers make 11 + 60 + 96 = 167.
  const int expected = 11 + 15 * h.n_audio_layer + 24 * h.n_text_layer;
  int seen = 0;
  // The tensors run to the file's end, so stray bytes after the last one are taken for another
  // tensor's header.
  while (in.left() > 0) {
    int32_t n_dims = 0, name_len = 0, ttype = 0;
    if (!in.read(n_dims) || !in.read(name_len) || !in.read(ttype))
      return damaged("it ends inside the header of tensor " + std::to_string(seen + 1));
    // The type's range is tested before ggml is asked about it, and a type without a positive
    // block size is refused because that size is a divisor below.
    if (n_dims < 1 || n_dims > 3 || name_len < 1 || name_len > kMaxTensorName || ttype < 0 || ttype >= GGML_TYPE_COUNT ||
        ggml_blck_size(static_cast<ggml_type>(ttype)) <= 0)
      return damaged("an impossible header for tensor " + std::to_string(seen + 1));
    uint64_t elements = 1;
    for (int d = 0; d < n_dims; ++d) {
      int32_t ne = 0;
      if (!in.read(ne)) return damaged("it ends inside the header of tensor " + std::to_string(seen + 1));
      if (ne <= 0 || ne > (1 << 24)) return damaged("an impossible shape for tensor " + std::to_string(seen + 1));
      elements *= uint64_t(ne);
      // Tested after each dimension: the product so far is at most 2^34 and the next factor at
      // most 2^24, so 2^58 is the most it reaches and 64 bits hold it.
      if (elements > (uint64_t(1) << 34)) return damaged("an impossible shape for tensor " + std::to_string(seen + 1));
    }
    std::string name;
    if (!in.read_bytes(name, uint64_t(name_len))) return damaged("it ends inside a tensor name");
    const auto type = static_cast<ggml_type>(ttype);
    const int64_t block = ggml_blck_size(type);
    if (elements % uint64_t(block) != 0) return damaged("tensor '" + name + "' does not fill its blocks");
    // Quantized weights are stored in whole blocks: 64 elements of a type with 32 to a block of 18
    // bytes take 2 blocks, 36 bytes.
    const uint64_t bytes = elements / uint64_t(block) * ggml_type_size(type);
    if (!in.skip(bytes)) return damaged("it ends inside tensor '" + name + "'");
    ++seen;
  }
  // Catches a file cut exactly between two tensors, which the loop takes for a regular end.
  if (seen != expected)
    return damaged("it holds " + std::to_string(seen) + " of the model's " + std::to_string(expected) + " tensors");
  return std::nullopt;
}

}  // namespace

// The encoder's layer count gives the size; at 32 layers the decoder's count tells the full model
// from the turbo and distilled ones.
std::string ModelHeader::variant() const {
  std::string size;
  switch (n_audio_layer) {
    case 4: size = "tiny"; break;
    case 6: size = "base"; break;
    case 12: size = "small"; break;
    case 24: size = "medium"; break;
    case 32: size = n_text_layer == 32 ? "large" : n_text_layer == 4 ? "large-turbo" : "large-distil"; break;
    default: return multilingual() ? "custom" : "custom.en";
  }
  if (!multilingual()) return size + ".en";
  // Puts "-v3" after "large" and keeps what followed it: "large-turbo" becomes "large-v3-turbo",
  // and plain "large", five letters long, adds nothing more.
  if (n_audio_layer == 32 && n_vocab == 51866) return "large-v3" + size.substr(5);
  return size;
}

std::variant<ModelHeader, FileProblem> inspect_model_file(const char* path) {
  struct stat st{};
  if (::stat(path, &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return FileProblem{kFileNotFound, "no such file"};
    return FileProblem{kModelLoadError, std::string("the file cannot be read: ") + std::strerror(errno)};
  }
  // Tested before the open, which would wait for a writer on a named pipe; the size the Reader
  // relies on also means something for a regular file only.
  if (!S_ISREG(st.st_mode)) return not_whisper("not a regular file");
  const FdCloser file{::open(path, O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return FileProblem{kModelLoadError, std::string("the file cannot be read: ") + std::strerror(errno)};
  Reader in(file.fd, static_cast<uint64_t>(st.st_size));
  uint32_t magic = 0;
  if (!in.read(magic)) return not_whisper("the file is too short to be a model");
  // Told apart from other unknown formats only to give a more helpful reason.
  if (magic == kGgufMagic) return not_whisper("a GGUF file; this engine reads whisper.cpp's own ggml format");
  if (magic != GGML_FILE_MAGIC) return not_whisper("unknown file format");
  auto header = check_header(in);
  if (auto* problem = std::get_if<FileProblem>(&header)) return *problem;
  if (auto problem = check_body(in, std::get<ModelHeader>(header))) return *problem;
  return header;
}

}  // namespace murmex_whisper
