// The file tools with the handle-bound layer, for a terminal that holds a scope and a standing
// consent: "quillmark_read_file" of 1 MiB against read + SHA-256 + UTF-8 check of the same file
// (target ratio <= 1.5), and "quillmark_list_files" of a folder of 100,000 entries (which stops at
// its 1,001st) against readdir of 1,001 entries and a sort (target ratio <= 2), measured alternately
// in the same loop. The "ratio" counters are ours over the reference.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugins/files/file_handles.hpp"
#include "plugins/files/files.hpp"
#include "plugins/gateway/caller_identity.hpp"
#include "quiet_shell.hpp"
#include "smoke.hpp"
#include "support/encoding.hpp"
#include "support/runtime.hpp"
#include "support/utf8.hpp"
#include "temp_dir.hpp"
#include "terminal/pty.hpp"
#include "terminal/pty_commands.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Accepts every event and reports success without passing it on, so no front end is needed. The
// fixture hands out a pointer to it, which is why the one instance there is static.
class SilentShell final : public QuietShell {
public:
    Result<void> emit_all(std::string_view, std::string_view) override { return {}; }
};

// What both benchmarks share: the folder that holds the test files and the scope that call()
// passes to the tools with each request.
struct Fixture {
    fs::path root;
    plugins::file_runtime::ScopeRef scope;
};

// Builds everything on the first call and returns the same object afterwards, so the setup runs
// once however often the benchmarks are entered. The id "bench-files" ties the steps together: the
// terminal session, the synced root and the scope all use it, and a failure in starting or syncing
// aborts the run.
const Fixture& fixture() {
    static const Fixture made = [] {
        runtime::init_main();
        static SilentShell shell;
        Fixture f;
        f.root = bench::make_temp_dir("qm-bench-files");
        std::string text;
        while (text.size() < 1048576) text += "A line of plain text, with ümlauts and tabs\tlike this.\n";
        // The loop above overshoots by up to one line, and this cuts the text to exactly 1 MiB. A
        // line is 56 bytes, so 18,724 whole lines make 1,048,544 bytes and 32 remain. That cut
        // falls after "ümla" and not inside the two-byte "ü", so the file stays valid UTF-8;
        // changing the line can break this.
        text.resize(1048576);
        std::ofstream(f.root / "one-mib.txt", std::ios::binary) << text;
        fs::create_directories(f.root / "many");
        // Both sizes must stay above the tool's limit: BM_ListFiles expects a truncated answer,
        // and its reference needs 1,001 names to collect.
        const int entries = bench::sized(100000, 1200);
        for (int i = 0; i < entries; ++i) {
            const int fd = ::open((f.root / "many" / ("entry-" + std::to_string(i))).c_str(), O_CREAT | O_WRONLY, 0600);
            if (fd >= 0) ::close(fd);
        }
        // The shell only sleeps, which keeps the session alive for up to ten minutes without
        // output of its own.
        if (!pty::commands::pty_ensure(app::AppHandle{&shell}, "bench-files", "/bin/sh", {"-c", "sleep 600"},
                                       std::nullopt, {}, false, false))
            std::abort();
        plugins::terminal::set_registry({pty::session_for_pid, pty::session_exists});
        plugins::file_handles::install();
        auto runtime = *plugins::file_runtime::lock();
        runtime->set_enabled(true);
        if (!runtime->sync({{"bench-files", "p", f.root.string()}}, {})) std::abort();
        runtime->consent.files_always = true;
        f.scope = *runtime->scope("bench-files");
        return f;
    }();
    return made;
}

// Sends one tool request under the fixture's scope with a callback that does nothing. The nested
// braces become JSON objects because each inner pair starts with a string. The outcome is a
// variant: the read benchmark takes json from it, the list benchmark takes Written.
plugins::files::Outcome call(const Fixture& f, const char* tool, const std::string& path) {
    return plugins::files::call({{"name", tool}, {"arguments", {{"path", path}}}}, f.scope, [](const json&) {});
}

// A bare read: the file's size from fstat, one buffer of it, read until the end.
std::string slurp(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) std::abort();
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t filled = 0;
    // One read may return less than was asked for, so the loop goes on from where the last one
    // ended. If the file ends early or a read fails, the resize below drops the unfilled tail.
    while (filled < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (got <= 0) break;
        filled += static_cast<std::size_t>(got);
    }
    ::close(fd);
    bytes.resize(filled);
    return bytes;
}

// Each pass times the tool first and the reference straight after, and the ratio divides the two
// sums. Nothing pauses the benchmark's own timer, so the milliseconds it reports per iteration
// cover both halves; only the counter compares them.
void BM_ReadFile(benchmark::State& state) {
    const Fixture& f = fixture();
    Clock::duration ours{}, reference{};
    bool ok = true;
    for (auto _ : state) {
        auto t0 = Clock::now();
        const auto result = call(f, "quillmark_read_file", "one-mib.txt");
        auto t1 = Clock::now();
        const std::string bytes = slurp(f.root / "one-mib.txt");
        benchmark::DoNotOptimize(digest::sha256_hex(bytes));
        benchmark::DoNotOptimize(utf8::valid(bytes));
        reference += Clock::now() - t1;
        ours += t1 - t0;
        // Checked after both clocks are read, so it adds to neither sum. One failed read marks the
        // whole benchmark as failed.
        ok = ok && std::get<json>(result)["isError"] == false;
    }
    if (!ok) state.SkipWithError("the read failed");
    state.counters["ratio"] = double(ours.count()) / double(reference.count());
}

void BM_ListFiles(benchmark::State& state) {
    const Fixture& f = fixture();
    Clock::duration ours{}, reference{};
    bool ok = true;
    for (auto _ : state) {
        auto t0 = Clock::now();
        const auto result = call(f, "quillmark_list_files", "many");
        auto t1 = Clock::now();
        std::vector<std::string> names;
        DIR* dir = ::opendir((f.root / "many").c_str());
        while (const dirent* entry = ::readdir(dir)) {
            // The names include "." and "..", since readdir returns them too. The test comes after
            // the next entry is fetched, so the loop makes 1,002 readdir calls to keep 1,001
            // names.
            if (names.size() == 1001) break;
            names.emplace_back(entry->d_name);
        }
        ::closedir(dir);
        std::sort(names.begin(), names.end());
        benchmark::DoNotOptimize(names);
        reference += Clock::now() - t1;
        ours += t1 - t0;
        // The ending proves that the tool stopped at its limit; a complete listing would be a
        // different amount of work and would spoil the comparison.
        ok = ok && std::get<plugins::files::Written>(result).text.ends_with(R"("truncated":true}})");
    }
    if (!ok) state.SkipWithError("the listing failed");
    state.counters["ratio"] = double(ours.count()) / double(reference.count());
}

}  // namespace

BENCHMARK(BM_ReadFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ListFiles)->Unit(benchmark::kMillisecond)->UseRealTime();
