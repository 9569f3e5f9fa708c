/*
 * Reads process records out of /proc by parsing each process's stat text, and for full records
 * also its exe link and cmdline. read_all() and read_one() share read_process(), while
 * session_members() needs only stat and skips the rest. Processes may end at any moment during a
 * scan, so a failed open, read or parse of stat drops that entry and the scan goes on.
 */
#include "support/process_list.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "support/fd.hpp"
#include "support/fs.hpp"

namespace process_list {
namespace {

// Reads a /proc file at `dirfd`/`name` into `buffer` (reused); false when it cannot be read or is empty.
bool read_file(int dirfd, const char* name, std::string& buffer) {
    return files::read_regular(name, buffer, SIZE_MAX, dirfd) && !buffer.empty();
}

template <typename T>
bool number(std::string_view text, T& out) {
    // The whole text must be digits that fit T: "12" passes, while "12a", "self" and an empty text
    // fail. This is also what picks the process folders out of /proc.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

// "pid (name) S ppid ... starttime ...": the name may hold spaces and parentheses, so the fields
// after it are counted from the last ")".
bool parse_stat(std::string_view stat, Process& p) {
    // For "7 (a) b) S 1 ..." the first "(" and the last ")" give the name "a) b".
    std::size_t open = stat.find('(');
    std::size_t close = stat.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return false;
    p.name = std::string(stat.substr(open + 1, close - open - 1));
    std::string_view rest = stat.substr(close + 1);
    // Index i holds stat field i + 3, so the parent is at 1, the group at 2, the session at 3 and
    // the start time at 19.
    std::string_view fields[20];  // state (3) .. starttime (22)
    std::size_t count = 0;
    while (count < 20) {
        std::size_t begin = rest.find_first_not_of(' ');
        if (begin == std::string_view::npos) return false;
        rest.remove_prefix(begin);
        std::size_t end = rest.find(' ');
        fields[count++] = rest.substr(0, end);
        if (end == std::string_view::npos)
            rest = {};
        else
            rest.remove_prefix(end);
    }
    char state = fields[0].empty() ? '?' : fields[0].front();
    p.gone = state == 'Z' || state == 'X' || state == 'x';
    std::uint32_t parent = 0;
    // Parent 0 means there is none, so `parent` stays unset; the group, session and start time
    // must parse or the record is rejected.
    if (number(fields[1], parent) && parent != 0) p.parent = parent;
    return number(fields[2], p.group) && number(fields[3], p.session) && number(fields[19], p.start_time);
}

// One process from its /proc folder (`pid` already set), reusing the caller's buffers.
bool read_process(int proc_fd, const char* name, Process& p, std::string& buffer) {
    // Later reads go through this open folder, so if the process ends and its id is given out
    // again they fail instead of mixing in the new process's data.
    files::Fd dir(::openat(proc_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return false;
    const int dirfd = dir.get();
    if (!read_file(dirfd, "stat", buffer) || !parse_stat(buffer, p)) return false;
    char link[PATH_MAX];
    ssize_t n = ::readlinkat(dirfd, "exe", link, sizeof link);
    // readlinkat() adds no terminating NUL, so the length has to come from `n`.
    if (n > 0) p.exe.assign(link, static_cast<std::size_t>(n));
    if (read_file(dirfd, "cmdline", buffer)) {
        std::string_view rest = buffer;
        // Arguments each end in NUL: "ls\0-l\0" gives "ls" and "-l", with no empty one after the
        // last NUL. An empty argument in the middle is kept.
        while (!rest.empty()) {
            std::size_t end = rest.find('\0');
            p.args.emplace_back(rest.substr(0, end));
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 1);
        }
    }
    return true;
}

}  // namespace

std::vector<Process> read_all() {
    std::vector<Process> out;
    DIR* proc = ::opendir("/proc");
    if (!proc) return out;
    std::string buffer;
    while (dirent* entry = ::readdir(proc)) {
        Process p;
        if (!number(std::string_view(entry->d_name), p.pid)) continue;
        if (read_process(::dirfd(proc), entry->d_name, p, buffer)) out.push_back(std::move(p));
    }
    ::closedir(proc);
    return out;
}

std::optional<Process> read_one(std::uint32_t pid) {
    files::Fd proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!proc) return std::nullopt;
    Process p;
    p.pid = pid;
    std::string buffer;
    std::string name = std::to_string(pid);
    if (!read_process(proc.get(), name.c_str(), p, buffer)) return std::nullopt;
    return p;
}

std::vector<std::uint32_t> session_members(std::uint32_t session, std::uint64_t leader_start) {
    std::vector<std::uint32_t> out;
    DIR* proc = ::opendir("/proc");
    if (!proc) return out;
    std::string buffer;
    std::string path;
    bool reused = false;
    while (dirent* entry = ::readdir(proc)) {
        Process p;
        if (!number(std::string_view(entry->d_name), p.pid)) continue;
        path.assign(entry->d_name).append("/stat");
        if (!read_file(::dirfd(proc), path.c_str(), buffer) || !parse_stat(buffer, p)) continue;
        // The leader is checked even when it is a zombie, as it keeps its start time until it is
        // reaped.
        if (p.pid == session && p.start_time != leader_start) reused = true;
        if (p.session == session && !p.gone) out.push_back(p.pid);
    }
    ::closedir(proc);
    // Decided after the full scan, since members may be listed before the entry that shows the id
    // was reused.
    if (reused) out.clear();
    return out;
}

}  // namespace process_list
