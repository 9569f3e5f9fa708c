// A plugin tool call through plugins::upstream::Upstream (cached token, open session) against a
// bare http::Client POST of the same body and headers, both to the fake plugin server over HTTPS
// through its CONNECT proxy, alternating in the same loop. The figure is the "ratio" counter:
// upstream time over bare time; the target is at most 1.3.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "agent/http_transport.hpp"
#include "announcing_child.hpp"
#include "plugins/catalog/catalog.hpp"
#include "plugins/sign_in/tokens.hpp"
#include "plugins/sign_in/upstream.hpp"
#include "smoke.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Ties the server child, its throwaway certificate authority and the environment the clients run
// in to the life of one object.
struct FakePlugin {
    fs::path dir;
    pid_t pid = -1;

    // Order matters: the certificate files exist before the server gets their paths, and the proxy
    // variable needs the port the server announces. The object must be built before the clients,
    // so that these variables are set by then.
    FakePlugin() {
        std::string pattern = (fs::temp_directory_path() / "qm-bench-upstream-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
        std::string script = "cd '" + dir.string() +
                             "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
                             "-subj /CN=qm-bench-ca -addext basicConstraints=critical,CA:TRUE -addext "
                             "keyUsage=critical,keyCertSign >/dev/null 2>&1";
        if (std::system(script.c_str()) != 0) std::abort();
        // Closed at the end of this statement, so the child finds the complete file.
        std::ofstream(dir / "config.json") << R"({"open": true})";
        auto child = testing_shell::start_announcing(
            {"python3", std::string(QUILLMARK_SOURCE_DIR) + "/tests/plugins/oauth_server.py", "--log",
             (dir / "log").string(), "--config", (dir / "config.json").string(), "--ca", (dir / "ca.pem").string(),
             "--ca-key", (dir / "ca.key").string()});
        pid = child.pid;
        const std::string& port = child.line;
        ::setenv("HTTPS_PROXY", ("http://127.0.0.1:" + port).c_str(), 1);
        ::setenv("NODE_EXTRA_CA_CERTS", (dir / "ca.pem").c_str(), 1);
        // No credential store: the sign-in stays in the cache, as after a refused store.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
    }
    // waitpid() reaps the killed server before the folder goes, so it can no longer write there
    // during the removal.
    ~FakePlugin() {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        fs::remove_all(dir);
    }
};

void BM_ToolCallUpstreamVsBarePost(benchmark::State& state) {
    // Static, so a repeated call of this function reuses the server and its certificates; it must
    // come before `upstream` and `bare`.
    static FakePlugin fake;
    const auto* linear = plugins::catalog::find("linear");
    (void)plugins::tokens::store(
        "linear", {{"c", std::nullopt, "none"}, "https://x/token", "r", std::nullopt, "tok", std::nullopt},
        std::nullopt);
    plugins::upstream::Upstream upstream(*linear);
    // Fetched before timing begins. The abort covers both an error and an absent id, as the bare
    // POST must send the same session id.
    const auto session = upstream.session_id();
    if (!session || !*session) std::abort();
    auto bare = http_transport::agent_builder(linear->server_url);
    if (!bare) std::abort();
    // The same 30 seconds that each upstream request gets.
    bare->timeout = std::chrono::seconds(30);
    const json params = {{"arguments", {{"q", "x"}}}, {"name", "search"}};
    const int requests = bench::sized(100, 2);
    Clock::duration through{}, direct{};
    // Counts on across iterations, so no two bare requests in a run of the loop share an id.
    std::uint64_t id = 1000000;
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (int i = 0; i < requests; ++i)
            if (!upstream.request("tools/call", params, std::chrono::seconds(30))) std::abort();
        auto t1 = Clock::now();
        for (int i = 0; i < requests; ++i) {
            // Built and serialised inside the timed part, so the bare side also pays for its JSON.
            const json message = {{"id", id++}, {"jsonrpc", "2.0"}, {"method", "tools/call"}, {"params", params}};
            auto outcome = bare->send({"POST",
                                       linear->server_url,
                                       {{"content-type", "application/json"},
                                        {"accept", "application/json, text/event-stream"},
                                        {"mcp-protocol-version", "2025-06-18"},
                                        {"mcp-session-id", **session},
                                        {"authorization", "Bearer tok"}},
                                       message.dump()});
            // A failed request must not count as a fast one.
            if (!outcome.response || outcome.response->status != 200) std::abort();
        }
        auto t2 = Clock::now();
        through += t1 - t0;
        direct += t2 - t1;
    }
    // Milliseconds per iteration, that is per 100 requests (2 in the smoke run), not per request.
    state.counters["upstream_ms"] =
        std::chrono::duration<double, std::milli>(through).count() / double(state.iterations());
    state.counters["bare_ms"] = std::chrono::duration<double, std::milli>(direct).count() / double(state.iterations());
    // With 240 ms through and 200 ms direct the ratio is 1.2; the test avoids a division by zero.
    state.counters["ratio"] = direct.count() > 0 ? double(through.count()) / double(direct.count()) : 0;
}

}  // namespace

BENCHMARK(BM_ToolCallUpstreamVsBarePost)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
