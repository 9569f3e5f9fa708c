/*
 * Finds the uid that owns the far end of a connected TCP socket on the same machine. Both lookups
 * start from the socket's two addresses and search with them swapped, since the peer's own end is
 * what this side calls remote. The kernel's socket diagnostics are asked first over netlink, and
 * the /proc/net tables are read only if that yields nothing. A failed system call, a refused query
 * or an unmatched row ends as an empty result rather than an error, and the same-user check
 * answers false for it.
 */
#include "support/socket_peer.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "support/fd.hpp"

namespace socket_peer {
namespace {

// Both ends of a connection as this side sees them.
struct Ends {
    sockaddr_storage local{};
    sockaddr_storage peer{};
    int family = 0;
};

// Empty when the socket is not connected, since getpeername then fails, or is neither IPv4 nor
// IPv6. The casts to sockaddr_in and sockaddr_in6 elsewhere rely on this family check.
std::optional<Ends> ends_of(int fd) {
    Ends ends;
    socklen_t local_len = sizeof ends.local, peer_len = sizeof ends.peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ends.local), &local_len) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&ends.peer), &peer_len) != 0)
        return std::nullopt;
    ends.family = ends.peer.ss_family;
    if ((ends.family != AF_INET && ends.family != AF_INET6) || ends.local.ss_family != ends.family) return std::nullopt;
    return ends;
}

// The port in network order and the address bytes of one end.
std::uint16_t port_of(const sockaddr_storage& address) {
    return address.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in&>(address).sin_port
                                        : reinterpret_cast<const sockaddr_in6&>(address).sin6_port;
}

// An IPv4 address fills only out[0]; the other three words keep what the caller put there, which
// is zero in the zero-initialised request.
void copy_address(const sockaddr_storage& address, __be32 (&out)[4]) {
    if (address.ss_family == AF_INET)
        std::memcpy(out, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, 4);
    else
        std::memcpy(out, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, 16);
}

// The 16 address bytes as /proc/net/tcp6 shows them; an IPv4 address in its mapped form, as a
// dual-stack client's socket holds it.
std::string table6_address(const sockaddr_storage& address) {
    std::uint32_t words[4];
    if (address.ss_family == AF_INET) {
        const std::uint32_t mapped[3] = {0, 0, htonl(0xFFFF)};
        std::memcpy(words, mapped, sizeof mapped);
        std::memcpy(&words[3], &reinterpret_cast<const sockaddr_in&>(address).sin_addr, 4);
    } else {
        std::memcpy(words, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, 16);
    }
    char text[33];
    std::snprintf(text, sizeof text, "%08X%08X%08X%08X", words[0], words[1], words[2], words[3]);
    return text;
}

std::string table_end(const std::string& address, const sockaddr_storage& end) {
    char port[6];
    std::snprintf(port, sizeof port, "%04X", ntohs(port_of(end)));
    return address + ":" + port;
}

// The uid column of the row whose local end is `local` and remote end `remote`.
std::optional<uid_t> table_uid(const char* table, const std::string& local, const std::string& remote) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column titles
    while (std::getline(in, line)) {
        std::istringstream row(line);
        std::string slot, row_local, row_remote, column;
        // The comparison is of text, so both ends must be built exactly as the kernel prints them:
        // uppercase hex, padded with zeros.
        if (!(row >> slot >> row_local >> row_remote) || row_local != local || row_remote != remote) continue;
        // Steps over the state, the queue sizes, the timer and the retransmit count, which leaves
        // the uid as the next column.
        for (int skip = 0; skip < 4 && row >> column; ++skip) {}
        unsigned long uid = 0;
        if (row >> uid) return static_cast<uid_t>(uid);
    }
    return std::nullopt;
}

}  // namespace

std::optional<uid_t> owner_by_diag(int fd) {
    auto ends = ends_of(fd);
    if (!ends) return std::nullopt;
    files::Fd diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!diag) return std::nullopt;

    // The peer's socket: its own end is our peer address, its remote end our local address.
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // Without a dump flag this asks for the one socket with these addresses, not a listing.
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = static_cast<__u8>(ends->family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    message.request.id.idiag_sport = port_of(ends->peer);
    message.request.id.idiag_dport = port_of(ends->local);
    copy_address(ends->peer, message.request.id.idiag_src);
    copy_address(ends->local, message.request.id.idiag_dst);
    // The peer socket's cookie is not known here, so the addresses and ports alone have to
    // identify it.
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(diag.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
        return std::nullopt;

    // The kernel answers within the send; the wait only guards against a kernel that does not.
    pollfd ready{diag.get(), POLLIN, 0};
    if (::poll(&ready, 1, 1000) != 1) return std::nullopt;
    // Aligned because the received bytes are read in place as message headers.
    alignas(nlmsghdr) char buffer[8192];
    ssize_t got = ::recv(diag.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (got < 0) return std::nullopt;
    int left = static_cast<int>(got);
    // Each path through the body returns, so only the first message counts. A kernel error, such
    // as no socket found, arrives with another message type and gives nothing, which makes owner
    // go on to the tables.
    for (auto* reply = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(reply, left); reply = NLMSG_NEXT(reply, left)) {
        if (reply->nlmsg_type != SOCK_DIAG_BY_FAMILY || reply->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            return std::nullopt;
        const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(reply));
        // A listener answers a lookup whose connection has gone; it is not the peer.
        if (found->id.idiag_sport != port_of(ends->peer) || found->id.idiag_dport != port_of(ends->local))
            return std::nullopt;
        return static_cast<uid_t>(found->idiag_uid);
    }
    return std::nullopt;
}

std::optional<uid_t> owner_by_table(int fd) {
    auto ends = ends_of(fd);
    if (!ends) return std::nullopt;
    // An IPv4 connection's peer may be an IPv4 socket, listed in tcp, or a dual-stack IPv6 socket,
    // listed in tcp6 under its mapped address. A miss in the first table therefore falls through
    // to the second.
    if (ends->family == AF_INET) {
        char peer[9], local[9];
        std::snprintf(peer, sizeof peer, "%08X", reinterpret_cast<const sockaddr_in&>(ends->peer).sin_addr.s_addr);
        std::snprintf(local, sizeof local, "%08X", reinterpret_cast<const sockaddr_in&>(ends->local).sin_addr.s_addr);
        if (auto uid = table_uid("/proc/net/tcp", table_end(peer, ends->peer), table_end(local, ends->local)))
            return uid;
    }
    return table_uid("/proc/net/tcp6", table_end(table6_address(ends->peer), ends->peer),
                     table_end(table6_address(ends->local), ends->local));
}

std::optional<uid_t> owner(int fd) {
    if (auto uid = owner_by_diag(fd)) return uid;
    return owner_by_table(fd);
}

bool same_user(int fd) {
    auto uid = owner(fd);
    return uid && *uid == ::geteuid();
}

}  // namespace socket_peer
