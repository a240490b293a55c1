/*
 * Runs sway without a screen for one test and reads its picture back. The constructor writes a
 * base configuration into a fresh temporary folder; start() launches the compositor with it and
 * polls the run folder until a socket there takes a connection. That socket's path is the state
 * shared by session_env() and screenshot(), and stop() clears it, so call both between start() and
 * stop().
 */
#include "tests/support/private_sway.h"

#include <pwd.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <system_error>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace orvak::test {
namespace {

// The socket's file appears when it is bound, before the server listens, so a successful
// connection is the proof that clients can get in.
bool accepts_clients(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path holds 108 bytes on Linux; copying at most 107 into the zeroed structure keeps the
  // terminating null.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

std::string find_socket(const std::filesystem::path& run) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(run, ec)) {
    auto name = entry.path().filename().string();
    // "wayland-1" matches; its neighbour "wayland-1.lock" is left out by the dot.
    if (name.rfind("wayland-", 0) == 0 && name.find('.') == std::string::npos) return entry.path().string();
  }
  return "";
}

}  // namespace

PrivateSway::PrivateSway(std::filesystem::path log_dir) : log_dir_(std::move(log_dir)) {
  // Outside the test's own folder: under root the compositor runs as another user, who must
  // reach its configuration.
  std::string pattern = (std::filesystem::temp_directory_path() / "orvak-sway.XXXXXX").string();
  if (::mkdtemp(pattern.data())) root_ = pattern;
  // mkdtemp creates the folder with mode 0700, which would shut out the other user.
  std::filesystem::permissions(root_, std::filesystem::perms(0755));
  write_file(root_ / "config",
             "xwayland disable\n"
             "output HEADLESS-1 resolution 1280x720\n"
             "default_border none\n");
}

void PrivateSway::add_config(const std::string& line) { write_file(root_ / "config", read_file(root_ / "config") + line + "\n"); }

PrivateSway::~PrivateSway() {
  stop();
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

bool PrivateSway::start() {
  stop();
  auto run = root_ / "run";
  std::error_code ec;
  // A socket left from an earlier run would otherwise be found by find_socket() before the new one
  // exists.
  std::filesystem::remove_all(run, ec);
  std::filesystem::create_directories(run);
  std::filesystem::permissions(run, std::filesystem::perms(0700));
  std::vector<std::string> args{"-c", (root_ / "config").string()};
  std::filesystem::path program = "/usr/bin/sway";
  if (::geteuid() == 0) {
    passwd* nobody = ::getpwnam("nobody");
    if (!nobody) return false;
    // The run folder has mode 0700, so "nobody" must own it to create the socket inside.
    if (::chown(run.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) return false;
    // These go in front of "-c", giving: setpriv, the ids, "--", then sway with its own arguments.
    // The "--" stops setpriv from taking sway's options as its own.
    args.insert(args.begin(), {"--reuid=" + std::to_string(nobody->pw_uid), "--regid=" + std::to_string(nobody->pw_gid),
                               "--clear-groups", "--", program.string()});
    program = "/usr/bin/setpriv";
  }
  EnvOverrides env{{"XDG_RUNTIME_DIR", run.string()},
                   {"HOME", root_.string()},
                   {"WLR_BACKENDS", "headless"},
                   {"WLR_RENDERER", "pixman"},
                   {"WLR_LIBINPUT_NO_DEVICES", "1"},
                   {"WAYLAND_DISPLAY", std::nullopt},
                   {"DISPLAY", std::nullopt},
                   {"SWAYSOCK", std::nullopt}};
  server_ = std::make_unique<ChildProcess>(program, args, env, log_dir_);
  bool up = wait_until(
      [&] {
        // The folder is searched again on each poll. After a timeout server_ stays set, so log()
        // can still tell why sway did not come up.
        socket_ = find_socket(run);
        return !socket_.empty() && accepts_clients(socket_);
      },
      std::chrono::seconds(30));
  return up;
}

void PrivateSway::stop() {
  if (!server_) return;
  server_->terminate();
  server_.reset();
  socket_.clear();
}

EnvOverrides PrivateSway::session_env() const {
  return {{"WAYLAND_DISPLAY", socket_}, {"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", std::nullopt},
          {"GDK_BACKEND", "wayland"}};
}

namespace {

// A binary portable pixmap ("P6", 8 bits a channel), as grim writes it.
std::optional<Screenshot> parse_ppm(const std::string& bytes) {
  std::istringstream in(bytes);
  std::string magic;
  int width = 0, height = 0, depth = 0;
  if (!(in >> magic >> width >> height >> depth) || magic != "P6" || depth != 255 || width <= 0 || height <= 0)
    return std::nullopt;
  in.get();  // the one white-space character before the pixels
  const auto offset = static_cast<std::size_t>(in.tellg());
  // The cast comes first so that the product is computed as size_t. For 1280 by 720 it is 2764800
  // bytes, after a header of 16 bytes when written as "P6", "1280 720" and "255" on three lines.
  const std::size_t size = static_cast<std::size_t>(width) * height * 3;
  if (bytes.size() < offset + size) return std::nullopt;
  Screenshot shot{width, height, {}};
  shot.rgb.assign(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                  bytes.begin() + static_cast<std::ptrdiff_t>(offset + size));
  return shot;
}

}  // namespace

std::optional<Screenshot> PrivateSway::screenshot() const {
  if (socket_.empty()) return std::nullopt;
  const auto path = root_ / "screenshot.ppm";
  std::error_code ec;
  // Without this, an earlier picture could pass for the new one.
  std::filesystem::remove(path, ec);
  ChildProcess grim("/usr/bin/grim", {"-t", "ppm", path.string()}, {{"WAYLAND_DISPLAY", socket_}}, log_dir_);
  // A timeout gives an empty result, which also differs from 0; the destructor then kills grim.
  if (grim.wait(std::chrono::seconds(30)) != 0) return std::nullopt;
  return parse_ppm(read_file(path));
}

std::string PrivateSway::log() const { return server_ ? server_->err() : ""; }

}  // namespace orvak::test
