/*
 * Checks from a command line alone whether an agent is started with its permission prompts off,
 * and checks the two helpers that split arguments into words and reduce a path to a program name.
 */
#include "terminal/launch_permissions.hpp"

#include <gtest/gtest.h>

namespace terminal_launch_permissions_test {

// The same switch counts for one program and not another: "-y" matters after gemini but not after
// npx. Switches are matched with their case, program names without it.
TEST(LaunchPermissions, RecognisesBypassSwitches) {
    struct Case {
        std::vector<std::string> argv;
        bool off;
    };
    const std::vector<Case> cases = {
        {{"claude", "--dangerously-skip-permissions"}, true},
        {{"claude", "--DANGEROUSLY-SKIP-PERMISSIONS"}, false},
        {{"/usr/local/bin/gemini", "-y"}, true},
        {{"/usr/bin/npx", "-y", "some-package"}, false},
        {{"QWEN.cmd", "-y"}, true},
        {{"codex", "-a", "never"}, true},
        {{"codex", "--ask-for-approval=never"}, true},
        {{"codex", "-a", "on-request"}, false},
        {{"codex", "-a"}, false},
        {{"cursor-agent", "--force"}, true},
        {{"rm", "-f", "x"}, false},
        {{"bash", "-c", "claude '--dangerously-skip-permissions';"}, true},
        {{"claude", "--permission-mode", "bypassPermissions"}, true},
        {{"claude", "--permission-mode", "plan"}, false},
        {{"gemini", "--approval-mode", "yolo"}, true},
        {{"node", "C:\\tools\\Gemini.cmd.exe", "-y"}, true},
        {{"node", "C:\\tools\\Gemini.exe.cmd", "-y"}, false},  // ".exe" is cut before ".cmd" only
        {{}, false},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.argv) shown += a + " ";
        EXPECT_EQ(launch_permissions::permissions_off(c.argv), c.off) << shown;
    }
}

TEST(LaunchPermissions, WordsAndNames) {
    // Blanks, quotes and semicolons all separate words, so a switch inside a "-c" script is found
    // too; an argument made only of them adds nothing.
    EXPECT_EQ(launch_permissions::words({"sh", "  -c \t\"a b\";", "';'"}),
              (std::vector<std::string>{"sh", "-c", "a", "b"}));
    EXPECT_EQ(launch_permissions::names("/usr/bin/Codex.EXE"), "codex.exe");  // endings are cut before the case change
    // Both ".exe" endings go first, then ".cmd". In the next row ".cmd" is cut twice, but ".exe"
    // is not tried again.
    EXPECT_EQ(launch_permissions::names("C:\\bin\\tool.cmd.exe.exe"), "tool");
    EXPECT_EQ(launch_permissions::names("tool.exe.cmd.cmd"), "tool.exe");
}

}  // namespace terminal_launch_permissions_test
