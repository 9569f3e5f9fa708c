#pragma once
// An owned file descriptor, closed exactly once: when dropped, reset or closed. close() is never
// retried: on Linux the descriptor is gone after EINTR too, and a retry could close a descriptor
// another thread has just been given.

#include <unistd.h>

#include <utility>

namespace files {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }

    // Closes now and reports close(2)'s result (0 when nothing was open): a writer learns of a
    // failed flush here.
    int close() {
        int rc = m_fd >= 0 ? ::close(m_fd) : 0;
        m_fd = -1;
        return rc;
    }
    void reset() { (void)close(); }
    // Gives the descriptor up to a new owner (fdopendir and the like).
    [[nodiscard]] int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd = -1;
};

}  // namespace files
