/*
 * Runs a child program with pipes on its standard input and output and turns the bytes it writes
 * into parsed JSON lines, each wait bounded by a deadline. All output passes through next(), which
 * keeps unfinished lines in one buffer; the other readers are built on it. Lines that line_where()
 * passes over collect in `seen`, where answer() looks before it waits. Closing the input tells the
 * child that no more commands come, and finish() then reads to the end of output. Once
 * exit_status() has reaped the child, the destructor leaves its pid alone.
 */
#include "dispatch_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace testing_shell {

DispatchProcess::DispatchProcess(const std::map<std::string, std::string>& env,
                                 const std::filesystem::path& stderr_file, const std::filesystem::path& program,
                                 const std::filesystem::path& cwd) {
    // A driver that ended or never started makes a write fail (an error the test reports) rather
    // than end the whole test program with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    // Close-on-exec drops these descriptors at execve, while the dup2 copies on 0 and 1 stay open.
    // If the child inherited in[1], its own input would never reach end of file.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // The environment is built before fork: the child only calls async-signal-safe functions.
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        auto eq = entry.find('=');
        // Splits at the first '=' only, so "A=b=c" gives the name "A" and the value "b=c".
        if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : env) merged[name] = value;
    std::vector<std::string> entries;
    for (const auto& [name, value] : merged) entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    // Pointers are taken only after `entries` is complete, since a growing vector could move the
    // strings.
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>("qm-dispatch"), nullptr};
    int err = stderr_file.empty() ? -1 : ::open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);

    m_pid = ::fork();
    if (m_pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        if (err >= 0) ::dup2(err, 2);
        // This comes before execve, so a relative `program` is looked up from `cwd`.
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
        ::execve(program.c_str(), argv, envp.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    if (err >= 0) ::close(err);
    m_in = in[1];
    m_out = out[0];
}

DispatchProcess::~DispatchProcess() {
    close_input();
    if (m_out >= 0) ::close(m_out);
    // A set m_status means the pid was already reaped and may belong to another process by now.
    if (m_pid > 0 && !m_status) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
}

void DispatchProcess::send(const nlohmann::json& line) {
    std::string text = line.dump() + "\n";
    // A pipe may take only part of the text, so each write resumes at `done`.
    for (size_t done = 0; done < text.size();) {
        ssize_t n = ::write(m_in, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("qm-dispatch closed its input (it ended, or could not start)");
        done += static_cast<size_t>(n);
    }
}

void DispatchProcess::close_input() {
    if (m_in >= 0) ::close(m_in);
    m_in = -1;
}

std::optional<nlohmann::json> DispatchProcess::next(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Buffered lines are served before the clock is checked, so even a zero or negative
        // timeout returns one.
        if (auto eol = m_buffer.find('\n'); eol != std::string::npos) {
            const std::string text = m_buffer.substr(0, eol);
            m_buffer.erase(0, eol + 1);
            if (keep_order) ordered.push_back(nlohmann::ordered_json::parse(text));
            return nlohmann::json::parse(text);
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{m_out, POLLIN, 0};
        // A timeout or an interrupted poll goes round again, and the check above ends the wait.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[65536];
        ssize_t n = ::read(m_out, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        // At end of file, text without a final newline stays in m_buffer and is not returned.
        if (n <= 0) return std::nullopt;
        m_buffer.append(chunk, static_cast<size_t>(n));
    }
}

std::optional<nlohmann::json> DispatchProcess::line_where(const std::function<bool(const nlohmann::json&)>& want,
                                                          std::chrono::milliseconds timeout) {
    // One deadline covers all skipped lines: with 1000 ms, an unwanted line at 400 ms leaves 600
    // ms.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (auto line = next(
               std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()))) {
        if (want(*line)) return line;
        seen.push_back(*line);
    }
    return std::nullopt;
}

nlohmann::json DispatchProcess::call(const std::string& cmd, nlohmann::json args, std::chrono::milliseconds timeout) {
    int id = m_next_call++;
    send({{"id", id}, {"cmd", cmd}, {"args", std::move(args)}});
    auto got = answer(id, timeout);
    return got ? *got : nlohmann::json{{"timeout", cmd}};
}

std::optional<nlohmann::json> DispatchProcess::answer(const nlohmann::json& id, std::chrono::milliseconds timeout) {
    auto is_answer = [&](const nlohmann::json& line) { return line.contains("id") && line["id"] == id; };
    // Commands run concurrently, so this answer may have been passed over while waiting for another.
    if (auto early = std::find_if(seen.begin(), seen.end(), is_answer); early != seen.end()) {
        // Moved out first, because erase invalidates the iterator.
        nlohmann::json line = std::move(*early);
        seen.erase(early);
        return line;
    }
    return line_where(is_answer, timeout);
}

std::optional<nlohmann::json> DispatchProcess::event(const std::string& name, std::chrono::milliseconds timeout) {
    // Looks only at lines not yet read; an event already in `seen` is not found.
    return line_where([&](const nlohmann::json& line) { return line.value("event", "") == name; }, timeout);
}

std::vector<nlohmann::json> DispatchProcess::finish() {
    close_input();
    // The timeout applies to each line, not to the whole run.
    std::vector<nlohmann::json> lines;
    while (auto line = next(ANSWER_WITHIN)) lines.push_back(std::move(*line));
    return lines;
}

std::optional<int> DispatchProcess::exit_status(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!m_status) {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            // Exit code 3 gives 3; death by SIGKILL (9) gives 137.
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        // The wait below accepts no line, so output read meanwhile lands in `seen` until the next
        // check.
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        (void)line_where([](const nlohmann::json&) { return false; }, std::chrono::milliseconds(100));
    }
    return m_status;
}

std::vector<nlohmann::json> run_dispatch(const std::vector<nlohmann::json>& lines,
                                         const std::map<std::string, std::string>& env) {
    DispatchProcess process(env);
    // Everything is sent before any answer is read, which relies on the child reading input
    // without waiting for its output to be drained.
    for (const auto& line : lines) process.send(line);
    return process.finish();
}

}  // namespace testing_shell
