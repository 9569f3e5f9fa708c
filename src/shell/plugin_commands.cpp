/*
 * Turns a page command into a GTK action or query and its JSON answer. run parses the body, then
 * sends SQL names to their own table, offers the rest to shell_commands, and keeps the three
 * dialogs and the table in handlers() for itself. Table handlers borrow the call, arguments and
 * shell through Ctx and return a Result, which run converts into the answer. Dialogs outlive run,
 * so they move the call into a heap DialogCall and answer from the GTK response callback. Argument
 * errors travel back through TRY and reach the page as error answers.
 */
#include "shell/plugin_commands.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/command_handler.hpp"
#include "app/opener.hpp"
#include "app/shell_commands.hpp"
#include "common/storage/sql.hpp"
#include "core/command_spec.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/test_hooks.hpp"
#include "support/json.hpp"

namespace shell::plugin_commands {
namespace {

namespace fs = std::filesystem;
using json::Value;

// Holds references only, into run's stack frame and its caller's call, so a Ctx must not be kept
// by a callback that fires after run returns. Whatever a dialog needs later is copied or moved out
// first.
struct Ctx {
    // Not const because the dialogs move the whole call out of it; after that move, only the new
    // owner may answer.
    app::CommandCall& call;
    // The parsed body, an empty object when the call had no body or a JSON null, so handlers can
    // look up keys without checking for an object first.
    const Value& args;
    GtkShell& shell;
};

using Handler = std::function<Result<Value>(Ctx&)>;

// An argument of `args` (the call's arguments or an object inside them): `fallback` when absent or
// null; a value of another type is refused as the command table refuses it.
template <typename T>
Result<T> arg(const Ctx& c, const Value& args, const char* key, T fallback) {
    // Two outcomes are kept apart here: a value of the wrong type leaves through TRY as an error
    // naming the command, while an empty optional means there was nothing to read and selects the
    // fallback.
    auto value = TRY(app::optional_arg<T>(args, key, c.call.name));
    return value ? std::move(*value) : std::move(fallback);
}

Result<std::string> text_arg(const Ctx& c, const Value& args, const char* key, std::string fallback = {}) {
    return arg<std::string>(c, args, key, std::move(fallback));
}
Result<bool> flag_arg(const Ctx& c, const Value& args, const char* key, bool fallback) {
    return arg<bool>(c, args, key, fallback);
}

// A window dimension in pixels: any JSON number, cut to whole pixels within [least, 100000] so
// that no conversion overflows.
Result<int> pixels_arg(const Ctx& c, const Value& args, const char* key, int fallback, int least) {
    // The clamp runs on the double, before the cast, since casting an out-of-range double to int
    // is undefined. With least 1, 640.9 becomes 640, -5 becomes 1 and 3e9 becomes 100000.
    return int(std::clamp(TRY(arg<double>(c, args, key, fallback)), double(least), 100000.0));
}

// Absent, null and non-string values share one error. An empty string counts as present and is
// returned, so a caller that needs text in it has to check that itself.
Result<std::string> required_text(const Value& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return fail(std::string("missing required key ") + key);
    return it->get<std::string>();
}

// Window commands act on the window named by "label", else on the calling window.
Result<PageWindow*> target(Ctx& c) { return c.shell.require(TRY(text_arg(c, c.args, "label", c.call.window))); }

Value size_of(int w, int h) { return Value{{"width", w}, {"height", h}}; }
Value position_of(int x, int y) { return Value{{"x", x}, {"y", y}}; }

// GDK reports monitor rectangles in application pixels; multiplying by the integer scale factor
// gives device pixels. A monitor of 1920 x 1080 at scale 2 is reported as 3840 x 2160, and its
// position and work area are scaled the same way.
Value monitor_value(GdkMonitor* monitor) {
    // A null monitor is an expected input, as GDK may know no primary one; the page then receives
    // JSON null instead of an object.
    if (!monitor) return nullptr;
    GdkRectangle geo, work;
    gdk_monitor_get_geometry(monitor, &geo);
    gdk_monitor_get_workarea(monitor, &work);
    int scale = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    return Value{{"name", model ? Value(model) : Value(nullptr)},
                 {"size", size_of(geo.width * scale, geo.height * scale)},
                 {"position", position_of(geo.x * scale, geo.y * scale)},
                 {"workArea",
                  {{"size", size_of(work.width * scale, work.height * scale)},
                   {"position", position_of(work.x * scale, work.y * scale)}}},
                 {"scaleFactor", scale}};
}

// The GdkWindow exists only once the GTK window is realized. Before that no state flag is set, so
// the fullscreen and always-on-top queries answer false.
GdkWindowState state_of(PageWindow* w) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w->window));
    return gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
}

// Answers names that have no entry in handlers(). It has the result type of a handler, which lets
// run choose between the two in one expression.
Result<Value> not_available(Ctx& c) { return fail(c.call.name + " is not available on this platform"); }

// --- windows ------------------------------------------------------------------------------------

bool valid_page_label(const std::string& label) {
    // The prefix is required, so the page cannot claim a label outside the detached group, such as
    // "main". The limit of 200 counts bytes and includes the prefix.
    if (!label.starts_with("detached-") || label.size() > 200) return false;
    // The ASCII test ignores the locale and rejects the bytes of multi-byte UTF-8 characters.
    // "detached-notes/1:2" passes; "detached-a b" fails at the space.
    for (char ch : label)
        if (!(g_ascii_isalnum(ch) || ch == '-' || ch == '_' || ch == ':' || ch == '/')) return false;
    return true;
}

Result<std::string> page_address(const std::string& url) {
    // A full address of the application page is kept as it is, query and fragment included. It
    // must be tested first, because the "://" test below would refuse it.
    if (url.starts_with(app::APP_PAGE_PREFIX)) return url;
    // The last test finds a scheme without slashes: a colon before the first '/', '?' or '#'.
    // "mailto:x" has its colon at 6 and no delimiter, so 6 < npos refuses it. "notes/a:b" has the
    // colon at 7 and the slash at 5, so it passes as a path. With neither character, npos < npos
    // is false and "index.html" passes.
    if (url.find("://") != std::string::npos || url.starts_with("//") || url.find(':') < url.find_first_of("/?#"))
        return fail("Page windows show the application page only");
    // What is left is a path relative to the page's root, and the leading slash is dropped before
    // the prefix goes on. "/help.html" becomes the prefix followed by "help.html"; "/" and the
    // empty string both lead to index.html.
    std::string rest = url;
    while (rest.starts_with('/')) rest.erase(0, 1);
    return std::string(app::APP_PAGE_PREFIX) + (rest.empty() ? "index.html" : rest);
}

// Reads and checks the complete set of options before the shell is asked for a window, so a bad
// argument leaves no half-made window behind. Success answers null; a failure of the shell is
// passed on as the error.
Result<Value> create_window(Ctx& c) {
    // Accepts the options nested under "options" or directly in the arguments. contains is asked
    // first so that the const lookup is not made for an absent key; an "options" that is not an
    // object falls back to the arguments themselves.
    const Value& o = c.args.contains("options") && c.args["options"].is_object() ? c.args["options"] : c.args;
    WindowOptions options;
    // An absent label reads as the empty string, which valid_page_label refuses for lack of the
    // prefix, so a label is in effect mandatory.
    options.label = TRY(text_arg(c, o, "label"));
    if (!valid_page_label(options.label))
        return fail(
            "Windows opened by the page are labelled \"detached-\" followed by letters, digits, \"-\" or \"_\"");
    options.address = TRY(page_address(TRY(text_arg(c, o, "url", "index.html"))));
    options.title = TRY(text_arg(c, o, "title", "Quillmark"));
    // Width and height are at least 1, while the two minimums below may be 0, which is also their
    // value when absent.
    options.width = TRY(pixels_arg(c, o, "width", 800, 1));
    options.height = TRY(pixels_arg(c, o, "height", 600, 1));
    options.min_width = TRY(pixels_arg(c, o, "minWidth", 0, 0));
    options.min_height = TRY(pixels_arg(c, o, "minHeight", 0, 0));
    options.decorations = TRY(flag_arg(c, o, "decorations", true));
    options.resizable = TRY(flag_arg(c, o, "resizable", true));
    options.visible = TRY(flag_arg(c, o, "visible", true));
    options.focus = TRY(flag_arg(c, o, "focus", true));
    options.center = TRY(flag_arg(c, o, "center", false));
    TRY(c.shell.create_window(options));
    return Value(nullptr);
}

// The outer size comes from the window manager's frame and needs a GdkWindow; an unrealized window
// falls through to GTK's own size even when outer is asked for. Both are converted to device
// pixels: 800 x 600 at scale 2 answers 1600 x 1200.
Result<Value> window_size(Ctx& c, bool outer) {
    PageWindow* w = TRY(target(c));
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w->window));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w->window));
    if (outer && gdk) {
        GdkRectangle frame;
        gdk_window_get_frame_extents(gdk, &frame);
        return size_of(frame.width * scale, frame.height * scale);
    }
    int width = 0, height = 0;
    gtk_window_get_size(w->window, &width, &height);
    return size_of(width * scale, height * scale);
}

// Outer is the corner of the frame including the window manager's decorations, inner the origin of
// the window's own area, both relative to the root window. Results are in device pixels, like
// those of window_size, so the page can combine the two.
Result<Value> window_position(Ctx& c, bool outer) {
    PageWindow* w = TRY(target(c));
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w->window));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w->window));
    // An unrealized window has no place on the screen yet; the origin is answered instead of an
    // error.
    if (!gdk) return position_of(0, 0);
    if (outer) {
        GdkRectangle frame;
        gdk_window_get_frame_extents(gdk, &frame);
        return position_of(frame.x * scale, frame.y * scale);
    }
    int x = 0, y = 0;
    gdk_window_get_origin(gdk, &x, &y);
    return position_of(x * scale, y * scale);
}

// Without a GdkWindow there is nothing to locate, so the primary monitor stands in. The result can
// be null, which monitor_value handles.
GdkMonitor* monitor_of(PageWindow* w) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w->window));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w->window));
    return gdk ? gdk_display_get_monitor_at_window(display, gdk) : gdk_display_get_primary_monitor(display);
}

// --- dialogs ------------------------------------------------------------------------------------

struct Filter {
    std::string name;
    std::vector<std::string> patterns;
};

// Turns {"name": "Images", "extensions": ["png", "jpg"]} into the patterns "*.png" and "*.jpg". An
// absent or non-array "filters" gives an empty list, and extensions that are not strings are
// skipped, but a name of the wrong type fails the whole call.
Result<std::vector<Filter>> filters_arg(const Ctx& c) {
    std::vector<Filter> filters;
    auto it = c.args.find("filters");
    if (it == c.args.end() || !it->is_array()) return filters;
    for (const auto& f : *it) {
        // The reference points into the vector and would dangle after the next emplace_back, so it
        // is used within this pass of the loop only.
        Filter& filter = filters.emplace_back(Filter{TRY(text_arg(c, f, "name", "Files")), {}});
        if (auto ext = f.find("extensions"); ext != f.end() && ext->is_array())
            for (const auto& e : *ext)
                if (e.is_string()) filter.patterns.push_back("*." + e.get<std::string>());
    }
    return filters;
}

// A new GtkFileFilter has a floating reference, which the chooser takes over when the filter is
// added; that is why nothing is released here.
void add_filters(GtkFileChooser* chooser, const std::vector<Filter>& filters) {
    for (const auto& f : filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const auto& pattern : f.patterns) gtk_file_filter_add_pattern(filter, pattern.c_str());
        gtk_file_chooser_add_filter(chooser, filter);
    }
}

struct ChooserArgs {
    bool directory = false;
    bool multiple = false;
    std::string title;
    std::string start;
    std::vector<Filter> filters;
};

// Collects the arguments before any dialog object exists, so a bad one can be answered as an error
// with nothing to tear down.
Result<ChooserArgs> chooser_args(const Ctx& c, bool save) {
    bool directory = TRY(flag_arg(c, c.args, "directory", false));
    // Several names make no sense for a save dialog, so save overrides the page's "multiple". The
    // answer is then one path or null, never an array.
    bool multiple = TRY(flag_arg(c, c.args, "multiple", false)) && !save;
    std::string default_title = save ? "Save" : directory ? "Choose a folder" : "Open";
    return ChooserArgs{directory, multiple, TRY(text_arg(c, c.args, "title", std::move(default_title))),
                       TRY(text_arg(c, c.args, "defaultPath")), TRY(filters_arg(c))};
}

// Keeps a call alive while its dialog is on screen. It is created with new, handed to the response
// handler as user data and deleted there, after the answer.
struct DialogCall {
    app::CommandCall call;
    bool multiple = false;
    bool save = false;
};

// Shows the dialog and returns without waiting; the main loop goes on and the response handler
// answers. The early exits, for bad arguments and for the test hook, answer at once and must come
// before the call is moved away.
void file_dialog(Ctx& c, bool save) {
    auto chosen = chooser_args(c, save);
    if (!chosen) return c.call.answer(app::Answer::error(chosen.error()));
    // A test can supply the paths in place of a user. They are shaped as the real handler shapes
    // an accepted choice: an array when several were allowed, else the first path, or null for an
    // empty list.
    if (std::vector<std::string> paths; test_hooks::chooser_answer && test_hooks::chooser_answer(paths)) {
        Value answer = nullptr;
        if (chosen->multiple)
            answer = paths;
        else if (!paths.empty())
            answer = paths.front();
        return c.call.answer(app::Answer::json(json::text(answer)));
    }
    GtkWindow* parent = nullptr;
    // The parent is the calling window, not the one a "label" argument names. When it is not
    // found, the dialog opens without a parent.
    if (PageWindow* w = c.shell.find(c.call.window)) parent = w->window;
    GtkFileChooserAction action = save                ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : chosen->directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                      : GTK_FILE_CHOOSER_ACTION_OPEN;
    // Null button labels select GTK's defaults. This is a plain object and not a widget, so the
    // reference returned here belongs to this code until the response handler drops it.
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(chosen->title.c_str(), parent, action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    // From here on c.call is moved from, so the answer may come only through pending.
    auto* pending = new DialogCall{std::move(c.call), chosen->multiple, save};
    gtk_file_chooser_set_select_multiple(chooser, pending->multiple);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    add_filters(chooser, chosen->filters);
    if (!chosen->start.empty()) {
        fs::path p(chosen->start);
        // For a save, a path that is not an existing folder is split: "/docs/notes.md" opens /docs
        // with "notes.md" filled in, and a bare "notes.md" sets just the name. An existing folder
        // is opened with no name proposed.
        if (save && !fs::is_directory(p)) {
            if (p.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
            gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
        } else {
            gtk_file_chooser_set_current_folder(chooser, p.c_str());
        }
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    // The unary plus turns the captureless lambda into the plain function pointer a C signal
    // needs; its state therefore comes through data. The handler may run only once, since it
    // deletes that state and drops the dialog.
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                         auto* p = static_cast<DialogCall*>(data);
                         // Stays null for cancelling or closing the dialog, also when several
                         // files were allowed. The page can thus tell a cancelled dialog from a
                         // list.
                         Value answer = nullptr;
                         if (response == GTK_RESPONSE_ACCEPT) {
                             // The caller owns both the list and its strings. Each name is copied
                             // into the JSON array before it is freed, and the list nodes go last
                             // because the loop still reads next.
                             GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                             Value list = Value::array();
                             for (GSList* f = files; f; f = f->next) {
                                 list.push_back(static_cast<const char*>(f->data));
                                 g_free(f->data);
                             }
                             g_slist_free(files);
                             if (p->multiple)
                                 answer = list;
                             else if (!list.empty())
                                 answer = list[0];
                         }
                         p->call.answer(app::Answer::json(json::text(answer)));
                         delete p;
                         g_object_unref(d);
                     }),
                     pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

struct MessageArgs {
    std::string kind;
    std::string ok;
    std::string cancel;
    std::string message;
    std::string title;
};

// "kind" falls back to "info" and "okLabel" to "OK"; the others become empty strings, and an empty
// cancel label or title makes message_dialog leave that part out.
Result<MessageArgs> message_args(const Ctx& c) {
    return MessageArgs{TRY(text_arg(c, c.args, "kind", "info")), TRY(text_arg(c, c.args, "okLabel", "OK")),
                       TRY(text_arg(c, c.args, "cancelLabel")), TRY(text_arg(c, c.args, "message")),
                       TRY(text_arg(c, c.args, "title"))};
}

void message_dialog(Ctx& c) {
    auto args = message_args(c);
    if (!args) return c.call.answer(app::Answer::error(args.error()));
    GtkWindow* parent = nullptr;
    if (PageWindow* w = c.shell.find(c.call.window)) parent = w->window;
    // An unknown kind is not an error; it is shown as an information message.
    GtkMessageType type = args->kind == "error"     ? GTK_MESSAGE_ERROR
                          : args->kind == "warning" ? GTK_MESSAGE_WARNING
                                                    : GTK_MESSAGE_INFO;
    // The message is passed as an argument to "%s" and not as the format itself, so a text such as
    // "100% done" is shown literally and cannot make GTK read arguments that do not exist.
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                               GTK_BUTTONS_NONE, "%s", args->message.c_str());
    if (!args->title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), args->title.c_str());
    if (!args->cancel.empty()) gtk_dialog_add_button(GTK_DIALOG(dialog), args->cancel.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), args->ok.c_str(), GTK_RESPONSE_OK);
    // The call moves to the heap because this function returns while the dialog is still open; the
    // response handler answers and deletes it.
    auto* pending = new DialogCall{std::move(c.call)};
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                         auto* p = static_cast<DialogCall*>(data);
                         // Only the OK button gives true. Cancel and closing the dialog by other
                         // means arrive as different response codes and give false.
                         p->call.answer(app::Answer::json(response == GTK_RESPONSE_OK ? "true" : "false"));
                         delete p;
                         gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     pending);
    gtk_widget_show(dialog);
}

// --- table --------------------------------------------------------------------------------------

const std::unordered_map<std::string_view, Handler>& handlers() {
    // Built on first use and kept for the life of the program. The keys are views of string
    // literals, so they stay valid; a key made from a temporary string would dangle.
    static const std::unordered_map<std::string_view, Handler> table = {
        {"plugin:app|shell_version",
         [](Ctx&) -> Result<Value> {
             // Asks the library loaded at run time, which may differ from the headers the program
             // was built with.
             return Value(std::to_string(webkit_get_major_version()) + "." +
                          std::to_string(webkit_get_minor_version()) + "." +
                          std::to_string(webkit_get_micro_version()));
         }},
        // windows
        {"plugin:window|create", create_window},
        {"plugin:webview|create_webview_window", create_window},
        {"plugin:window|get_all_windows", [](Ctx& c) -> Result<Value> { return Value(c.shell.window_labels()); }},
        {"plugin:webview|get_all_webviews", [](Ctx& c) -> Result<Value> { return Value(c.shell.window_labels()); }},
        {"plugin:window|close",
         [](Ctx& c) -> Result<Value> {
             c.shell.request_close(*TRY(target(c)));
             return Value(nullptr);
         }},
        {"plugin:window|destroy",
         [](Ctx& c) -> Result<Value> {
             c.shell.destroy(*TRY(target(c)));
             return Value(nullptr);
         }},
        {"plugin:window|set_focus",
         [](Ctx& c) -> Result<Value> {
             // target runs first so that an absent label means the calling window and an unknown
             // one is an error; the shell then gets the resolved label.
             TRY(c.shell.window_focus(TRY(target(c))->label));
             return Value(nullptr);
         }},
        {"plugin:window|minimize",
         [](Ctx& c) -> Result<Value> {
             TRY(c.shell.window_minimize(TRY(target(c))->label));
             return Value(nullptr);
         }},
        {"plugin:window|toggle_maximize",
         [](Ctx& c) -> Result<Value> {
             PageWindow* w = TRY(target(c));
             if (gtk_window_is_maximized(w->window))
                 gtk_window_unmaximize(w->window);
             else
                 gtk_window_maximize(w->window);
             return Value(nullptr);
         }},
        {"plugin:window|internal_toggle_maximize",
         [](Ctx& c) -> Result<Value> {
             PageWindow* w = TRY(target(c));
             // Unlike toggle_maximize, this leaves a window of fixed size as it is and still
             // answers null, so the page sees no error.
             if (!gtk_window_get_resizable(w->window)) return Value(nullptr);
             if (gtk_window_is_maximized(w->window))
                 gtk_window_unmaximize(w->window);
             else
                 gtk_window_maximize(w->window);
             return Value(nullptr);
         }},
        {"plugin:window|start_dragging",
         [](Ctx& c) -> Result<Value> {
             PageWindow* w = TRY(target(c));
             // The window manager takes over a drag from a real button press and needs its button,
             // position and time. Button 0 means none was recorded, so the command fails here.
             if (w->press_button == 0) return fail("No pointer press to drag the window with");
             gtk_window_begin_move_drag(w->window, w->press_button, w->press_x, w->press_y, w->press_time);
             return Value(nullptr);
         }},
        {"plugin:window|inner_size", [](Ctx& c) { return window_size(c, false); }},
        {"plugin:window|outer_size", [](Ctx& c) { return window_size(c, true); }},
        {"plugin:webview|webview_size", [](Ctx& c) { return window_size(c, false); }},
        {"plugin:window|inner_position", [](Ctx& c) { return window_position(c, false); }},
        {"plugin:window|outer_position", [](Ctx& c) { return window_position(c, true); }},
        {"plugin:webview|webview_position", [](Ctx&) -> Result<Value> { return position_of(0, 0); }},
        {"plugin:window|scale_factor",
         [](Ctx& c) -> Result<Value> {
             return Value(gtk_widget_get_scale_factor(GTK_WIDGET(TRY(target(c))->window)));
         }},
        {"plugin:window|current_monitor",
         [](Ctx& c) -> Result<Value> { return monitor_value(monitor_of(TRY(target(c)))); }},
        {"plugin:window|primary_monitor",
         [](Ctx&) -> Result<Value> {
             return monitor_value(gdk_display_get_primary_monitor(gdk_display_get_default()));
         }},
        {"plugin:window|available_monitors",
         [](Ctx&) -> Result<Value> {
             GdkDisplay* display = gdk_display_get_default();
             Value list = Value::array();
             for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
                 list.push_back(monitor_value(gdk_display_get_monitor(display, i)));
             return list;
         }},
        {"plugin:window|title",
         [](Ctx& c) -> Result<Value> {
             const char* title = gtk_window_get_title(TRY(target(c))->window);
             return Value(title ? title : "");
         }},
        {"plugin:window|set_title",
         [](Ctx& c) -> Result<Value> {
             gtk_window_set_title(TRY(target(c))->window, TRY(required_text(c.args, "value")).c_str());
             return Value(nullptr);
         }},
        {"plugin:window|is_maximized",
         [](Ctx& c) -> Result<Value> { return Value(bool(gtk_window_is_maximized(TRY(target(c))->window))); }},
        {"plugin:window|is_minimized",
         [](Ctx& c) -> Result<Value> { return Value(TRY(c.shell.window_is_minimized(TRY(target(c))->label))); }},
        {"plugin:window|is_visible",
         [](Ctx& c) -> Result<Value> { return Value(TRY(c.shell.window_is_visible(TRY(target(c))->label))); }},
        {"plugin:window|is_focused",
         [](Ctx& c) -> Result<Value> { return Value(bool(gtk_window_is_active(TRY(target(c))->window))); }},
        {"plugin:window|is_fullscreen",
         [](Ctx& c) -> Result<Value> { return Value(bool(state_of(TRY(target(c))) & GDK_WINDOW_STATE_FULLSCREEN)); }},
        {"plugin:window|is_decorated",
         [](Ctx& c) -> Result<Value> { return Value(bool(gtk_window_get_decorated(TRY(target(c))->window))); }},
        {"plugin:window|is_resizable",
         [](Ctx& c) -> Result<Value> { return Value(bool(gtk_window_get_resizable(TRY(target(c))->window))); }},
        {"plugin:window|is_maximizable",
         [](Ctx& c) -> Result<Value> { return Value(bool(gtk_window_get_resizable(TRY(target(c))->window))); }},
        {"plugin:window|is_minimizable",
         [](Ctx& c) -> Result<Value> {
             // The answer is constant, but the window is still resolved so that an unknown label
             // gives an error, as in the neighbouring queries.
             TRY(target(c));
             return Value(true);
         }},
        {"plugin:window|is_closable",
         [](Ctx& c) -> Result<Value> { return Value(bool(gtk_window_get_deletable(TRY(target(c))->window))); }},
        {"plugin:window|is_enabled",
         [](Ctx& c) -> Result<Value> {
             return Value(bool(gtk_widget_get_sensitive(GTK_WIDGET(TRY(target(c))->window))));
         }},
        {"plugin:window|is_always_on_top",
         [](Ctx& c) -> Result<Value> { return Value(bool(state_of(TRY(target(c))) & GDK_WINDOW_STATE_ABOVE)); }},
        {"plugin:window|theme",
         [](Ctx&) -> Result<Value> {
             // Read from GTK's application-wide setting, so the answer is the same for whichever
             // window asks.
             gboolean dark = FALSE;
             g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
             return Value(dark ? "dark" : "light");
         }},
        {"plugin:window|set_effects",
         [](Ctx& c) -> Result<Value> {
             TRY(target(c));
             return Value(nullptr);
         }},  // no window effects here
        // opener
        {"plugin:shell|open",
         [](Ctx& c) -> Result<Value> {
             std::string address = TRY(required_text(c.args, "path"));
             // The check must precede the launch, as the address comes from the page. The launch
             // is asynchronous and has no callback: null tells the page that the address was
             // accepted, not that a program opened it.
             TRY(opener::check(address));
             g_app_info_launch_default_for_uri_async(address.c_str(), nullptr, nullptr, nullptr, nullptr);
             return Value(nullptr);
         }},
        {"plugin:resources|close", [](Ctx&) -> Result<Value> { return Value(nullptr); }},
    };
    return table;
}

}  // namespace

void run(app::CommandCall& call) {
    // Declared here because Ctx refers to it for the rest of the function. It stays an empty
    // object for an empty body or a JSON null; text that does not parse, or an array or number, is
    // refused.
    Value storage = Value::object();
    if (!call.body.empty()) {
        auto parsed = json::parse(call.body);
        if (!parsed || !(parsed->is_object() || parsed->is_null())) {
            call.answer(app::Answer::error("invalid args for command `" + call.name + "`: expected a JSON object"));
            return;
        }
        if (parsed->is_object()) storage = std::move(*parsed);
    }
    // The page database's statements wait on the disk: they run on the blocking pool.
    if (call.name.starts_with("plugin:sql|")) {
        // dispatch returning false means it did not take the call, so not_found is the only answer
        // then given.
        if (!app::dispatch(call, storage::sql::commands())) call.answer(app::Answer::error(app::not_found(call.name)));
        return;
    }
    // Comes before the dialogs and handlers(), so a name present in both places is served by
    // shell_commands.
    if (app::dispatch(call, shell_commands::commands())) return;
    GtkShell& shell = GtkShell::instance();
    Ctx ctx{call, storage, shell};
    // No exception may cross back into the engine's callback: a value of the wrong type answers.
    try {
        // The dialogs stay out of the table because a handler there has to return its result at
        // once, and run would answer while the user is still choosing.
        if (call.name == "plugin:dialog|open") return file_dialog(ctx, false);
        if (call.name == "plugin:dialog|save") return file_dialog(ctx, true);
        if (call.name == "plugin:dialog|message") return message_dialog(ctx);
        auto it = handlers().find(call.name);
        Result<Value> result = it == handlers().end() ? not_available(ctx) : it->second(ctx);
        if (result)
            call.answer(app::Answer::json(json::text(*result)));
        else
            call.answer(app::Answer::error(result.error()));
    } catch (const std::exception& e) {
        // The details of the exception go to stderr; the page gets a general sentence with the
        // command's name.
        std::fprintf(stderr, "[events] %s failed: %s\n", call.name.c_str(), e.what());
        call.answer(app::Answer::error("invalid args for command `" + call.name + "`"));
    }
}

}  // namespace shell::plugin_commands
