#pragma once
// Who holds the other end of an accepted loopback TCP connection. A loopback port is open to every
// account on the machine, so a server that belongs to one user closes a stranger's connection
// before it takes any of the server's few threads or slots.

#include <sys/types.h>

#include <optional>

namespace socket_peer {

// The uid that owns the peer's socket, or nothing when it cannot be found (the peer has gone).
std::optional<uid_t> owner(int fd);

// Whether the peer belongs to this process's effective user; a peer that cannot be told is not.
bool same_user(int fd);

// The two lookups behind `owner`, apart for their tests: the kernel's socket diagnostics find the
// one socket by its addresses; the /proc tables serve where those diagnostics are not built in.
std::optional<uid_t> owner_by_diag(int fd);
std::optional<uid_t> owner_by_table(int fd);

}  // namespace socket_peer
