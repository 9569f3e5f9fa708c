// A document pane's cold load of the spreadsheet editor through the real plugin gateway (document
// host routing, approval look-up, the no-link walk, the guard put into the entry page): the frame
// page and its script, the entry, the guard, the protocol client and the editor's files, each on a
// connection of its own, against a minimal static server on 127.0.0.1 with the same bytes, in the
// same run. The figure is the "ratio" counter: gateway time over the static server's; the target
// is at most 2.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "documents/bundled.hpp"
#include "documents/origins.hpp"
#include "documents/serve.hpp"
#include "documents/store.hpp"
#include "plugins/commands/plugin_commands.hpp"
#include "quiet_shell.hpp"
#include "raw_socket.hpp"
#include "smoke.hpp"
#include "support/runtime.hpp"
#include "temp_dir.hpp"

namespace {

using Clock = std::chrono::steady_clock;

class Shell final : public QuietShell {
public:
    Result<void> emit_all(std::string_view, std::string_view) override { return {}; }
};

// One GET on a connection of its own; the whole answer's size.
std::size_t get(int port, const std::string& host, const std::string& path) {
    auto connection = raw_socket::connect_loopback(std::uint16_t(port));
    int fd = connection.get();
    if (fd < 0 || !raw_socket::send_all(fd, "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n")) std::abort();
    std::size_t total = 0;
    char buffer[65536];
    bool ok = false;
    for (;;) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        if (total == 0) ok = std::string_view(buffer, std::size_t(n)).starts_with("HTTP/1.1 200");
        total += std::size_t(n);
    }
    if (!ok) std::abort();
    return total;
}

// The reference: answers each path's bytes from memory, a thread per connection.
int static_server(std::map<std::string, std::string> files) {
    std::uint16_t port = 0;
    int listener = raw_socket::listen_loopback(port).release();
    if (listener < 0) std::abort();
    std::thread([listener, files = std::move(files)] {
        for (;;) {
            int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0) continue;
            std::thread([fd, &files] {
                std::string head;
                char buffer[8192];
                while (head.find("\r\n\r\n") == std::string::npos) {
                    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                    if (n <= 0) break;
                    head.append(buffer, std::size_t(n));
                }
                auto path = head.substr(4, head.find(' ', 4) - 4);
                auto found = files.find(path);
                std::string body = found == files.end() ? "" : found->second;
                std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                     "\r\nConnection: close\r\n\r\n" + body;
                (void)::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
                ::close(fd);
            }).detach();
        }
    }).detach();
    return port;
}

struct Load {
    std::string host;
    std::string path;
};

double cold_load(int port, const std::vector<Load>& loads) {
    auto start = Clock::now();
    for (const auto& load : loads) benchmark::DoNotOptimize(get(port, load.host, load.path));
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_DocumentColdLoadVsStaticServer(benchmark::State& state) {
    runtime::init_main();
    ::setenv("XDG_DATA_HOME", bench::make_temp_dir("qm-bench-documents").c_str(), 1);
    static Shell shell;
    app::AppHandle app{&shell};
    auto root = documents::root(app);
    if (!root || !documents::bundled::install_bundled(*root, "spreadsheet")) std::abort();
    auto gateway = plugins::gateway_origin(app);
    if (!gateway) std::abort();
    auto frame = documents::origins::view_origin(*gateway, "app.quillmark.spreadsheet", "bench");
    auto frame_host = frame.substr(std::string("http://").size());
    auto provider_host = "v-" + frame_host.substr(2);
    int gateway_port = std::stoi(gateway->substr(gateway->rfind(':') + 1));

    std::vector<Load> loads = {{frame_host, "/_quillmark/frame.html?entry=index.html"},
                               {frame_host, "/_quillmark/frame.js"},
                               {provider_host, "/index.html"},
                               {provider_host, "/_quillmark/guard.js"},
                               {provider_host, "/_quillmark/document-sdk.js"}};
    std::map<std::string, std::string> same_bytes = {
        {"/_quillmark/frame.html?entry=index.html", std::string(documents::serve::frame_html())},
        {"/_quillmark/frame.js", std::string(documents::serve::frame_js())},
        {"/_quillmark/guard.js", std::string(documents::serve::guard_js())},
        {"/_quillmark/document-sdk.js", std::string(documents::serve::document_sdk_js())}};
    for (const auto& [path, bytes] : documents::bundled::spreadsheet_files()) {
        std::string target = "/" + std::string(path);
        if (path != "quillmark-provider.json" && path != "blank.xlsx" && path != "index.html")
            loads.push_back({provider_host, target});
        same_bytes[target] = std::string(bytes);
    }
    int reference_port = static_server(same_bytes);
    const int rounds = bench::sized(50, 1);
    double gateway_s = 0, reference_s = 0;
    for (auto _ : state) {
        for (int i = 0; i < rounds; ++i) {
            gateway_s += cold_load(gateway_port, loads);
            reference_s += cold_load(reference_port, loads);
        }
    }
    double loads_done = double(state.iterations()) * rounds;
    state.counters["gateway_ms"] = gateway_s * 1000 / loads_done;
    state.counters["static_ms"] = reference_s * 1000 / loads_done;
    state.counters["ratio"] = reference_s > 0 ? gateway_s / reference_s : 0;
}

}  // namespace

BENCHMARK(BM_DocumentColdLoadVsStaticServer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
