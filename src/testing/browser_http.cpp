#include "testing/browser_http.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "support/ascii.hpp"
#include "support/fs.hpp"
#include "support/utf8.hpp"

namespace test_browser::http {
namespace {

using Clock = std::chrono::steady_clock;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim_end(std::string_view s) {
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    return trim_end(s);
}

// Body buffers are used again: a body the frame cache has let go of takes the next one of about
// its size. A fresh buffer of a screenshot's size comes from the kernel and goes back to it when
// freed, so without this every frame faults its pages in anew, which costs more than the rest of
// its handling together.
class Buffers {
public:
    std::shared_ptr<char[]> take(std::size_t size) {
        std::unique_ptr<char[]> bytes;
        std::size_t capacity = size;
        {
            std::lock_guard lock(m_lock);
            for (auto it = m_free.begin(); it != m_free.end(); ++it)
                if (it->first >= size && it->first - size <= size / 16) {
                    capacity = it->first;
                    bytes = std::move(it->second);
                    m_total -= capacity;
                    m_free.erase(it);
                    break;
                }
        }
        if (!bytes) bytes.reset(new char[size]);
        return {bytes.release(), [this, capacity](char* done) { give_back(done, capacity); }};
    }

private:
    static constexpr std::size_t KEPT = 8;
    static constexpr std::size_t KEPT_BYTES = 16u << 20;

    void give_back(char* bytes, std::size_t capacity) {
        std::unique_ptr<char[]> owned(bytes);
        std::lock_guard lock(m_lock);
        if (m_free.size() >= KEPT || m_total + capacity > KEPT_BYTES) return;
        m_total += capacity;
        m_free.emplace_back(capacity, std::move(owned));
    }

    std::mutex m_lock;
    std::vector<std::pair<std::size_t, std::unique_ptr<char[]>>> m_free;
    std::size_t m_total = 0;
};

// Never destroyed: cached frames give their buffers back during the process's exit too.
Buffers& buffers() {
    static Buffers* pool = new Buffers;
    return *pool;
}

// A buffered reader whose every read must finish before one deadline.
class Reader {
public:
    explicit Reader(int fd) : m_fd(fd) {}
    void set_deadline(Clock::time_point deadline) { m_deadline = deadline; }

    // Fills the buffer when empty; false at the end of the stream.
    Result<bool> fill() {
        if (m_pos < m_len) return true;
        std::size_t n = TRY(receive(m_buffer, sizeof m_buffer));
        m_pos = 0;
        m_len = n;
        return n > 0;
    }

    // One head line with its line feed; the head's running size may not pass MAX_HEAD.
    Result<std::string> line(std::size_t& head_bytes) {
        std::string out;
        for (;;) {
            if (!TRY(fill())) break;
            std::string_view available(m_buffer + m_pos, m_len - m_pos);
            std::size_t room = MAX_HEAD + 1 - out.size();
            auto lf = available.substr(0, room).find('\n');
            std::size_t take = lf == std::string_view::npos ? std::min(room, available.size()) : lf + 1;
            out.append(available.substr(0, take));
            m_pos += take;
            head_bytes += take;
            if (head_bytes > MAX_HEAD) return fail("invalid headers");
            if (lf != std::string_view::npos) break;
        }
        if (out.empty() || out.back() != '\n') return fail("invalid headers");
        if (!utf8::valid(out)) return fail("invalid headers");
        return out;
    }

    // The body: what the buffer holds, then straight into `out`, as much per call as has arrived.
    Result<void> read_exact(Body& out, std::size_t count) {
        out.bytes = buffers().take(count);
        out.size = count;
        char* into = out.bytes.get();
        std::size_t got = std::min(count, m_len - m_pos);
        std::copy_n(m_buffer + m_pos, got, into);
        m_pos += got;
        while (got < count) {
            std::size_t n = TRY(receive(into + got, count - got));
            if (n == 0) return fail(files::os_error(ECONNRESET));
            got += n;
        }
        return {};
    }

private:
    // One read of what has arrived, waiting (until the deadline) only when nothing has; 0 at the end.
    Result<std::size_t> receive(char* into, std::size_t size) {
        for (;;) {
            ssize_t n = ::recv(m_fd, into, size, MSG_DONTWAIT);
            if (n >= 0) return std::size_t(n);
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(files::os_error(errno));
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now()).count();
            if (left <= 0) return fail(files::os_error(ETIMEDOUT));
            pollfd p{m_fd, POLLIN, 0};
            int ready = ::poll(&p, 1, int(left));
            if (ready < 0 && errno != EINTR) return fail(files::os_error(errno));
            if (ready == 0) return fail(files::os_error(ETIMEDOUT));
        }
    }

    int m_fd;
    Clock::time_point m_deadline;
    char m_buffer[8192];
    std::size_t m_pos = 0, m_len = 0;
};

}  // namespace

Result<Request> read_request(int fd) {
    Clock::time_point accepted = Clock::now();
    timeval two_seconds{2, 0};
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &two_seconds, sizeof two_seconds) != 0)
        return fail(files::os_error(errno));
    Reader reader(fd);
    reader.set_deadline(accepted + HEAD_DEADLINE);
    std::size_t head_bytes = 0;

    std::string request_line = TRY(reader.line(head_bytes));
    if (trim_end(request_line) != "POST /frame HTTP/1.1") return fail("invalid request");

    std::optional<std::string> token;
    std::optional<std::size_t> length;
    for (;;) {
        std::string line = TRY(reader.line(head_bytes));
        if (line == "\r\n") break;
        auto colon = line.find(':');
        if (colon == std::string::npos) return fail("invalid header");
        std::string_view name(line.data(), colon);
        std::string_view value = trim(std::string_view(line).substr(colon + 1));
        if (ascii::iequals(name, "Origin") || ascii::iequals(name, "Transfer-Encoding"))
            return fail("unsupported request");
        if (ascii::iequals(name, "Authorization")) {
            if (!value.starts_with("Bearer ")) return fail("invalid authorization");
            token = std::string(value.substr(7));
        } else if (ascii::iequals(name, "Content-Length")) {
            if (length) return fail("duplicate content length");
            std::size_t parsed = 0;
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), parsed);
            if (value.empty() || ec != std::errc() || end != value.data() + value.size()) return fail("invalid length");
            length = parsed;
        }
    }
    if (!length || *length < 1 || *length > MAX_BODY) return fail("invalid body length");
    if (!token) return fail("missing authorization");

    reader.set_deadline(Clock::now() + BODY_DEADLINE);
    Request request{std::move(*token), {}};
    TRY(reader.read_exact(request.body, *length));
    return request;
}

std::string answer(bool taken) {
    return std::string("HTTP/1.1 ") + (taken ? "204 No Content" : "400 Bad Request") +
           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

}  // namespace test_browser::http
