// Outside files are opened without waiting: a FIFO, a device or a folder in place of a file is
// refused at once with a plain message, and a regular file is read whole, within its limit.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "tests/support/temp_dir.h"
#include "utils/regular_file.h"

namespace {

namespace fs = std::filesystem;
using orvak::test::TempDir;
using orvak::utils::open_regular_file;
using orvak::utils::read_regular_file;

// One row of the table: make creates the entry inside the given folder and returns its path, or
// returns a path that exists already or not at all.
struct Kind {
  const char* name;
  std::function<fs::path(const fs::path& dir)> make;
  const char* error;  // nullptr: opens
};

TEST(RegularFile, RefusesWhatIsNotARegularFileWithoutWaiting) {
  TempDir dir;
  // The texts differ because some kinds already fail in open, with the system's own message (ENXIO
  // for a socket, ENOENT for a missing name), while a FIFO or device can be opened and is refused
  // for its type.
  const Kind kinds[] = {
      {"regular", [](const fs::path& d) { orvak::test::write_file(d / "f", "abc"); return d / "f"; }, nullptr},
      {"empty", [](const fs::path& d) { orvak::test::write_file(d / "e", ""); return d / "e"; }, nullptr},
      {"fifo", [](const fs::path& d) { EXPECT_EQ(::mkfifo((d / "p").c_str(), 0600), 0); return d / "p"; },
       "not a regular file"},
      {"folder", [](const fs::path& d) { fs::create_directory(d / "dir"); return d / "dir"; }, std::strerror(EISDIR)},
      {"device", [](const fs::path&) { return fs::path("/dev/null"); }, "not a regular file"},
      {"socket",
       [](const fs::path& d) {
         const fs::path p = d / "s";
         // Binding creates the socket's name in the folder, and closing the descriptor does not
         // remove it, so the path still names a socket when it is opened.
         int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         // Copying one byte less than the array holds keeps the final zero of the cleared struct
         // as terminator.
         std::strncpy(addr.sun_path, p.c_str(), sizeof addr.sun_path - 1);
         EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
         ::close(s);
         return p;
       },
       std::strerror(ENXIO)},
      {"missing", [](const fs::path& d) { return d / "nothing"; }, std::strerror(ENOENT)},
  };
  for (const auto& kind : kinds) {
    const fs::path p = kind.make(dir.path());
    // The FIFO has no writer, so an ordinary blocking open for reading would hang the test here.
    auto opened = open_regular_file(p);
    auto read = read_regular_file(p);
    if (!kind.error) {
      EXPECT_TRUE(opened) << kind.name;
      ASSERT_TRUE(read) << kind.name << ": " << read.error().text();
      EXPECT_EQ(*read, orvak::test::read_file(p)) << kind.name;
      continue;
    }
    ASSERT_FALSE(opened) << kind.name;
    EXPECT_EQ(opened.error().text(), kind.error) << kind.name;
    ASSERT_FALSE(read) << kind.name;
    EXPECT_EQ(read.error().text(), kind.error) << kind.name;
  }
}

TEST(RegularFile, ReadingStopsAtTheLimit) {
  TempDir dir;
  const fs::path p = dir.path() / "f";
  orvak::test::write_file(p, std::string(1000, 'x'));
  // The limit is inclusive: 1000 bytes pass a limit of 1000 and fail one of 999 with EFBIG, with
  // no shortened content returned.
  EXPECT_TRUE(read_regular_file(p, 1000));
  auto over = read_regular_file(p, 999);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().error_number, EFBIG);
}

}  // namespace
