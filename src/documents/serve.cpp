/*
 * Answers requests for the document hosts and declines the others by returning an empty optional.
 * A request passes from host to key, from key to provider and from provider to approved manifest;
 * only then is its path decoded and checked. The host's kind then chooses between the frame's two
 * in-memory files and the provider's own files, which are read without following links and
 * compared with the digest recorded by the store. The code keeps no state of its own: it depends
 * on the origin table and on the store's cache, which it empties when a file no longer matches.
 */
#include "documents/serve.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "documents/manifest.hpp"
#include "documents/origins.hpp"
#include "documents/store.hpp"
#include "support/ascii.hpp"
#include "support/encoding.hpp"
#include "support/fd.hpp"
#include "support/fs.hpp"
#include "support/utf8.hpp"

// The frame page, its script, the guard and the provider-side protocol client, linked as
// read-only data (CMakeLists.txt).
extern "C" const char qm_doc_frame_html[], qm_doc_frame_html_end[];
extern "C" const char qm_doc_frame_js[], qm_doc_frame_js_end[];
extern "C" const char qm_doc_guard_js[], qm_doc_guard_js_end[];
extern "C" const char qm_doc_document_sdk_js[], qm_doc_document_sdk_js_end[];

namespace documents::serve {
namespace {

// These names have no leading slash because request_path strips it before comparing.
constexpr std::string_view FRAME_HTML = "_quillmark/frame.html";
constexpr std::string_view FRAME_JS = "_quillmark/frame.js";
constexpr std::string_view GUARD_JS = "_quillmark/guard.js";
constexpr std::string_view SDK_JS = "_quillmark/document-sdk.js";
constexpr std::string_view JAVASCRIPT = "text/javascript; charset=utf-8";
constexpr std::string_view HTML = "text/html; charset=utf-8";
// The address starts with a slash, so the tag also finds the script from a page in a subfolder.
constexpr std::string_view GUARD_TAG = "<script src=\"/_quillmark/guard.js\"></script>";

// The text must end without a semicolon, since only_in_frame appends "; frame-ancestors ..." to
// it.
constexpr std::string_view PROVIDER_POLICY =
    "default-src 'none'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; img-src 'self' "
    "data: blob:; font-src 'self' data:; media-src 'self' data: blob:; worker-src 'self' blob:; connect-src 'self'; "
    "frame-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'";

Response not_found() { return {"404 Not Found", {}, {}}; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads a regular file of at most MAX_FILE_BYTES and gives nothing for anything else. The
// descriptor stays the caller's to close.
std::optional<std::string> read_file(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > MAX_FILE_BYTES)
        return std::nullopt;
    std::string bytes;
    char buffer[65536];
    // The size from fstat can be out of date if the file grows meanwhile, so the loop counts
    // again. A file of exactly 33554432 bytes goes round once more and ends on a read of 0; one
    // more byte ends the loop and is refused below.
    while (bytes.size() <= MAX_FILE_BYTES) {
        auto got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    if (bytes.size() > MAX_FILE_BYTES) return std::nullopt;
    return bytes;
}

// Opens root/provider/relative one segment at a time, never following a link on the way.
files::Fd open_without_links(const std::filesystem::path& root, const std::string& provider,
                             const std::string& relative) {
    // Only the root itself may be reached through a link; O_NOFOLLOW applies to everything below
    // it.
    files::Fd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return {};
    // For provider "p" and relative "a/b.js" the segments become "p", "a" and "b.js". They are
    // used as they come, so the caller must have checked them.
    std::vector<std::string> segments{provider};
    for (std::size_t start = 0;;) {
        auto slash = relative.find('/', start);
        segments.push_back(relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    for (std::size_t i = 0; i < segments.size(); ++i) {
        bool last = i + 1 == segments.size();
        // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; read_file then refuses it
        // as not regular. Earlier segments must be folders.
        int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (last ? O_NONBLOCK : O_DIRECTORY);
        files::Fd next(::openat(dir.get(), segments[i].c_str(), flags));
        if (!next) return {};
        // Each segment is opened relative to the folder already held, so renaming or replacing a
        // parent folder meanwhile cannot lead the walk elsewhere.
        dir = std::move(next);
    }
    return dir;
}

// Returns the offset of the first byte that is neither white space nor part of a closed comment.
// An unclosed comment stops the scan at its own start, so guard_position finds no doctype there
// and uses 0.
std::size_t skip_space_and_comments(std::string_view lower, std::size_t i) {
    for (;;) {
        while (i < lower.size() &&
               (lower[i] == ' ' || lower[i] == '\t' || lower[i] == '\n' || lower[i] == '\r' || lower[i] == '\f'))
            ++i;
        if (lower.substr(i).starts_with("<!--")) {
            auto end = lower.find("-->", i + 4);
            if (end == std::string_view::npos) return i;
            i = end + 3;
            continue;
        }
        return i;
    }
}

}  // namespace

// The length is the distance between the two linked symbols, so the data needs no closing zero
// byte, and the view stays valid for the whole run.
std::string_view frame_html() { return {qm_doc_frame_html, qm_doc_frame_html_end}; }
std::string_view frame_js() { return {qm_doc_frame_js, qm_doc_frame_js_end}; }
std::string_view guard_js() { return {qm_doc_guard_js, qm_doc_guard_js_end}; }
std::string_view document_sdk_js() { return {qm_doc_document_sdk_js, qm_doc_document_sdk_js_end}; }

// Decodes once and refuses the whole text on a bad escape, on invalid UTF-8 or on a zero byte,
// which would cut a segment short when it is passed to openat as a C string. "%41" gives 4 * 16 +
// 1 = 65, the letter "A".
std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must lie inside the text: "a%4" has size 3 and its "%" at 1, so 1 + 2 >= 3
        // refuses it.
        if (i + 2 >= text.size()) return std::nullopt;
        char a = text[i + 1], b = text[i + 2];
        int value;
        // Two characters read as one unsigned hex number: a leading "+" sign counts, as in "%+A".
        if (a == '+' && hex_value(b) >= 0)
            value = hex_value(b);
        else if (hex_value(a) >= 0 && hex_value(b) >= 0)
            value = hex_value(a) * 16 + hex_value(b);
        else
            return std::nullopt;
        out += static_cast<char>(value);
        i += 2;
    }
    if (!utf8::valid(out) || out.find('\0') != std::string::npos) return std::nullopt;
    return out;
}

// The result has no leading slash, and an empty one stands for the entry page, which serve fills
// in. The query and fragment are cut before decoding, so an encoded "%3F" stays part of the name.
std::optional<std::string> request_path(std::string_view target) {
    auto before = target.substr(0, target.find_first_of("?#"));
    if (!before.starts_with('/')) return std::nullopt;
    auto decoded = percent_decode(before.substr(1));
    if (!decoded) return std::nullopt;
    // The built-in names are accepted as they are, without the segment rule below.
    if (decoded->empty() || *decoded == FRAME_HTML || *decoded == FRAME_JS || *decoded == GUARD_JS ||
        *decoded == SDK_JS)
        return decoded;
    // Splitting comes after decoding, so "a%2Fb" is checked as the two segments "a" and "b". A
    // doubled or trailing slash hands an empty segment to the check.
    for (std::size_t start = 0;;) {
        auto slash = decoded->find('/', start);
        if (!manifest::valid_segment(std::string_view(*decoded).substr(
                start, slash == std::string::npos ? std::string::npos : slash - start)))
            return std::nullopt;
        if (slash == std::string::npos) return decoded;
        start = slash + 1;
    }
}

// Only the text after the last dot counts, in any letter case. Without a dot the whole path is
// compared, so a file named just "css" is served as a style sheet.
std::string_view content_type(std::string_view path) {
    auto dot = path.rfind('.');
    std::string ext(dot == std::string_view::npos ? path : path.substr(dot + 1));
    for (char& c : ext) c = ascii::lower(c);
    // The returned views point at string literals, so they outlive the call.
    static const std::pair<std::string_view, std::string_view> TYPES[] = {{"js", JAVASCRIPT},
                                                                          {"mjs", JAVASCRIPT},
                                                                          {"html", HTML},
                                                                          {"htm", HTML},
                                                                          {"css", "text/css; charset=utf-8"},
                                                                          {"json", "application/json"},
                                                                          {"map", "application/json"},
                                                                          {"svg", "image/svg+xml"},
                                                                          {"png", "image/png"},
                                                                          {"jpg", "image/jpeg"},
                                                                          {"jpeg", "image/jpeg"},
                                                                          {"gif", "image/gif"},
                                                                          {"webp", "image/webp"},
                                                                          {"ico", "image/x-icon"},
                                                                          {"woff", "font/woff"},
                                                                          {"woff2", "font/woff2"},
                                                                          {"ttf", "font/ttf"},
                                                                          {"otf", "font/otf"},
                                                                          {"wasm", "application/wasm"},
                                                                          {"txt", "text/plain; charset=utf-8"}};
    for (const auto& [name, type] : TYPES)
        if (ext == name) return type;
    return "application/octet-stream";
}

// "no-cache" makes the browser ask again before it reuses a stored copy, so a later request comes
// back to the digest check.
Response ok(std::string_view type, std::string body) {
    return {"200 OK",
            {{"Content-Type", std::string(type)},
             {"Content-Security-Policy", std::string(PROVIDER_POLICY)},
             {"Cache-Control", "no-cache"},
             {"Referrer-Policy", "no-referrer"},
             {"Cross-Origin-Opener-Policy", "same-origin"}},
            std::move(body)};
}

// Extends the policy header in place. A 404 has no headers and passes through unchanged.
void only_in_frame(Response& response, std::string_view frame_origin) {
    for (auto& [name, value] : response.headers)
        if (name == "Content-Security-Policy") {
            value += "; frame-ancestors " + std::string(frame_origin) + " " + std::string(PAGE_ORIGINS);
            return;
        }
}

// Lowering ASCII letters keeps the length, so an offset found in the copy also fits the original
// text. "<!DOCTYPE html><html>" has its ">" at 14 and gives 15. The doctype has to stay first,
// because text or a tag before it would put the page into quirks mode.
std::size_t guard_position(std::string_view html) {
    std::string lower(html);
    for (char& c : lower) c = ascii::lower(c);
    std::size_t i = lower.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    i = skip_space_and_comments(lower, i);
    if (!std::string_view(lower).substr(i).starts_with("<!doctype")) return 0;
    auto close = lower.find('>', i);
    // A doctype that is never closed counts as none.
    return close == std::string::npos ? 0 : close + 1;
}

// Serves just the two frame names. The provider policy that ok sets is replaced as a whole, so
// this page may frame only the given provider origin and may itself be framed only by the
// application's page.
Response frame_file(std::string_view relative, std::string_view provider_origin) {
    std::optional<Response> response;
    if (relative == FRAME_HTML) response = ok(HTML, std::string(frame_html()));
    if (relative == FRAME_JS) response = ok(JAVASCRIPT, std::string(frame_js()));
    if (!response) return not_found();
    for (auto& [name, value] : response->headers)
        if (name == "Content-Security-Policy")
            value = "default-src 'none'; script-src 'self'; style-src 'unsafe-inline'; frame-src " +
                    std::string(provider_origin) + "; frame-ancestors " + std::string(PAGE_ORIGINS) +
                    "; base-uri 'none'; form-action 'none'";
    return *response;
}

// Expects a path that request_path accepted or the manifest's entry. The digest is taken over the
// same bytes that are then sent, so a change on disk after the read cannot slip in between check
// and answer.
Response provider_file(const std::filesystem::path& root, const std::string& provider, const std::string& relative) {
    // The support scripts are answered before the store is asked, so a provider's file of the same
    // name never replaces them.
    if (relative == GUARD_JS) return ok(JAVASCRIPT, std::string(guard_js()));
    if (relative == SDK_JS) return ok(JAVASCRIPT, std::string(document_sdk_js()));
    auto approved = install::approved_digest(root, provider, relative);
    auto fd = open_without_links(root, provider, relative);
    auto bytes = fd ? read_file(fd.get()) : std::nullopt;
    // Only the bytes the user approved are served. An approved file that is gone, a link, not a
    // regular file, unreadable or changed, or a file added since approval, empties the cache: the
    // list then shows the provider as changed and none of its files is served. A path that was
    // never approved and is not there leaves the cache alone.
    if (!bytes || !approved || *approved != digest::sha256_hex(*bytes)) {
        if (approved || bytes) install::invalidate();
        return not_found();
    }
    auto type = content_type(relative);
    // The type carries a charset suffix, hence the prefix test. The text is made valid UTF-8 to
    // match that charset, and the guard goes in only after the digest was checked on the raw
    // bytes.
    if (type.starts_with("text/html")) {
        auto text = utf8::lossy(*bytes);
        text.insert(guard_position(text), GUARD_TAG);
        return ok(type, std::move(text));
    }
    return ok(type, std::move(*bytes));
}

std::optional<Response> serve(const std::optional<std::filesystem::path>& root, std::string_view gateway_url,
                              std::string_view method, std::string_view target, std::optional<std::string_view> host) {
    // A host that merely looks like a document host is kept here: if its key turns out to be
    // unusable it gets a 404 and is not passed on to the gateway.
    if (!host || host->size() < 2 || !(host->starts_with("d-") || host->starts_with("v-")) ||
        host->find(".localhost") == std::string_view::npos)
        return std::nullopt;
    auto key = origins::host_key(gateway_url, *host);
    if (!root || !key || method != "GET") return not_found();
    auto provider = origins::provider_for(key->key);
    if (!provider) return not_found();
    // A provider whose files changed is still listed but has no manifest, so it ends here as well.
    auto manifest = install::approved(*root, *provider);
    if (!manifest) return not_found();
    auto relative = request_path(target);
    if (!relative) return not_found();
    if (relative->empty()) relative = manifest->entry;
    if (key->kind == origins::Kind::Provider) {
        auto response = provider_file(*root, *provider, *relative);
        // Both hosts share one key, so the page at "v-K" can be framed by "d-K" and by the
        // application's page, not by another provider's frame.
        only_in_frame(response, origins::frame_origin(gateway_url, key->key));
        return response;
    }
    return frame_file(*relative, origins::provider_origin(gateway_url, key->key));
}

}  // namespace documents::serve
