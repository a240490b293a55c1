#pragma once
// The SHA-256 check of a downloaded file. Blocking: it runs on the runtime's blocking pool.

#include <filesystem>
#include <optional>
#include <string>

#include "utils/result.h"

namespace orvak::managers::model::download {

// The file's SHA-256 as 64 lowercase hexadecimal digits, read in blocks of 65,536 bytes; the
// error is the system's text.
Result<std::string> sha256_file_hex(const std::filesystem::path& path);
// The file's git blob hash (SHA-1 of "blob <size>", a NUL and the bytes) as 40 lowercase
// hexadecimal digits: the entity tag the hub gives a small file that it keeps in git.
Result<std::string> git_blob_sha1_file_hex(const std::filesystem::path& path);

// No expected digest: success without opening the file. Otherwise the digest is compared
// byte for byte (an upper-case expectation does not match); a file that cannot be read or
// does not match is deleted.
Status<> verify_download_sha256(const std::filesystem::path& path, const std::optional<std::string>& expected,
                                const std::string& model_id);

}  // namespace orvak::managers::model::download
