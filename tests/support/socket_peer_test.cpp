// The account behind an accepted loopback connection, through both lookups: this user's clients
// (an IPv4 socket and a dual-stack IPv6 one) and another user's.

#include "support/socket_peer.hpp"

#include <gtest/gtest.h>

#include "foreign_peer.hpp"
#include "raw_socket.hpp"

namespace support_socket_peer_test {

namespace {

files::Fd connect_mapped(std::uint16_t port) {
    files::Fd fd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_port = htons(port);
    if (::inet_pton(AF_INET6, "::ffff:127.0.0.1", &addr.sin6_addr) != 1 ||
        ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return {};
    return fd;
}

files::Fd accept_one(int listener) { return files::Fd(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)); }

TEST(SocketPeer, NamesTheAccountOfEachClient) {
    std::uint16_t port = 0;
    auto listener = raw_socket::listen_loopback(port);
    ASSERT_TRUE(listener);
    EXPECT_FALSE(socket_peer::owner(listener.get())) << "a listener has no peer";
    EXPECT_FALSE(socket_peer::same_user(listener.get()));

    for (bool mapped : {false, true}) {
        auto client = mapped ? connect_mapped(port) : raw_socket::connect_loopback(port);
        ASSERT_TRUE(client) << "mapped " << mapped;
        auto accepted = accept_one(listener.get());
        // Both lookups are checked by themselves, so that one giving a wrong answer cannot hide
        // behind the other. The client is still open here and thus still has an owner to find.
        EXPECT_EQ(socket_peer::owner_by_diag(accepted.get()), ::geteuid()) << "mapped " << mapped;
        EXPECT_EQ(socket_peer::owner_by_table(accepted.get()), ::geteuid()) << "mapped " << mapped;
        EXPECT_TRUE(socket_peer::same_user(accepted.get())) << "mapped " << mapped;
    }

    // The skip stands after the checks for this user's own clients, so those run even where no
    // second account can be used.
    if (auto reason = foreign_peer::unavailable(); !reason.empty()) GTEST_SKIP() << reason;
    const uid_t stranger = foreign_peer::nobody()->pw_uid;
    for (bool mapped : {false, true}) {
        auto peer = foreign_peer::trickle(port, 1, mapped);
        // The child must report "open" before accept_one is called, so a child that failed to
        // start ends the test here rather than at the accept.
        ASSERT_EQ(peer.child.line, "open");
        auto accepted = accept_one(listener.get());
        EXPECT_EQ(socket_peer::owner_by_diag(accepted.get()), stranger) << "mapped " << mapped;
        EXPECT_EQ(socket_peer::owner_by_table(accepted.get()), stranger) << "mapped " << mapped;
        EXPECT_FALSE(socket_peer::same_user(accepted.get())) << "mapped " << mapped;
    }
}

}  // namespace

}  // namespace support_socket_peer_test
