#include "shell/gtk_shell.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "app/app_runtime.hpp"
#include "app/command_handler.hpp"
#include "shell/schemes.hpp"
#include "shell/software_display.hpp"
#include "shell/test_hooks.hpp"
#include "support/fs.hpp"
#include "support/json.hpp"
#include "support/paths.hpp"
#include "support/runtime.hpp"

namespace shell {
namespace {

constexpr std::string_view CLOSE_REQUESTED = "window-close-requested";

std::string no_window(std::string_view label) { return "window not found: " + std::string(label); }

PageWindow* from_user_data(gpointer data) { return static_cast<PageWindow*>(data); }

// The local files of a drag (file:// addresses), as the system names them; other addresses are not files.
std::vector<std::string> file_paths(GtkSelectionData* selection) {
    std::vector<std::string> paths;
    gchar** uris = gtk_selection_data_get_uris(selection);
    if (!uris) return paths;
    for (gchar** u = uris; *u; ++u) {
        if (gchar* file = g_filename_from_uri(*u, nullptr, nullptr)) {
            paths.emplace_back(file);
            g_free(file);
        }
    }
    g_strfreev(uris);
    return paths;
}

// The engine's own entries that would reload the page, navigate a frame away or open a window
// that never comes. Reload and navigation throw away what lives only in the page and its frames
// (a document's unsaved cells) with no question asked.
bool drops_page_state(WebKitContextMenuAction action) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
        case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
        case WEBKIT_CONTEXT_MENU_ACTION_STOP:
        case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW: return true;
        default: return false;
    }
}

std::string action_nick(WebKitContextMenuAction action) {
    auto* type = static_cast<GEnumClass*>(g_type_class_ref(WEBKIT_TYPE_CONTEXT_MENU_ACTION));
    const GEnumValue* value = g_enum_get_value(type, action);
    std::string nick = value ? value->value_nick : std::to_string(int(action));
    g_type_class_unref(type);
    return nick;
}

// Takes the entries that drop page state out of the menu, and the separators they leave at an end
// or doubled. Answers whether anything is left to show.
bool keep_safe_entries(WebKitContextMenu* menu, std::string_view label) {
    std::vector<std::string> offered;
    std::vector<std::string> shown;
    for (guint i = webkit_context_menu_get_n_items(menu); i-- > 0;) {
        WebKitContextMenuItem* item = webkit_context_menu_get_item_at_position(menu, i);
        WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
        if (test_hooks::context_menu && !webkit_context_menu_item_is_separator(item))
            offered.insert(offered.begin(), action_nick(action));
        if (drops_page_state(action)) webkit_context_menu_remove(menu, item);
    }
    bool last_was_separator = true;
    for (guint i = 0; i < webkit_context_menu_get_n_items(menu);) {
        WebKitContextMenuItem* item = webkit_context_menu_get_item_at_position(menu, i);
        bool separator = webkit_context_menu_item_is_separator(item);
        if (separator && last_was_separator) {
            webkit_context_menu_remove(menu, item);
            continue;
        }
        if (!separator && test_hooks::context_menu)
            shown.push_back(action_nick(webkit_context_menu_item_get_stock_action(item)));
        last_was_separator = separator;
        ++i;
    }
    if (guint n = webkit_context_menu_get_n_items(menu); n > 0 && last_was_separator)
        webkit_context_menu_remove(menu, webkit_context_menu_get_item_at_position(menu, n - 1));
    if (test_hooks::context_menu) test_hooks::context_menu(label, offered, shown);
    return webkit_context_menu_get_n_items(menu) > 0;
}

app_runtime::WindowEvent drop_event(std::vector<std::string> paths) {
    app_runtime::WindowEvent event;
    event.kind = app_runtime::WindowEvent::Kind::FileDrop;
    event.paths = std::move(paths);
    return event;
}

}  // namespace

GtkShell& GtkShell::instance() {
    static auto* shell = new GtkShell;  // lives until the process ends
    return *shell;
}

void GtkShell::init_web() {
    // One persistent context and data manager: browser storage survives restarts and is shared by
    // every page window.
    std::string data_dir = (paths::app_data_dir() / "webview").string();
    std::string cache_dir = paths::app_cache_dir().string();
    // What the pages store there (a terminal's history while the database is locked, the crash log's
    // paths) is private: folders an earlier version left open are closed before the engine starts.
    keep_private();
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    m_context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_cache_model(m_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    schemes::register_all(m_context);
}

void GtkShell::start_storage() {
    // Any request to the data manager starts it; the answer is not needed.
    WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(m_context);
    webkit_website_data_manager_fetch(
        data, WEBKIT_WEBSITE_DATA_LOCAL_STORAGE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
            GList* found =
                webkit_website_data_manager_fetch_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, nullptr);
            g_list_free_full(found, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
        },
        nullptr);
}

void GtkShell::keep_private() {
    // The configuration folder holds the page database, terminal histories among its rows. The web
    // view's folder is made here when missing, so that what the engine makes in it is never open.
    for (const auto& folder :
         {paths::app_data_dir(), paths::app_data_dir() / "webview", paths::app_cache_dir(), paths::app_config_dir()})
        files::make_private(folder);
}

PageWindow* GtkShell::find(std::string_view label) const {
    auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second.get();
}

PageWindow* GtkShell::find(WebKitWebView* view) const {
    for (const auto& [label, w] : m_windows)
        if (w->view == view) return w.get();
    return nullptr;
}

Result<PageWindow*> GtkShell::require(std::string_view label) const {
    if (auto* w = find(label)) return w;
    return fail(no_window(label));
}

Result<void> GtkShell::create_window(const WindowOptions& o) {
    if (find(o.label)) return fail("a window labelled " + o.label + " already exists");
    auto owned = std::make_unique<PageWindow>();
    PageWindow& w = *owned;
    w.label = o.label;
    w.address = o.address;
    w.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(w.window, o.title.c_str());
    gtk_window_set_default_size(w.window, o.width, o.height);
    if (!o.decorations && o.resizable) {
        // The page draws its own title bar. An empty, never shown title bar widget drops the system
        // one and keeps the client-side frame's resize edges, which an undecorated window loses.
        gtk_window_set_titlebar(w.window, gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
    } else {
        gtk_window_set_decorated(w.window, o.decorations);
    }
    gtk_window_set_resizable(w.window, o.resizable);
    if (o.min_width > 0 || o.min_height > 0) {
        GdkGeometry hints{};
        hints.min_width = o.min_width;
        hints.min_height = o.min_height;
        gtk_window_set_geometry_hints(w.window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (o.center) gtk_window_set_position(w.window, GTK_WIN_POS_CENTER);
    if (!o.focus) gtk_window_set_focus_on_map(w.window, FALSE);
    // Every page window can show the desktop through: the page paints its own opaque background
    // unless the user turns transparency on (and a compositor runs).
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(w.window));
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(w.window), visual);
    gtk_widget_set_app_paintable(GTK_WIDGET(w.window), TRUE);

    w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(w.view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // Document providers hold files the user opened; a peer connection would carry them past the
    // content security policy, so WebRTC stays off (their guard script removes it too).
    webkit_settings_set_enable_webrtc(settings, FALSE);
    software_display::adapt(settings);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(w.view, &clear);
    w.overlay = GTK_OVERLAY(gtk_overlay_new());
    gtk_container_add(GTK_CONTAINER(w.overlay), GTK_WIDGET(w.view));
    gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.overlay));
    gtk_widget_show(GTK_WIDGET(w.overlay));
    wire(w);
    m_windows.emplace(o.label, std::move(owned));

    webkit_web_view_load_uri(w.view, o.address.c_str());
    gtk_widget_show(GTK_WIDGET(w.view));
    if (o.visible) gtk_widget_show(GTK_WIDGET(w.window));
    return {};
}

void GtkShell::wire(PageWindow& w) {
    // The main frame stays on the app's own page: whatever navigates it away is undone.
    g_signal_connect(w.view, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                         PageWindow* w = from_user_data(data);
                         const char* uri = webkit_web_view_get_uri(view);
                         std::string_view current = uri ? uri : "";
                         if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_COMMITTED) {
                             if (!current.starts_with(app::APP_PAGE_PREFIX)) {
                                 webkit_web_view_stop_loading(view);
                                 webkit_web_view_load_uri(view, w->address.c_str());
                                 return;
                             }
                         }
                         if (event == WEBKIT_LOAD_COMMITTED) {
                             w->listening.clear();  // a new document has no listeners yet
                             w->pending.clear();
                         }
                         if (event == WEBKIT_LOAD_FINISHED && test_hooks::page_loaded)
                             test_hooks::page_loaded(w->label);
                     }),
                     &w);
    // No page opens browser windows of its own; links go through the opener.
    g_signal_connect(
        w.view, "create",
        G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }), nullptr);
    g_signal_connect(
        w.view, "context-menu",
        G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                       gpointer data) -> gboolean { return !keep_safe_entries(menu, from_user_data(data)->label); }),
        &w);
    g_signal_connect(w.view, "button-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer data) -> gboolean {
                         PageWindow* w = from_user_data(data);
                         w->press_button = int(e->button);
                         w->press_x = int(e->x_root);
                         w->press_y = int(e->y_root);
                         w->press_time = e->time;
                         return FALSE;
                     }),
                     &w);

    // File drops: the engine asks for the drag's data while it moves, so the paths are known by the
    // time of the drop. A drop of files is announced as "os-file-drop" and taken from the engine
    // (the page would otherwise open the same files a second time); any other drop is the page's.
    g_signal_connect(w.view, "drag-data-received",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext* ctx, gint, gint, GtkSelectionData* sel, guint, guint,
                                    gpointer data) {
                         PageWindow* w = from_user_data(data);
                         w->drag = ctx;
                         w->drag_paths = file_paths(sel);
                     }),
                     &w);
    g_signal_connect(
        w.view, "drag-drop",
        G_CALLBACK(+[](GtkWidget*, GdkDragContext* ctx, gint, gint, guint time, gpointer data) -> gboolean {
            PageWindow* w = from_user_data(data);
            if (w->drag != ctx || w->drag_paths.empty()) return FALSE;
            std::vector<std::string> paths = std::move(w->drag_paths);
            w->drag = nullptr;
            w->drag_paths.clear();
            gtk_drag_finish(ctx, TRUE, FALSE, time);
            app_runtime::on_window_event(GtkShell::instance().handle(), w->label, drop_event(std::move(paths)));
            return TRUE;
        }),
        &w);
    // A crashed page process gets its page back.
    g_signal_connect(w.view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
                         std::fprintf(stderr, "[events] the page process of %s ended; reloading the page\n",
                                      from_user_data(data)->label.c_str());
                         webkit_web_view_load_uri(view, from_user_data(data)->address.c_str());
                     }),
                     &w);

    g_signal_connect(w.window, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         app_runtime::WindowEvent event;
                         event.kind = app_runtime::WindowEvent::Kind::Focus;
                         event.focused = true;
                         app_runtime::on_window_event(GtkShell::instance().handle(), from_user_data(data)->label,
                                                      event);
                         return FALSE;
                     }),
                     &w);
    g_signal_connect(w.window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         PageWindow* w = from_user_data(data);
                         if (w->listening.contains(CLOSE_REQUESTED)) {
                             GtkShell::instance().request_close(*w);
                             return TRUE;
                         }
                         return FALSE;
                     }),
                     &w);
    g_signal_connect(w.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         GtkShell::instance().window_destroyed(from_user_data(data));
                     }),
                     &w);
}

void GtkShell::request_close(PageWindow& w) {
    if (!w.listening.contains(CLOSE_REQUESTED)) {
        destroy(w);
        return;
    }
    queue_event(w, json::text(std::string(CLOSE_REQUESTED)), "null");
}

void GtkShell::destroy(PageWindow& w) { gtk_widget_destroy(GTK_WIDGET(w.window)); }

void GtkShell::window_destroyed(PageWindow* w) {
    std::string label = w->label;
    // The record goes now; the widgets are torn down after this handler and must not reach it.
    g_signal_handlers_disconnect_by_data(w->view, w);
    g_signal_handlers_disconnect_by_data(w->window, w);
    app_runtime::WindowEvent event;
    event.kind = app_runtime::WindowEvent::Kind::Destroyed;
    app_runtime::on_window_event(handle(), label, event);
    m_windows.erase(label);
    if (m_windows.empty()) exit(0);  // the last window closed
}

// --- events -------------------------------------------------------------------------------------

void GtkShell::listen(std::string_view label, std::string_view event) {
    if (auto* w = find(label)) ++w->listening[std::string(event)];
}

void GtkShell::unlisten(std::string_view label, std::string_view event) {
    auto* w = find(label);
    if (!w) return;
    auto it = w->listening.find(event);
    if (it != w->listening.end() && --it->second <= 0) w->listening.erase(it);
}

void GtkShell::queue_event(PageWindow& w, std::string_view event_json, std::string_view payload) {
    w.pending.append(w.pending.empty() ? "[[" : "[").append(event_json).append(",").append(payload).append("],");
    schedule_flush();
}

void GtkShell::schedule_flush() {
    if (m_flush_scheduled) return;
    m_flush_scheduled = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, flush_events, this, nullptr);
}

// A page busy with a batch takes what arrives meanwhile as one later batch: a call costs the page
// far more than the bytes it carries, which in a terminal's flood is most of its work. One call in
// flight: a second, queued behind it, made the page's other messages (a command's answer) wait for
// both, for no measurable gain in a flood.
constexpr int DELIVERIES_IN_FLIGHT = 1;
// Room kept for the next batch: the usual batch of a busy terminal fits.
constexpr std::size_t REUSED_BATCH_BYTES = 2 * 1024 * 1024;

// One call per window and batch, into the main frame only (never plugin or document frames).
gboolean GtkShell::flush_events(gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    self->m_flush_scheduled = false;
    static constexpr std::string_view DELIVER = "window.__QM_EVENTS__&&window.__QM_EVENTS__(JSON.parse(batch))";
    for (auto& [label, w] : self->m_windows) {
        if (w->pending.empty() || w->delivering >= DELIVERIES_IN_FLIGHT) continue;
        w->pending.back() = ']';  // in place of the last ","
        // A string argument: parsing the batch as script source would cost more than the page's
        // whole handling of a terminal's output.
        GVariant* batch =
            g_utf8_validate(w->pending.data(), gssize(w->pending.size()), nullptr)
                ? g_variant_new_take_string(g_strndup(w->pending.data(), w->pending.size()))
                : g_variant_new_take_string(g_utf8_make_valid(w->pending.data(), gssize(w->pending.size())));
        w->pending.clear();
        // A busy page lets a flood's batch grow large; its room is not kept once it has been sent.
        if (w->pending.capacity() > REUSED_BATCH_BYTES) w->pending.shrink_to_fit();
        GVariantDict args;
        g_variant_dict_init(&args, nullptr);
        g_variant_dict_insert_value(&args, "batch", batch);
        // Held here and released after the call: the engine only reads the arguments and leaves a
        // floating value unclaimed, which kept every batch a terminal ever sent.
        GVariant* arguments = g_variant_ref_sink(g_variant_dict_end(&args));
        ++w->delivering;
        webkit_web_view_call_async_javascript_function(w->view, DELIVER.data(), gssize(DELIVER.size()), arguments,
                                                       nullptr, nullptr, nullptr, delivered, nullptr);
        g_variant_unref(arguments);
    }
    return G_SOURCE_REMOVE;
}

// WebKit completes every call, also when the page reloads or its process ends. The call holds its
// view, so a window closed meanwhile is simply not found.
void GtkShell::delivered(GObject* view, GAsyncResult* result, gpointer) {
    if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr))
        g_object_unref(value);
    GtkShell& self = instance();
    PageWindow* w = self.find(WEBKIT_WEB_VIEW(view));
    if (!w) return;
    if (w->delivering > 0) --w->delivering;
    if (!w->pending.empty()) self.schedule_flush();
}

Result<void> GtkShell::emit_all(std::string_view event, std::string_view payload) {
    std::string name = json::text(std::string(event));
    for (auto& [label, w] : m_windows)
        if (w->listening.contains(event)) queue_event(*w, name, payload);
    return {};
}

Result<void> GtkShell::emit_to(std::string_view label, std::string_view event, std::string_view payload) {
    PageWindow* w = TRY(require(label));
    if (w->listening.contains(event)) queue_event(*w, json::text(std::string(event)), payload);
    return {};
}

bool GtkShell::has_webview(std::string_view label) const {
    return find(label) != nullptr || m_children.contains(label);
}

// --- child web views ----------------------------------------------------------------------------

Result<ChildView*> GtkShell::require_child(std::string_view label) const {
    auto it = m_children.find(label);
    if (it == m_children.end()) return fail("webview not found: " + std::string(label));
    return it->second.get();
}

bool GtkShell::child_exists(std::string_view label) const { return m_children.contains(label); }

namespace {

void place(GtkWidget* widget, double x, double y, double width, double height) {
    gtk_widget_set_margin_start(widget, int(x));
    gtk_widget_set_margin_top(widget, int(y));
    gtk_widget_set_size_request(widget, std::max(1, int(width)), std::max(1, int(height)));
}

}  // namespace

Result<void> GtkShell::child_create(app::ChildWebview spec) {
    if (find(spec.label) || m_children.contains(spec.label))
        return fail("a webview labelled " + spec.label + " already exists");
    PageWindow* parent = TRY(require(spec.window));
    if (!m_child_context) m_child_context = webkit_web_context_new_ephemeral();
    auto child = std::make_unique<ChildView>();
    child->spec = std::move(spec);
    child->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_child_context, nullptr));
    ChildView* c = child.get();
    GtkWidget* widget = GTK_WIDGET(c->view);
    gtk_widget_set_halign(widget, GTK_ALIGN_START);
    gtk_widget_set_valign(widget, GTK_ALIGN_START);
    place(widget, c->spec.x, c->spec.y, c->spec.width, c->spec.height);

    g_signal_connect(c->view, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer data) -> gboolean {
                         auto* c = static_cast<ChildView*>(data);
                         if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                             webkit_policy_decision_ignore(decision);
                             return TRUE;
                         }
                         if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
                         WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
                             WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                         const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                         if (!uri || (c->spec.allow && !c->spec.allow(uri))) {
                             webkit_policy_decision_ignore(decision);
                             return TRUE;
                         }
                         return FALSE;
                     }),
                     c);
    g_signal_connect(
        c->view, "create",
        G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }), nullptr);
    g_signal_connect(c->view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                         auto* c = static_cast<ChildView*>(data);
                         if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
                         const char* uri = webkit_web_view_get_uri(view);
                         if (c->spec.on_load) c->spec.on_load(uri ? uri : "", event == WEBKIT_LOAD_STARTED);
                     }),
                     c);
    g_signal_connect(c->view, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* c = static_cast<ChildView*>(data);
                         GtkShell::instance().m_children.erase(c->spec.label);  // frees `c`
                     }),
                     c);

    std::string address = c->spec.address;
    bool visible = c->spec.visible;
    m_children.emplace(c->spec.label, std::move(child));
    gtk_overlay_add_overlay(parent->overlay, widget);
    webkit_web_view_load_uri(c->view, address.c_str());
    if (visible) gtk_widget_show(widget);
    return {};
}

Result<void> GtkShell::child_navigate(std::string_view label, std::string_view address) {
    ChildView* c = TRY(require_child(label));
    webkit_web_view_load_uri(c->view, std::string(address).c_str());
    return {};
}

Result<void> GtkShell::child_run_script(std::string_view label, std::string_view script) {
    ChildView* c = TRY(require_child(label));
    webkit_web_view_evaluate_javascript(c->view, script.data(), gssize(script.size()), nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
    return {};
}

Result<void> GtkShell::child_reload(std::string_view label) {
    ChildView* c = TRY(require_child(label));
    webkit_web_view_reload(c->view);
    return {};
}

Result<void> GtkShell::child_set_bounds(std::string_view label, double x, double y, double width, double height) {
    ChildView* c = TRY(require_child(label));
    place(GTK_WIDGET(c->view), x, y, width, height);
    return {};
}

Result<void> GtkShell::child_set_visible(std::string_view label, bool visible) {
    ChildView* c = TRY(require_child(label));
    gtk_widget_set_visible(GTK_WIDGET(c->view), visible);
    return {};
}

Result<void> GtkShell::child_close(std::string_view label) {
    ChildView* c = TRY(require_child(label));
    gtk_widget_destroy(GTK_WIDGET(c->view));
    return {};
}

// --- window operations --------------------------------------------------------------------------

std::vector<std::string> GtkShell::window_labels() const {
    std::vector<std::string> out;
    for (const auto& [label, w] : m_windows) out.push_back(label);
    return out;
}

Result<bool> GtkShell::window_is_visible(std::string_view label) const {
    PageWindow* w = TRY(require(label));
    return bool(gtk_widget_get_visible(GTK_WIDGET(w->window)));
}

Result<bool> GtkShell::window_is_minimized(std::string_view label) const {
    PageWindow* w = TRY(require(label));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w->window));
    return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
}

Result<void> GtkShell::window_minimize(std::string_view label) {
    PageWindow* w = TRY(require(label));
    gtk_window_iconify(w->window);
    return {};
}

Result<void> GtkShell::window_unminimize(std::string_view label) {
    PageWindow* w = TRY(require(label));
    gtk_window_deiconify(w->window);
    return {};
}

Result<void> GtkShell::window_show(std::string_view label) {
    PageWindow* w = TRY(require(label));
    gtk_widget_show(GTK_WIDGET(w->window));
    return {};
}

Result<void> GtkShell::window_focus(std::string_view label) {
    PageWindow* w = TRY(require(label));
    gtk_window_present(w->window);
    return {};
}

Result<void> GtkShell::window_paste(std::string_view label) {
    PageWindow* w = TRY(require(label));
    webkit_web_view_execute_editing_command(w->view, WEBKIT_EDITING_COMMAND_PASTE);
    return {};
}

void GtkShell::exit(int status) {
    app_runtime::on_run_event(handle(), app_runtime::RunEvent::ExitRequested);
    app_runtime::on_run_event(handle(), app_runtime::RunEvent::Exit);
    keep_private();
    runtime::end_main();
    std::fflush(stdout);
    std::fflush(stderr);
    // Pool and reader threads may still run: end without static destructors. The web processes
    // end when their connection to this process closes.
    std::_Exit(status);
}

}  // namespace shell
