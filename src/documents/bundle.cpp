/*
 * Turns a folder on disk into a sorted list of paths and contents, and writes such a list back
 * out. read walks the tree with its own stack of pending folders, checks an entry's kind before
 * opening it, and ends by sorting and hashing what it gathered. The first problem stops either
 * direction with an error: read then returns no bundle at all, while write_to leaves behind the
 * files it had already written.
 */
#include "documents/bundle.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "documents/manifest.hpp"
#include "support/encoding.hpp"
#include "support/fd.hpp"
#include "support/fs.hpp"
#include "support/utf8.hpp"

namespace documents::bundle {
namespace {

Error os(int err) { return fail(files::os_error(err)); }

// A folder still to be read: its place on disk, the relative path its children's names are
// appended to, and its level, 0 for the chosen folder.
struct Pending {
    std::filesystem::path path;
    std::string prefix;
    int depth;
};

}  // namespace

// The two figures repeat MAX_FILES and MAX_BYTES (33554432 is 32 x 1024 x 1024), so a change there
// needs one here.
std::string too_large() { return "The provider is too large (512 files and 32 MiB maximum)."; }

// A file name cannot contain the zero byte and a digest has a fixed length, so a path and its
// digest cannot run into each other. The same files in another order hash differently, so callers
// sort first.
std::string hash(const Files& files) {
    std::string input;
    for (const auto& [path, bytes] : files) {
        input += path;
        input += '\0';
        input += digest::sha256_hex(bytes);
        input += '\n';
    }
    return digest::sha256_hex(input);
}

std::uint64_t Bundle::bytes() const {
    std::uint64_t total = 0;
    for (const auto& file : files) total += file.second.size();
    return total;
}

Result<Bundle> read(const std::filesystem::path& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return os(errno);
    if (!S_ISDIR(st.st_mode)) return fail("Choose the provider's folder.");
    Bundle bundle;
    std::size_t total = 0;
    std::vector<Pending> stack{{folder, "", 0}};
    while (!stack.empty()) {
        auto current = std::move(stack.back());
        stack.pop_back();
        std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(current.path.c_str()), &::closedir);
        if (!dir) return os(errno);
        std::vector<std::string> names;
        // readdir returns null both at the end and on failure; only errno tells them apart, so it
        // is cleared before each call.
        errno = 0;
        while (auto* entry = ::readdir(dir.get())) {
            std::string_view name = entry->d_name;
            if (name != "." && name != "..") names.emplace_back(name);
            errno = 0;
        }
        if (errno != 0) return os(errno);
        int depth = current.depth + 1;
        for (const auto& raw : names) {
            auto name = utf8::lossy(raw);
            if (name.starts_with('.')) continue;
            if (!manifest::valid_segment(name)) return fail("Unsupported file name \"" + name + "\" in the provider.");
            auto relative = current.prefix.empty() ? name : current.prefix + "/" + name;
            auto path = current.path / raw;
            if (::lstat(path.c_str(), &st) != 0) return os(errno);
            if (S_ISDIR(st.st_mode)) {
                // Seven levels of folders below the chosen one are accepted, with files in the
                // seventh; a folder at level 8 is refused.
                if (depth > MAX_DEPTH) return fail("The provider folder is nested too deeply.");
                stack.push_back({path, relative, depth});
            } else if (S_ISLNK(st.st_mode)) {
                return fail("\"" + relative + "\" is a link; providers must contain real files.");
            } else if (S_ISREG(st.st_mode)) {
                // The entry may have been swapped since lstat: O_NOFOLLOW refuses a link,
                // O_NONBLOCK keeps a pipe from blocking the open, and fstat checks what was really
                // opened.
                files::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
                if (!fd) return os(errno);
                if (::fstat(fd.get(), &st) != 0) return os(errno);
                if (!S_ISREG(st.st_mode)) return fail("The provider changed while it was being read.");
                // At most one byte past the room left: an oversized file costs no more than that.
                std::size_t room = MAX_BYTES - total;
                std::string bytes;
                char buffer[65536];
                // With 2 bytes of room the loop asks for 3: a 2-byte file ends at end-of-file and
                // fits, a third byte ends the loop and is refused below.
                while (bytes.size() <= room) {
                    auto want = std::min(sizeof buffer, room + 1 - bytes.size());
                    auto got = ::read(fd.get(), buffer, want);
                    if (got < 0 && errno == EINTR) continue;
                    if (got < 0) return os(errno);
                    if (got == 0) break;
                    bytes.append(buffer, static_cast<std::size_t>(got));
                }
                if (bytes.size() > room || bundle.files.size() >= MAX_FILES) return fail(too_large());
                total += bytes.size();
                bundle.files.emplace_back(std::move(relative), std::move(bytes));
            }
            // Sockets, pipes and devices are skipped.
        }
    }
    // Directory order is arbitrary, and the hash depends on order. Byte order puts "a-b.js" before
    // "a/b.js".
    std::sort(bundle.files.begin(), bundle.files.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    bundle.hash = hash(bundle.files);
    return bundle;
}

Result<void> Bundle::write_to(const std::filesystem::path& folder) const {
    for (const auto& [relative, bytes] : files) {
        auto path = folder / relative;
        std::error_code ec;
        files::create_private_folders(path.parent_path(), ec);
        if (ec) return fail(files::os_error(ec.value()));
        files::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd) return fail(relative + ": " + files::os_error(errno));
        if (auto written = files::write_all(fd.get(), bytes); !written) return fail(relative + ": " + written.error());
    }
    return {};
}

}  // namespace documents::bundle
