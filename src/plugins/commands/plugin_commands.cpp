/*
 * Runs the page's plugin, agent and client commands and starts the gateway at launch. serve() is
 * the base: it ensures the gateway and the bridge script. activate() adds the registration of the
 * agents and needs the stored connection flag. Commands that enable or connect something call
 * these, then return a fresh state. A failure before the main change fails the command; one after
 * it travels as the error text inside the returned state.
 */
#include "plugins/commands/plugin_commands.hpp"

#include <cstdio>
#include <system_error>
#include <thread>

#include "plugins/apps/applications.hpp"
#include "plugins/catalog/agents.hpp"
#include "plugins/catalog/bridge.hpp"
#include "plugins/catalog/clients.hpp"
#include "plugins/catalog/plugin_settings.hpp"
#include "plugins/files/file_runtime.hpp"
#include "plugins/gateway/bridge_script.hpp"
#include "plugins/gateway/gateway.hpp"
#include "plugins/sign_in/sign_in.hpp"
#include "plugins/sign_in/tokens.hpp"
#include "support/fs.hpp"
#include "support/panic.hpp"

namespace plugins {

namespace fs = std::filesystem;

namespace bridge {

Result<void> serve(app::AppHandle app, const fs::path& plugins_dir) {
    TRY(gateway::ensure(app, plugins_dir));
    // A current script is left alone, so starting the plugins does not touch the file.
    const fs::path path = plugins_dir / bridge::SCRIPT_NAME;
    std::string current;
    // A missing, unreadable or different script falls through to the rewrite.
    if (::files::read_regular(path.c_str(), current) && current == bridge::script()) return {};
    return bridge::write_private(path, bridge::script());
}

// Can be repeated, since serve() leaves a current script alone. Success means only that
// registration was attempted: the answer of register_agents is dropped, so one agent's trouble
// does not fail the command.
Result<void> activate(app::AppHandle app, const fs::path& plugins_dir) {
    TRY(serve(app, plugins_dir));
    if (!catalog::agents_connected(plugins_dir)) return fail("Connect plugins to your agents first");
    const auto runtime = agents::runtime();
    if (!runtime) return fail("Plugins need Node.js or Bun to connect agents");
    (void)agents::register_agents(bridge::home_dir(), bridge::env, *runtime, bridge::bridge_path(plugins_dir));
    return {};
}

}  // namespace bridge

Result<PluginsState> plugins_state(app::AppHandle app) { return state(TRY(plugins_dir(app)), std::nullopt); }

Result<PluginsState> plugins_set_enabled(app::AppHandle app, std::string id, bool enabled) {
    const fs::path folder = TRY(plugins_dir(app));
    const catalog::PluginSpec* spec = catalog::find(id);
    if (!spec) return fail("Unknown plugin");
    // These checks come before the sign-in, so nobody signs in to a plugin that cannot be enabled.
    // Disabling skips them and works even after the local application was removed.
    if (enabled) {
        if (spec->local_app) {
            const auto availability = applications::availability(spec->id);
            if (!availability.installed)
                return fail(spec->name + " is not installed. Install it separately, then refresh the catalog.");
            if (!availability.connected) return fail(availability.message);
        }
        // activate() checks this too, but only after the plugin would have been saved as enabled.
        if (!catalog::agents_connected(folder)) return fail("Connect plugins to your agents first");
    }
    if (spec->auth == catalog::Auth::OAuth) {
        // Disabling forgets the stored tokens, so enabling again needs a new sign-in; enabling
        // with tokens present skips it.
        if (!enabled) {
            tokens::forget(spec->id);
        } else if (!tokens::load(spec->id)) {
            // Returns before set_enabled, so the enabled list stays as it was. A cancelled sign-in
            // gives a state without an error; any other failure puts its text there.
            if (auto signed_in = sign_in::sign_in(*spec, app); !signed_in) {
                std::optional<std::string> error;
                if (signed_in.error() != sign_in::CANCELLED) error = signed_in.error();
                return state(folder, std::move(error));
            }
        }
        // Reached in both directions, after the tokens were forgotten, found or newly obtained.
        // Without a running gateway there is nothing to reset.
        if (auto gateway = gateway::running()) gateway->reset_upstreams(spec->id);
    }
    TRY(catalog::set_enabled(folder, spec->id, enabled));
    // The choice is already saved, so a failed activation is shown beside a plugin that stays
    // enabled.
    std::optional<std::string> error;
    if (enabled)
        if (auto activated = bridge::activate(app, folder); !activated) error = activated.error();
    return state(folder, std::move(error));
}

Result<PluginsState> plugins_connect_agents(app::AppHandle app) {
    const fs::path folder = TRY(plugins_dir(app));
    // Checked before the gateway is started or the flag saved, so a machine without either runtime
    // is left unchanged.
    if (!agents::runtime()) return fail("Plugins need Node.js or Bun to connect agents");
    TRY(bridge::serve(app, folder));
    // Must stand between the two calls: the flag is not set if serving fails, and activate()
    // refuses while it is unset.
    TRY(catalog::connect_agents(folder));
    std::optional<std::string> error;
    if (auto activated = bridge::activate(app, folder); !activated) error = activated.error();
    return state(folder, std::move(error));
}

Result<PluginsState> plugins_add_client(app::AppHandle app, std::string name, std::string config_path,
                                        std::string format) {
    const auto dir = TRY(plugins_dir(app));
    const auto known = clients::format_from(format);
    if (!known)
        return fail("unknown variant `" + format +
                    "`, expected one of `json`, `typed-json`, `open-code`, `copilot`, `toml`");
    std::error_code ec;
    // Resolves symbolic links, so a link to an agent's file is recognised below. The file must
    // exist, or this fails with the system's message.
    const fs::path canonical = fs::canonical(config_path, ec);
    if (ec) return fail(::files::os_error(ec.value()));
    // A coding agent's own file is managed by the agents' connection, installed or not.
    for (const auto& target : agent_targets::targets(bridge::home_dir(), bridge::env)) {
        // A separate code, because an agent without a configuration file is simply no match and
        // must not fail the command.
        std::error_code missing;
        const fs::path theirs = fs::canonical(target.config_path, missing);
        if (!missing && theirs == canonical)
            return fail("This configuration is already managed for " + target.name +
                        ". Use Check agent connections instead.");
    }
    // Passes on the path as the user gave it; the canonical form serves only the comparison.
    TRY(clients::add(dir, name, config_path, *known));
    return state(dir, std::nullopt);
}

Result<PluginsState> plugins_set_client_connected(app::AppHandle app, std::string id, bool enabled) {
    const auto dir = TRY(plugins_dir(app));
    // Only connecting needs the gateway and the script; disconnecting goes ahead without them.
    if (enabled) TRY(bridge::serve(app, dir));
    TRY(clients::connect(dir, id, bridge::bridge_path(dir), enabled));
    return state(dir, std::nullopt);
}

Result<PluginsState> plugins_remove_client(app::AppHandle app, std::string id) {
    const auto dir = TRY(plugins_dir(app));
    TRY(clients::forget(dir, id, bridge::bridge_path(dir)));
    return state(dir, std::nullopt);
}

namespace {

void start_up(app::AppHandle app) {
    auto folder = plugins_dir(app);
    if (!folder) return;
    const bool files_wanted = catalog::files_access(*folder) != "off" && catalog::agents_connected(*folder);
    // Loaded before the early return, so the runtime knows the stored consents even when no
    // gateway is started.
    if (auto runtime = file_runtime::lock())
        (*runtime)->load(catalog::files_enabled(*folder), catalog::app_grants(*folder));
    // One enabled catalog plugin is enough to serve. With none, mode "ask" and connected agents
    // still serve; mode "ask" without connected agents does not.
    if (catalog::enabled(*folder).empty() && !files_wanted) return;
    if (auto served = bridge::serve(app, *folder); !served)
        std::fprintf(stderr, "[plugins] %s\n", served.error().c_str());
}

}  // namespace

void init(app::AppHandle app) {
    try {
        // Detached, so launch does not wait for the gateway. The inner catch is required, since an
        // exception leaving a thread's function ends the process; the outer one sees only a
        // failure to create the thread.
        std::thread([app] {
            try {
                start_up(app);
            } catch (...) {
                std::fprintf(stderr, "[plugins] %s\n", describe_failure(std::current_exception()).c_str());
            }
        }).detach();
    } catch (const std::system_error&) {
        panic("failed to spawn thread");
    }
}

Result<std::string> gateway_origin(app::AppHandle app) {
    const fs::path folder = TRY(plugins_dir(app));
    // plugins_dir() only names the folder, so it is created here before the gateway is started in
    // it.
    std::error_code ec;
    ::files::create_private_folders(folder, ec);
    if (ec) return fail(::files::os_error(ec.value()));
    auto gateway = TRY(gateway::ensure(app, folder));
    return gateway->origin();
}

}  // namespace plugins
