// The floor for key to echo in a web view: the emptiest WebKitGTK 4.1 window, 1280×800, whose page
// draws each typed key into a line itself, in the key's own handler: no terminal, no round trip. It
// paints the way the program's window does: on the processor where no GPU render node exists.
// Ctrl+U clears the line, as a shell's line editor would. The window takes its title once the page
// is in, so whoever waits for the title finds the page ready.
//
//   qm-echo-window TITLE

#include <dirent.h>
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char PAGE[] =
    "<body style='margin:0;padding:6px 8px;background:#0a0a0a;color:#ddd;font:14px monospace'>"
    "<div id=line style='white-space:pre'>$ </div><script>"
    "const line = document.getElementById('line');"
    "addEventListener('keydown', (e) => {"
    "  if (e.ctrlKey && e.key === 'u') line.textContent = '$ ';"
    "  else if (e.key.length === 1 && !e.ctrlKey) line.textContent += e.key;"
    "});</script></body>";

static const char* title;

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer window) {
    (void)view;
    if (event == WEBKIT_LOAD_FINISHED) gtk_window_set_title(GTK_WINDOW(window), title);
}

static gboolean has_render_node(void) {
    DIR* dri = opendir("/dev/dri");
    if (!dri) return FALSE;
    gboolean found = FALSE;
    for (struct dirent* entry; !found && (entry = readdir(dri));) found = strncmp(entry->d_name, "renderD", 7) == 0;
    closedir(dri);
    return found;
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc != 2) {
        g_printerr("usage: qm-echo-window TITLE\n");
        return 2;
    }
    title = argv[1];
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    GtkWidget* view = webkit_web_view_new();
    if (!has_render_node())
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), window);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), PAGE, "about:blank");
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(view);
    gtk_main();
    return 0;
}
