// Project search against ripgrep on the same trees in the same run (warm cache): a literal, a
// case-insensitive literal, a whole-word query and two regexes, through the same path fs_search_files
// takes (command checks, cached index, scanning threads, batches serialised and emitted on the main
// loop); and the index build against `rg --files`. Each benchmark times both sides alternately and
// reports the counters ours_ms, rg_ms and ours/rg.
//
// Trees: /usr/include, a generated tree of 15,000 source-like files, and QM_SEARCH_BENCH_ROOT when
// set. ripgrep gets options that make it visit the index's files (see rg_filters); the index keeps
// at most 20,000 files, so on larger trees ripgrep searches more than we do (the "files" counter).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <glib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "quiet_shell.hpp"
#include "search/index.hpp"
#include "search/search.hpp"
#include "smoke.hpp"
#include "support/runtime.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Query {
    const char* name;
    const char* text;
    bool case_sensitive, whole_word, use_regex;
    std::vector<std::string> rg_flags;
};

const Query QUERIES[] = {
    {"literal", "sockaddr_storage", true, false, false, {"-F"}},
    {"caseless", "GNU_Printf", false, false, false, {"-F", "-i"}},
    {"word", "sigaction", true, true, false, {"-F", "-w"}},
    {"regex", "mutex_\\w+lock\\(", true, false, true, {}},
    // Every capital letter could start a hit; only lines holding the inner literal "Error" can.
    {"regex_classes", "[A-Z][a-z]+Error\\b", true, false, true, {}},
};

// Counts the done batches emitted by runs; the payloads are serialised as for the page.
class CountingShell final : public QuietShell {
public:
    std::atomic<int> done{0};
    Result<void> emit_all(std::string_view, std::string_view payload) override {
        if (payload.ends_with("\"done\":true}")) ++done;
        return {};
    }
};

CountingShell g_shell;

fs::path generated_tree() {
    fs::path root = fs::temp_directory_path() / ("qm-search-bench-" + std::to_string(::getuid())) /
                    (bench::smoke() ? "smoke-tree" : "tree");
    if (fs::exists(root / ".complete-v2")) return root;
    fs::remove_all(root);
    const char* words[] = {
        "return",         "static", "const",    "value",    "buffer",    "index",      "length",
        "result",         "struct", "unsigned", "callback", "handle",    "config",     "stream",
        "parse",          "token",  "render",   "layout",   "sigaction", "gnu_printf", "sockaddr_storage",
        "mutex_trylock(", "if",     "for",      "while"};
    std::mt19937 rng(7);
    const int dirs = bench::sized(200, 4);
    for (int d = 0; d < dirs; ++d) {
        fs::path dir = root / ("pkg" + std::to_string(d % 20)) / ("mod" + std::to_string(d));
        fs::create_directories(dir);
        for (int f = 0; f < 75; ++f) {
            std::ofstream out(dir / ("file" + std::to_string(f) + ".c"));
            for (int line = 0; line < 160; ++line) {
                int n = 4 + static_cast<int>(rng() % 8);
                for (int w = 0; w < n; ++w) {
                    // The four rare words appear in about one file of four each, so that no query
                    // reaches the 5,000-hit cap of a run and both sides scan every file.
                    const char* word = rng() % 5000 == 0 ? words[18 + rng() % 4] : words[rng() % 18];
                    out << word << (w + 1 < n ? " " : ";\n");
                }
            }
        }
    }
    std::ofstream(root / ".complete-v2") << "";
    return root;
}

void run_rg(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "rg", &actions, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
}

void search_once(const std::string& root, const Query& q) {
    int before = g_shell.done.load();
    auto id = search::fs_search_files(app::AppHandle{&g_shell}, root, q.text, q.case_sensitive, q.whole_word,
                                      q.use_regex, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    if (!id) return;
    while (g_shell.done.load() == before) g_main_context_iteration(nullptr, TRUE);
}

// ripgrep's options that make it visit the files of the index. /usr/include and the generated tree
// hold no dot-folders, skipped folders, binary files or ignore files, so the plain options suffice
// there (the extra globs would only slow ripgrep down); another tree also gets the index's skip
// list and binary extensions as globs.
std::vector<std::string> rg_filters(const std::string& label) {
    std::vector<std::string> args = {"--no-ignore", "--hidden", "--max-filesize", "2M", "--max-depth", "15"};
    if (label != "extra") return args;
    args.insert(args.end(), {"-g", "!.*/"});
    for (const char* name : {"node_modules",
                             "target",
                             "dist",
                             "__pycache__",
                             "venv",
                             "vendor",
                             "AppData",
                             "Microsoft",
                             "Windows",
                             "Program Files",
                             "Program Files (x86)",
                             "ProgramData",
                             "System Volume Information",
                             "$RECYCLE.BIN",
                             "miniconda3",
                             "anaconda3",
                             "build",
                             "out",
                             "bin",
                             "obj"})
        args.insert(args.end(), {"-g", std::string("!") + name + "/"});
    for (const char* ext :
         {"png",  "jpg",   "jpeg", "gif", "bmp",   "webp",   "ico",  "avif", "svg", "mp3",  "wav", "ogg",
          "flac", "aac",   "mp4",  "avi", "mkv",   "mov",    "webm", "zip",  "tar", "gz",   "bz2", "7z",
          "rar",  "exe",   "dll",  "so",  "dylib", "pdf",    "doc",  "docx", "xls", "xlsx", "ppt", "pptx",
          "woff", "woff2", "ttf",  "otf", "eot",   "sqlite", "db",   "lock", "map", "wasm", "cur", "tff",
          "pyc",  "pyo",   "o",    "a",   "lib",   "pdb",    "exp",  "ilk",  "ncb", "suo",  "idb"})
        args.insert(args.end(), {"--iglob", std::string("!*.") + ext});
    return args;
}

bool have_rg() {
    static const bool found = std::system("rg --version >/dev/null 2>&1") == 0;
    return found;
}

// QM_SEARCH_BENCH_ROOT adds a tree of the caller's choice (for example the page's node_modules).
const char* extra_root() { return std::getenv("QM_SEARCH_BENCH_ROOT"); }

std::string root_of(const std::string& label) {
    if (label == "usr_include") return "/usr/include";
    if (label == "extra") return extra_root();
    return generated_tree().string();
}

using Seconds = std::chrono::duration<double>;

template <typename Ours, typename Theirs>
void compare(benchmark::State& state, Ours ours, Theirs theirs) {
    if (!have_rg()) {
        state.SkipWithError("ripgrep (rg) is not installed: scripts/setup installs it");
        return;
    }
    ours();  // warm the page cache and the index for both sides
    theirs();
    double ours_s = 0, rg_s = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        ours();
        auto t1 = std::chrono::steady_clock::now();
        theirs();
        auto t2 = std::chrono::steady_clock::now();
        ours_s += Seconds(t1 - t0).count();
        rg_s += Seconds(t2 - t1).count();
    }
    double n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = ours_s / n * 1e3;
    state.counters["rg_ms"] = rg_s / n * 1e3;
    state.counters["ours/rg"] = rg_s > 0 ? ours_s / rg_s : 0;
}

void BM_Search(benchmark::State& state, std::string label, const Query* q) {
    runtime::init_main();
    std::string root = root_of(label);
    std::vector<std::string> args = {"rg", "-n"};
    auto filters = rg_filters(label);
    args.insert(args.end(), filters.begin(), filters.end());
    args.insert(args.end(), q->rg_flags.begin(), q->rg_flags.end());
    args.insert(args.end(), {"-e", q->text, root});
    compare(
        state, [&] { search_once(root, *q); }, [&] { run_rg(args); });
}

void BM_Index(benchmark::State& state, std::string label) {
    std::string root = root_of(label);
    std::size_t files = 0;
    std::vector<std::string> args = {"rg", "--files"};
    auto filters = rg_filters(label);
    args.insert(args.end(), filters.begin(), filters.end());
    args.push_back(root);
    compare(
        state, [&] { files = search_walk::walk(root).size(); }, [&] { run_rg(args); });
    state.counters["files"] = static_cast<double>(files);
}

const bool REGISTERED = [] {
    std::vector<const char*> labels = {"generated"};
    if (!bench::smoke()) labels.insert(labels.begin(), "usr_include");
    if (extra_root()) labels.push_back("extra");
    for (const char* label : labels) {
        benchmark::RegisterBenchmark((std::string("SearchIndex/") + label).c_str(), BM_Index, std::string(label))
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(bench::sized(5, 1));
        for (const auto& q : QUERIES)
            benchmark::RegisterBenchmark((std::string("Search/") + label + "/" + q.name).c_str(), BM_Search,
                                         std::string(label), &q)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(bench::sized(10, 1));
    }
    return true;
}();

}  // namespace
