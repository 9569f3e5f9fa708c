#pragma once
// Clients run as another account of this machine ("nobody", through setpriv), for the servers that
// serve only their own user. Switching users needs root: elsewhere `unavailable` gives the reason
// to skip.

#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "announcing_child.hpp"

namespace foreign_peer {

// Opens `count` connections to 127.0.0.1:port (as an IPv6 socket to ::ffff:127.0.0.1 when
// argv[3] is "mapped"), says "open", then sends a request head a byte at a time on each for as
// long as the server keeps it.
inline constexpr const char* TRICKLE = R"(
import socket, sys, time
port, count, mapped = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3] == "mapped"
conns = []
for _ in range(count):
    if mapped:
        s = socket.socket(socket.AF_INET6)
        s.connect(("::ffff:127.0.0.1", port))
    else:
        s = socket.create_connection(("127.0.0.1", port))
    conns.append(s)
print("open", flush=True)
head = b"POST /mcp HTTP/1.1\r\nX-Long: " + b"a" * 4000
for byte in head:
    for s in list(conns):
        try:
            s.send(bytes([byte]))
        except OSError:
            conns.remove(s)
    time.sleep(0.2)
)";

// Sends argv[2] on one connection to 127.0.0.1:argv[1] and prints the whole answer in hexadecimal
// (an empty line when the server closed it unanswered).
inline constexpr const char* EXCHANGE = R"(
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.sendall(sys.argv[2].encode())
s.settimeout(20)
answer = b""
try:
    while True:
        got = s.recv(65536)
        if not got:
            break
        answer += got
except OSError:
    pass
print(answer.hex(), flush=True)
)";

// The system's own interpreter: one under root's home is out of the other user's reach.
inline constexpr const char* PYTHON = "/usr/bin/python3";

inline const passwd* nobody() { return ::getpwnam("nobody"); }

inline std::string unavailable() {
    if (::geteuid() != 0) return "switching to another user needs root";
    if (::access("/usr/bin/setpriv", X_OK) != 0) return "setpriv is missing";
    if (::access(PYTHON, X_OK) != 0) return "/usr/bin/python3 is missing";
    if (!nobody()) return "there is no \"nobody\" user";
    return {};
}

// A client process of the other user; killed and reaped when dropped.
struct Peer {
    testing_shell::AnnouncingChild child;
    Peer() = default;
    explicit Peer(testing_shell::AnnouncingChild c) : child(std::move(c)) {}
    Peer(Peer&& other) noexcept : child(std::exchange(other.child, {})) {}
    Peer& operator=(Peer&&) = delete;
    ~Peer() {
        if (child.pid <= 0) return;
        ::kill(child.pid, SIGKILL);
        ::waitpid(child.pid, nullptr, 0);
    }
};

inline Peer run(const char* script, std::vector<std::string> args) {
    const passwd* user = nobody();
    std::vector<std::string> argv = {"/usr/bin/setpriv",
                                     "--reuid=" + std::to_string(user->pw_uid),
                                     "--regid=" + std::to_string(user->pw_gid),
                                     "--clear-groups",
                                     PYTHON,
                                     "-c",
                                     script};
    argv.insert(argv.end(), args.begin(), args.end());
    return Peer(testing_shell::start_announcing(std::move(argv)));
}

// Returns once every connection is open (the line is "open").
inline Peer trickle(std::uint16_t port, int count, bool mapped = false) {
    return run(TRICKLE, {std::to_string(port), std::to_string(count), mapped ? "mapped" : "plain"});
}

// What the server answered the other user's request; empty when it closed the connection unanswered.
inline std::string exchange(std::uint16_t port, const std::string& bytes) {
    Peer peer = run(EXCHANGE, {std::to_string(port), bytes});
    std::string answer;
    for (std::size_t i = 0; i + 1 < peer.child.line.size(); i += 2)
        answer += static_cast<char>(std::stoi(peer.child.line.substr(i, 2), nullptr, 16));
    return answer;
}

}  // namespace foreign_peer
