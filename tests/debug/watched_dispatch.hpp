/*
 * Starts the child with pipes on its input and output, then lets a test send JSON lines, wait for
 * a reply or event, search the error text and collect the exit status. Output is read only inside
 * line_where, which event and exit_status both use, so a line taken by one call is not offered to
 * the next. For a normal end, call close_input first and exit_status after it. The destructor
 * kills and reaps a child whose status was never collected.
 */
#pragma once
// qm-dispatch with the watchdog on, for tests that need its standard error and exit status
// (DispatchProcess keeps neither): stdout is read line by line, stderr goes to a file.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace testing_shell {

// Owns one process and two descriptors and releases them in its destructor, so use it in place and
// do not copy it.
class WatchedDispatch {
public:
    WatchedDispatch(const std::filesystem::path& stderr_file, std::map<std::string, std::string> env)
        : m_stderr_file(stderr_file) {
        // The map was passed by value, so this does not touch the caller's.
        env["QM_DISPATCH_WATCHDOG"] = "1";
        int in[2], out[2];
        // Close-on-exec keeps the parent's pipe ends out of the new program. If the child held the
        // write end of its own input, it would never see end of input. The copies dup2 makes do
        // not carry the flag.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        int err = ::open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // Starts from this process's environment and lets the given entries win by name.
        std::map<std::string, std::string> merged;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            // Splits at the first equals sign, so A=b=c gives the name A and the value b=c.
            if (auto eq = entry.find('='); eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        for (const auto& [name, value] : env) merged[name] = value;
        std::vector<std::string> entries;
        for (const auto& [name, value] : merged) entries.push_back(name + "=" + value);
        // These pointers lead into the strings of entries, which must not change or move until
        // execve has run.
        std::vector<char*> envp;
        for (auto& entry : entries) envp.push_back(entry.data());
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>("qm-dispatch"), nullptr};
        // All strings and arrays are ready before the fork, since the child should do no more than
        // a few plain system calls before execve.
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::dup2(err, 2);
            ::execve(QM_DISPATCH_PATH, argv, envp.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        ::close(err);
        m_in = in[1];
        m_out = out[0];
    }
    ~WatchedDispatch() {
        close_input();
        ::close(m_out);
        // Once a status is stored the process has been reaped and its number may belong to another
        // one, so it must not be signalled.
        if (m_pid > 0 && !m_status) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    void send(const nlohmann::json& line) {
        // dump without an indent gives a single line and escapes newlines inside strings, so the
        // one added here ends the message.
        std::string text = line.dump() + "\n";
        (void)!::write(m_in, text.data(), text.size());
    }
    void close_input() {
        // Can be called twice, as the destructor does after a test has called it: -1 marks the
        // descriptor as closed.
        if (m_in >= 0) ::close(m_in);
        m_in = -1;
    }

    // The next stdout line that satisfies `want`, skipping others (kept in `lines`).
    std::optional<nlohmann::json> line_where(const std::function<bool(const nlohmann::json&)>& want,
                                             std::chrono::milliseconds timeout) {
        // Fixed once, so skipped lines do not extend the wait.
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // Uses up buffered lines before waiting, since one read can bring several. Lines after
            // the match stay in the buffer for the next call.
            for (auto eol = m_buffer.find('\n'); eol != std::string::npos; eol = m_buffer.find('\n')) {
                // Output that is not JSON throws here, so it fails the test and is not skipped.
                auto line = nlohmann::json::parse(m_buffer.substr(0, eol));
                m_buffer.erase(0, eol + 1);
                lines.push_back(line);
                if (want(line)) return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{m_out, POLLIN, 0};
            // A timeout or an interrupted wait goes round again, and the deadline check above
            // decides whether to stop.
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[4096];
            ssize_t n = ::read(m_out, chunk, sizeof chunk);
            // End of output or a read error ends the wait early, as no further line can come.
            if (n <= 0) return std::nullopt;
            m_buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }
    std::optional<nlohmann::json> event(const std::string& name, std::chrono::milliseconds timeout) {
        // Lines without an event key, such as command replies, compare as an empty string and are
        // passed over.
        return line_where([&](const nlohmann::json& l) { return l.value("event", "") == name; }, timeout);
    }

    std::string stderr_text() const {
        // Opens the file anew on each call, so the result holds everything written so far, and an
        // empty file gives an empty string.
        std::ifstream in(m_stderr_file);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    // Waits until standard error contains `text`.
    bool stderr_shows(const std::string& text, std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        // Searches before looking at the clock, so text that is already there counts even with a
        // timeout of zero.
        while (stderr_text().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return true;
    }

    // The exit status once the child has ended by itself, or nothing after `timeout`.
    std::optional<int> exit_status(std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!m_status) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                // A signal is reported the way shells do it: SIGKILL, number 9, gives 137. The
                // status is stored because a child can be waited for only once; later calls return
                // it at once.
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
            // Keep the pipe drained so the child never blocks on its output.
            (void)line_where([](const nlohmann::json&) { return false; }, std::chrono::milliseconds(100));
        }
        return m_status;
    }

    // Holds each parsed line, including those exit_status reads while draining the pipe.
    std::vector<nlohmann::json> lines;

private:
    std::filesystem::path m_stderr_file;
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    // Bytes read but not yet handed out, often ending in a partial line that the next read
    // completes.
    std::string m_buffer;
    std::optional<int> m_status;
};

}  // namespace testing_shell
