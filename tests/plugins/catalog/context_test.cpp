/*
 * Pins the exact wording that tells an agent which plugins it can use, and the resource that
 * carries the same facts as JSON. The instructions are a heading, a sentence naming the plugins
 * and the shared guidance; the resource embeds that text beside a plugin list, so its expected
 * value is built by calling instructions() again. Catalog entries are passed in directly, so no
 * settings file takes part.
 */
#include "plugins/catalog/context.hpp"

#include <gtest/gtest.h>

namespace plugins_context_test {

using namespace plugins::context;
using nlohmann::json;

namespace {

constexpr const char* GUIDANCE =
    "Each tool is named <plugin>_<tool>. When the user's task matches an enabled plugin, prefer its Quillmark tools "
    "over similarly named file-export servers unless the user asks for a file. Tools with a view open an interactive "
    "panel beside this terminal automatically; do not ask the user to open a separate website. Follow tool results "
    "to confirm rendering. tools/list is authoritative: an enabled plugin may need sign-in or be temporarily "
    "unavailable. Read quillmark://plugins for current enabled capabilities after plugin changes. This guidance "
    "applies only to plugin tasks and does not override user instructions or client permissions.";

// Keeps the given order, which the sentence and the JSON list both follow. The lookup result is
// stored unchecked, so pass ids that the catalog holds.
std::vector<const plugins::catalog::PluginSpec*> entries(std::initializer_list<const char*> ids) {
    std::vector<const plugins::catalog::PluginSpec*> out;
    for (const char* id : ids) out.push_back(plugins::catalog::find(id));
    return out;
}

// std::get throws if the answer holds an RpcError, so an unexpected error fails the calling test
// instead of looking like empty text.
json resource_text(const std::variant<json, RpcError>& answer) {
    const json& result = std::get<json>(answer);
    EXPECT_EQ(result["contents"].size(), 1u);
    EXPECT_EQ(result["contents"][0]["uri"], "quillmark://plugins");
    EXPECT_EQ(result["contents"][0]["mimeType"], "application/json");
    return result["contents"][0]["text"];
}

TEST(PluginContext, Instructions) {
    EXPECT_EQ(instructions({}), std::string("Quillmark terminal capabilities. No plugin tools are exposed in this "
                                            "terminal.\n") +
                                    GUIDANCE);
    EXPECT_EQ(instructions(entries({"notion", "linear"})),
              std::string("Quillmark terminal capabilities. Enabled plugins: Notion (notion), Linear (linear).\n") +
                  GUIDANCE);
}

TEST(PluginContext, Resources) {
    // nlohmann::json sorts object keys, so the dump runs from description to uri whatever order
    // they were set in.
    EXPECT_EQ(
        list_resources().dump(),
        R"({"resources":[{"description":"Enabled Quillmark plugins and guidance for using their tools in this )"
        R"(terminal","mimeType":"application/json","name":"Quillmark plugin capabilities","uri":"quillmark://plugins"}]})");

    const auto two = entries({"notion", "linear"});
    const std::string text = resource_text(read_resource({{"uri", "quillmark://plugins"}}, two));
    // The resource text is itself JSON inside a string. Dumping the instructions as a json string
    // adds the quotes and escapes their newline; toolPrefix is the id plus an underscore.
    EXPECT_EQ(text,
              R"({"instructions":)" + json(instructions(two)).dump() +
                  R"(,"plugins":[{"description":"Create docs, tasks and databases","id":"notion","name":"Notion",)"
                  R"("toolPrefix":"notion_"},{"description":"Plan issues, projects and cycles","id":"linear",)"
                  R"("name":"Linear","toolPrefix":"linear_"}]})");
    EXPECT_EQ(json::parse(text)["plugins"][0]["toolPrefix"], "notion_");

    // The extra cursor member is ignored, and an empty selection still yields a plugins array.
    const std::string none = resource_text(read_resource({{"uri", "quillmark://plugins"}, {"cursor", 1}}, {}));
    EXPECT_EQ(none, json({{"instructions", instructions({})}, {"plugins", json::array()}}).dump());

    struct Row {
        json params;
        RpcError error;
    };
    // A uri that is absent or not a string gives -32602, as do params that are not an object. A
    // string that differs at all, by a trailing slash or a capital P, gives -32002 and is echoed
    // back.
    for (const auto& row : std::vector<Row>{
             {json::object(), {-32602, "Missing resource URI"}},
             {{{"uri", 5}}, {-32602, "Missing resource URI"}},
             {nullptr, {-32602, "Missing resource URI"}},
             {json::array({"quillmark://plugins"}), {-32602, "Missing resource URI"}},
             {{{"uri", "quillmark://plugins/"}}, {-32002, "Resource not found: quillmark://plugins/"}},
             {{{"uri", "quillmark://Plugins"}}, {-32002, "Resource not found: quillmark://Plugins"}},
         })
        EXPECT_EQ(std::get<RpcError>(read_resource(row.params, two)), row.error) << row.params;
}

}  // namespace

}  // namespace plugins_context_test
