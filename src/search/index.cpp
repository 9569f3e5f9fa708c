/*
 * Serves the sorted list of files below a root from a single cached slot, and walks the tree when
 * that slot cannot be used. files_for asks current for the cached list and, if refused, takes the
 * walk lock, asks again, walks, and stores the result with the generation it read beforehand.
 * refresh_in_background raises the generation first, which invalidates the slot, then sends a
 * detached thread through the same files_for. The path helpers compare component by component, so
 * differently written forms of a root share one list.
 */
#include "search/index.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "search/walker.hpp"

namespace search_walk {
namespace {

using Clock = std::chrono::steady_clock;

struct FileIndex {
    std::string root;
    Clock::time_point built;
    FileList files;
    // GEN as read before the walk began; the list is current only while the two are equal.
    std::uint64_t generation = 0;
};

std::mutex& index_mutex() {
    static std::mutex m;
    return m;
}
std::optional<FileIndex>& index_slot() {  // guarded by index_mutex()
    static std::optional<FileIndex> slot;
    return slot;
}
std::atomic<std::uint64_t> GEN{0};
std::mutex& walk_mutex() {
    static std::mutex m;
    return m;
}

// Components of a path: repeated separators and "." after the first component fall away.
class Components {
public:
    explicit Components(std::string_view p) : m_p(p) {}
    // The next component, or nothing at the end. A leading "/" is a component of its own.
    std::optional<std::string_view> next() {
        if (m_i == 0 && m_p.starts_with('/')) {
            m_i = 1;
            // The slash counts as the first component, so the "." in "/./a" is dropped.
            m_first = false;
            return std::string_view("/");
        }
        for (;;) {
            while (m_i < m_p.size() && m_p[m_i] == '/') ++m_i;
            if (m_i >= m_p.size()) return std::nullopt;
            std::size_t end = m_p.find('/', m_i);
            if (end == std::string_view::npos) end = m_p.size();
            std::string_view part = m_p.substr(m_i, end - m_i);
            m_i = end;
            bool first = m_first;
            m_first = false;
            if (part == "." && !first) continue;
            return part;
        }
    }
    std::size_t position() const { return m_i; }

private:
    std::string_view m_p;
    std::size_t m_i = 0;
    bool m_first = true;
};

std::size_t depth_of(std::string_view path) {
    return static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
}

}  // namespace

bool same_root(std::string_view a, std::string_view b) {
    Components ca(a), cb(b);
    for (;;) {
        auto x = ca.next();
        auto y = cb.next();
        // Both must run out in the same round; otherwise one path is a parent of the other.
        if (!x || !y) return !x && !y;
        if (*x != *y) return false;
    }
}

bool path_less(std::string_view a, std::string_view b) {
    // For index paths (one root, no repeated separators) component order is byte order with "/"
    // below every other byte. Long shared prefixes are skipped eight bytes at a time.
    std::size_t n = std::min(a.size(), b.size());
    std::size_t i = 0;
    // Blocks are only tested for equality, so the machine's byte order does not matter; the byte
    // loop below finds the differing position and decides.
    for (; i + 8 <= n; i += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a.data() + i, 8);
        std::memcpy(&y, b.data() + i, 8);
        if (x != y) break;
    }
    for (; i < n; ++i) {
        auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x == y) continue;
        // "a/b" sorts before "a-b" although "-" is the smaller byte.
        if (x == '/') return true;
        if (y == '/') return false;
        return x < y;
    }
    return a.size() < b.size();
}

std::string_view below_root(std::string_view path, std::string_view root) {
    Components cp(path), cr(root);
    for (;;) {
        auto r = cr.next();
        if (!r) break;
        auto p = cp.next();
        // "/p/apple/x" is not below "/p/app", because "apple" and "app" are compared whole.
        if (!p || *p != *r) return path;
    }
    // cp stands just after the root's last component: for "/p/app/src/a.c" and root "/p/app/" the
    // rest is "/src/a.c", which becomes "src/a.c".
    std::string_view rest = path.substr(cp.position());
    while (rest.starts_with('/')) rest.remove_prefix(1);
    return rest;
}

std::vector<std::string> walk(const std::string& root) {
    std::vector<std::string> paths = walk_files(root);
    if (paths.size() > MAX_INDEXED_FILES) {
        // Keep the shallowest files; ties at the cut depth go by path order.
        std::vector<std::pair<std::size_t, std::string>> keyed;
        keyed.reserve(paths.size());
        // The string is moved only while the pair is built, after depth_of has read it, whichever
        // argument is evaluated first.
        for (auto& p : paths) keyed.emplace_back(depth_of(p), std::move(p));
        // Only the choice of files matters here, so a partial selection is enough; the sort below
        // puts them in order.
        std::nth_element(keyed.begin(), keyed.begin() + MAX_INDEXED_FILES, keyed.end(),
                         [](const auto& x, const auto& y) {
                             return x.first != y.first ? x.first < y.first : path_less(x.second, y.second);
                         });
        keyed.resize(MAX_INDEXED_FILES);
        paths.clear();
        for (auto& [depth, p] : keyed) paths.push_back(std::move(p));
    }
    std::sort(paths.begin(), paths.end(), [](const std::string& x, const std::string& y) { return path_less(x, y); });
    return paths;
}

std::optional<FileList> current(const std::string& root) {
    std::lock_guard lock(index_mutex());
    const auto& slot = index_slot();
    if (!slot || !same_root(slot->root, root) || slot->generation != GEN.load()) return std::nullopt;
    auto age = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - slot->built).count();
    // Age is cut to whole seconds: 29.9 s counts as 29 and is reused, 30.0 s is not.
    if (age >= REUSE_SECONDS) return std::nullopt;
    // Copies the shared pointer, so a caller's list stays alive and unchanged when the slot is
    // replaced.
    return slot->files;
}

FileList files_for(const std::string& root) {
    if (auto cached = current(root)) return *cached;
    std::lock_guard walking(walk_mutex());
    // Another thread may have walked this root while this one waited for the lock; its list then
    // saves a second walk.
    if (auto cached = current(root)) return *cached;
    // Read before the walk: a bump during it leaves this entry behind GEN, so the next request
    // walks again. Read afterwards, it would mark a list that missed the change as current.
    std::uint64_t generation = GEN.load();
    auto files = std::make_shared<const std::vector<std::string>>(walk(root));
    {
        std::lock_guard lock(index_mutex());
        index_slot() = FileIndex{root, Clock::now(), files, generation};
    }
    return files;
}

void refresh_in_background() {
    // Raised before the thread exists, so current refuses the old list from this moment on.
    GEN.fetch_add(1);
    std::string root;
    {
        std::lock_guard lock(index_mutex());
        if (!index_slot()) return;
        root = index_slot()->root;
    }
    try {
        std::thread([root = std::move(root)] { (void)files_for(root); }).detach();
    } catch (const std::system_error&) {
        // No thread for the rebuild: the index is already stale, so the next request walks itself.
    }
}

}  // namespace search_walk

namespace search {

Result<std::uint64_t> refresh_index(const std::string& root) {
    struct stat st {};
    // Checked here because files_for reports no error, and a bad root would look like an empty
    // folder. stat follows links, so a link to a folder passes.
    if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail("Not a directory: " + root);
    return static_cast<std::uint64_t>(search_walk::files_for(root)->size());
}

}  // namespace search
