/*
 * Lists a folder tree's files on several threads that share one stack of folders still to visit. A
 * visit reads a whole folder first, links its ignore rules to those inherited from above, then
 * judges the entries: files that pass go to the thread's own list, subfolders go back on the stack
 * with the rule chain. Rule nodes are not changed once linked in, so threads read them without a
 * lock. The walk ends when the stack is empty and no visit is running, or when the file limit is
 * hit.
 */
#include "search/walker.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "search/gitignore.hpp"
#include "support/fd.hpp"
#include "support/fs.hpp"
#include "support/utf8.hpp"

namespace search_walk {
namespace {

// Whole names, compared with case. They are tested before the ignore rules, so a "!" line cannot
// bring such a folder back; the root itself is not tested.
constexpr std::array<std::string_view, 35> SKIP_SET = {
    "node_modules",  ".git",
    "target",        "dist",
    "__pycache__",   ".venv",
    "venv",          ".next",
    ".cache",        "vendor",
    ".tox",          "AppData",
    "Microsoft",     "Windows",
    "Program Files", "Program Files (x86)",
    "ProgramData",   "System Volume Information",
    "$RECYCLE.BIN",  ".vscode",
    ".rustup",       ".cargo",
    ".nuget",        ".gradle",
    ".android",      ".docker",
    ".conda",        "miniconda3",
    "anaconda3",     "build",
    "out",           "bin",
    "obj",           ".nuxt",
    ".svelte-kit",
};

// Lower case and without the dot. The longest entry has six letters, the length limit in
// binary_extension; a longer one would not match unless that limit grew too.
constexpr std::array<std::string_view, 59> BINARY_SET = {
    "png",  "jpg",   "jpeg", "gif", "bmp",   "webp",   "ico",  "avif", "svg", "mp3",  "wav", "ogg",
    "flac", "aac",   "mp4",  "avi", "mkv",   "mov",    "webm", "zip",  "tar", "gz",   "bz2", "7z",
    "rar",  "exe",   "dll",  "so",  "dylib", "pdf",    "doc",  "docx", "xls", "xlsx", "ppt", "pptx",
    "woff", "woff2", "ttf",  "otf", "eot",   "sqlite", "db",   "lock", "map", "wasm", "cur", "tff",
    "pyc",  "pyo",   "o",    "a",   "lib",   "pdb",    "exp",  "ilk",  "ncb", "suo",  "idb",
};

constexpr std::size_t MAX_IGNORE_FILE = 16 * 1024 * 1024;

// A file that cannot be read gives an empty text and so adds no rules.
std::string read_small_file(int dir_fd, const char* name) {
    std::string out;
    if (!files::read_regular(name, out, MAX_IGNORE_FILE, dir_fd)) out.clear();
    return out;
}

// The ignore rules that apply to one folder's entries, linked to those of the folder above.
struct IgnoreDir {
    // Owning the parent keeps the chain alive after the jobs that built it are gone.
    std::shared_ptr<const IgnoreDir> parent;
    IgnoreRules ignore, gitignore, exclude;
    bool in_repo = false;
    bool repo_top = false;
    // True when this node or one above it has a rule, so is_ignored can skip the climb.
    bool chain_has_rules = false;
    // An ancestor of the root sees entries as `prefix` + "/" + their path below the root; a folder
    // inside the tree as their path below the root without its own first `rel_len` bytes.
    bool ancestor = false;
    // For a root /a/b/c, the node of /a has the prefix "b/c" and sees the entry "src/x.c" as
    // "b/c/src/x.c".
    std::string prefix;
    std::size_t rel_len = 0;

    // For the folder "src/lib", rel_len is 7, so "src/lib/a.c" becomes "a.c". An ancestor's result
    // points into `scratch` and lasts until the next call that uses it.
    std::string_view relative(std::string_view entry_rel, std::string& scratch) const {
        if (ancestor) {
            scratch.assign(prefix).append("/").append(entry_rel);
            return scratch;
        }
        return rel_len == 0 ? entry_rel : entry_rel.substr(rel_len + 1);
    }
};

using DirNode = std::shared_ptr<const IgnoreDir>;

// Fills the rules of a folder from its ignore files; `has_git` tells whether it holds a ".git".
std::shared_ptr<IgnoreDir> make_node(const DirNode& parent, int dir_fd, bool has_ignore, bool has_gitignore,
                                     bool has_git, bool git_is_dir) {
    auto node = std::make_shared<IgnoreDir>();
    node->parent = parent;
    // Set before the ".gitignore" line below, which depends on it. A ".git" that is a plain file
    // also marks a repository, but only a folder is searched for info/exclude.
    node->in_repo = has_git || (parent && parent->in_repo);
    node->repo_top = has_git;
    if (has_ignore) node->ignore = IgnoreRules::parse(read_small_file(dir_fd, ".ignore"));
    if (has_gitignore && node->in_repo) node->gitignore = IgnoreRules::parse(read_small_file(dir_fd, ".gitignore"));
    if (has_git && git_is_dir) node->exclude = IgnoreRules::parse(read_small_file(dir_fd, ".git/info/exclude"));
    node->chain_has_rules = (parent && parent->chain_has_rules) || !node->ignore.empty() || !node->gitignore.empty() ||
                            !node->exclude.empty();
    return node;
}

// A symbolic link counts as present but not as a folder. `is_dir` keeps its value when the name is
// missing.
bool exists_at(int dir_fd, const char* name, bool& is_dir) {
    struct stat st {};
    if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    is_dir = S_ISDIR(st.st_mode);
    return true;
}

bool is_ignored(const IgnoreDir* node, std::string_view entry_rel, std::string_view name, bool is_dir) {
    if (!node || !node->chain_has_rules) return false;
    std::string scratch;
    // The kind of file is the outer loop, so it outranks nearness: "!keep.log" in a distant
    // folder's .ignore beats "*.log" in the nearest .gitignore.
    for (int kind = 0; kind < 3; ++kind) {
        for (const IgnoreDir* n = node; n; n = n->parent.get()) {
            // in_repo is inherited downwards, so once it is false no folder further up has it
            // either.
            if (kind > 0 && !n->in_repo) break;
            const IgnoreRules& rules = kind == 0 ? n->ignore : kind == 1 ? n->gitignore : n->exclude;
            if (!rules.empty()) {
                IgnoreMatch m = rules.match(n->relative(entry_rel, scratch), name, is_dir);
                if (m != IgnoreMatch::None) return m == IgnoreMatch::Ignore;
            }
            if (kind > 0 && n->repo_top) break;  // a repository's rules stop at its top folder
        }
    }
    return false;
}

// The chain of the root's ancestor folders, outermost first, each with its ignore files.
DirNode ancestor_chain(const std::string& root) {
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(root, ec).lexically_normal();
    if (ec) return nullptr;
    std::vector<std::string> parts;
    for (const auto& part : abs.relative_path())
        if (!part.empty()) parts.push_back(part.string());
    DirNode chain;
    std::string folder = "/";
    for (std::size_t depth = 0; depth < parts.size(); ++depth) {
        std::string prefix;
        for (std::size_t k = depth; k < parts.size(); ++k) prefix.append(k == depth ? "" : "/").append(parts[k]);
        if (files::Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir) {
            int fd = dir.get();
            bool ignore_is_dir = false, git_is_dir = false;
            bool has_ignore = exists_at(fd, ".ignore", ignore_is_dir);
            bool has_gitignore = exists_at(fd, ".gitignore", ignore_is_dir);
            bool has_git = exists_at(fd, ".git", git_is_dir);
            auto node = make_node(chain, fd, has_ignore, has_gitignore, has_git, git_is_dir);
            node->ancestor = true;
            node->prefix = std::move(prefix);
            chain = std::move(node);
        }
        if (!folder.ends_with('/')) folder.push_back('/');
        folder.append(parts[depth]);
    }
    return chain;
}

struct DirJob {
    std::string rel;  // below the root; empty for the root itself
    unsigned depth;   // the root is 0
    DirNode parent;
};

class Walk {
public:
    explicit Walk(const std::string& root) : m_root(root) {
        // Keeps a root given as "/" or "src/" from getting a second slash.
        m_join = root.empty() || root.ends_with('/') ? root : root + "/";
    }

    std::vector<std::string> run() {
        m_root_dir = files::Fd(::open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!m_root_dir) return {};
        m_jobs.push_back({"", 0, ancestor_chain(m_root)});
        unsigned threads = std::thread::hardware_concurrency();
        threads = threads == 0 ? 1 : std::min(threads, MAX_WALK_THREADS);
        // One list for each thread, so results are gathered without a lock.
        std::vector<std::vector<std::string>> found(threads);
        {
            // Leaving this block joins the threads; only then may the root's descriptor be closed
            // and the lists merged. The calling thread works too, hence the start at 1.
            std::vector<std::jthread> pool;
            for (unsigned i = 1; i < threads; ++i) pool.emplace_back([this, &found, i] { work(found[i]); });
            work(found[0]);
        }
        m_root_dir.reset();
        std::vector<std::string> all = std::move(found[0]);
        for (unsigned i = 1; i < threads; ++i)
            all.insert(all.end(), std::make_move_iterator(found[i].begin()), std::make_move_iterator(found[i].end()));
        return all;
    }

private:
    void work(std::vector<std::string>& out) {
        for (;;) {
            DirJob job;
            {
                std::unique_lock lock(m_mutex);
                // An empty stack alone is not the end: a running visit may still add subfolders,
                // so the thread sleeps until there is work, nothing runs, or the walk is stopped.
                m_ready.wait(lock, [&] { return !m_jobs.empty() || m_active == 0 || m_stop.load(); });
                if (m_jobs.empty() || m_stop.load()) {
                    m_ready.notify_all();
                    return;
                }
                job = std::move(m_jobs.back());
                m_jobs.pop_back();
                ++m_active;
            }
            std::vector<DirJob> children;
            visit(job, out, children);
            {
                // The count drops and the children are pushed under one lock. Otherwise another
                // thread could see an empty stack with nothing active and leave while folders were
                // still to come.
                std::lock_guard lock(m_mutex);
                --m_active;
                for (auto& child : children) m_jobs.push_back(std::move(child));
            }
            m_ready.notify_all();
        }
    }

    void visit(const DirJob& job, std::vector<std::string>& out, std::vector<DirJob>& children) {
        const int root = m_root_dir.get();
        // Closing the listing closes its descriptor, so the root's is duplicated and m_root_dir
        // stays open for the openat calls. The duplicate shares the read position, which works
        // because the root is queued once.
        files::Fd opened(job.rel.empty()
                             ? ::dup(root)
                             : ::openat(root, job.rel.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!opened) return;
        const int fd = opened.get();
        DIR* dir = ::fdopendir(fd);
        // On this path `opened` still owns the descriptor and closes it.
        if (!dir) return;
        (void)opened.release();  // the listing owns it now
        struct Entry {
            std::string name;
            unsigned char type;
        };
        // Collected before any entry is judged, since an ignore file may be listed after the names
        // it applies to.
        std::vector<Entry> entries;
        bool has_ignore = false, has_gitignore = false, has_git = false, git_is_dir = false;
        while (dirent* e = ::readdir(dir)) {
            std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            if (name == ".ignore")
                has_ignore = true;
            else if (name == ".gitignore")
                has_gitignore = true;
            else if (name == ".git") {
                has_git = true;
                git_is_dir = e->d_type == DT_DIR;
                // Some file systems do not report entry types, so the type is looked up.
                if (e->d_type == DT_UNKNOWN) exists_at(fd, ".git", git_is_dir);
            }
            entries.push_back({std::string(name), e->d_type});
        }

        // Without rules of its own a folder shares the node above. A ".git" always makes a new
        // node, even with no rules, because it marks the repository's top.
        DirNode node = job.parent;
        if (has_ignore || has_git || (has_gitignore && job.parent && job.parent->in_repo)) {
            auto made = make_node(job.parent, fd, has_ignore, has_gitignore, has_git, git_is_dir);
            made->rel_len = job.rel.size();
            node = std::move(made);
        }

        const unsigned depth = job.depth + 1;
        std::string rel;
        for (auto& entry : entries) {
            if (m_stop.load(std::memory_order_relaxed)) break;
            unsigned char type = entry.type;
            struct stat st {};
            bool have_stat = false;
            if (type == DT_UNKNOWN) {
                if (::fstatat(fd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                have_stat = true;
                // Sockets, devices and links all become DT_LNK here, which the next test drops.
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
            }
            if (type != DT_DIR && type != DT_REG) continue;
            rel.assign(job.rel).append(job.rel.empty() ? "" : "/").append(entry.name);
            if (type == DT_DIR) {
                if (skipped_folder(entry.name)) continue;
                // An ignored folder is not entered, so a "!" line for a file inside it has no
                // effect.
                if (is_ignored(node.get(), rel, entry.name, true)) continue;
                // The root's entries have depth 1. A folder at depth 14 is still queued and its
                // files, at 15, are listed; a folder at 15 is not entered.
                if (depth < MAX_DEPTH) children.push_back({rel, depth, node});
                continue;
            }
            if (is_ignored(node.get(), rel, entry.name, false)) continue;
            if (binary_extension(entry.name)) continue;
            // The size needs a system call, so it comes after the tests on the name.
            if (!have_stat && ::fstatat(fd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (!S_ISREG(st.st_mode) || static_cast<unsigned long long>(st.st_size) > MAX_FILE_SIZE) continue;
            // fetch_add gives the count before this file: 99,999 admits the last one, 100,000
            // stops every thread. Which files make the list then depends on thread timing.
            if (m_count.fetch_add(1, std::memory_order_relaxed) >= MAX_WALKED_FILES) {
                m_stop.store(true);
                // Leaves the loop rather than the method, so the listing is still closed.
                break;
            }
            out.push_back(m_join + rel);
        }
        ::closedir(dir);
    }

    std::string m_root;
    std::string m_join;  // the root with one "/" to append below-root paths to
    files::Fd m_root_dir;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::vector<DirJob> m_jobs;  // a stack: depth first keeps memory low
    // Folders being visited now; guarded by m_mutex, as m_jobs is.
    unsigned m_active = 0;
    std::atomic<std::size_t> m_count{0};
    std::atomic<bool> m_stop{false};
};

}  // namespace

bool skipped_folder(std::string_view name) {
    if (name.starts_with('.')) return true;
    return std::find(SKIP_SET.begin(), SKIP_SET.end(), name) != SKIP_SET.end();
}

bool binary_extension(std::string_view file_name) {
    std::size_t dot = file_name.rfind('.');
    // A name whose only dot comes first, such as ".lock", has no extension.
    if (dot == std::string_view::npos || dot == 0) return false;
    std::string_view ext = file_name.substr(dot + 1);
    // The length test also keeps the copy within `lower`. "Photo.JPEG" gives "jpeg" and matches;
    // "data.sqlite3" has seven letters and does not.
    if (ext.size() > 6 || !utf8::valid(ext)) return false;
    char lower[8];
    for (std::size_t i = 0; i < ext.size(); ++i) {
        char c = ext[i];
        lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    std::string_view key(lower, ext.size());
    return std::find(BINARY_SET.begin(), BINARY_SET.end(), key) != BINARY_SET.end();
}

std::vector<std::string> walk_files(const std::string& root) {
    if (root.empty()) return {};
    // A Walk serves one run, as its count and stop flag are not reset.
    Walk walk(root);
    return walk.run();
}

}  // namespace search_walk
