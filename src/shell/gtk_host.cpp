#include "shell/gtk_host.hpp"

#include <gtk/gtk.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "app/command_handler.hpp"
#include "app/page_files.hpp"
#include "shell/engine_umask.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/single_instance.hpp"
#include "shell/test_control.hpp"
#include "shell/test_hooks.hpp"
#include "support/runtime.hpp"

namespace shell {

void GtkHost::configure(app_runtime::SecondLaunch on_second_launch) {
    // Later launches arrive on the main loop; the hook lets the test build observe them.
    m_on_second_launch = [next = std::move(on_second_launch)](std::vector<std::string> args, std::string cwd) {
        if (test_hooks::second_launch) test_hooks::second_launch(args, cwd);
        next(std::move(args), std::move(cwd));
    };
    // The set-up step, the "test-frame" scheme, the opener, the dialogs, the SQL facility, the
    // command handler and the window events are part of GtkShell and registered as it is built.
}

extern "C" {
extern const unsigned char qm_page_blob[];  // the packed page, linked as read-only data
extern const unsigned char qm_page_blob_end[];
}

Result<void> GtkHost::build_context() {
    return page_files::load_index(
        std::string_view(reinterpret_cast<const char*>(qm_page_blob), std::size_t(qm_page_blob_end - qm_page_blob)));
}

namespace {

// The page's own emblem doubles as the window icon; without an SVG loader the system's default stays.
GdkPixbuf* window_icon() {
    auto svg = page_files::read("/favicon.svg");
    if (!svg) return nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_mime_type("image/svg+xml", nullptr);
    if (!loader) return nullptr;
    gdk_pixbuf_loader_set_size(loader, 128, 128);
    bool read =
        gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(svg->bytes.data()), svg->bytes.size(), nullptr);
    read = gdk_pixbuf_loader_close(loader, nullptr) && read;  // closed either way
    GdkPixbuf* icon = read ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (icon) g_object_ref(icon);
    g_object_unref(loader);
    return icon;
}

}  // namespace

Result<bool> GtkHost::build_app() {
    std::vector<std::string> args(m_argv, m_argv + m_argc);
    std::error_code ignored;
    std::string cwd = std::filesystem::current_path(ignored).string();
    if (!TRY(single_instance::claim(args, cwd, m_on_second_launch))) return false;

    if (!gtk_init_check(&m_argc, &m_argv)) return fail("cannot open the display");
    // Decoding the icon (loading the SVG reader first) overlaps the web engine's set-up.
    GdkPixbuf* icon = nullptr;
    std::jthread decode([&icon] { icon = window_icon(); });
    runtime::init_main();
    GtkShell& shell = GtkShell::instance();
    // The engine sets up its storage (folders in the web view's folder among it) on threads it
    // starts beside its first processes, the storage process started here among them: all of it is
    // made under the private umask.
    EngineUmask engine_umask;
    shell.init_web();
    decode.join();
    if (icon) {
        gtk_window_set_default_icon(icon);
        g_object_unref(icon);
    }
    WindowOptions main;
    main.label = std::string(app_runtime::MAIN_WINDOW);
    main.address = std::string(app::APP_PAGE_PREFIX) + "index.html";
    main.title = std::string(app_runtime::PRODUCT_NAME);
    main.width = app_runtime::MAIN_WIDTH;
    main.height = app_runtime::MAIN_HEIGHT;
    main.decorations = false;  // the page's title bar replaces the system one
    TRY(shell.create_window(main));
    shell.start_storage();
    return true;
}

void GtkHost::run(std::function<void(app::AppHandle)> setup) {
    GtkShell& shell = GtkShell::instance();
    setup(shell.handle());
    test_control::start();
    gtk_main();
    shell.exit(0);
}

}  // namespace shell
