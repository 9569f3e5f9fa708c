/*
 * Checks the admission rule for plugin commands from three sides: the contents of the admitted
 * set, the yes or no given for a command name, window label and content origin, and the refusal
 * text. The tests share no state and call plain functions, so they can run in any order. A change
 * to the admitted set has to be matched by the count and the plugin list in the first test.
 */
#include "app/shell_permissions.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace app_shell_permissions_test {

using namespace shell_permissions;

TEST(ShellPermissions, SetHoldsTheHundredAndTenCommandsOfTwelvePlugins) {
    auto names = admitted();
    EXPECT_EQ(names.size(), 110u);
    std::set<std::string> plugins;
    for (auto name : names) {
        ASSERT_TRUE(name.starts_with("plugin:")) << name;
        auto bar = name.find('|');
        ASSERT_NE(bar, std::string_view::npos) << name;
        // The prefix "plugin:" is 7 characters long, so in "plugin:sql|load" the bar is at 10 and
        // substr(7, 3) gives "sql". The set folds repeated plugins into one entry.
        plugins.emplace(name.substr(7, bar - 7));
    }
    EXPECT_EQ(plugins, (std::set<std::string>{"app", "dialog", "event", "image", "menu", "path", "resources", "shell",
                                              "sql", "tray", "webview", "window"}));
}

TEST(ShellPermissions, AdmitsOnlyListedNamesExactlyInMainAndDetachedWindowsWithLocalContent) {
    struct Case {
        const char* name;
        const char* window;
        bool local;
        bool admitted;
    };
    // Each refused row changes one thing in an admitted call where it can: case, a trailing space,
    // an empty command or a lost prefix. "detached-" passes with nothing after the hyphen, while
    // "detached" without it fails.
    const Case cases[] = {
        {"plugin:sql|load", "main", true, true},
        {"plugin:sql|load", "detached-42", true, true},
        {"plugin:sql|load", "detached-doc-7", true, true},
        {"plugin:sql|load", "detached-", true, true},
        {"plugin:event|listen", "main", true, true},
        {"plugin:window|show", "main", true, false},         // not in the set
        {"plugin:sql|load", "main", false, false},           // remote content
        {"plugin:sql|load", "test-preview-1", true, false},  // not a covered window
        {"plugin:sql|load", "Main", true, false},
        {"plugin:sql|load", "detached", true, false},
        {"plugin:SQL|load", "main", true, false},
        {"plugin:sql|load ", "main", true, false},
        {"plugin:sql|", "main", true, false},
        {"sql|load", "main", true, false},
        {"", "main", true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(admits(c.name, c.window, c.local), c.admitted)
            << c.name << " in " << c.window << " local " << c.local;
}

TEST(ShellPermissions, RefusalTextNamesTheCommand) {
    EXPECT_EQ(not_allowed("plugin:window|show"), "Command plugin:window|show not allowed by ACL");
    EXPECT_TRUE(is_plugin_command("plugin:window|show"));
    EXPECT_FALSE(is_plugin_command("pong"));
}

}  // namespace app_shell_permissions_test
