/*
 * Path checks and comparisons made on the text of a path, and file system changes built on them
 * with POSIX calls. One splitter cuts a path into components, and the parent, last-component,
 * equality and prefix functions work on its result, so they agree on what repeated slashes and
 * inner dots mean. A recursive copy walks the source tree and passes one list of what it created
 * through its levels; when a level fails, the error travels up and the list is undone from its
 * end. Failures travel as Results, or as errno numbers from the folder makers.
 */
#include "common/filesystem/fs_ops.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "support/fd.hpp"
#include "support/fs.hpp"
#include "support/utf8.hpp"

namespace fs_ops {
namespace {

// Entries are lower-case and without the dot, the form extension_of returns; one written otherwise
// would never match.
constexpr std::array<std::string_view, 20> LAUNCHABLE = {
    "js",  "sh",  "exe", "com", "bat", "cmd", "scr", "msi", "lnk",     "ps1",
    "vbs", "vbe", "jse", "wsf", "hta", "jar", "reg", "app", "command", "appimage",
};

// Components as a path parser sees them: "/" first for an absolute path, repeated separators and
// inner "." components dropped.
std::vector<std::string_view> components(std::string_view p) {
    // The views point into p, so the string behind it must outlive the result. "/a//./b/" gives
    // "/", "a", "b"; a leading "." of a relative path is kept, and so is every "..", since only
    // the disk can tell where it leads.
    std::vector<std::string_view> out;
    if (p.starts_with('/')) out.emplace_back("/");
    std::size_t i = 0;
    while (i < p.size()) {
        while (i < p.size() && p[i] == '/') ++i;
        if (i >= p.size()) break;
        std::size_t end = std::min(p.find('/', i), p.size());
        std::string_view part = p.substr(i, end - i);
        if (part != "." || out.empty()) out.push_back(part);
        i = end;
    }
    return out;
}

// Only ASCII letters are lower-cased. "Run.SH" gives "sh"; ".bashrc", whose one dot comes first,
// and "name." both give an empty extension.
std::string extension_of(std::string_view name) {
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    std::string ext(name.substr(dot + 1));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

// What a copy created, in the order it created it, so that a copy that fails can take it back.
using Created = std::vector<std::string>;

Result<void> copy_file(const std::string& from, const std::string& to, mode_t mode, Created& created) {
    files::Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return fail(files::os_error(errno));
    // O_EXCL tells a file this copy makes from one that was there already. Only the former goes
    // into created, so undoing a failed copy does not delete a file that existed before it.
    files::Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (out)
        created.push_back(to);
    else if (errno == EEXIST)
        out = files::Fd(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!out) return fail(files::os_error(errno));
    int err = 0;
    char buffer[1 << 16];
    for (;;) {
        ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            err = errno;
            break;
        }
        if (n == 0) break;
        if (!files::write_all(out.get(), std::string_view(buffer, static_cast<size_t>(n)))) {
            err = errno;
            break;
        }
    }
    // The mode given to open is cut by the umask, so the source's permissions are set here on the
    // open file; 07777 drops the file-type bits of st_mode.
    if (!err && ::fchmod(out.get(), mode & 07777) != 0) err = errno;
    // Closing can report a write error that came late, so its result counts too, unless an earlier
    // error is already held.
    if (out.close() != 0 && !err) err = errno;
    if (err) return fail(files::os_error(err));
    return {};
}

// The canonical form of a path that may not exist yet: its deepest existing ancestor resolved,
// the rest appended.
std::string resolved(const std::string& path) {
    // With "/a" a link to "/b" and nothing below it, "/a/x/y" moves "y" and then "x" from head to
    // tail, resolves "/a" and gives "/b/x/y".
    std::string head = path;
    std::string tail;
    for (;;) {
        if (char* real = ::realpath(head.c_str(), nullptr)) {
            std::string out = real;
            std::free(real);
            if (!tail.empty()) out.append(out.ends_with('/') ? "" : "/").append(tail);
            return out;
        }
        auto comps = components(head);
        if (comps.size() <= 1) return path;
        std::string_view last = comps.back();
        // last is a view into head, so tail must be built before head is replaced.
        tail = tail.empty() ? std::string(last) : std::string(last) + "/" + tail;
        head = parent_or_self(head);
    }
}

}  // namespace

Result<void> no_nul(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) return fail(std::string(NUL_IN_PATH));
    return {};
}

Result<std::string> checked(const std::string& path) {
    TRY(no_nul(path));
    if (!path.starts_with('/')) return fail(std::string(PATH_RULE));
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t end = std::min(path.find('/', start), path.size());
        std::string_view part = std::string_view(path).substr(start, end - start);
        // Whole components are compared, so "/a/..b" passes while "/a/../b" fails. The empty parts
        // left by repeated or trailing slashes pass as well.
        if (part == "." || part == "..") return fail(std::string(PATH_RULE));
        start = end + 1;
    }
    return path;
}

std::string entry_path(std::string_view path) {
    // "/a/b//" gives "/a/b"; a path of slashes alone gives "/", and an empty one stays empty.
    std::size_t end = path.find_last_not_of('/');
    if (end == std::string_view::npos) return path.empty() ? std::string() : std::string("/");
    return std::string(path.substr(0, end + 1));
}

std::string_view last_component(std::string_view path) {
    auto comps = components(path);
    if (comps.empty()) return {};
    std::string_view last = comps.back();
    if (last == "/" || last == "..") return {};
    return last;
}

std::string already_exists(std::string_view path) {
    std::string_view name = last_component(path);
    // A name that is not valid UTF-8 is replaced too, so the message itself stays valid text.
    if (name.empty() || !utf8::valid(name)) name = "item";
    return "\"" + std::string(name) + "\" already exists";
}

Result<void> must_not_exist(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return fail(already_exists(path));
    return {};
}

int make_dirs(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) == 0) return 0;
    int err = errno;
    if (err == EEXIST) {
        struct stat st {};
        // stat follows links, so a link to a folder counts as the folder; anything else holding
        // the name is an error.
        return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : EEXIST;
    }
    if (err != ENOENT) return err;
    std::string parent = parent_or_self(path);
    // A path that is its own parent has nothing left to create above it, which ends the recursion.
    if (parent == path || parent.empty()) return err;
    if (int up = make_dirs(parent); up != 0) return up;
    if (::mkdir(path.c_str(), 0777) == 0) return 0;
    err = errno;
    struct stat st {};
    // Something else may have made the folder since the first attempt; that serves as well as
    // having made it here.
    if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    return err;
}

bool same_path(std::string_view a, std::string_view b) { return components(a) == components(b); }

// "/a/bc" does not start with "/a/b", as whole components are matched; a path does start with
// itself.
bool starts_with_path(std::string_view path, std::string_view prefix) {
    auto p = components(path), q = components(prefix);
    return q.size() <= p.size() && std::equal(q.begin(), q.end(), p.begin());
}

std::string parent_or_self(std::string_view path) {
    auto comps = components(path);
    // The root and a single relative name come back as they are, which callers climbing upwards
    // test for to stop. Otherwise "/a/b/" gives "/a" and "/a" gives "/".
    if (comps.size() <= 1) return std::string(path);
    std::string out;
    for (std::size_t i = 0; i + 1 < comps.size(); ++i) {
        if (comps[i] == "/")
            out = "/";
        else
            out.append(out.empty() || out.ends_with('/') ? "" : "/").append(comps[i]);
    }
    return out;
}

namespace {

// Creates the folder with its missing ancestors, noting the ones it created.
int make_dirs_noting(const std::string& path, Created& created) {
    std::vector<std::string> missing;
    struct stat st {};
    // The missing folders are listed before make_dirs runs, since afterwards they look like any
    // older folder. For "/a/x/y" with only "/a" there, the list is "/a/x/y", "/a/x".
    for (std::string p = path; ::lstat(p.c_str(), &st) != 0 && errno == ENOENT; p = parent_or_self(p)) {
        missing.push_back(p);
        if (parent_or_self(p) == p) break;
    }
    int err = make_dirs(path);
    // Walked backwards so that parents enter created before their children, and done even when
    // make_dirs failed, since it may have made some ancestors first.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        if (::lstat(it->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) created.push_back(*it);
    return err;
}

Result<void> copy_into(const std::string& from, const std::string& to, Created& created) {
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) return fail(files::os_error(errno));
    if (S_ISDIR(st.st_mode)) {
        // Canonical forms too: a link on the way to the target could place it inside the source.
        if (starts_with_path(to, from) || starts_with_path(resolved(to), resolved(from)))
            return fail("Cannot copy a folder into itself");
        // A target folder that exists already is accepted but not noted, so the copy merges into
        // it and an undo leaves it in place.
        if (int err = make_dirs_noting(to, created); err != 0) return fail(files::os_error(err));
        DIR* dir = ::opendir(from.c_str());
        if (!dir) return fail(files::os_error(errno));
        std::vector<std::string> names;
        for (;;) {
            // readdir returns null both at the end and on an error; only errno, cleared before
            // each call, tells them apart.
            errno = 0;
            dirent* e = ::readdir(dir);
            if (!e) {
                int err = errno;
                if (err != 0) {
                    ::closedir(dir);
                    return fail(files::os_error(err));
                }
                break;
            }
            std::string_view name = e->d_name;
            if (name != "." && name != "..") names.emplace_back(name);
        }
        ::closedir(dir);
        auto join = [](const std::string& base, const std::string& name) {
            return base.ends_with('/') ? base + name : base + "/" + name;
        };
        // The names were collected and the folder closed first, so a deep tree does not hold one
        // open folder per level.
        for (const auto& name : names) TRY(copy_into(join(from, name), join(to, name), created));
        return {};
    }
    if (S_ISLNK(st.st_mode)) return {};
    if (!S_ISREG(st.st_mode)) return fail("the source path is neither a regular file nor a symlink to a regular file");
    return copy_file(from, to, st.st_mode, created);
}

}  // namespace

Result<void> copy_recursive(const std::string& from, const std::string& to) {
    // std::remove takes a folder only when it is empty, so the undo depends on this list's order.
    // Its own failures are ignored, and the caller gets the copy's error.
    Created created;
    auto copied = copy_into(from, to, created);
    // A partial copy would later open as a whole file: what this copy created goes, newest first.
    // A folder that something else has filled meanwhile stays.
    if (!copied)
        for (auto it = created.rbegin(); it != created.rend(); ++it) (void)std::remove(it->c_str());
    return copied;
}

bool is_launchable(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::string_view name = last_component(path);
    if (!utf8::valid(name)) return false;
    std::string ext = extension_of(name);
    return !ext.empty() && std::find(LAUNCHABLE.begin(), LAUNCHABLE.end(), ext) != LAUNCHABLE.end();
}

}  // namespace fs_ops
