/*
 * Serves the web view's three custom URI schemes: page files, commands and test frames. Page files
 * and test frames are produced on the blocking pool and finished back on the main thread, while a
 * command's body is read asynchronously and then run through the ipc_channel guard. A handler that
 * answers later takes a reference on the request, and whichever path finishes the request drops
 * it, so a request must be finished exactly once. register_all ties the schemes to a web context
 * and sets their security properties.
 */
#include "shell/schemes.hpp"

#include <libsoup/soup.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app_runtime.hpp"
#include "app/command_handler.hpp"
#include "app/ipc_channel.hpp"
#include "app/page_files.hpp"
#include "app/shell_permissions.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/plugin_commands.hpp"
#include "shell/test_hooks.hpp"
#include "support/runtime.hpp"
#include "testing/frames.hpp"

namespace shell::schemes {
namespace {

// The defaults describe a successful plain-text answer; callers change only what differs, which is
// why error answers need no content type of their own.
struct Reply {
    int status = 200;
    std::string content_type = "text/plain; charset=utf-8";
    std::string body;
    bool page_policy = false;  // HTML of the page carries the content security policy
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Finishes the request with exactly these headers (Content-Type among them).
void finish_with(WebKitURISchemeRequest* request, int status, const HeaderList& list, const std::string& body) {
    gsize size = body.size();
    // The body is copied because WebKit reads the stream after this function has returned and the
    // caller's string may be gone. The bytes, the stream and the response each hold a reference on
    // the one before, so the local ones are dropped at once. An empty body gives a null pointer
    // with size 0, which GBytes accepts.
    auto* bytes = g_bytes_new_take(g_memdup2(body.data(), size), size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, guint(status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : list) {
        // The type is set on the response itself as well as in the header list. Appending instead
        // of replacing keeps headers that occur more than once.
        if (name == "Content-Type") webkit_uri_scheme_response_set_content_type(response, value.c_str());
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

void finish(WebKitURISchemeRequest* request, Reply reply) {
    HeaderList headers{{"Content-Type", reply.content_type},
                       {"Access-Control-Allow-Origin", std::string(app::APP_ORIGIN)},
                       {"Cache-Control", "no-store"}};
    if (reply.page_policy)
        headers.emplace_back("Content-Security-Policy", std::string(app_runtime::CONTENT_SECURITY_POLICY));
    finish_with(request, reply.status, headers, reply.body);
}

// A request whose work could not be started: answered at once, holding the reference taken for it.
void refuse_unstarted(WebKitURISchemeRequest* request, const std::string& why) {
    finish(request, Reply{503, "text/plain; charset=utf-8", why, false});
    g_object_unref(request);
}

// --- app:// ------------------------------------------------------------------------------------

void serve_page_file(WebKitURISchemeRequest* request, gpointer) {
    // The page's origin is app://localhost; no other host serves it.
    if (!std::string_view(webkit_uri_scheme_request_get_uri(request)).starts_with(app::APP_PAGE_PREFIX))
        return finish(request, Reply{404, "text/plain; charset=utf-8", "Not found", false});
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") path = "/index.html";
    // Keeps the request alive after this handler returns. The reference is dropped by the
    // main-thread lambda, or by refuse_unstarted when the work never began.
    g_object_ref(request);
    // Decompression stays off the main thread; the answer is finished there.
    auto started = runtime::spawn_blocking([request, path] {
        std::optional<page_files::File> file = page_files::read(path);
        (void)runtime::post_main([request, file = std::move(file)]() mutable {
            Reply reply;
            if (!file) {
                reply.status = 404;
                reply.body = "Not found";
            } else {
                reply.content_type = file->mime;
                // Compares the whole string: a type with a suffix such as "; charset=utf-8" would
                // not match and would go out without the policy.
                reply.page_policy = file->mime == "text/html";
                reply.body = std::move(file->bytes);
            }
            finish(request, std::move(reply));
            g_object_unref(request);
        });
    });
    if (!started) refuse_unstarted(request, started.error());
}

// --- ipc:// ------------------------------------------------------------------------------------

std::optional<std::string> header(SoupMessageHeaders* headers, const char* name) {
    if (!headers) return std::nullopt;
    const char* value = soup_message_headers_get_one(headers, name);
    if (!value) return std::nullopt;
    return std::string(value);
}

// Finishes the request and drops the reference serve_command took, so it may run only once per
// command. An error keeps the plain-text type and gets status 400; the other kinds stay at 200.
void answer_to(WebKitURISchemeRequest* request, app::Answer answer) {
    Reply reply;
    switch (answer.kind) {
        case app::Answer::Kind::Json: reply.content_type = "application/json"; break;
        case app::Answer::Kind::Bytes: reply.content_type = "application/octet-stream"; break;
        case app::Answer::Kind::Error: reply.status = 400; break;
    }
    reply.body = std::move(answer.body);
    finish(request, std::move(reply));
    g_object_unref(request);
}

// Plugin commands must pass the permission set for this window's label before they run; the
// remaining names go to the application's own handler. In both branches a refusal still answers,
// otherwise the page would wait forever.
void run_call(app::CommandCall& call, const std::string& name, PageWindow& w) {
    if (shell_permissions::is_plugin_command(name)) {
        // The gate admitted only the app's own origin, so the content is local.
        if (!shell_permissions::admits(name, w.label, true)) {
            call.answer(app::Answer::error(shell_permissions::not_allowed(name)));
            return;
        }
        plugin_commands::run(call);
        return;
    }
    if (!app::handle_command(call)) call.answer(app::Answer::error(app::not_found(name)));
}

void run_call_guarded(WebKitURISchemeRequest* request, const std::string& name, PageWindow& w, std::string body) {
    app::CommandCall call;
    call.name = name;
    call.body = std::move(body);
    if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
        soup_message_headers_foreach(
            h,
            [](const char* key, const char* value, gpointer data) {
                // Header names are case-insensitive, so they are stored in lower case:
                // "Content-Type" becomes "content-type". The cast is needed because tolower is
                // undefined for negative char values.
                std::string lower(key);
                for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
                static_cast<app::CommandCall*>(data)->headers.emplace_back(std::move(lower), value);
            },
            &call);
    }
    call.window = w.label;
    call.webview = w.label;
    call.from_main_webview = true;
    call.app = GtkShell::instance().handle();
    // The sink holds a bare pointer; the reference taken in serve_command keeps the request valid
    // until the answer comes, even if that is long after this function returns.
    call.sink = [request](app::Answer answer) { answer_to(request, std::move(answer)); };
    ipc_channel::run_guarded(call, [&](app::CommandCall& c) { run_call(c, name, w); });
}

// A request body read straight into the text the command parses: no second buffer, and reading stops
// as soon as the body passes the size a command may take.
struct PendingBody {
    // 1 MiB, 1,048,576 bytes, the most one read can deliver.
    static constexpr std::size_t CHUNK = std::size_t{1} << 20;
    WebKitURISchemeRequest* request;
    std::string name;
    std::string label;
    GInputStream* stream;
    std::string bytes;
    std::unique_ptr<char[]> chunk = std::make_unique<char[]>(CHUNK);
};

void read_body(PendingBody* pending);

// Runs after each read: data is appended and the next read started, 0 marks the end of the body
// and runs the command, a negative count is a failure. A body of 2.5 MiB takes at least three
// reads with data and one more that returns 0.
void body_read(GObject* source, GAsyncResult* result, gpointer data) {
    auto* p = static_cast<PendingBody*>(data);
    GError* error = nullptr;
    gssize read = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
    // The sum is tested before appending, so the buffer never exceeds the limit; a body of exactly
    // MAX_BODY_BYTES is still accepted.
    if (read > 0 && p->bytes.size() + std::size_t(read) <= app::MAX_BODY_BYTES) {
        p->bytes.append(p->chunk.get(), std::size_t(read));
        return read_body(p);
    }
    // Looked up again by label because the window may have closed while the body was arriving; a
    // pointer kept from serve_command could be dangling.
    PageWindow* w = GtkShell::instance().find(p->label);
    if (read > 0) {
        answer_to(p->request, app::Answer::error(std::string(app::BODY_TOO_LARGE)));
    } else if (read < 0 || !w) {
        std::string why = error ? error->message : "the window is gone";
        answer_to(p->request, app::Answer::error("The command's body could not be read: " + why));
    } else {
        run_call_guarded(p->request, p->name, *w, std::move(p->bytes));
    }
    // Cleanup follows the answer since run_call_guarded receives p->name by reference; deleting p
    // earlier would leave that reference dangling.
    g_clear_error(&error);
    g_input_stream_close(p->stream, nullptr, nullptr);
    g_object_unref(p->stream);
    delete p;
}

// Only one read is in flight at a time, which lets all reads share the one chunk buffer. pending
// must stay alive until body_read is called.
void read_body(PendingBody* pending) {
    g_input_stream_read_async(pending->stream, pending->chunk.get(), PendingBody::CHUNK, G_PRIORITY_DEFAULT, nullptr,
                              body_read, pending);
}

void serve_command(WebKitURISchemeRequest* request, gpointer) {
    std::string method =
        webkit_uri_scheme_request_get_http_method(request) ? webkit_uri_scheme_request_get_http_method(request) : "GET";
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    std::optional<std::string> origin = header(headers, "Origin");
    std::string path = webkit_uri_scheme_request_get_path(request);
    auto log = [&](std::string_view name, std::string_view outcome) {
        if (test_hooks::ipc_seen) test_hooks::ipc_seen(name, method, origin.value_or(""), outcome);
    };
    // For use before the reference is taken below: it finishes the request at once and drops
    // nothing.
    auto refuse = [&](int status, std::string sentence) {
        log(path, "refused: " + sentence);
        finish(request, Reply{status, "text/plain; charset=utf-8", std::move(sentence), false});
    };

    std::string uri = webkit_uri_scheme_request_get_uri(request);
    if (!uri.starts_with("ipc://localhost/")) return refuse(404, "Commands go to ipc://localhost only");
    auto name = ipc_channel::command_name(path);
    if (!name) return refuse(404, "The command name is missing");
    // The view points into origin, which lives until the end of the function. An absent header
    // stays distinct from an empty one for the refusal check.
    std::optional<std::string_view> origin_view;
    if (origin) origin_view = *origin;
    if (auto refused = ipc_channel::refusal(method, origin_view, *name))
        return refuse(refused->status, std::move(refused->sentence));
    // The window is derived from the web view that sent the request, not from anything the page
    // states, so a page cannot pose as another window.
    PageWindow* w = GtkShell::instance().find(webkit_uri_scheme_request_get_web_view(request));
    if (!w) return refuse(403, "Commands are accepted from page windows only");
    log(*name, "dispatched");

    g_object_ref(request);
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    if (!body) {
        run_call_guarded(request, *name, *w, {});
        return;
    }
    auto* pending = new PendingBody{request, *name, w->label, body, {}};
    // Only a hint to avoid regrowing the buffer. A length above the limit reserves nothing, and
    // text that is no number parses as 0; the real limit is enforced on the bytes received in
    // body_read.
    if (auto length = header(headers, "Content-Length"))
        if (std::size_t size = std::strtoull(length->c_str(), nullptr, 10); size <= app::MAX_BODY_BYTES)
            pending->bytes.reserve(size);
    read_body(pending);
}

// --- test-frame:// -----------------------------------------------------------------------------

void serve_test_frame(WebKitURISchemeRequest* request, gpointer) {
    g_object_ref(request);
    std::string method =
        webkit_uri_scheme_request_get_http_method(request) ? webkit_uri_scheme_request_get_http_method(request) : "GET";
    std::string address = webkit_uri_scheme_request_get_uri(request);
    // The method and address are copied into the worker, so it does not query the WebKit request
    // off the main thread; it merely carries the pointer back.
    auto started = runtime::spawn_blocking([request, method, address] {
        auto answer = test_browser::frames::response(method, address);
        (void)runtime::post_main([request, answer = std::move(answer)] {
            // Handed over unchanged: the frame cache's status, headers and body.
            finish_with(request, answer.status, answer.headers, answer.body);
            g_object_unref(request);
        });
    });
    if (!started) refuse_unstarted(request, started.error());
}

}  // namespace

void register_all(WebKitWebContext* context) {
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Display isolation keeps loopback frames from loading a copy of the page with the app's origin.
    webkit_security_manager_register_uri_scheme_as_secure(security, "app");
    webkit_security_manager_register_uri_scheme_as_display_isolated(security, "app");
    webkit_security_manager_register_uri_scheme_as_secure(security, "ipc");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ipc");
    webkit_security_manager_register_uri_scheme_as_secure(security, "test-frame");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "test-frame");
    webkit_web_context_register_uri_scheme(context, "app", serve_page_file, nullptr, nullptr);
    webkit_web_context_register_uri_scheme(context, "ipc", serve_command, nullptr, nullptr);
    webkit_web_context_register_uri_scheme(context, "test-frame", serve_test_frame, nullptr, nullptr);
}

}  // namespace shell::schemes
