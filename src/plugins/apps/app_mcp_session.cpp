#include "plugins/apps/app_mcp_session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "plugins/apps/app_cancel.hpp"
#include "support/child_process.hpp"
#include "support/fs.hpp"
#include "support/utf8.hpp"

namespace plugins::app_mcp_session {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr auto WAIT_SLICE = std::chrono::milliseconds(250);
constexpr std::size_t READ_CHUNK = 65536;

std::string wire(const json& message) { return message.dump(-1, ' ', false, json::error_handler_t::replace) + "\n"; }

// One request's reply: a message, or closed when reading ended first. `lead` asks its waiting
// request to take over reading the server's output.
struct Slot {
    std::mutex lock;
    std::condition_variable changed;
    std::optional<json> reply;
    bool closed = false;
    bool lead = false;

    void deliver(json message) {
        {
            std::lock_guard held(lock);
            reply = std::move(message);
        }
        changed.notify_all();
    }
    void close() {
        {
            std::lock_guard held(lock);
            closed = true;
        }
        changed.notify_all();
    }
    // False when the request no longer waits.
    bool ask_to_lead() {
        {
            std::lock_guard held(lock);
            if (reply || closed) return false;
            lead = true;
        }
        changed.notify_all();
        return true;
    }
};

// Bytes written (0 when the pipe is full), or -1 when the server's input is gone. A closed pipe
// gives EPIPE here rather than a SIGPIPE that would end the program: the signal is blocked on this
// thread for the write and, when raised, taken before it is unblocked.
ssize_t write_without_blocking(int fd, std::string_view bytes) {
    sigset_t pipe_signal, previous;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    ssize_t written;
    do {
        written = ::write(fd, bytes.data(), bytes.size());
    } while (written < 0 && errno == EINTR);
    const int error = errno;
    if (written < 0 && error == EPIPE) {
        timespec none{};
        ::sigtimedwait(&pipe_signal, nullptr, &none);
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (written >= 0) return written;
    return error == EAGAIN || error == EWOULDBLOCK ? 0 : -1;
}

bool request_id(const json& id) {
    return id.is_number_unsigned() || (id.is_number_integer() && id.get<std::int64_t>() >= 0);
}

}  // namespace

struct Session::Shared {
    std::atomic<bool> dead{false};
    std::atomic<std::uint64_t> next_id{1};

    // What is sent to the server. Whoever sends writes at once when nothing is waiting, without
    // blocking (no hand-off to another thread on the common path); what the pipe does not take
    // waits in `queue`, in order, for the writer thread. `input` is only touched under the lock.
    std::mutex queue_lock;
    std::condition_variable queue_changed;
    std::deque<std::string> queue;
    bool queue_closed = false;
    ::files::Fd input;

    std::mutex pending_lock;
    std::map<std::uint64_t, std::shared_ptr<Slot>> pending;

    enum class Sent { Whole, Part, Failed };

    // Writes what the pipe takes now; under queue_lock.
    Sent write_some(std::string& line) {
        const auto written = write_without_blocking(input.get(), line);
        if (written < 0) return Sent::Failed;
        line.erase(0, static_cast<std::size_t>(written));
        return line.empty() ? Sent::Whole : Sent::Part;
    }
    // Under queue_lock: the writer is gone, later sends fail.
    void close_locked() {
        queue_closed = true;
        dead = true;
    }

    bool enqueue(std::string line) {
        {
            std::lock_guard held(queue_lock);
            if (queue_closed) return false;
            if (queue.empty()) {
                switch (write_some(line)) {
                    case Sent::Whole: return true;
                    case Sent::Failed: close_locked(); break;
                    case Sent::Part: break;
                }
            }
            if (queue_closed) {
                queue_changed.notify_all();
                return false;
            }
            queue.push_back(std::move(line));
        }
        queue_changed.notify_all();
        return true;
    }
    void close_queue() {
        {
            std::lock_guard held(queue_lock);
            queue_closed = true;
        }
        queue_changed.notify_all();
    }
    // The request no longer waits; one asked to read that did not passes the task on.
    void forget(std::uint64_t id, Slot& slot) {
        {
            std::lock_guard held(pending_lock);
            pending.erase(id);
        }
        bool asked;
        {
            std::lock_guard held(slot.lock);
            asked = slot.lead;
        }
        if (asked) pass_lead();
    }

    // Sends what the senders left queued whenever the pipe takes it again, in slices, so that it
    // ends soon after the session stops even when a stray process holds the pipe unread.
    void write_loop() {
        std::unique_lock held(queue_lock);
        for (;;) {
            queue_changed.wait(held, [&] { return queue_closed || !queue.empty(); });
            while (!queue_closed && !queue.empty()) {
                const auto sent = write_some(queue.front());
                if (sent == Sent::Failed) close_locked();
                if (sent != Sent::Whole) break;
                queue.pop_front();
            }
            if (queue_closed) break;
            if (queue.empty()) continue;
            pollfd writable{input.get(), POLLOUT, 0};
            held.unlock();
            (void)::poll(&writable, 1, static_cast<int>(WAIT_SLICE.count()));
            held.lock();
        }
        // Closed under the lock: no sender is writing to the descriptor then.
        close_locked();
        queue.clear();
        input.reset();
    }

    // False when the session must end (the line is not UTF-8).
    bool handle(std::string_view line) {
        if (!utf8::valid(line)) return false;
        const auto first = line.find_first_not_of(" \t\r\n\f\v");
        if (first == std::string_view::npos) return true;
        line = line.substr(first, line.find_last_not_of(" \t\r\n\f\v") - first + 1);
        json message = json::parse(line, nullptr, false);
        if (message.is_discarded() || !message.is_object()) return true;
        auto id = message.find("id");
        if (!message.contains("method")) {
            if (id == message.end() || !request_id(*id)) return true;
            std::shared_ptr<Slot> slot;
            {
                std::lock_guard held(pending_lock);
                auto it = pending.find(id->get<std::uint64_t>());
                if (it == pending.end()) return true;
                slot = std::move(it->second);
                pending.erase(it);
            }
            slot->deliver(std::move(message));
            return true;
        }
        if (id == message.end() || id->is_null()) return true;  // a notification
        if (message["method"] == "ping")
            enqueue(wire({{"id", *id}, {"jsonrpc", "2.0"}, {"result", json::object()}}));
        else
            enqueue(wire({{"error", {{"code", -32601}, {"message", "Not supported by Quillmark"}}},
                          {"id", *id},
                          {"jsonrpc", "2.0"}}));
        return true;
    }

    // The server's output is read by whoever holds `read_lock`: a waiting request (so that a reply
    // reaches its caller without a hand-off between threads) or, while none waits, the reader
    // thread, which answers the server's own requests and notices its end. The descriptor is
    // non-blocking so that a holder never sleeps in read() with the lock held.
    std::mutex read_lock;
    ::files::Fd output;
    std::string buffer;  // under read_lock, as are the three below
    std::string chunk = std::string(READ_CHUNK, '\0');
    std::size_t start = 0;    // the first byte of the current line
    std::size_t scanned = 0;  // bytes of it known to hold no line feed
    std::uint64_t bytes_read = 0;
    std::atomic<bool> read_ended{false};
    std::condition_variable idle;  // with pending_lock: the reader thread's wait while requests read

    // Handles every whole line that can be read now; false when reading has ended. Under read_lock.
    bool drain() {
        if (read_ended) return false;
        for (;;) {
            auto end = buffer.find('\n', start + scanned);
            if (end != std::string::npos) {
                if (!handle(std::string_view(buffer).substr(start, end + 1 - start))) return end_reading();
                start = end + 1;
                scanned = 0;
                continue;
            }
            scanned = buffer.size() - start;
            if (scanned >= MAX_LINE_BYTES) return end_reading();  // a line end never came within the limit
            buffer.erase(0, start);
            start = 0;
            ssize_t got = ::read(output.get(), chunk.data(), std::min(READ_CHUNK, MAX_LINE_BYTES - buffer.size()));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
            if (got <= 0) {
                if (got == 0 && !buffer.empty()) handle(buffer);
                return end_reading();
            }
            buffer.append(chunk.data(), static_cast<std::size_t>(got));
            bytes_read += static_cast<std::size_t>(got);
        }
    }
    bool end_reading() {
        read_ended = true;
        dead = true;
        buffer.clear();
        buffer.shrink_to_fit();
        release_waiting();
        return false;
    }

    // Reads, with read_lock held, until `slot` is answered or closed or `wait` has passed.
    void read_for(Slot& slot, Clock::duration wait) {
        const auto until = Clock::now() + wait;
        while (drain()) {
            {
                std::lock_guard held(slot.lock);
                if (slot.reply || slot.closed) return;
            }
            const auto left = until - Clock::now();
            if (left <= Clock::duration::zero()) return;
            pollfd readable{output.get(), POLLIN, 0};
            (void)::poll(&readable, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
        }
    }
    // Lets go of reading and asks one waiting request to take it over.
    void stop_reading() {
        read_lock.unlock();
        pass_lead();
    }
    void pass_lead() {
        std::lock_guard held(pending_lock);
        for (auto& [id, slot] : pending)
            if (slot->ask_to_lead()) return;
    }

    // Reads while no request waits; ends with the output (once the reader thread holds no lock).
    void read_loop() {
        while (!read_ended) {
            {
                std::unique_lock held(pending_lock);
                while (!pending.empty() && !read_ended) idle.wait_for(held, WAIT_SLICE);
            }
            if (read_ended) break;
            pollfd readable{output.get(), POLLIN, 0};
            (void)::poll(&readable, 1, -1);
            bool took = false;
            if (read_lock.try_lock()) {
                const auto before = bytes_read;
                (void)drain();
                took = bytes_read != before;
                stop_reading();
            }
            if (!took) {
                // A request reads now, or just read what woke this thread: requests come in
                // bursts, so look again only after a slice.
                std::unique_lock held(pending_lock);
                idle.wait_for(held, WAIT_SLICE);
            }
        }
        std::lock_guard held(read_lock);
        output.reset();
    }

    // Every waiting request ends Stopped.
    void release_waiting() {
        std::map<std::uint64_t, std::shared_ptr<Slot>> waiting;
        {
            std::lock_guard held(pending_lock);
            waiting.swap(pending);
        }
        for (auto& [id, slot] : waiting) slot->close();
    }
};

Session::Session(app_mcp::McpServer server, pid_t pid, std::shared_ptr<Shared> shared)
    : m_server(std::move(server)), m_pid(pid), m_tree(std::in_place, pid), m_shared(std::move(shared)) {}

Outcome<std::shared_ptr<Session>> Session::start(const app_mcp::McpServer& server,
                                                 const std::filesystem::path& folder) {
    child_process::Command command;
    command.program = server.command;
    command.args = server.args;
    command.cwd = folder.string();
    command.group = child_process::Group::New;
    command.output = child_process::Output::PipeWithoutErrors;
    auto child = child_process::spawn(command, child_process::Input::Pipe);
    if (!child) return Failure::unavailable("Could not start the application's MCP server: " + child.error());
    auto shared = std::make_shared<Shared>();
    // Senders never block on a server that does not read: the time limits hold whatever it does.
    ::fcntl(child->in.get(), F_SETFL, ::fcntl(child->in.get(), F_GETFL) | O_NONBLOCK);
    shared->input = std::move(child->in);
    ::fcntl(child->out.get(), F_SETFL, ::fcntl(child->out.get(), F_GETFL) | O_NONBLOCK);
    shared->output = std::move(child->out);
    std::shared_ptr<Session> session(new Session(server, child->pid, shared));
    try {
        std::thread([shared] { shared->write_loop(); }).detach();
        std::thread([shared] { shared->read_loop(); }).detach();
    } catch (const std::system_error& error) {
        return Failure::unavailable(std::string("Could not start the application's MCP server: ") + error.what());
    }
    return session;
}

Session::~Session() { stop(); }

void Session::stop() {
    m_shared->dead = true;
    m_tree.reset();  // the whole group, before the leader is reaped and its id freed
    {
        std::lock_guard held(m_child_lock);
        if (!m_reaped) {
            ::kill(m_pid, SIGKILL);
            (void)child_process::wait(m_pid);
            m_reaped = true;
        }
    }
    m_shared->close_queue();
    // A stray process of the server's may keep its output open, so the reader's end is not
    // waited for.
    m_shared->release_waiting();
}

bool Session::notify(const json& message) { return m_shared->enqueue(wire(message)); }

Outcome<json> Session::request(std::string_view method, const json& params, Seconds limit) {
    const std::uint64_t id = m_shared->next_id++;
    auto slot = std::make_shared<Slot>();
    {
        std::lock_guard held(m_shared->pending_lock);
        m_shared->pending[id] = slot;
    }
    struct Forget {
        Shared& shared;
        std::uint64_t id;
        Slot& slot;
        ~Forget() { shared.forget(id, slot); }
    } forget{*m_shared, id, *slot};

    const json message = {{"id", id}, {"jsonrpc", "2.0"}, {"method", method}, {"params", params}};
    if (m_shared->dead || !m_shared->enqueue(wire(message))) return Failure::stopped();
    const auto token = app_cancel::current();

    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(limit);
    json reply;
    for (;;) {
        const auto remaining = std::max(Clock::duration::zero(), deadline - Clock::now());
        const auto slice = std::min<Clock::duration>(remaining, WAIT_SLICE);
        // Reads the output itself when no one else does (the reply then needs no hand-over);
        // otherwise waits for whoever reads to hand it over or to ask this request to read.
        bool led = false;
        if (m_shared->read_lock.try_lock()) {
            m_shared->read_for(*slot, slice);
            m_shared->stop_reading();
            led = true;
        }
        {
            std::unique_lock held(slot->lock);
            if (!led) slot->changed.wait_for(held, slice, [&] { return slot->reply || slot->closed || slot->lead; });
            if (slot->reply) {
                reply = std::move(*slot->reply);
                break;
            }
            if (slot->closed) return Failure::stopped();
            slot->lead = false;
        }
        if (remaining == Clock::duration::zero()) {
            m_shared->dead = true;
            return Failure::timed_out(limit);
        }
        if (token && token->cancelled()) {
            (void)notify({{"jsonrpc", "2.0"},
                          {"method", "notifications/cancelled"},
                          {"params", {{"reason", "Cancelled by the agent"}, {"requestId", id}}}});
            return Failure::cancelled();
        }
    }
    if (auto error = reply.find("error"); error != reply.end()) {
        auto text = error->is_object() ? error->find("message") : error->end();
        return Failure::failed(text != error->end() && text->is_string() ? text->get<std::string>()
                                                                         : "The application reported an error.");
    }
    auto result = reply.find("result");
    return result == reply.end() ? json(nullptr) : std::move(*result);
}

bool Session::alive() {
    if (m_shared->dead) return false;
    std::lock_guard held(m_child_lock);
    if (m_reaped) return false;
    // Looked at without reaping: the leader keeps the group id taken until the group is killed.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
    return info.si_pid == 0;
}

}  // namespace plugins::app_mcp_session
