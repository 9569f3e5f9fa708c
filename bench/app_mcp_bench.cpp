// Application MCP sessions: 2,000 sequential requests through Session::request, and the same
// number spread over 8 threads on one session, each against a bare loop that writes the same
// request lines to a second copy of the echo server (bench/echo_mcp_server.cpp) and reads its
// replies, measured in the same run. Target ratio <= 2. The "ratio" counter is ours over the
// reference.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugins/apps/app_mcp_session.hpp"
#include "smoke.hpp"
#include "support/child_process.hpp"
#include "support/fs.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
using plugins::app_mcp_session::Session;

constexpr std::chrono::seconds LIMIT{60};
const json PARAMS = {{"arguments", {{"text", "hello from the benchmark"}}}, {"name", "echo"}};

// Gives a session that has already answered "initialize", so the handshake stays outside the timed
// loop. A failed start and a failed handshake both come back as null.
std::shared_ptr<Session> start_session() {
    auto started = Session::start({QM_ECHO_MCP_PATH, {}}, "/");
    auto* session = std::get_if<std::shared_ptr<Session>>(&started);
    if (!session || !std::holds_alternative<json>((*session)->request("initialize", json::object(), LIMIT)))
        return nullptr;
    return *session;
}

// The reference: the echo server on plain pipes, one request line written and its reply read.
class BareLoop {
public:
    BareLoop() {
        child_process::Command command;
        command.program = QM_ECHO_MCP_PATH;
        command.output = child_process::Output::PipeWithoutErrors;
        auto child = child_process::spawn(command, child_process::Input::Pipe);
        if (child) m_child = std::move(*child);
    }
    // Closing the child's standard input comes first because that is how it sees end of input;
    // waiting with the pipe still open could block forever.
    ~BareLoop() {
        m_child.in.reset();
        (void)child_process::wait(m_child.pid);
    }
    // Sends one request and takes the next complete line as its reply without comparing ids, which
    // holds only while a single request is outstanding at a time.
    bool round_trip(std::uint64_t id) {
        json message = {{"id", id}, {"jsonrpc", "2.0"}, {"method", "tools/call"}, {"params", PARAMS}};
        if (!files::write_all(m_child.in.get(), message.dump() + "\n")) return false;
        for (;;) {
            // The buffer is searched before each read: a reply may arrive in several chunks, and
            // reading while a whole line is already held could block.
            auto end = m_buffer.find('\n');
            if (end != std::string::npos) {
                // With exceptions off, a malformed line parses to a discarded value, for which
                // contains() is false, so it counts as a failed round trip.
                bool ok = json::parse(m_buffer.substr(0, end), nullptr, false).contains("result");
                m_buffer.erase(0, end + 1);
                return ok;
            }
            char chunk[8192];
            ssize_t got = ::read(m_child.out.get(), chunk, sizeof chunk);
            if (got <= 0) return false;
            m_buffer.append(chunk, static_cast<std::size_t>(got));
        }
    }

private:
    child_process::Child m_child;
    std::string m_buffer;
};

bool requests(Session& session, int count) {
    for (int i = 0; i < count; ++i)
        if (!std::holds_alternative<json>(session.request("tools/call", PARAMS, LIMIT))) return false;
    return true;
}

// Both sides must do the same number of requests, so total has to divide evenly by threads: 2000 /
// 8 gives 250 per worker, and 16 / 8 gives 2 in the smoke run.
void run(benchmark::State& state, int threads) {
    const int total = bench::sized(2000, 16);
    auto session = start_session();
    BareLoop bare;
    if (!session) {
        state.SkipWithError("the echo server did not start");
        return;
    }
    Clock::duration ours{}, reference{};
    bool ok = true;
    for (auto _ : state) {
        auto t0 = Clock::now();
        std::vector<std::thread> workers;
        // One char per worker, not vector<bool>, whose packed bits would make neighbouring
        // workers' writes a data race.
        std::vector<char> done(static_cast<std::size_t>(threads), 0);
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&, t] { done[static_cast<std::size_t>(t)] = requests(*session, total / threads); });
        for (auto& worker : workers) worker.join();
        for (char d : done) ok = ok && d;
        // Taken after the joins, so our time includes starting and joining the workers, even with
        // one thread.
        auto t1 = Clock::now();
        // The reference stays on this thread for either thread count. Once ok is false the
        // remaining round trips are skipped.
        for (int i = 0; i < total; ++i) ok = ok && bare.round_trip(static_cast<std::uint64_t>(i + 1));
        reference += Clock::now() - t1;
        ours += t1 - t0;
    }
    if (!ok) state.SkipWithError("a request failed");
    state.counters["ratio"] = double(ours.count()) / double(reference.count());
}

void BM_AppMcpSequential(benchmark::State& state) { run(state, 1); }
void BM_AppMcpEightThreads(benchmark::State& state) { run(state, 8); }

}  // namespace

BENCHMARK(BM_AppMcpSequential)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AppMcpEightThreads)->Unit(benchmark::kMillisecond)->UseRealTime();
