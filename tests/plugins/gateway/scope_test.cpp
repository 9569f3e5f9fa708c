// Per-terminal upstream connections, and the command guard's test of view and document origins.

#include "plugins/gateway/scope.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "plugins/catalog/catalog.hpp"
#include "plugins/gateway/caller_identity.hpp"
#include "plugins/gateway/gateway.hpp"
#include "plugins/gateway/view_origin.hpp"
#include "plugins/sign_in/upstream.hpp"
#include "temp_dir.hpp"

namespace plugins_scope_test {

namespace {

// Ids that the registry below reports as alive. It is never cleared, so ids stay in it for later
// tests in the same process.
std::set<std::string> g_live;

// The second callback reads g_live at the moment it is asked, so a test can start or end a
// terminal by changing the set, without registering again.
void live_terminals() {
    plugins::terminal::set_registry({[](std::uint32_t) { return std::optional<std::string>(); },
                                     [](std::string_view id) { return g_live.contains(std::string(id)); }});
}

plugins::catalog::PluginSpec spec(const char* id) {
    plugins::catalog::PluginSpec s;
    s.id = id;
    return s;
}

TEST(Upstreams, OnePerTerminalAndPluginSharedByEveryPath) {
    live_terminals();
    plugins::scope::Upstreams upstreams;
    auto a = spec("a"), b = spec("b");
    auto first = upstreams.get(a, "t1");
    EXPECT_EQ(upstreams.get(a, "t1"), first);
    EXPECT_NE(upstreams.get(a, "t2"), first);
    EXPECT_NE(upstreams.get(b, "t1"), first);
    // Resetting a plugin id that has no connection must be harmless.
    upstreams.reset("nobody-used-this");
    upstreams.reset("a");
    EXPECT_EQ(upstreams.get(a, "t1"), first) << "a reset keeps the entry";

    // Both threads ask for a key not used before, so they may race to create it and must still get
    // the same object. x and y are read only after both joins.
    std::shared_ptr<plugins::upstream::Upstream> x, y;
    std::thread one([&] { x = upstreams.get(a, "t9"); });
    std::thread two([&] { y = upstreams.get(a, "t9"); });
    one.join();
    two.join();
    EXPECT_EQ(x, y);
}

TEST(Upstreams, ANewTerminalSweepsEndedOnesAtSixtyFourKeys) {
    live_terminals();
    plugins::scope::Upstreams upstreams;
    auto a = spec("a");
    // Each id is marked alive before its first get, so a sweep during the filling would find
    // nothing to remove.
    for (int i = 0; i < 64; ++i) {
        g_live.insert("t" + std::to_string(i));
        (void)upstreams.get(a, "t" + std::to_string(i));
    }
    // Ten terminals end, but the count stays at 64 until a new terminal asks for a connection.
    for (int i = 0; i < 10; ++i) g_live.erase("t" + std::to_string(i));
    (void)upstreams.get(a, "t20");
    EXPECT_EQ(upstreams.terminals(), 64u) << "an existing terminal removes nothing";
    g_live.insert("new");
    (void)upstreams.get(a, "new");
    // 64 keys less the 10 ended ones, plus the new one, makes 55.
    EXPECT_EQ(upstreams.terminals(), 55u);

    // Nine more bring 55 back to 64, the size at which the next new terminal sweeps again.
    for (int i = 0; i < 9; ++i) {
        g_live.insert("more" + std::to_string(i));
        (void)upstreams.get(a, "more" + std::to_string(i));
    }
    EXPECT_EQ(upstreams.terminals(), 64u);
    g_live.insert("beyond");
    (void)upstreams.get(a, "beyond");
    EXPECT_EQ(upstreams.terminals(), 65u) << "all alive: no cap";
}

TEST(FromViewOrigin, OnlyWhileTheGatewayRuns) {
    testing_shell::TempDir dir;
    // Stands in the place of a view's key, which is 32 hex digits. No view was opened for it, so
    // only the shape of the host is being tested.
    const std::string key(32, 'a');
    auto headers = [](std::string origin) {
        return std::vector<std::pair<std::string, std::string>>{{"Origin", std::move(origin)}};
    };
    EXPECT_FALSE(plugins::from_view_origin(headers("http://p-" + key + ".localhost:1")));
    auto gateway = plugins::gateway::ensure(app::AppHandle{}, dir.path());
    ASSERT_TRUE(gateway);
    // The gateway chooses its port at run time, so it is read from the text after the last colon
    // of the URL.
    const std::string port((*gateway)->url.substr((*gateway)->url.rfind(':') + 1));
    EXPECT_TRUE(plugins::from_view_origin(headers("http://p-" + key + ".localhost:" + port)));
    EXPECT_TRUE(plugins::from_view_origin(headers(plugins::scope::view_origin((*gateway)->url, "x", "t"))));
    // Document hosts start with "d-" instead of "p-", and a trailing slash after the port is
    // accepted.
    EXPECT_TRUE(plugins::from_view_origin(headers("http://d-" + key + ".localhost:" + port + "/")));
    EXPECT_TRUE(plugins::from_view_origin(headers((*gateway)->url)));
    EXPECT_FALSE(plugins::from_view_origin(headers("app://localhost")));
    // One stray byte after the right port is enough to refuse the origin.
    EXPECT_FALSE(plugins::from_view_origin(headers("http://p-" + key + ".localhost:" + port + "\x7f")));
    EXPECT_FALSE(plugins::from_view_origin({}));
}

}  // namespace

}  // namespace plugins_scope_test
