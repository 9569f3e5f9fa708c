/*
 * Puts files into the plugins folder in one step and answers the path questions that come with
 * them. write_private prepares folder and sibling, fills the sibling and ends with the rename, the
 * first step that touches the target; a failure on the way returns at once.
 */
#include "plugins/catalog/bridge.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "integrations/agent_integrations.hpp"
#include "integrations/agent_targets.hpp"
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
    // A root such as "/" has no file name to write, so it stops here before any folder is created.
    if (path.empty() || path == path.root_path()) return fail("missing parent");
    if (const fs::path parent = path.parent_path(); !parent.empty()) {
        std::error_code ec;
        ::files::create_private_folders(parent, ec);
        if (ec) return fail(::files::os_error(ec.value()));
    }
    // Targets that differ only in the last extension share a sibling: "a.json" and "a.toml" both
    // use "a.tmp". Writers of such paths, or of one path, must take turns.
    const fs::path temp = fs::path(path).replace_extension("tmp");
    ::files::Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return fail(::files::os_error(errno));
    // A sibling left by an earlier run keeps its mode through O_CREAT: set it before any byte lands.
    if (::fchmod(fd.get(), 0600) != 0) return fail(::files::os_error(errno));
    TRY(::files::write_all(fd.get(), bytes));
    if (::fsync(fd.get()) != 0) return fail(::files::os_error(errno));
    fd.reset();
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail(::files::os_error(errno));
    return {};
}

std::string bridge_path(const fs::path& plugins_dir) { return utf8::lossy((plugins_dir / SCRIPT_NAME).native()); }

}  // namespace plugins::bridge
