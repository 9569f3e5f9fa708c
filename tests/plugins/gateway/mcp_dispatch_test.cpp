// MCP dispatch over scripted plugin servers: the method table, protocol versions, tool entries,
// the prefix rule and the failures an agent sees.

#include "plugins/gateway/mcp.hpp"

#include <gtest/gtest.h>

#include "plugins/catalog/catalog.hpp"
#include "plugins/sign_in/upstream.hpp"

namespace plugins_mcp_dispatch_test {

namespace {

using nlohmann::json;
using plugins::mcp::dispatch;

// A plugin server that answers from a script and records what it was asked.
class Scripted : public plugins::upstream::Upstream {
public:
    // The tool list must be a JSON array of objects: tools() hands it out whole, and tool() reads
    // a name from each element.
    Scripted(const plugins::catalog::PluginSpec& entry, json tools) : Upstream(entry), m_tools(std::move(tools)) {}
    // Left unset, the plugin adds no paragraph of its own to the initialize instructions, as beta
    // does in the joining test.
    std::optional<std::string> own_instructions;
    // Makes tools() and tool() fail as an unreachable server would. request() doesn't look at it,
    // so a failed call is scripted with call_failure instead.
    bool down = false;
    // Fails request() alone, so the tool is still found and the failure comes from the call
    // itself.
    std::optional<std::string> call_failure;
    // Kept in call order, since the tests pick entries by index.
    std::vector<json> requests;

    std::optional<std::string> instructions() override { return own_instructions; }
    Result<json> tools() override {
        if (down) return fail("Connection refused (os error 111)");
        return m_tools;
    }
    // Finds the first exact match on the server's own name, so the caller must already have cut
    // off the plugin prefix. An empty name matches nothing here and ends in "Unknown tool " with
    // nothing after it.
    Result<json> tool(std::string_view name) override {
        if (down) return fail("Connection refused (os error 111)");
        for (const auto& t : m_tools)
            if (t.value("name", "") == name) return t;
        return fail("Unknown tool " + std::string(name));
    }
    Result<json> request(std::string_view method, const json& params, std::chrono::seconds) override {
        // Recorded before the failure check, so a call scripted to fail still shows up in
        // requests.
        requests.push_back(json{{"method", method}, {"params", params}});
        if (call_failure) return fail(*call_failure);
        return json{{"content", json::array({json{{"text", "done"}, {"type", "text"}}})}};
    }

private:
    json m_tools;
};

// The fixed description matters: the tool listing puts "Does things." into every expected tool
// description. Fields not set here keep their defaults.
plugins::catalog::PluginSpec spec(std::string id, std::string name = "Plugin") {
    plugins::catalog::PluginSpec s;
    s.id = std::move(id);
    s.name = std::move(name);
    s.description = "Does things.";
    return s;
}

// Gives null when the outcome is a result, so a comparison with an expected error fails with a
// readable difference instead of throwing.
json error_of(const plugins::mcp::Outcome& outcome) {
    if (auto* e = std::get_if<plugins::context::RpcError>(&outcome))
        return json{{"code", e->code}, {"message", e->message}};
    return json(nullptr);
}

// The mirror of error_of: an error becomes null. Indexing that null yields null again, so checks
// such as result["protocolVersion"] fail as mismatches rather than ending the test run.
json result_of(const plugins::mcp::Outcome& outcome) {
    if (auto* v = std::get_if<json>(&outcome)) return *v;
    return json(nullptr);
}

TEST(McpDispatch, NegotiatesTheProtocolVersion) {
    struct Row {
        json params;
        const char* version;
    } rows[] = {
        {{{"protocolVersion", "2024-11-05"}}, "2024-11-05"},
        {{{"protocolVersion", "2025-11-25"}}, "2025-11-25"},
        {{{"protocolVersion", "2099-01-01"}}, "2025-06-18"},
        {{{"protocolVersion", 20250326}}, "2025-06-18"},
        {json(nullptr), "2025-06-18"},
        {json::array(), "2025-06-18"},
    };
    // A version the gateway knows is echoed, so 2024-11-05 comes back unchanged. An unknown
    // version, a number in place of a string, and params that are null or an array all fall back
    // to 2025-06-18 without an error.
    for (const auto& row : rows) {
        auto result = result_of(dispatch("initialize", row.params, {}, {}));
        EXPECT_EQ(result["protocolVersion"], row.version) << row.params.dump();
    }
    auto base = result_of(dispatch("initialize", json(nullptr), {}, {}));
    EXPECT_EQ(base["serverInfo"], (json{{"name", "quillmark"}, {"title", "Quillmark plugins"}, {"version", "0.4.2"}}));
    EXPECT_EQ(base["capabilities"], (json{{"resources", json::object()}, {"tools", {{"listChanged", true}}}}));
    EXPECT_EQ(base["instructions"], plugins::context::instructions({})) << "no plugin: the base text alone";
    // A blank line is what separates the base text from a plugin's paragraph, so finding none
    // shows that no plugin part was added.
    EXPECT_EQ(base["instructions"].get<std::string>().find("\n\n"), std::string::npos);
}

TEST(McpDispatch, JoinsThePluginsOwnInstructions) {
    auto a = spec("alpha", "Alpha"), b = spec("beta", "Beta");
    auto ua = std::make_shared<Scripted>(a, json::array()), ub = std::make_shared<Scripted>(b, json::array());
    ua->own_instructions = "Use alpha well.";
    // The list holds pointers to a and b, so both specs have to outlive the dispatch call.
    std::vector<plugins::mcp::EnabledPlugin> list = {{&a, ua}, {&b, ub}};
    std::vector<const plugins::catalog::PluginSpec*> entries = {&a, &b};
    auto result = result_of(dispatch("initialize", json::object(), {}, list));
    // The base text is built from both entries, but only alpha gets a paragraph, made of its name,
    // its tool prefix and its own words. Beta has no instructions and leaves no empty heading
    // behind.
    EXPECT_EQ(result["instructions"],
              plugins::context::instructions(entries) + "\n\nAlpha (tools prefixed `alpha_`): Use alpha well.");
}

TEST(McpDispatch, ListsVisibleToolsAsAgentsSeeThem) {
    auto a = spec("alpha", "Alpha"), down = spec("down", "Down");
    // Each tool covers one rule: plain has no optional fields, view has them all plus a null
    // annotation, and hidden, both and nobody vary the visibility list. The last two vary where
    // the view address is given and which scheme it uses.
    json tools = json::array({
        json{{"name", "plain"}},
        json{{"name", "view"},
             {"description", "Shows."},
             {"inputSchema", {{"type", "object"}}},
             {"title", "View"},
             {"annotations", nullptr},
             {"outputSchema", {{"type", "object"}}},
             {"_meta", {{"ui", {{"resourceUri", "ui://alpha/view"}}}}}},
        json{{"name", "hidden"}, {"_meta", {{"ui", {{"visibility", {"app"}}}}}}},
        json{{"name", "both"}, {"description", "d"}, {"_meta", {{"ui", {{"visibility", {"app", "model"}}}}}}},
        json{{"name", "nobody"}, {"_meta", {{"ui", {{"visibility", json::array()}}}}}},
        json{{"name", "other-scheme"},
             {"description", "d"},
             {"_meta", {{"ui", {{"resourceUri", "https://x"}}}, {"ui/resourceUri", "ui://y"}}}},
        json{{"name", "old-key"}, {"description", "d"}, {"_meta", {{"ui/resourceUri", "ui://y"}}}},
    });
    auto ua = std::make_shared<Scripted>(a, tools);
    auto ud = std::make_shared<Scripted>(down, json::array());
    // The failing server is listed first, so the result also shows that its failure doesn't stop
    // the plugins after it from being listed.
    ud->down = true;
    // Capture covers the dispatch call alone, because the text is compared in full and any other
    // output would break the match.
    testing::internal::CaptureStderr();
    auto result = result_of(dispatch("tools/list", json{{"cursor", "x"}}, {}, {{&down, ud}, {&a, ua}}));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[plugins] down: Connection refused (os error 111)\n");
    json expected = json::array({
        json{{"description", "Quillmark Alpha (alpha): Does things. "},
             {"inputSchema", nullptr},
             {"name", "alpha_plain"}},
        json{{"description",
              "Quillmark Alpha (alpha): Does things. Opens an interactive panel beside this terminal in Quillmark. "
              "Shows."},
             {"inputSchema", {{"type", "object"}}},
             {"name", "alpha_view"},
             {"outputSchema", {{"type", "object"}}},
             {"title", "View"}},
        json{{"description", "Quillmark Alpha (alpha): Does things. d"},
             {"inputSchema", nullptr},
             {"name", "alpha_both"}},
        json{{"description", "Quillmark Alpha (alpha): Does things. d"},
             {"inputSchema", nullptr},
             {"name", "alpha_other-scheme"}},
        json{{"description",
              "Quillmark Alpha (alpha): Does things. Opens an interactive panel beside this terminal in Quillmark. d"},
             {"inputSchema", nullptr},
             {"name", "alpha_old-key"}},
    });
    // Comparing the whole object also pins the order, which is the server's own, and shows that
    // the cursor in the request neither shortens the list nor adds a next cursor.
    EXPECT_EQ(result, (json{{"tools", expected}}));
}

TEST(McpDispatch, CallsTheOwningPluginWithOnlyItsArguments) {
    // These ids overlap on purpose: x_y_z can be read as tool y_z of x or as tool z of x_y.
    auto x = spec("x"), xy = spec("x_y");
    json tools = json::array({json{{"name", "y_z"}}, json{{"name", "run"}},
                              json{{"name", "view-only"}, {"_meta", {{"ui", {{"visibility", {"app"}}}}}}}});
    auto ux = std::make_shared<Scripted>(x, tools), uxy = std::make_shared<Scripted>(xy, json::array());
    std::vector<plugins::mcp::EnabledPlugin> list = {{&x, ux}, {&xy, uxy}};

    // The _meta entry is sent along to show that it stays behind: the recorded params hold only
    // arguments and name.
    auto ran = dispatch(
        "tools/call", json{{"name", "x_y_z"}, {"arguments", {{"a", 1}}}, {"_meta", {{"progressToken", 1}}}}, {}, list);
    EXPECT_EQ(result_of(ran)["content"][0]["text"], "done");
    // Fatal on failure, because the next check indexes the first entry.
    ASSERT_EQ(ux->requests.size(), 1u) << "x_y_z belongs to x, the first prefix";
    EXPECT_EQ(ux->requests[0],
              (json{{"method", "tools/call"}, {"params", {{"arguments", {{"a", 1}}}, {"name", "y_z"}}}}));
    (void)dispatch("tools/call", json{{"name", "x_run"}}, {}, list);
    // Arguments left out by the agent reach the server as an explicit null, not as a missing key.
    EXPECT_EQ(ux->requests[1]["params"], (json{{"arguments", nullptr}, {"name", "run"}}));

    // The rows follow a call inwards. First the name must be a string, then it must start with an
    // enabled plugin's id and an underscore, which a bare "x" does not. "x_" passes that and asks
    // x for a tool with an empty name, so the server's own failure text comes back. Last, a tool
    // that exists but is visible only to "app" is refused to the agent.
    struct Row {
        json params;
        const char* message;
    } rows[] = {
        {json::object(), "Missing tool name"},
        {json{{"name", 5}}, "Missing tool name"},
        {json{{"name", "x"}}, "x is not an enabled Quillmark plugin tool"},
        {json{{"name", "other_tool"}}, "other_tool is not an enabled Quillmark plugin tool"},
        {json{{"name", "quillmark_list_files"}}, "quillmark_list_files is not an enabled Quillmark plugin tool"},
        {json{{"name", "x_"}}, "Unknown tool "},
        {json{{"name", "x_view-only"}}, "x_view-only is only available to the plugin view"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(error_of(dispatch("tools/call", row.params, {}, list)),
                  (json{{"code", -32602}, {"message", row.message}}))
            << row.params.dump();
    // With no plugin enabled, a name that worked above gets the same refusal as an unknown one.
    EXPECT_EQ(error_of(dispatch("tools/call", json{{"name", "x_run"}}, {}, {})),
              (json{{"code", -32602}, {"message", "x_run is not an enabled Quillmark plugin tool"}}));
}

TEST(McpDispatch, AFailingServerIsAToolResultNotAnError) {
    auto x = spec("x");
    auto ux = std::make_shared<Scripted>(x, json::array({json{{"name", "run"}}}));
    // The server stays up for the lookup and fails only in the call. A failed lookup would give a
    // -32602 error instead, as the "x_" row above shows.
    ux->call_failure = "The plugin did not answer in time.";
    auto outcome = dispatch("tools/call", json{{"name", "x_run"}}, {}, {{&x, ux}});
    // result_of gives null for an RpcError, so this match also proves that the failure travelled
    // as a normal result, with isError set and the reason as text the agent can read.
    EXPECT_EQ(result_of(outcome),
              (json{{"content", json::array({json{{"text", "The plugin did not answer in time."}, {"type", "text"}}})},
                    {"isError", true}}));
}

TEST(McpDispatch, TheOtherMethods) {
    EXPECT_EQ(result_of(dispatch("ping", json(nullptr), {}, {})), json::object());
    EXPECT_EQ(result_of(dispatch("prompts/list", json(nullptr), {}, {})), (json{{"prompts", json::array()}}));
    // The expected value comes from the same function the gateway's context offers, so this checks
    // the routing and not the content of the list.
    EXPECT_EQ(result_of(dispatch("resources/list", json(nullptr), {}, {})), plugins::context::list_resources());
    // A missing address is a parameter error, -32602, while a well-formed but unknown one gets its
    // own code, -32002, and is named in the message.
    EXPECT_EQ(error_of(dispatch("resources/read", json::object(), {}, {})),
              (json{{"code", -32602}, {"message", "Missing resource URI"}}));
    EXPECT_EQ(error_of(dispatch("resources/read", json{{"uri", "quillmark://x"}}, {}, {})),
              (json{{"code", -32002}, {"message", "Resource not found: quillmark://x"}}));
    // Method names are matched exactly: "Ping" is unknown although "ping" works, and an empty name
    // is reported like any other.
    for (const char* unknown : {"completion/complete", "logging/setLevel", "Ping", ""})
        EXPECT_EQ(error_of(dispatch(unknown, json(nullptr), {}, {})),
                  (json{{"code", -32601}, {"message", std::string("Method not found: ") + unknown}}));
}

TEST(McpDispatch, ViewResourceAndVisibilityRules) {
    struct Row {
        json tool;
        std::optional<std::string> view;
    } rows[] = {
        {json::object(), std::nullopt},
        {json{{"_meta", {{"ui", {{"resourceUri", "ui://a"}}}}}}, "ui://a"},
        {json{{"_meta", {{"ui", {{"resourceUri", 5}}}, {"ui/resourceUri", "ui://b"}}}}, "ui://b"},
        {json{{"_meta", {{"ui", {{"resourceUri", "https://a"}}}, {"ui/resourceUri", "ui://b"}}}}, std::nullopt},
        {json{{"_meta", "x"}}, std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(plugins::mcp::view_uri(row.tool), row.view) << row.tool.dump();
    // A visibility that is a plain string is not a list and so restricts nothing. Only an array
    // limits who sees the tool, as the next two checks show.
    EXPECT_TRUE(plugins::mcp::visible_to(json{{"_meta", {{"ui", {{"visibility", "app"}}}}}}, "model"));
    EXPECT_FALSE(plugins::mcp::visible_to(json{{"_meta", {{"ui", {{"visibility", {"app"}}}}}}}, "model"));
    EXPECT_TRUE(plugins::mcp::visible_to(json{{"_meta", {{"ui", {{"visibility", {"app"}}}}}}}, "app"));
}

}  // namespace

}  // namespace plugins_mcp_dispatch_test
