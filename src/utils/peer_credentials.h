#pragma once
// Who is at the other end of a connected Unix socket, as the kernel recorded it when the peer
// connected. Our local sockets (second launches, the test control channel) serve only the
// user that runs the application.

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <optional>

namespace orvak::utils {

// The peer's user id; none when the kernel cannot say.
inline std::optional<uid_t> peer_uid(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
  return cred.uid;
}

inline bool peer_is_same_user(int fd) {
  auto uid = peer_uid(fd);
  return uid && *uid == ::geteuid();
}

}  // namespace orvak::utils
