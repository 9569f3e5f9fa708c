/*
 * Answers the page's calls for application facts, event bookkeeping and path arithmetic with small
 * free functions, and publishes them as one table of command specs. Each row ties a function to a
 * command name and to the Arg types that say which JSON member feeds which parameter. The rows are
 * sorted at compile time and handed out as a span, so a new command needs a function and a row in
 * any position. The event functions hold no state of their own and forward to the shell reached
 * through the AppHandle.
 */
#include "app/shell_commands.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/app_runtime.hpp"
#include "core/command_spec.hpp"
#include "support/json.hpp"
#include "support/paths.hpp"

namespace shell_commands {
namespace {

namespace fs = std::filesystem;
using app::AppHandle;
using app::Arg;
using app::CallingWebview;

// --- app facts ----------------------------------------------------------------------------------

std::string name() { return std::string(app_runtime::PRODUCT_NAME); }
std::string version() { return std::string(app_runtime::VERSION); }
std::string identifier() { return std::string(paths::APP_ID); }
json::Value bundle_type() { return nullptr; }  // not run from an installer's bundle
bool supports_multiple_windows() { return true; }
// The page's application-event listeners need no native side here.
void listener_change() {}

// --- events -------------------------------------------------------------------------------------

void listen(AppHandle app, CallingWebview caller, std::string event) { app.shell->listen(caller.window, event); }
void unlisten(AppHandle app, CallingWebview caller, std::string event) { app.shell->unlisten(caller.window, event); }

Result<void> emit(AppHandle app, std::string event, std::optional<json::Value> payload) {
    // An absent payload is sent as JSON null, so the event still carries a value.
    return app.shell->emit_all(event, json::text(payload.value_or(nullptr)));
}

Result<void> emit_to(AppHandle app, std::string event, std::string target, std::optional<json::Value> payload) {
    return app.shell->emit_to(target, event, json::text(payload.value_or(nullptr)));
}

// --- paths --------------------------------------------------------------------------------------

Result<std::string> resolve_directory(std::string directory, std::optional<std::string> path) {
    fs::path base;
    if (directory == "home")
        base = paths::home();
    else if (directory == "appData")
        base = paths::app_data_dir();
    else if (directory == "appConfig")
        base = paths::app_config_dir();
    else if (directory == "data")
        base = paths::user_data_dir();
    else if (directory == "config")
        base = paths::user_config_dir();
    else if (directory == "temp")
        base = fs::temp_directory_path();
    else
        return fail("Unknown folder: " + directory);
    // operator/= discards the base when *path is absolute: "temp" with "/x/y" gives "/x/y". An
    // empty path is skipped because appending it would leave a trailing slash.
    if (path && !path->empty()) base /= *path;
    // Folds "." and ".." as text without touching the disk, so a ".." that follows a symbolic link
    // is not resolved through that link.
    return base.lexically_normal().string();
}

std::string basename(std::string path, std::optional<std::string> ext) {
    std::string name = fs::path(path).filename().string();
    // The suffix is compared as plain text, dot included: "a.txt" with ".txt" gives "a", with
    // "txt" it gives "a.".
    if (ext && !ext->empty() && name.ends_with(*ext)) name.resize(name.size() - ext->size());
    return name;
}

// A trailing slash counts as an empty last component, so "/a/b/" gives "/a/b"; a bare "file" gives
// an empty string.
std::string dirname(std::string path) { return fs::path(path).parent_path().string(); }

Result<std::string> extname(std::string path) {
    std::string ext = fs::path(path).extension().string();
    // Empty for "README" and also for dotfiles such as ".profile". When present it starts with the
    // dot, which substr(1) drops: "x.tar.gz" gives "gz".
    if (ext.empty()) return fail("The path has no extension");
    return ext.substr(1);
}

bool is_absolute(std::string path) { return fs::path(path).is_absolute(); }
std::string normalize(std::string path) { return fs::path(path).lexically_normal().string(); }

std::string joined(fs::path out, const std::vector<std::string>& parts) {
    // An absolute part throws away everything before it: "a", "/b", "c" become "/b/c".
    for (const auto& part : parts) out /= part;
    return out.lexically_normal().string();
}

std::string join(std::vector<std::string> parts) { return joined({}, parts); }

std::string resolve(std::vector<std::string> parts) {
    std::error_code ignored;
    // With an error code, current_path returns an empty path instead of throwing; the result is
    // then relative, as from join.
    return joined(fs::current_path(ignored), parts);
}

// --- table --------------------------------------------------------------------------------------

using app::immediate;
using Path = Arg<"path", std::string>;
using Paths = Arg<"paths", std::vector<std::string>>;
using Event = Arg<"event", std::string>;
using Payload = Arg<"payload", std::optional<json::Value>>;

// The Arg types follow the parameter order of the function in the same row.
constexpr std::array ROWS = {
    immediate<name>("plugin:app|name"),
    immediate<version>("plugin:app|version"),
    immediate<identifier>("plugin:app|identifier"),
    immediate<bundle_type>("plugin:app|bundle_type"),
    immediate<supports_multiple_windows>("plugin:app|supports_multiple_windows"),
    immediate<listener_change>("plugin:app|register_listener"),
    immediate<listener_change>("plugin:app|remove_listener"),
    immediate<listen, AppHandle, CallingWebview, Event>("plugin:event|listen"),
    immediate<unlisten, AppHandle, CallingWebview, Event>("plugin:event|unlisten"),
    immediate<emit, AppHandle, Event, Payload>("plugin:event|emit"),
    immediate<emit_to, AppHandle, Event, Arg<"target", std::string>, Payload>("plugin:event|emit_to"),
    immediate<resolve_directory, Arg<"directory", std::string>, Arg<"path", std::optional<std::string>>>(
        "plugin:path|resolve_directory"),
    immediate<basename, Path, Arg<"ext", std::optional<std::string>>>("plugin:path|basename"),
    immediate<dirname, Path>("plugin:path|dirname"),
    immediate<extname, Path>("plugin:path|extname"),
    immediate<is_absolute, Path>("plugin:path|is_absolute"),
    immediate<normalize, Path>("plugin:path|normalize"),
    immediate<join, Paths>("plugin:path|join"),
    immediate<resolve, Paths>("plugin:path|resolve"),
};

// ROWS is constexpr and cannot be sorted in place, so the lambda sorts a copy during compilation.
constexpr auto TABLE = [] {
    auto rows = ROWS;
    std::sort(rows.begin(), rows.end(),
              [](const app::CommandSpec& a, const app::CommandSpec& b) { return app::name_order(a.name, b.name); });
    return rows;
}();

}  // namespace

std::span<const app::CommandSpec> commands() { return TABLE; }

}  // namespace shell_commands
