#include "shell/engine_umask.hpp"

#include <dlfcn.h>
#include <gio/gio.h>
#include <sched.h>
#include <sys/stat.h>

namespace shell {
namespace {

constexpr mode_t ENGINE_UMASK = 077;

thread_local int t_depth = 0;

}  // namespace

EngineUmask::EngineUmask() : m_outer(t_depth++ == 0) {
    if (!m_outer) return;
    // The umask belongs to a file-system context that threads share: this thread first takes a copy
    // of its own, so no other thread starts a terminal or writes a user's file under the private
    // umask meanwhile. Were the copy refused, the change would be the whole process's for a moment.
    (void)::unshare(CLONE_FS);
    m_user = ::umask(ENGINE_UMASK);
}

EngineUmask::~EngineUmask() {
    --t_depth;
    if (m_outer) ::umask(m_user);
}

}  // namespace shell

namespace {

using Spawnv = GSubprocess* (*)(GSubprocessLauncher*, const gchar* const*, GError**);

Spawnv gio_spawnv() {
    static const auto spawnv = reinterpret_cast<Spawnv>(::dlsym(RTLD_NEXT, "g_subprocess_launcher_spawnv"));
    return spawnv;
}

}  // namespace

// The engine starts its processes (each page's web process, the network and storage process, one
// started again after another ended) through GIO's subprocess launcher, whenever it chooses. The
// program's own definition of the launcher's function comes before GIO's for every library that
// calls it, so each of those processes starts under the private umask. The program starts nothing
// of its own through the launcher.
extern "C" GSubprocess* g_subprocess_launcher_spawnv(GSubprocessLauncher* launcher, const gchar* const* argv,
                                                     GError** error) {
    Spawnv spawnv = gio_spawnv();
    if (!spawnv) {
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "the subprocess launcher is missing");
        return nullptr;
    }
    shell::EngineUmask engine;
    return spawnv(launcher, argv, error);
}
