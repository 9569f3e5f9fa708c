#include "shell/test_control.hpp"

#ifdef QUILLMARK_TEST_BUILD

#include <cairo.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "common/events/emit_safe.hpp"
#include "documents/open.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/test_hooks.hpp"
#include "support/encoding.hpp"
#include "support/json.hpp"
#include "support/runtime.hpp"

namespace shell::test_control {
namespace {

std::mutex g_out;
std::deque<std::vector<std::string>> g_choices;  // main thread only

void say(const json::Value& line) {
    std::lock_guard lock(g_out);
    std::string text = json::text(line);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

struct Job {
    json::Value id;
};

void evaluate(const json::Value& id, const std::string& label, const std::string& body) {
    PageWindow* w = GtkShell::instance().find(label);
    if (!w) return say({{"id", id}, {"error", "no window " + label}});
    webkit_web_view_call_async_javascript_function(
        w->view, body.data(), gssize(body.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* job = static_cast<Job*>(data);
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (!value) {
                say({{"id", job->id}, {"error", error ? error->message : "failed"}});
                g_clear_error(&error);
            } else {
                char* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
                say({{"id", job->id}, {"value", text ? json::Value::parse(text) : json::Value(nullptr)}});
                g_free(text);
                g_object_unref(value);
            }
            delete job;
        },
        new Job{id});
}

void screenshot(const json::Value& id, const std::string& label, const std::string& path) {
    PageWindow* w = GtkShell::instance().find(label);
    if (!w) return say({{"id", id}, {"error", "no window " + label}});
    struct Shot {
        json::Value id;
        std::string path;
    };
    webkit_web_view_get_snapshot(
        w->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* shot = static_cast<Shot*>(data);
            GError* error = nullptr;
            cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (!surface) {
                say({{"id", shot->id}, {"error", error ? error->message : "no snapshot"}});
                g_clear_error(&error);
            } else {
                auto status = cairo_surface_write_to_png(surface, shot->path.c_str());
                cairo_surface_destroy(surface);
                if (status == CAIRO_STATUS_SUCCESS)
                    say({{"id", shot->id}, {"value", shot->path}});
                else
                    say({{"id", shot->id}, {"error", cairo_status_to_string(status)}});
            }
            delete shot;
        },
        new Shot{id, path});
}

// The whole window drawn as it shows, child web views included: the web view's own snapshot
// leaves them out.
void whole_window(const json::Value& id, const std::string& label, const std::string& path) {
    PageWindow* w = GtkShell::instance().find(label);
    if (!w) return say({{"id", id}, {"error", "no window " + label}});
    GtkWidget* widget = GTK_WIDGET(w->overlay);
    int width = gtk_widget_get_allocated_width(widget), height = gtk_widget_get_allocated_height(widget);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(widget, cr);
    cairo_destroy(cr);
    auto status = cairo_surface_write_to_png(surface, path.c_str());
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) return say({{"id", id}, {"error", cairo_status_to_string(status)}});
    say({{"id", id}, {"value", path}});
}

json::Value children() {
    json::Value list = json::Value::array();
    for (const auto& [label, child] : GtkShell::instance().children()) {
        GtkWidget* widget = GTK_WIDGET(child->view);
        GtkAllocation box;
        gtk_widget_get_allocation(widget, &box);
        const char* uri = webkit_web_view_get_uri(child->view);
        list.push_back(
            {{"label", label},
             {"window", child->spec.window},
             {"url", uri ? uri : ""},
             {"visible", bool(gtk_widget_get_visible(widget))},
             {"bounds",
              {gtk_widget_get_margin_start(widget), gtk_widget_get_margin_top(widget), box.width, box.height}}});
    }
    return list;
}

void handle(const std::string& line) {
    auto parsed = json::parse(line);
    if (!parsed || !parsed->is_object()) return say({{"error", "expected a JSON object"}});
    const json::Value& m = *parsed;
    json::Value id = m.value("id", json::Value(nullptr));
    std::string label = m.value("window", std::string("main"));
    if (m.contains("eval")) return evaluate(id, label, m["eval"].get<std::string>());
    if (m.contains("screenshot")) {
        if (m.value("whole", false)) return whole_window(id, label, m["screenshot"].get<std::string>());
        return screenshot(id, label, m["screenshot"].get<std::string>());
    }
    if (m.contains("children")) return say({{"id", id}, {"value", children()}});
    if (m.contains("emit")) {
        emit_safe::emit_bg(GtkShell::instance().handle(), m["emit"].get<std::string>(),
                           m.value("payload", json::Value()));
        return say({{"id", id}, {"value", nullptr}});
    }
    if (m.contains("listening")) {
        // Whether the page has registered for an event, so a test sends it only once it is heard.
        PageWindow* w = GtkShell::instance().find(label);
        if (!w) return say({{"id", id}, {"error", "no window " + label}});
        return say({{"id", id}, {"value", w->listening.contains(m["listening"].get<std::string>())}});
    }
    if (m.contains("navigate")) {
        // Stands in for whatever might navigate a page window away (a frame after a user click).
        PageWindow* w = GtkShell::instance().find(label);
        if (!w) return say({{"id", id}, {"error", "no window " + label}});
        webkit_web_view_load_uri(w->view, m["navigate"].get<std::string>().c_str());
        return say({{"id", id}, {"value", nullptr}});
    }
    if (m.contains("child_open")) {
        // Exercises the child web views that browser previews are made of.
        app::ChildWebview spec;
        spec.window = label;
        spec.label = m["child_open"].get<std::string>();
        spec.address = m.value("url", std::string());
        spec.x = 10;
        spec.y = 10;
        spec.width = 400;
        spec.height = 300;
        spec.allow = [](std::string_view address) {
            return address.starts_with("http://") || address.starts_with("https://");
        };
        spec.on_load = [child = spec.label](std::string address, bool loading) {
            say({{"child_load", child}, {"url", address}, {"loading", loading}});
        };
        auto created = GtkShell::instance().child_create(std::move(spec));
        if (!created) return say({{"id", id}, {"error", created.error()}});
        return say({{"id", id}, {"value", nullptr}});
    }
    if (m.contains("child_script")) {
        auto ran = GtkShell::instance().child_run_script(m["child_script"].get<std::string>(),
                                                         m.value("script", std::string()));
        if (!ran) return say({{"id", id}, {"error", ran.error()}});
        return say({{"id", id}, {"value", nullptr}});
    }
    if (m.contains("child_close")) {
        std::string child = m["child_close"].get<std::string>();
        auto closed = GtkShell::instance().child_close(child);
        if (!closed) return say({{"id", id}, {"error", closed.error()}});
        return say({{"id", id}, {"value", GtkShell::instance().child_exists(child)}});
    }
    if (m.contains("dialogs")) {
        // Answers every open dialog as the user would: {"dialogs": "ok"} or {"dialogs": "cancel"}.
        gint response = m["dialogs"] == "ok" ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL;
        unsigned answered = 0;
        GList* windows = gtk_window_list_toplevels();
        for (GList* it = windows; it; it = it->next) {
            if (!GTK_IS_DIALOG(it->data) || !gtk_widget_get_visible(GTK_WIDGET(it->data))) continue;
            gint this_response = response;
            if (GTK_IS_MESSAGE_DIALOG(it->data) && response == GTK_RESPONSE_ACCEPT) this_response = GTK_RESPONSE_OK;
            gtk_dialog_response(GTK_DIALOG(it->data), this_response);
            ++answered;
        }
        g_list_free(windows);
        return say({{"id", id}, {"value", answered}});
    }
    if (m.contains("choose")) {
        // The next file or folder chooser answers these paths at once ([] cancels it).
        g_choices.push_back(m["choose"].get<std::vector<std::string>>());
        return say({{"id", id}, {"value", nullptr}});
    }
    if (m.contains("open_document")) {
        // What an agent's file tool does: hand a snapshot to the page on a thread of its own and wait.
        const json::Value& open = m["open_document"];
        auto bytes = base64::decode(open.value("bytes64", std::string()));
        std::thread([id, open, bytes = bytes ? *bytes : std::string()]() mutable {
            auto opened = documents::open::request_open(open.value("project", std::string()),
                                                        open.value("terminal", std::string()),
                                                        open.value("path", std::string()), std::move(bytes));
            if (opened)
                say({{"id", id}, {"value", *opened}});
            else
                say({{"id", id}, {"error", opened.error()}});
        }).detach();
        return;
    }
    if (m.contains("burst")) {
        // Events from a worker thread, as terminal readers and watchers emit them.
        std::string name = m["burst"].get<std::string>();
        auto count = m.value("count", 1000u);
        std::string payload(m.value("bytes", 1024u), 'x');
        std::thread([name, count, payload] {
            for (unsigned i = 0; i < count; ++i)
                emit_safe::emit_bg(GtkShell::instance().handle(), name, json::Value{{"i", i}, {"data", payload}});
        }).detach();
        return say({{"id", id}, {"value", nullptr}});
    }
    say({{"id", id}, {"error", "unknown request"}});
}

}  // namespace

void start() {
    const char* on = std::getenv("QUILLMARK_TEST_CONTROL");
    if (!on || std::string(on) != "1") return;
    test_hooks::page_loaded = [](std::string_view label) { say({{"loaded", std::string(label)}}); };
    test_hooks::ipc_seen = [](std::string_view name, std::string_view method, std::string_view origin,
                              std::string_view outcome) {
        say({{"ipc", std::string(name)},
             {"method", std::string(method)},
             {"origin", std::string(origin)},
             {"outcome", std::string(outcome)}});
    };
    test_hooks::context_menu = [](std::string_view label, const std::vector<std::string>& offered,
                                  const std::vector<std::string>& shown) {
        say({{"contextMenu", std::string(label)}, {"offered", offered}, {"shown", shown}});
    };
    test_hooks::chooser_answer = [](std::vector<std::string>& paths) {
        if (g_choices.empty()) return false;
        paths = std::move(g_choices.front());
        g_choices.pop_front();
        return true;
    };
    test_hooks::second_launch = [](const std::vector<std::string>& args, const std::string& cwd) {
        say({{"launch", {{"args", args}, {"cwd", cwd}}}});
    };
    std::thread([] {
        std::string line;
        while (std::getline(std::cin, line))
            (void)runtime::post_main([line] {
                try {
                    handle(line);
                } catch (const std::exception& e) {
                    say({{"error", e.what()}});
                }
            });
    }).detach();
    say({{"control", true}});
}

}  // namespace shell::test_control

#else

namespace shell::test_control {
void start() {}
}  // namespace shell::test_control

#endif
