/*
 * Spawns real shells and judges the launch settings by what each shell reports about itself on its
 * output pipes. A test fills in a Command, spawns it, reads the output to its end and then waits
 * for the pid, so the child is not waited for while its output sits unread. A program that cannot
 * be run shows up as a failed result from spawn, with no pid to reap.
 */
#include "support/child_process.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "temp_dir.hpp"

namespace support_child_process_test {

namespace {

// Returns once read gives 0, when the last write end is closed, or -1 on an error; the caller
// cannot tell the two apart.
std::string read_to_end(int fd) {
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

int wait_status(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

}  // namespace

TEST(ChildProcess, RunsWithAClearedEnvironmentAFolderAndItsOwnGroup) {
    testing_shell::TempDir dir;
    child_process::Command command;
    command.program = "/bin/sh";
    command.args = {
        "-c", "echo \"$ONLY|${HOME-unset}|$(pwd)|$(cut -d' ' -f5 /proc/$$/stat)|$$\"; read line; echo \"$line\" >&2"};
    command.env = child_process::Environment{};
    command.env.set("ONLY", "one value");
    command.cwd = dir.path().string();
    command.group = child_process::Group::New;

    auto child = child_process::spawn(command, child_process::Input::Pipe);
    ASSERT_TRUE(child) << child.error();
    ASSERT_EQ(::write(child->in.get(), "typed\n", 6), 6);
    child->in.reset();
    std::string out = read_to_end(child->out.get());
    const std::string pid = std::to_string(child->pid);
    // Field 5 of /proc/PID/stat is the process group, so its match with $$ and child->pid shows
    // that the shell leads its own group.
    EXPECT_EQ(out, "one value|unset|" + dir.path().string() + "|" + pid + "|" + pid + "\n");
    EXPECT_EQ(read_to_end(child->err.get()), "typed\n");
    EXPECT_EQ(wait_status(child->pid), 0);
}

TEST(ChildProcess, InheritsTheEnvironmentAndTheGroupByDefault) {
    ::setenv("QM_CHILD_TEST", "inherited", 1);
    child_process::Command command;
    command.program = "sh";  // looked up on PATH
    command.args = {"-c",
                    "echo \"$QM_CHILD_TEST\"; [ \"$(cut -d' ' -f5 /proc/$$/stat)\" = \"$(cut -d' ' -f5 "
                    "/proc/$PPID/stat)\" ] && echo same"};
    auto child = child_process::spawn(command, child_process::Input::Null);
    ASSERT_TRUE(child) << child.error();
    EXPECT_FALSE(child->in);
    EXPECT_EQ(read_to_end(child->out.get()), "inherited\nsame\n");
    wait_status(child->pid);

    command.program = "/nonexistent/program";
    EXPECT_FALSE(child_process::spawn(command, child_process::Input::Null));
}

}  // namespace support_child_process_test
