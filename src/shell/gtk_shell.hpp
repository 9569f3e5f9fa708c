#pragma once
// The desktop shell over GTK 3 and WebKitGTK 4.1: page windows, event delivery into each page
// window's main frame, window operations, and the process's exit. Main thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/shell.hpp"

namespace shell {

struct WindowOptions {
    std::string label;
    std::string address;  // app://localhost/…
    std::string title = "Quillmark";
    int width = 1280;
    int height = 800;
    bool decorations = true;
    bool resizable = true;
    bool visible = true;
    bool focus = true;
    bool center = false;
    int min_width = 0;
    int min_height = 0;
};

struct PageWindow {
    std::string label;
    std::string address;  // the page it shows; navigation away from app:// returns here
    GtkWindow* window = nullptr;
    GtkOverlay* overlay = nullptr;  // the page, with child web views laid over it
    WebKitWebView* view = nullptr;
    std::map<std::string, int, std::less<>> listening;  // event name -> listener count
    std::string pending;                                // queued events: "[name,payload]," entries after an opening "["
    int delivering = 0;                                 // event batches the page has not yet taken
    // The last pointer press in the page, for start_dragging.
    int press_button = 0;
    int press_x = 0, press_y = 0;
    guint32 press_time = 0;
    // File drops: the local paths received for the drag in progress.
    GdkDragContext* drag = nullptr;
    std::vector<std::string> drag_paths;
};

struct ChildView {
    app::ChildWebview spec;
    WebKitWebView* view = nullptr;
};

class GtkShell final : public app::Shell {
public:
    static GtkShell& instance();

    // Creates the shared web context and registers the URI schemes; once, after gtk_init.
    void init_web();
    // Starts the engine's storage process now, rather than at a page's first use of storage.
    void start_storage();
    Result<void> create_window(const WindowOptions& options);

    Result<void> emit_all(std::string_view event, std::string_view payload) override;
    Result<void> emit_to(std::string_view label, std::string_view event, std::string_view payload) override;
    bool has_webview(std::string_view label) const override;
    std::vector<std::string> window_labels() const override;
    Result<bool> window_is_visible(std::string_view label) const override;
    Result<bool> window_is_minimized(std::string_view label) const override;
    Result<void> window_minimize(std::string_view label) override;
    Result<void> window_unminimize(std::string_view label) override;
    Result<void> window_show(std::string_view label) override;
    Result<void> window_focus(std::string_view label) override;
    Result<void> window_paste(std::string_view label) override;
    [[noreturn]] void exit(int status) override;

    Result<void> child_create(app::ChildWebview spec) override;
    bool child_exists(std::string_view label) const override;
    Result<void> child_navigate(std::string_view label, std::string_view address) override;
    Result<void> child_run_script(std::string_view label, std::string_view script) override;
    Result<void> child_reload(std::string_view label) override;
    Result<void> child_set_bounds(std::string_view label, double x, double y, double width, double height) override;
    Result<void> child_set_visible(std::string_view label, bool visible) override;
    Result<void> child_close(std::string_view label) override;
    // The child web views, by label (the test build's control channel lists them).
    const std::map<std::string, std::unique_ptr<ChildView>, std::less<>>& children() const { return m_children; }

    // The close request: the page hears "window-close-requested" when it listens for it and then
    // decides; otherwise the window is destroyed.
    void request_close(PageWindow& w);
    void destroy(PageWindow& w);

    PageWindow* find(std::string_view label) const;
    PageWindow* find(WebKitWebView* view) const;
    Result<PageWindow*> require(std::string_view label) const;

    void listen(std::string_view label, std::string_view event) override;
    void unlisten(std::string_view label, std::string_view event) override;

    WebKitWebContext* context() const { return m_context; }
    app::AppHandle handle() { return app::AppHandle{this}; }

private:
    // The app's data, cache and configuration folders and all in them: no access for group or others.
    static void keep_private();
    void queue_event(PageWindow& w, std::string_view event_json, std::string_view payload);
    void schedule_flush();
    static gboolean flush_events(gpointer data);
    static void delivered(GObject* view, GAsyncResult* result, gpointer);
    void window_destroyed(PageWindow* w);
    void wire(PageWindow& w);

    Result<ChildView*> require_child(std::string_view label) const;

    WebKitWebContext* m_context = nullptr;
    WebKitWebContext* m_child_context = nullptr;  // in memory only, without the app's schemes
    std::map<std::string, std::unique_ptr<ChildView>, std::less<>> m_children;
    bool m_flush_scheduled = false;
    std::map<std::string, std::unique_ptr<PageWindow>, std::less<>> m_windows;
};

}  // namespace shell
