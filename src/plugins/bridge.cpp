/*
 * Puts the bridge script on disk and registers it with the coding agents. serve brings up the
 * gateway and then makes the script file current; activate runs serve first and registers
 * afterwards, so agents are pointed at a script that is already there. Files are replaced through
 * a private temporary sibling and a rename.
 */
#include "plugins/bridge.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "integrations/agent_integrations.hpp"
#include "plugins/agent_targets.hpp"
#include "plugins/agents.hpp"
#include "plugins/bridge_script.hpp"
#include "plugins/gateway.hpp"
#include "plugins/plugin_settings.hpp"
#include "support/fd.hpp"
#include "support/fs.hpp"
#include "support/utf8.hpp"

namespace plugins::bridge {

namespace fs = std::filesystem;

std::optional<fs::path> env(const char* name) { return agent_integrations::real_env(name); }

std::string home_dir() {
    std::string home = agent_integrations::home_text();
    return home.empty() ? "C:\\" : home;
}

Result<void> write_private(const fs::path& path, std::string_view bytes) {
    // A path without a file name cannot be written. A bare file name has an empty parent and skips
    // the folder step below.
    if (path.empty() || path == path.root_path()) return fail("missing parent");
    if (const fs::path parent = path.parent_path(); !parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) return fail(::files::os_error(ec.value()));
    }
    // The sibling sits in the same folder because rename replaces a file atomically only within
    // one file system. "bridge.js" would be written as "bridge.tmp", so two targets differing only
    // in extension would share it.
    const fs::path temp = fs::path(path).replace_extension("tmp");
    ::files::Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return fail(::files::os_error(errno));
    // A sibling left by an earlier run keeps its mode through O_CREAT: set it before any byte lands.
    if (::fchmod(fd.get(), 0600) != 0) return fail(::files::os_error(errno));
    TRY(::files::write_all(fd.get(), bytes));
    // The bytes are flushed before the rename, so a crash should not leave the final name on an
    // incomplete file. Until the rename, a failure leaves the old file as it was.
    if (::fsync(fd.get()) != 0) return fail(::files::os_error(errno));
    fd.reset();
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail(::files::os_error(errno));
    return {};
}

std::string bridge_path(const fs::path& plugins_dir) { return utf8::lossy((plugins_dir / SCRIPT_NAME).native()); }

Result<void> serve(app::AppHandle app, const fs::path& plugins_dir) {
    // The gateway comes first: if it fails, the script is not written.
    TRY(gateway::ensure(app, plugins_dir));
    // A current script is left alone, so starting the plugins does not touch the file.
    const fs::path path = plugins_dir / SCRIPT_NAME;
    std::string current;
    if (::files::read_regular(path.c_str(), current) && current == script()) return {};
    return write_private(path, script());
}

Result<void> activate(app::AppHandle app, const fs::path& plugins_dir) {
    TRY(serve(app, plugins_dir));
    // Checked after serve, so the gateway and script are in place even when this fails.
    if (!catalog::agents_connected(plugins_dir)) return fail("Connect plugins to your agents first");
    const auto runtime = agents::runtime();
    if (!runtime) return fail("Plugins need Node.js or Bun to connect agents");
    (void)agents::register_agents(home_dir(), env, *runtime, bridge_path(plugins_dir));
    return {};
}

}  // namespace plugins::bridge
