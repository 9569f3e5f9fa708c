/*
 * Gathers each tool's subscription limits into reports, with the live query to Codex as the main
 * work. codex_usage() starts a child, gives its output pipes to a detached reader thread and waits
 * on a shared Lines queue for the reply it wants, while CodexChild ends the child on every way
 * out. report() chooses the source by provider and turns a failed Codex query into text inside the
 * report. read_ai_usage() runs the three reports side by side and puts them together in a fixed
 * order.
 */
#include "integrations/ai_usage.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "integrations/ai_cli.hpp"
#include "integrations/ai_detection.hpp"
#include "integrations/ai_integrations.hpp"
#include "integrations/ai_process.hpp"
#include "integrations/claude_statusline.hpp"
#include "integrations/json_scan.hpp"
#include "integrations/own_thread.hpp"
#include "support/fs.hpp"
#include "support/json.hpp"
#include "support/utf8.hpp"

namespace fs = std::filesystem;

namespace ai_usage {
namespace {

using Clock = std::chrono::steady_clock;

// Three lines, 211 bytes, written at once: initialize, initialized, then the limits request (id 2).
constexpr std::string_view CODEX_REQUEST =
    "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"clientInfo\":{\"name\":\"quillmark\","
    "\"version\":\"1.0.0\"}}}\n"
    "{\"jsonrpc\":\"2.0\",\"method\":\"initialized\"}\n"
    "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"account/rateLimits/read\"}\n";
// POSIX keeps pipe writes of up to 512 bytes whole, so a request of this size is not split.
static_assert(CODEX_REQUEST.size() == 211);

constexpr std::string_view GEMINI_NOTE =
    "Gemini CLI shows remaining quota with /stats model in a terminal. Google does not share it with other apps.";
constexpr std::string_view CLAUDE_NOTE =
    "Limits appear here once Claude Code answers its first message in any terminal.";
constexpr std::size_t READ_CHUNK = 8192;

// Lines from the reader thread to the query; shared, since the reader may outlive the query.
struct Lines {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<std::string> queue;
    // Set once and never cleared; lines queued before it are still there to be taken.
    bool closed = false;

    void push(std::string line) {
        std::lock_guard lock(mutex);
        queue.push_back(std::move(line));
        arrived.notify_one();
    }
    void close() {
        std::lock_guard lock(mutex);
        closed = true;
        arrived.notify_one();
    }
};

// Splits standard output into lines (line ends removed) until its end, a read error or text that is
// not UTF-8; standard error is read and dropped so the child never blocks on it.
void read_lines(child_process::Fd out, child_process::Fd err, const std::shared_ptr<Lines>& lines) {
    // Bytes after the last line end, carried over to the next read. UTF-8 is checked on whole
    // lines, so a character split between two reads does no harm.
    std::string pending;
    char buffer[READ_CHUNK];
    pollfd fds[2] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
    auto emit = [&](std::string line) {
        if (line.ends_with('\r')) line.pop_back();
        if (!utf8::valid(line)) return false;
        lines->push(std::move(line));
        return true;
    };
    while (true) {
        // There is no timeout: the query's deadline does not stop this thread, only the end of the
        // output, an error or invalid text does.
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Any event counts, since poll() also reports a hang-up or an error that was not asked
        // for, and read() then tells which it is.
        if (fds[1].revents) {
            ssize_t n = ::read(fds[1].fd, buffer, sizeof buffer);
            if (n <= 0 && !(n < 0 && errno == EINTR)) fds[1].fd = -1;  // poll() skips a negative descriptor
        }
        if (!fds[0].revents) continue;
        ssize_t n = ::read(fds[0].fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A last line without a line end still counts when the output ends, but after a read
            // error the fragment is dropped.
            if (n == 0 && !pending.empty()) emit(std::move(pending));
            break;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t start = 0;
        bool valid = true;
        // With "ab\ncd" pending, "ab" is emitted, start becomes 3 and the erase below leaves "cd"
        // for the next read.
        for (auto end = pending.find('\n'); valid && end != std::string::npos; end = pending.find('\n', start)) {
            valid = emit(pending.substr(start, end - start));
            start = end + 1;
        }
        if (!valid) break;
        pending.erase(0, start);
    }
    // Every way out of the loop comes here; without it the query would wait for its full deadline
    // after the child had gone.
    lines->close();
}

// Writes without SIGPIPE reaching the process: a child that closed its input gives EPIPE instead.
Result<void> write_quietly(int fd, std::string_view bytes) {
    // The mask is changed for this thread only, which is enough because a failed write raises
    // SIGPIPE on the thread that wrote.
    sigset_t pipe_signal, previous;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    auto written = files::write_all(fd, bytes);
    // The zero timeout matters when the write failed for another reason: no signal is pending
    // then, and the call returns at once.
    if (!written) {
        // The signal raised by the failed write is pending on this thread: take it before unblocking.
        timespec none{};
        ::sigtimedwait(&pipe_signal, nullptr, &none);
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return written;
}

// Ends the child whatever the query's outcome: input closed, leader killed and awaited without
// reaping (it keeps the group id), the group killed, then the leader reaped.
class CodexChild {
public:
    explicit CodexChild(child_process::Child child) : m_child(std::move(child)) {}
    // A copy would kill and reap the same process id a second time, when it might already belong
    // to another process.
    CodexChild(const CodexChild&) = delete;
    CodexChild& operator=(const CodexChild&) = delete;
    ~CodexChild() {
        m_child.in.reset();
        ai_cli::stop(m_child.pid);
        { ai_process::ProcessTree group(m_child.pid); }
        // Retried when a signal interrupts it, as the child would otherwise remain a zombie.
        while (::waitpid(m_child.pid, nullptr, 0) < 0 && errno == EINTR) {}
    }
    child_process::Child& get() { return m_child; }

private:
    child_process::Child m_child;
};

// A message with "method" is a request or notification from the server, whose own id could also be
// 2, so it is ruled out first. The reply to initialize has id 1 and is passed over too.
bool is_answer(const json::Value& message) {
    if (!message.is_object() || message.contains("method")) return false;
    auto id = message.find("id");
    return id != message.end() && id->is_number_integer() && *id == 2;
}

// The answer line to the limits request, or why there is none.
Result<json::Value> await_answer(Lines& lines, Clock::time_point deadline) {
    std::unique_lock lock(lines.mutex);
    while (true) {
        while (!lines.queue.empty()) {
            std::string line = std::move(lines.queue.front());
            lines.queue.pop_front();
            // Parsing runs without the lock so that the reader can go on queueing; the lock is
            // taken again before the queue is looked at.
            lock.unlock();
            auto message = json_scan::parse(line);
            if (message && is_answer(*message)) return std::move(*message);
            lock.lock();
        }
        // Tested only once the queue is empty, so an answer sent just before the output closed is
        // still found.
        if (lines.closed) return fail("Codex could not report usage. Update the CLI.");
        // The deadline is a fixed point in time, so wake-ups do not extend it. A line that arrives
        // just as it passes is still read, because a timeout counts only with an empty queue and
        // open output.
        if (lines.arrived.wait_until(lock, deadline) == std::cv_status::timeout && lines.queue.empty() && !lines.closed)
            return fail("Codex did not report usage in time.");
    }
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const UsageReport& report) {
    out = nlohmann::ordered_json{{"id", report.id},
                                 {"name", report.name},
                                 {"plan", json::or_null(report.plan)},
                                 {"windows", report.windows},
                                 {"error", json::or_null(report.error)},
                                 {"updatedAt", json::or_null(report.updated_at)},
                                 {"note", json::or_null(report.note)},
                                 {"warning", json::or_null(report.warning)}};
}

std::int64_t unix_now() {
    auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return std::max<std::int64_t>(seconds.count(), 0);
}

Result<ai_usage_parse::CodexUsage> codex_usage(const AiRuntime& runtime, std::chrono::milliseconds limit) {
    auto program = TRY(runtime.resolve("codex"));
    if (!program) return fail("CLI not found.");
    child_process::Command command = TRY(ai_cli::command(*program));
    TRY(runtime.apply(command, "codex"));
    std::error_code ignored;
    // This overload gives an empty path on failure instead of throwing.
    command.cwd = fs::temp_directory_path(ignored).string();
    command.args.push_back("app-server");
    auto spawned = child_process::spawn(command, child_process::Input::Pipe);
    if (!spawned) {
        // The cause goes to standard error, while the page gets the short sentence below.
        std::fprintf(stderr, "[ai] could not start %s: %s\n", command.program.c_str(), spawned.error().c_str());
        return fail("Could not start the CLI.");
    }
    // From here on every return ends the child through this object's destructor.
    CodexChild child(std::move(*spawned));
    auto lines = std::make_shared<Lines>();
    // The reader takes over both descriptors and its own share of the queue. It is detached
    // because a process that left the group could hold the output open, and joining would then
    // block.
    std::thread(read_lines, std::move(child.get().out), std::move(child.get().err), lines).detach();

    if (!write_quietly(child.get().in.get(), CODEX_REQUEST)) return fail("Could not query Codex.");
    // The time limit starts here, after the request has been written, so starting the child does
    // not use it up.
    json::Value answer = TRY(await_answer(*lines, Clock::now() + limit));
    if (auto error = answer.find("error"); error != answer.end() && !error->is_null())
        return fail("Codex could not read usage. Sign in with ChatGPT and update the CLI.");
    auto result = answer.find("result");
    // A reply without "result" is parsed as null and ends in parse_codex()'s error about missing
    // limits.
    return ai_usage_parse::parse_codex(result == answer.end() ? json::Value() : *result, unix_now());
}

std::optional<UsageReport> report(std::string_view provider, const AiRuntime& runtime) {
    auto service = ai_detection::detect(provider, runtime);
    if (!service.login || !service.login->subscription) return std::nullopt;
    UsageReport report;
    report.id = provider;
    report.name = service.name;
    if (provider == "gemini") {
        report.plan = service.login->plan;
        report.note = std::string(GEMINI_NOTE);
    } else if (provider == "claude") {
        report.plan = service.login->plan;
        // A folder that does not resolve is treated like missing usage: the windows stay empty and
        // the note below is shown.
        if (auto folder = runtime.config_home("claude"))
            if (auto usage = claude_statusline::read_usage(*folder, unix_now())) {
                report.windows = std::move(usage->windows);
                report.updated_at = usage->updated_at;
            }
        if (report.windows.empty()) report.note = std::string(CLAUDE_NOTE);
    } else if (auto usage = codex_usage(runtime)) {
        report.windows = std::move(usage->windows);
        report.plan = std::move(usage->plan);
        report.warning = std::move(usage->warning);
    } else {
        // The result declared in the condition above is still in scope here and holds the error.
        report.error = usage.error();
    }
    return report;
}

Result<std::vector<UsageReport>> read_ai_usage() {
    IntegrationConfig config = TRY(ai_integrations::read_config_at(ai_integrations::config_path()));
    auto codex = on_own_thread([runtime = config.runtime("codex")] { return report("codex", runtime); });
    auto gemini = on_own_thread([runtime = config.runtime("gemini")] { return report("gemini", runtime); });
    auto claude = report("claude", config.runtime("claude"));
    std::vector<UsageReport> reports;
    try {
        if (auto codex_report = codex.get()) reports.push_back(std::move(*codex_report));
    } catch (...) {
        // Only an exception ends up here and discards all reports; an ordinary Codex failure
        // travels inside its report's error.
        return fail("Codex usage check failed.");
    }
    if (claude) reports.push_back(std::move(*claude));
    try {
        if (auto gemini_report = gemini.get()) reports.push_back(std::move(*gemini_report));
    } catch (...) {
        return fail("Gemini CLI usage check failed.");
    }
    return reports;
}

}  // namespace ai_usage
