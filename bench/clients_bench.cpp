// The check the gateway makes for each request that carries a registration id:
// `plugins::clients::list` over 50 connected clients, each a 5 KB file with other servers, against
// reading and parsing the same 50 files once each with nlohmann, measured alternately in the same
// loop. Target ratio <= 2. The "ratio" counter is ours over the reference.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugins/catalog/bridge.hpp"
#include "plugins/catalog/clients.hpp"
#include "smoke.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

struct Fixture {
    fs::path plugins;
    std::string bridge;
    std::vector<fs::path> files;
};

// A client file of about 5 KB: many other servers, then this client's connection entry.
std::string client_file(const std::string& bridge, const std::string& id) {
    json servers = json::object();
    for (int s = 0; s < 40; ++s)
        servers["server-" + std::to_string(s)] = {{"command", "npx"},
                                                  {"args", {"-y", "tool-" + std::to_string(s) + "-mcp", "--verbose"}}};
    servers["quillmark"] = {{"command", "node"}, {"args", {bridge, "--client", id}}};
    return json{{"mcpServers", servers}}.dump(2);
}

const Fixture& fixture() {
    static const Fixture made = [] {
        Fixture f;
        const fs::path root = bench::make_temp_dir("qm-bench-clients");
        f.plugins = root / "plugins";
        f.bridge = plugins::bridge::bridge_path(f.plugins);
        std::vector<plugins::clients::Client> clients;
        const int count = bench::sized(50, 2);
        for (int c = 0; c < count; ++c) {
            const fs::path file = root / ("client-" + std::to_string(c) + ".json");
            char id[37];
            std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", c);
            std::ofstream(file, std::ios::binary) << client_file(f.bridge, id);
            clients.push_back({id, "client " + std::to_string(c), file.string(), plugins::clients::ClientFormat::Json});
            f.files.push_back(file);
        }
        if (!plugins::clients::save(f.plugins, clients)) std::abort();
        return f;
    }();
    return made;
}

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void BM_ClientsList(benchmark::State& state) {
    const Fixture& f = fixture();
    std::size_t registered = 0;
    Clock::duration ours{}, reference{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        auto listed = plugins::clients::list(f.plugins, f.bridge);
        auto t1 = Clock::now();
        for (const auto& file : f.files) benchmark::DoNotOptimize(json::parse(slurp(file)));
        reference += Clock::now() - t1;
        ours += t1 - t0;
        registered = 0;
        if (listed)
            for (const auto& client : *listed) registered += client.registered ? 1 : 0;
    }
    if (registered != f.files.size()) state.SkipWithError("not every client listed as registered");
    state.counters["ratio"] = double(ours.count()) / double(reference.count());
}

}  // namespace

BENCHMARK(BM_ClientsList)->Unit(benchmark::kMillisecond)->UseRealTime();
