/*
 * Builds what a terminal's agent is told about its plugins. instructions() words it as prose,
 * list_resources() announces a single resource, and read_resource() serves that resource with the
 * prose and a plugin list inside. No state is kept: each answer follows from the entries passed
 * in, whose pointers must not be null.
 */
#include "plugins/catalog/context.hpp"

#include <array>

namespace plugins::context {
namespace {

// Neighbouring literals without a comma form one sentence. A comma lost between two sentences
// would join them without a space and leave the last element empty.
constexpr std::array<std::string_view, 7> GUIDANCE = {
    "Each tool is named <plugin>_<tool>.",
    "When the user's task matches an enabled plugin, prefer its Quillmark tools over similarly named file-export "
    "servers unless the user asks for a file.",
    "Tools with a view open an interactive panel beside this terminal automatically; do not ask the user to open a "
    "separate website.",
    "Follow tool results to confirm rendering.",
    "tools/list is authoritative: an enabled plugin may need sign-in or be temporarily unavailable.",
    "Read quillmark://plugins for current enabled capabilities after plugin changes.",
    "This guidance applies only to plugin tasks and does not override user instructions or client permissions.",
};

}  // namespace

std::string instructions(Entries entries) {
    std::string capability;
    if (entries.empty()) {
        capability = "No plugin tools are exposed in this terminal.";
    } else {
        capability = "Enabled plugins: ";
        // Two entries give, for example, "Enabled plugins: Mail (mail), Notes (notes)."; the
        // separator goes before each entry but the first.
        for (std::size_t i = 0; i < entries.size(); ++i)
            capability += (i ? ", " : "") + entries[i]->name + " (" + entries[i]->id + ")";
        capability += ".";
    }
    std::string text = "Quillmark terminal capabilities. " + capability + "\n";
    for (std::size_t i = 0; i < GUIDANCE.size(); ++i) (text += i ? " " : "") += GUIDANCE[i];
    return text;
}

nlohmann::json list_resources() {
    nlohmann::json resource = {
        {"uri", RESOURCE_URI},
        {"name", "Quillmark plugin capabilities"},
        {"description", "Enabled Quillmark plugins and guidance for using their tools in this terminal"},
        {"mimeType", "application/json"}};
    return {{"resources", nlohmann::json::array({resource})}};
}

std::variant<nlohmann::json, RpcError> read_resource(const nlohmann::json& params, Entries entries) {
    const auto uri = params.find("uri");  // end() for anything but an object
    // The type is checked before get_ref, which throws on anything but a string.
    if (uri == params.end() || !uri->is_string()) return RpcError{-32602, "Missing resource URI"};
    const auto& requested = uri->get_ref<const std::string&>();
    if (requested != RESOURCE_URI) return RpcError{-32002, "Resource not found: " + requested};

    nlohmann::json plugins = nlohmann::json::array();
    // An id "mail" gives the prefix "mail_", in line with the tool naming that GUIDANCE describes.
    for (const auto* entry : entries)
        plugins.push_back({{"id", entry->id},
                           {"name", entry->name},
                           {"description", entry->description},
                           {"toolPrefix", entry->id + "_"}});
    const nlohmann::json content = {{"instructions", instructions(entries)}, {"plugins", plugins}};
    // The content travels as compact JSON text inside the resource, so a client parses it a second
    // time. The replace handler turns invalid UTF-8 into U+FFFD where dump() would otherwise
    // throw.
    nlohmann::json resource = {{"uri", RESOURCE_URI},
                               {"mimeType", "application/json"},
                               {"text", content.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)}};
    return nlohmann::json{{"contents", nlohmann::json::array({resource})}};
}

}  // namespace plugins::context
