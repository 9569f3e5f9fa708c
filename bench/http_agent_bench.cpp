// Sequential HTTPS GETs to a local server through http_transport::agent_builder (extra roots read
// from NODE_EXTRA_CA_CERTS on every request, the built-in roots beside them) against bare libcurl
// trusting only the test CA, alternating in the same loop. The figure is the "ratio" counter:
// agent time over bare time; the target is at most 1.3.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "agent/http_transport.hpp"
#include "announcing_child.hpp"
#include "smoke.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Owns a temporary folder with fresh certificates and the Python server process that uses them.
// The constructor returns once the server has announced its port; the destructor ends the process
// and deletes the folder.
struct LocalTlsServer {
    fs::path dir;
    pid_t pid = -1;
    std::string url;

    LocalTlsServer() {
        // mkdtemp replaces the X characters in place, so it needs a string it can write to.
        std::string pattern = (fs::temp_directory_path() / "qm-bench-http-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
        std::string script =
            "cd '" + dir.string() +
            "' && "
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=qm-bench-ca "
            "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign >/dev/null 2>&1 && "
            "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=localhost >/dev/null "
            "2>&1 && "
            "printf 'subjectAltName=IP:127.0.0.1\\n' > ext.cnf && "
            "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
            "-extfile ext.cnf >/dev/null 2>&1";
        if (std::system(script.c_str()) != 0) std::abort();
        auto child = testing_shell::start_announcing(
            {"python3", std::string(QUILLMARK_SOURCE_DIR) + "/tests/support/loopback_server.py", "--log",
             (dir / "log").string(), "--cert", (dir / "server.pem").string(), "--key", (dir / "server.key").string()});
        pid = child.pid;
        // The line the child announces is its port, which goes into the URL as it is.
        const std::string& port = child.line;
        url = "https://127.0.0.1:" + port + "/status/204";
    }
    ~LocalTlsServer() {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        // Removed only after waitpid, when the server can no longer write its log there.
        fs::remove_all(dir);
    }
};

LocalTlsServer& server() {
    static LocalTlsServer s;
    return s;
}

// curl treats any return value other than the number of bytes it passed as a write error, so the
// full size is reported. Without a callback curl would write bodies to standard output.
std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// Uses a new handle for every request, so each one pays for its own connection and TLS handshake;
// agent_get likewise builds a new client each time.
void bare_get(const std::string& url, const std::string& ca) {
    CURL* e = curl_easy_init();
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_CAINFO, ca.c_str());
    // Clears the default certificate folder, which leaves the test CA file as the source of trust.
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    // An empty string turns proxies off, even one set in the environment.
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, discard);
    if (curl_easy_perform(e) != CURLE_OK) std::abort();
    curl_easy_cleanup(e);
}

void agent_get(const std::string& url) {
    auto client = http_transport::agent_builder(url);
    if (!client) std::abort();
    client->timeout = std::chrono::seconds(30);
    auto outcome = client->send({"GET", url, {}, {}});
    // Anything but the expected 204 ends the run, so failed requests can't pass for fast ones.
    if (!outcome.response || outcome.response->status != 204) std::abort();
}

// The CA variable is set before the first agent request, since the agent learns of the test CA
// through it. Each iteration sends a whole batch through the agent and then an equal batch through
// curl, with t1 ending one and starting the other.
void BM_HttpsGetsAgentVsBareCurl(benchmark::State& state) {
    auto& s = server();
    const std::string ca = (s.dir / "ca.pem").string();
    ::setenv("NODE_EXTRA_CA_CERTS", ca.c_str(), 1);
    const int requests = bench::sized(200, 3);
    Clock::duration agent{}, bare{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (int i = 0; i < requests; ++i) agent_get(s.url);
        auto t1 = Clock::now();
        for (int i = 0; i < requests; ++i) bare_get(s.url, ca);
        auto t2 = Clock::now();
        agent += t1 - t0;
        bare += t2 - t1;
    }
    // The time is per iteration, so it covers a whole batch: 900 ms with 200 requests means 4.5 ms
    // for each.
    state.counters["agent_ms"] = std::chrono::duration<double, std::milli>(agent).count() / double(state.iterations());
    state.counters["bare_ms"] = std::chrono::duration<double, std::milli>(bare).count() / double(state.iterations());
    state.counters["ratio"] = bare.count() > 0 ? double(agent.count()) / double(bare.count()) : 0;
}

}  // namespace

// The count is fixed at three, so a full run sends 600 requests each way.
BENCHMARK(BM_HttpsGetsAgentVsBareCurl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
