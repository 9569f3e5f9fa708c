/*
 * Checks what a page sends, calls the store, tickets, requests or file writer, and shapes the
 * answer. Provider commands first resolve the store folder, and those that change the store
 * announce it with PROVIDERS_CHANGED after the change has succeeded, so a listener that lists
 * again sees the new state. Commands that answer an agent or save a document first check which
 * window is calling. The view URL also needs the gateway function, which set_gateway_origin must
 * have supplied beforehand.
 */
#include "documents/commands.hpp"

#include <atomic>

#include "common/events/emit_safe.hpp"
#include "documents/open.hpp"
#include "documents/origins.hpp"
#include "documents/serve.hpp"
#include "documents/write.hpp"
#include "support/paths.hpp"
#include "support/utf8.hpp"

namespace documents::commands {
namespace {

constexpr std::string_view DOCUMENT_WINDOWS_ONLY = "Only Quillmark document windows can do this.";

// Null until start-up registers the function; document_view_url then answers with an error instead
// of calling it. Atomic because registration and commands may run on different threads.
std::atomic<GatewayOrigin> g_gateway_origin{nullptr};

bool document_window(std::string_view label) { return label == "main" || label.starts_with("detached-doc-"); }

void providers_changed(app::AppHandle app) { emit_safe::emit_bg(app, PROVIDERS_CHANGED, nullptr); }

// The first `count` characters of a text.
std::string first_characters(const std::string& text, std::size_t count) {
    // Advances one whole character at a time, so the cut cannot split a multi-byte character. The
    // limit counts characters: 300 of them can take up to 1200 bytes in UTF-8.
    std::size_t end = 0;
    for (std::size_t seen = 0; end < text.size() && seen < count; ++seen) end = utf8::boundary_forward(text, end + 1);
    return text.substr(0, end);
}

// Accepts tabs and printable ASCII. An empty value passes too, so callers test for that
// separately.
bool header_text(std::string_view value) {
    for (unsigned char c : value)
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    return true;
}

}  // namespace

void set_gateway_origin(GatewayOrigin source) { g_gateway_origin = source; }

// The slash stays as it is, so an entry keeps its folder form: "a b/é.html" becomes
// "a%20b/%C3%A9.html". Bytes are taken as unsigned because a negative char would index outside
// HEX.
std::string query_value(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '/' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

Result<install::Inspection> document_provider_inspect(app::AppHandle app, std::string path) {
    auto store = TRY(root(app));
    return user_inspection(store, path);
}

Result<std::vector<install::Installed>> document_providers_list(app::AppHandle app) {
    auto store = TRY(root(app));
    // Runs before the listing so that the answer already contains a freshly installed built-in
    // provider.
    if (bundled::refresh_once(store)) providers_changed(app);
    return install::list(store);
}

Result<manifest::Manifest> document_provider_install(app::AppHandle app, std::string path, std::string approval_hash) {
    auto store = TRY(root(app));
    auto inspection = TRY(user_inspection(store, path));
    // The folder is inspected again here because it may have been edited since the user looked at
    // it; the hash the page sends back ties the install to the content that was shown.
    if (inspection.approval_hash != approval_hash)
        return fail("The provider changed after it was reviewed. Review it again.");
    auto installed = TRY(install::install(store, path, approval_hash));
    providers_changed(app);
    return installed;
}

Result<void> document_provider_remove(app::AppHandle app, std::string id) {
    auto store = TRY(root(app));
    TRY(install::remove(store, id));
    // Without this mark, refresh_once would put a removed built-in provider back on the next run.
    // It is set only after the removal succeeded, and installing the bundled provider again clears
    // it.
    if (id.starts_with("app.quillmark.")) bundled::set_removed(store, id, true);
    origins::forget_provider(id);
    providers_changed(app);
    return {};
}

Result<std::vector<bundled::Bundled>> document_providers_bundled(app::AppHandle app) {
    auto store = TRY(root(app));
    return bundled::list(store);
}

Result<manifest::Manifest> document_provider_install_bundled(app::AppHandle app, std::string name) {
    auto store = TRY(root(app));
    auto installed = TRY(bundled::install_bundled(store, name));
    providers_changed(app);
    return installed;
}

Result<std::string> document_view_url(app::AppHandle app, std::string provider, std::string scope) {
    auto store = TRY(root(app));
    auto manifest = install::approved(store, provider);
    if (!manifest) return fail("This document provider is not installed or approved.");
    // Counted in bytes: 512 are accepted, 513 refused. This comes before the gateway call, so a
    // bad request does not start the gateway.
    if (scope.size() > MAX_SCOPE_BYTES) return fail("Invalid project scope.");
    auto source = g_gateway_origin.load();
    if (!source) return fail("The plugin gateway is not available.");
    auto gateway = TRY(source(app));
    auto origin = origins::view_origin(gateway, provider, scope);
    return origin + "/_quillmark/frame.html?entry=" + query_value(manifest->entry);
}

Result<void> document_ticket_ack(app::CallingWebview caller, std::string ticket, std::optional<std::string> opened_in,
                                 std::optional<json::Value> operations, std::optional<std::string> error) {
    if (caller.window != "main") return fail("Only the main window can open agent documents.");
    // An error takes precedence over opened_in, and missing operations count as an empty list.
    // What acknowledge returns is dropped, so the page gets success even if the ticket was not
    // accepted.
    tickets::Ack ack;
    if (error) {
        ack = tickets::Refused{first_characters(*error, 300)};
    } else if (opened_in && (*opened_in == "editor" || *opened_in == "document")) {
        ack = tickets::Accepted{*opened_in, operations ? operations->dump() : "[]"};
    } else {
        return fail("Invalid acknowledgement.");
    }
    (void)tickets::tickets().acknowledge(ticket, std::move(ack));
    return {};
}

Result<app::RawBytes> document_ticket_read(app::CallingWebview caller, std::string ticket) {
    if (!document_window(caller.window)) return fail(std::string(DOCUMENT_WINDOWS_ONLY));
    auto bytes = tickets::tickets().read(ticket);
    if (!bytes) return fail("This agent snapshot is no longer available.");
    return app::RawBytes{*bytes};
}

Result<void> document_request_complete(app::CallingWebview caller, std::string id, std::optional<json::Value> result,
                                       std::optional<std::string> error) {
    if (!document_window(caller.window)) return fail(std::string(DOCUMENT_WINDOWS_ONLY));
    requests::Requests::Slot outcome;
    // As with tickets, an error wins over a result. A request completed with neither gets the JSON
    // text "null", so the waiting side still receives a value.
    if (error) {
        outcome.failed = true;
        outcome.value = first_characters(*error, 500);
    } else {
        outcome.value = result ? result->dump() : "null";
    }
    (void)requests::requests().complete(id, std::move(outcome));
    return {};
}

Result<app::RawBytes> document_read_snapshot(std::string path, std::uint64_t max_bytes) {
    return app::RawBytes{TRY(read_snapshot(path, max_bytes))};
}

void document_save(app::CommandCall& call) {
    // The checks return from this lambda, so each outcome, including a caught exception, reaches
    // the single call.answer at the end.
    auto answer = [&]() -> app::Answer {
        if (!document_window(call.window)) return app::Answer::error(std::string(DOCUMENT_WINDOWS_ONLY));
        auto path_header = call.header("x-document-path");
        // Headers carry plain ASCII here, so the page percent-encodes the path: "caf%C3%A9.xlsx"
        // stands for "café.xlsx". A value that fails the check or the decoding is reported as a
        // missing path.
        auto path =
            header_text(path_header) && !path_header.empty() ? serve::percent_decode(path_header) : std::nullopt;
        if (!path || path->empty()) return app::Answer::error("Missing document path.");
        auto version = call.header("x-document-version");
        if (version.empty() || !header_text(version)) return app::Answer::error("Missing document version.");
        // Only a raw body is a document: a JSON argument object is refused, never written to the file.
        if (call.header("content-type") != "application/octet-stream")
            return app::Answer::error("Expected the document bytes.");
        auto backups = paths::app_data_dir() / "document-backups";
        // The caller's version goes in with the bytes; on success the page gets the version to
        // send with its next save.
        auto saved = write::write(*path, std::string(version), call.body, backups);
        if (!saved.ok) return app::Answer::error(saved.error.message());
        return app::Answer::json(json::text(saved.version));
    };
    app::Answer result;
    try {
        result = answer();
    } catch (const std::exception& e) {
        result = app::Answer::error(std::string("background task failed: ") + e.what());
    }
    call.answer(std::move(result));
}

}  // namespace documents::commands
