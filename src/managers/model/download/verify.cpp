/*
 * Hashes a file with OpenSSL and turns the SHA-256 of a finished download into success or a
 * message. Both public digests share one routine that streams the file block by block, so memory
 * use does not grow with the file. The download check sits on top and removes a file it rejects,
 * so that a retry does not find the bad bytes in place.
 */
#include "managers/model/download/verify.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "log/log.h"
#include "managers/model/download/download_state.h"

namespace orvak::managers::model::download {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBlock = 65'536;

// Closes the descriptor on every way out of the digest routine, early errors included; a failed
// open leaves -1, which is not closed.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The digest of an optional header and then the file's bytes, as lowercase hexadecimal.
Result<std::string> digest_file_hex(const fs::path& path, const EVP_MD* md, bool git_blob_header) {
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return fail(std::string(std::strerror(errno)));
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return fail("cannot start the digest");
  if (git_blob_header) {
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return fail(std::string(std::strerror(errno)));
    // For a 12-byte file the hash starts with "blob 12" and a NUL. The size comes from the open
    // descriptor, so it belongs to the file being read even if the path is replaced meanwhile.
    std::string header = "blob " + std::to_string(static_cast<std::uint64_t>(st.st_size));
    EVP_DigestUpdate(ctx.get(), header.data(), header.size() + 1);  // with its NUL
  }
  std::vector<unsigned char> buf(kBlock);
  while (true) {
    ssize_t n = ::read(file.fd, buf.data(), buf.size());
    if (n < 0) {
      // A signal interrupted the read before any byte arrived, so the same block is asked for
      // again.
      if (errno == EINTR) continue;
      return fail(std::string(std::strerror(errno)));
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  // The high half of a byte comes first: 0xa7 is written as "a7".
  for (unsigned i = 0; i < len; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0xf];
  }
  return out;
}

}  // namespace

Result<std::string> sha256_file_hex(const fs::path& path) { return digest_file_hex(path, EVP_sha256(), false); }

Result<std::string> git_blob_sha1_file_hex(const fs::path& path) { return digest_file_hex(path, EVP_sha1(), true); }

Status<> verify_download_sha256(const fs::path& path, const std::optional<std::string>& expected,
                                const std::string& model_id) {
  if (!expected) return done;
  auto digest = sha256_file_hex(path);
  // Passed to the removals so that a failed deletion neither throws nor replaces the verification
  // message.
  std::error_code ec;
  if (!digest) {
    fs::remove(path, ec);
    return fail(fmt::format("Failed to verify download for model {}: {}. Please retry.", model_id, digest.error()));
  }
  if (*digest != *expected) {
    log::warn(kDownloadLogTarget, "SHA256 mismatch for model {}: expected {}, got {}", model_id, *expected, *digest);
    fs::remove(path, ec);
    return fail(fmt::format("Download verification failed for model {}: file is corrupt. Please retry.", model_id));
  }
  log::info(kDownloadLogTarget, "SHA256 verified for model {}", model_id);
  return done;
}

}  // namespace orvak::managers::model::download
