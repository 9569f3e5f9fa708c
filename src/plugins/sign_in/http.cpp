#include "plugins/sign_in/http.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>

#include <cerrno>
#include <chrono>

#include "support/ascii.hpp"
#include "support/decimal.hpp"
#include "support/fs.hpp"
#include "support/utf8.hpp"

namespace plugins::http {

namespace {

using Clock = std::chrono::steady_clock;

// A buffered reader whose every wait on the socket is bounded by the time left to one deadline.
class Reader {
public:
    Reader(int fd, Clock::time_point deadline) : m_fd(fd), m_deadline(deadline) { m_buffer.resize(READ_BUFFER); }

    bool deadline_passed() const { return Clock::now() >= m_deadline; }

    // Up to and including the next line feed, at most `limit` bytes; a shorter line without a line
    // feed means the peer ended the stream.
    Result<std::string> line(std::size_t limit) {
        std::string out;
        while (out.size() < limit) {
            if (m_pos == m_len) {
                auto filled = fill();
                if (!filled) return filled.release_error();
                if (!*filled) break;
            }
            std::size_t take = std::min(m_len - m_pos, limit - out.size());
            std::string_view avail(m_buffer.data() + m_pos, take);
            if (auto lf = avail.find('\n'); lf != std::string_view::npos) {
                out.append(avail.substr(0, lf + 1));
                m_pos += lf + 1;
                break;
            }
            out.append(avail);
            m_pos += take;
        }
        return out;
    }

    Result<std::string> exactly(std::size_t count) {
        std::string out(count, '\0');
        std::size_t have = 0;
        while (have < count) {
            if (m_pos == m_len) {
                auto filled = fill();
                if (!filled) return filled.release_error();
                if (!*filled) return fail("unexpected end of file");
            }
            std::size_t take = std::min(m_len - m_pos, count - have);
            out.replace(have, take, m_buffer.data() + m_pos, take);
            m_pos += take;
            have += take;
        }
        return out;
    }

private:
    // Refills the buffer; false at the end of the stream. What has arrived is taken without a wait;
    // only an empty socket is waited on, for at most the time left.
    Result<bool> fill() {
        for (;;) {
            ssize_t got = ::recv(m_fd, m_buffer.data(), m_buffer.size(), MSG_DONTWAIT);
            if (got >= 0) {
                m_pos = 0;
                m_len = static_cast<std::size_t>(got);
                return got > 0;
            }
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(::files::os_error(errno));
            auto left = std::chrono::ceil<std::chrono::milliseconds>(m_deadline - Clock::now()).count();
            if (left <= 0) return fail(::files::os_error(EAGAIN));
            pollfd p{m_fd, POLLIN, 0};
            int ready = ::poll(&p, 1, static_cast<int>(left));
            if (ready < 0 && errno != EINTR) return fail(::files::os_error(errno));
            if (ready == 0) return fail(::files::os_error(EAGAIN));
        }
    }

    int m_fd;
    Clock::time_point m_deadline;
    std::string m_buffer;
    std::size_t m_pos = 0, m_len = 0;
};

// One line of the head, counted against the head's limit.
Result<std::string> bounded_line(Reader& reader, std::size_t& head_bytes) {
    if (reader.deadline_passed()) return fail("request took too long");
    auto line = reader.line(HEAD_LIMIT);
    if (!line) return line;
    if (!utf8::valid(*line)) return fail("stream did not contain valid UTF-8");
    head_bytes += line->size();
    if (line->empty() || head_bytes >= HEAD_LIMIT || line->back() != '\n') return fail("invalid headers");
    return line;
}

// The head and the body in one write where the socket takes both, so a small answer leaves in one
// segment instead of a head that the body then waits behind.
void send_all(int fd, std::span<iovec> parts) {
    std::size_t first = 0;
    while (first < parts.size()) {
        msghdr message{};
        message.msg_iov = parts.data() + first;
        message.msg_iovlen = parts.size() - first;
        // MSG_NOSIGNAL: a peer that has gone must not raise SIGPIPE, which nothing here ignores.
        ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return;
        auto left = static_cast<std::size_t>(sent);
        for (; first < parts.size() && left >= parts[first].iov_len; ++first) left -= parts[first].iov_len;
        if (first < parts.size()) {
            parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + left;
            parts[first].iov_len -= left;
        }
    }
}

}  // namespace

std::optional<std::string_view> Request::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (ascii::iequals(n, name)) return std::string_view(v);
    return std::nullopt;
}

Result<Request> read_request(int fd, int deadline_ms) {
    Reader reader(fd, Clock::now() + std::chrono::milliseconds(deadline_ms));
    std::size_t head_bytes = 0;
    Request request;

    auto first = bounded_line(reader, head_bytes);
    if (!first) return first.release_error();
    {
        std::string_view line = *first;
        while (!line.empty() &&
               (line.back() == '\r' || line.back() == '\n' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        // Split at every single space: two spaces make an empty piece, and such a line fails.
        std::vector<std::string_view> pieces;
        for (std::size_t start = 0;;) {
            auto space = line.find(' ', start);
            pieces.push_back(line.substr(start, space == std::string_view::npos ? space : space - start));
            if (space == std::string_view::npos) break;
            start = space + 1;
        }
        if (pieces.size() < 3 || pieces[2] != "HTTP/1.1" || (pieces[0] != "GET" && pieces[0] != "POST"))
            return fail("invalid request line");
        request.method = pieces[0];
        request.path = pieces[1];
    }

    std::size_t length = 0;
    for (;;) {
        auto line = bounded_line(reader, head_bytes);
        if (!line) return line.release_error();
        if (*line == "\r\n") break;
        auto colon = line->find(':');
        if (colon == std::string::npos) return fail("invalid header");
        std::string_view name = utf8::trim(std::string_view(*line).substr(0, colon));
        std::string_view value = utf8::trim(std::string_view(*line).substr(colon + 1));
        if (ascii::iequals(name, "content-length")) {
            auto parsed = decimal::parse_unsigned<std::size_t>(value);
            if (!parsed) return fail("invalid length");
            length = *parsed;  // a later Content-Length replaces an earlier one
        } else if (ascii::iequals(name, "transfer-encoding")) {
            return fail("chunked bodies are not supported");
        }
        request.headers.emplace_back(name, value);
    }

    if (length > BODY_LIMIT) return fail("body too large");
    if (reader.deadline_passed()) return fail("request took too long");
    auto body = reader.exactly(length);
    if (!body) return body.release_error();
    request.body = std::move(*body);
    return request;
}

void respond(int fd, std::string_view status, const Headers& headers, std::string_view body) {
    respond(fd, status, headers, std::span<const std::string_view>(&body, 1));
}

void respond(int fd, std::string_view status, const Headers& headers, std::span<const std::string_view> body) {
    timeval timeout{WRITE_TIMEOUT_S, 0};
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    std::size_t length = 0;
    for (const auto piece : body) length += piece.size();
    std::string head = "HTTP/1.1 ";
    head.append(status).append("\r\nContent-Length: ").append(std::to_string(length));
    head.append("\r\nConnection: close\r\nX-Content-Type-Options: nosniff\r\n");
    for (const auto& [name, value] : headers) {
        if (value.find_first_of("\r\n") != std::string::npos) continue;
        head.append(name).append(": ").append(value).append("\r\n");
    }
    head.append("\r\n");
    std::vector<iovec> parts;
    parts.reserve(body.size() + 1);
    parts.push_back({head.data(), head.size()});
    for (const auto piece : body)
        if (!piece.empty()) parts.push_back({const_cast<char*>(piece.data()), piece.size()});
    send_all(fd, parts);
}

}  // namespace plugins::http
