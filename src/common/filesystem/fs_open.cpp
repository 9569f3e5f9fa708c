// Opening a file with the desktop's default application and showing a folder in the file manager,
// both through "xdg-open" started directly (no shell) with one absolute path as its only argument,
// so no path can become an option. It starts as every child does (support/child_process: no
// descriptor of ours, no blocked signal) and is reaped by a small thread of its own, which also
// tells whether it failed.

#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "common/filesystem/fs_cmds.hpp"
#include "common/filesystem/fs_ops.hpp"
#include "support/child_process.hpp"

namespace fs_cmds {
namespace {

constexpr const char* OPENER = "xdg-open";
// xdg-open ends soon when nothing can open the path, and soon after handing it on in the desktops
// it knows; elsewhere it runs the application itself and ends with it. So its status is awaited
// this long (a script of many small programs is slow on a busy machine; the pool grows, so a wait
// holds up no other work), and an opener still running then has found an application.
constexpr auto VERDICT_WAIT = std::chrono::seconds(60);
constexpr int NO_APPLICATION = 3;  // xdg-open's status when no method can open the path

std::string failure_text(const std::string& argument, int status) {
    if (WIFEXITED(status) && WEXITSTATUS(status) == NO_APPLICATION)
        return "No application is set up to open " + argument;
    std::string how = WIFEXITED(status) ? "status " + std::to_string(WEXITSTATUS(status))
                                        : "signal " + std::to_string(WTERMSIG(status));
    return "Could not open " + argument + " (" + OPENER + " ended with " + how + ")";
}

Result<void> start_opener(const std::string& argument) {
    if (!argument.starts_with('/')) return fail(std::string(fs_ops::PATH_RULE));  // never an option
    child_process::Command command;
    command.program = OPENER;
    command.args = {argument};
    // The application it starts may outlive us and write to its output: the null device, not a pipe
    // that would break once we stop reading.
    command.output = child_process::Output::Null;
    auto started = child_process::spawn(command, child_process::Input::Null);
    if (!started) {
        // The system's "No such file or directory" would read as if the file itself were missing.
        int why = 0;
        if (!pseudo_terminal::resolve_program(OPENER, command.env, ".", &why) && why == ENOENT)
            return fail(std::string("No opener (").append(OPENER).append(") is installed to open ").append(argument));
        return fail(started.error());
    }
    pid_t pid = started->pid;
    auto verdict = std::make_shared<std::promise<std::optional<int>>>();
    std::future<std::optional<int>> status = verdict->get_future();
    try {
        std::thread([pid, verdict] { verdict->set_value(child_process::wait(pid)); }).detach();
    } catch (const std::system_error&) {
        return {};  // no reaper thread: the child stays a zombie until the process ends, unjudged
    }
    if (status.wait_for(VERDICT_WAIT) != std::future_status::ready) return {};
    std::optional<int> ended = status.get();
    if (!ended || (WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0)) return {};
    return fail(failure_text(argument, *ended));
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool launcher_name(const std::string& path) {
    if (fs_ops::is_launchable(path)) return true;
    std::string_view name = fs_ops::last_component(path);
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    std::string ext(name.substr(dot + 1));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext == "desktop";
}

// Executables and desktop launchers run rather than open: an execute bit, a script or program
// extension or a ".desktop" entry, judged on the path and on the file a link leads to.
bool would_launch(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) return true;
    if (launcher_name(path)) return true;
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return false;
    std::string target = real;
    std::free(real);
    return launcher_name(target);
}

}  // namespace

Result<void> fs_open_default(std::string path) {
    TRY(fs_ops::checked(path));
    if (!exists(path)) return fail("Path no longer exists");
    if (would_launch(path)) return fail("Won't launch an executable or script from the file tree");
    return start_opener(path);
}

Result<void> fs_reveal(std::string path) {
    TRY(fs_ops::checked(path));
    if (!exists(path)) return fail("Path no longer exists");
    return start_opener(fs_ops::parent_or_self(path));
}

}  // namespace fs_cmds
