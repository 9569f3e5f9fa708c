#include "terminal/pty_reader.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <thread>

#include "common/events/emit_safe.hpp"
#include "support/allocator.hpp"
#include "support/fs.hpp"
#include "support/runtime.hpp"
#include "terminal/jsonl.hpp"
#include "terminal/pty_session.hpp"
#include "terminal/session_report.hpp"

namespace pty::reader {
namespace {

// One wake-up reads at most this many times into the batch buffer before handing the batch on,
// so a flooding child cannot starve the kill check; the batch never exceeds one output push.
constexpr std::size_t BATCH_BYTES = OUTPUT_CAP;
constexpr std::size_t MIN_READ_ROOM = 4096;
constexpr int MAX_READS_PER_WAKE = 16;

constexpr std::string_view CURSOR_REQUEST = "\x1b[6n";
constexpr std::string_view CURSOR_ANSWER = "\x1b[1;1R";

// After a flood the allocator holds what the flood's buffers took at their peak; once output has
// been quiet a while the reader, idle then, has it given back: soon, and once more after the page
// has surely taken the last of it (a page busy with the flood can be seconds behind the reader).
constexpr std::size_t FLOOD_BYTES = 8 * 1024 * 1024;
constexpr int QUIET_MS[] = {1000, 4000};

enum class Batch : unsigned char { More, Ended };

// When the output ends because the child exited, the child lets go of the terminal just before it
// ends: the session is given this long to empty before a process in it counts as still running.
constexpr int LEFT_RUNNING_CHECKS = 20;
constexpr auto LEFT_RUNNING_CHECK_INTERVAL = std::chrono::milliseconds(50);

// Whether a process of the terminal's session runs on although nothing holds the terminal open any
// more (`exec nohup …`, or `nohup … &` and the shell's exit).
bool left_running(const SessionShared& shared) {
    for (int check = 0; check < LEFT_RUNNING_CHECKS; ++check) {
        if (shared.killed.load() || shared.session_members().empty()) return false;
        std::this_thread::sleep_for(LEFT_RUNNING_CHECK_INTERVAL);
    }
    return !shared.killed.load();
}

class Reader {
public:
    explicit Reader(ReaderInputs in)
        : m_in(std::move(in)), m_event("pty-data-" + m_in.session_id), m_buffer(std::make_unique<char[]>(BATCH_BYTES)) {
        if (m_in.parse_jsonl)
            if (auto make = hooks::get()->jsonl_decoder) m_decoder = make(m_in.session_id, m_in.kill_on_agent_end);
    }

    void run() {
        ::pthread_setname_np(::pthread_self(), "pty-reader");
        SessionShared& shared = *m_in.shared;
        while (!shared.killed.load()) {
            if (!wait_readable()) break;
            if (shared.killed.load()) break;
            std::size_t filled = 0;
            Batch state = read_batch(filled);
            m_flood_bytes += filled;
            if (filled > 0 && !deliver(std::string_view(m_buffer.get(), filled))) break;
            if (state == Batch::Ended) break;
        }
        finish();
    }

private:
    bool wait_readable() {
        pollfd fds[2] = {{m_in.output.get(), POLLIN, 0}, {m_in.shared->wake.get(), POLLIN, 0}};
        for (;;) {
            const bool flooded = m_flood_bytes >= FLOOD_BYTES;
            int ready = ::poll(fds, 2, flooded ? QUIET_MS[m_quiet_trims] : -1);
            if (ready > 0) return true;
            if (ready == 0) {
                allocator::release_free_memory();
                if (++m_quiet_trims == std::size(QUIET_MS)) m_flood_bytes = m_quiet_trims = 0;
                continue;
            }
            if (errno != EINTR) {
                report_error(errno);
                return false;
            }
        }
    }

    Batch read_batch(std::size_t& filled) {
        for (int reads = 0; reads < MAX_READS_PER_WAKE && BATCH_BYTES - filled >= MIN_READ_ROOM; ++reads) {
            ssize_t n = ::read(m_in.output.get(), m_buffer.get() + filled, BATCH_BYTES - filled);
            if (n > 0) {
                filled += static_cast<std::size_t>(n);
                continue;
            }
            if (n == 0) return Batch::Ended;
            if (errno == EINTR) continue;  // interrupted, not the end of output
            if (errno == EAGAIN) return Batch::More;
            // EIO is how Linux reports that every slave descriptor has closed: the end of output.
            if (errno != EIO) report_error(errno);
            return Batch::Ended;
        }
        return Batch::More;
    }

    void report_error(int err) {
        std::fprintf(stderr, "[pty] reader error sid=%s: %s\n", m_in.session_id.c_str(), files::os_error(err).c_str());
    }

    bool deliver(std::string_view chunk) {
        SessionShared& shared = *m_in.shared;
        if (m_in.parse_jsonl) {
            answer_cursor_request(chunk);
            if (m_decoder) return deliver_decoded(chunk);
        }
        show(chunk);
        return emit_terminal_output(m_in.app, m_event, shared.output, chunk);
    }

    // The chunk's "agent-event"s go first and its rendered text after them, both on the bounded path.
    bool deliver_decoded(std::string_view chunk) {
        m_events.clear();
        std::string text = m_decoder->push(chunk, m_events);
        if (!m_events.empty() && !jsonl::deliver_events(m_in.app, std::move(m_events), m_in.shared->killed))
            return false;
        if (text.empty()) return true;
        show(text);
        return emit_terminal_output(m_in.app, m_event, m_in.shared->output, text);
    }

    // Into the replay tail, then to the test observer; never holding the replay lock while feeding.
    void show(std::string_view text) {
        SessionShared& shared = *m_in.shared;
        {
            std::lock_guard lock(shared.replay_mutex);
            shared.replay.push(text);
        }
        if (shared.test_output) shared.test_output->push(m_in.app, text);
    }

    // The own agent asks where the cursor is before it draws; it gets a fixed answer, one per chunk.
    void answer_cursor_request(std::string_view chunk) {
        if (chunk.size() < CURSOR_REQUEST.size() || chunk.find(CURSOR_REQUEST) == std::string_view::npos) return;
        SessionShared& shared = *m_in.shared;
        std::lock_guard lock(shared.writer_mutex);
        (void)pseudo_terminal::write_all(shared.writer.get(), CURSOR_ANSWER);
    }

    void finish() {
        SessionShared& shared = *m_in.shared;
        std::fprintf(stderr, "[pty] reader thread EXIT sid=%s\n", m_in.session_id.c_str());
        if (shared.test_output) shared.test_output->finish(m_in.app);
        shared.output->stop();
        // The own agent ends after each answer; what it leaves is not the pane's to name.
        const bool running = !m_in.parse_jsonl && left_running(shared);
        shared.left_running.store(running);
        shared.reader_alive.store(false);
        auto registered = hooks::get();
        if (registered->test_browser_release) registered->test_browser_release(m_in.session_id);
        if (!shared.killed.load()) session_report::release(m_in.session_id);
        json::Value exit = json::Value::object();
        if (running) exit["running"] = true;
        emit_safe::emit_bg(m_in.app, "pty-exit-" + m_in.session_id, std::move(exit));
        m_decoder.reset();
        m_in.output.reset();
    }

    ReaderInputs m_in;
    std::string m_event;
    std::unique_ptr<char[]> m_buffer;
    std::unique_ptr<hooks::JsonlDecoder> m_decoder;
    std::vector<std::string> m_events;
    std::size_t m_flood_bytes = 0;  // read since the memory was last given back after a flood
    std::size_t m_quiet_trims = 0;  // of QUIET_MS, already done since the flood
};

}  // namespace

Result<void> spawn_reader(ReaderInputs inputs) {
    int flags = ::fcntl(inputs.output.get(), F_GETFL);
    if (flags < 0 || ::fcntl(inputs.output.get(), F_SETFL, flags | O_NONBLOCK) < 0) return fail(files::os_error(errno));
    try {
        std::thread([reader = std::make_shared<Reader>(std::move(inputs))] { reader->run(); }).detach();
    } catch (const std::system_error& e) {
        return fail(runtime::unable_to_spawn("the terminal reader", e));
    }
    return {};
}

bool emit_terminal_output(app::AppHandle app, const std::string& event, const std::shared_ptr<PtyOutput>& output,
                          std::string_view bytes) {
    while (!bytes.empty()) {
        std::string_view chunk = bytes.substr(0, OUTPUT_CAP);
        bytes.remove_prefix(chunk.size());
        switch (output->push(chunk)) {
            case PtyOutput::Push::Accepted: break;
            case PtyOutput::Push::Stopped: return false;
            case PtyOutput::Push::Schedule: {
                auto posted = emit_safe::on_main_app(app, [event, output](app::AppHandle target) {
                    std::string text = output->take();
                    std::string payload;
                    payload.reserve(text.size() + 11);
                    // Base64 needs no JSON escaping: the payload is written directly.
                    payload.append(R"({"data":")").append(text).append(R"("})");
                    (void)target.shell->emit_all(event, payload);
                });
                if (!posted) {
                    output->stop();
                    return false;
                }
                break;
            }
        }
    }
    return true;
}

}  // namespace pty::reader
