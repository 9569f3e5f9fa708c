// The "fileTypes" member of a manifest: the extensions a provider takes over, never one that the
// workspace edits as text itself.

#include <algorithm>

#include "documents/manifest.hpp"
#include "support/ascii.hpp"
#include "support/json.hpp"

namespace documents::file_types {
namespace {

// Entries are lower case without a dot, because extension() searches this list after normalising.
// An entry such as "TXT" or ".txt" would never match.
constexpr std::string_view TEXT_EXTENSIONS[] = {
    "txt",  "md",  "markdown", "ipynb", "json", "jsonc", "yaml",   "yml",       "toml",         "ini",  "cfg",
    "conf", "env", "log",      "xml",   "html", "htm",   "css",    "scss",      "less",         "js",   "mjs",
    "cjs",  "jsx", "ts",       "mts",   "cts",  "tsx",   "py",     "rs",        "go",           "java", "kt",
    "c",    "h",   "cpp",      "hpp",   "cs",   "rb",    "php",    "swift",     "sh",           "bash", "zsh",
    "ps1",  "bat", "cmd",      "sql",   "lua",  "vue",   "svelte", "gitignore", "editorconfig", "lock"};

// Any other key in a file type fails the manifest, so a new field has to be added here as well as
// read in file_types().
constexpr std::string_view KEYS[] = {"extensions", "label", "mimeTypes", "template"};

bool alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Drops leading dots, checks 1 to 16 characters, then lower-cases: ".TAR-X" becomes "tar-x".
// "tar.gz" fails, since a dot after the leading ones is outside the allowed set.
Result<std::string> extension(const std::string& written) {
    std::string_view rest = written;
    while (rest.starts_with('.')) rest.remove_prefix(1);
    // The emptiness test must stay ahead of rest[0]: "..." has nothing left once its dots are
    // gone.
    bool valid =
        !rest.empty() && rest.size() <= 16 && alnum(rest[0]) &&
        std::all_of(rest.begin(), rest.end(), [](char c) { return alnum(c) || c == '+' || c == '-' || c == '_'; });
    if (!valid) return fail("\"" + written + "\" is not a valid file extension.");
    std::string lower(rest);
    for (char& c : lower) c = ascii::lower(c);
    // Searched after lower-casing, so "JSON" is refused just as "json" is.
    if (std::find(std::begin(TEXT_EXTENSIONS), std::end(TEXT_EXTENSIONS), lower) != std::end(TEXT_EXTENSIONS))
        return fail("\"." + lower + "\" files are edited as text in Quillmark and cannot be taken over by a provider.");
    return lower;
}

// Accepts one slash with text on both sides: "a/b" passes, while "/b", "a/" and "a/b/c" fail.
// Spaces and semicolons are not allowed, so a type with parameters is refused.
Result<std::string> mime_type(const std::string& written) {
    auto slash = written.find('/');
    bool valid = written.size() <= 100 && slash != std::string::npos && slash != 0 && slash + 1 != written.size() &&
                 written.find('/', slash + 1) == std::string::npos &&
                 std::all_of(written.begin(), written.end(), [](char c) {
                     return alnum(c) || c == '/' || c == '+' || c == '-' || c == '.' || c == '_';
                 });
    if (!valid) return fail("\"" + written + "\" is not a valid MIME type.");
    std::string lower = written;
    for (char& c : lower) c = ascii::lower(c);
    return lower;
}

}  // namespace

Result<std::vector<manifest::FileType>> file_types(const json::Value& object) {
    auto it = object.find("fileTypes");
    if (it == object.end() || !it->is_array() || it->empty() || it->size() > 16)
        return fail("\"fileTypes\" must list between 1 and 16 file types.");
    std::vector<manifest::FileType> types;
    // Shared by all elements, so two file types of one provider cannot claim the same extension.
    // It holds normalised forms, so ".ABC" and "abc" count as a repeat.
    std::vector<std::string> seen;
    for (const auto& element : *it) {
        if (!element.is_object()) return fail("Each file type must be an object.");
        for (const auto& [key, value] : element.items())
            if (std::find(std::begin(KEYS), std::end(KEYS), key) == std::end(KEYS))
                return fail("Unsupported file type field \"" + key + "\".");
        manifest::FileType type;
        for (const auto& written : TRY(manifest::strings(element, "extensions"))) {
            auto ext = TRY(extension(written));
            if (std::find(seen.begin(), seen.end(), ext) != seen.end())
                return fail("Extension \"" + ext + "\" is declared twice.");
            seen.push_back(ext);
            type.extensions.push_back(std::move(ext));
        }
        // manifest::strings accepts an empty array, so the minimum of one is enforced here.
        if (type.extensions.empty()) return fail("Each file type needs at least one extension.");
        if (element.contains("mimeTypes"))
            for (const auto& written : TRY(manifest::strings(element, "mimeTypes")))
                type.mime_types.push_back(TRY(mime_type(written)));
        type.template_path = TRY(manifest::optional_text(element, "template", 200));
        // A check of the text alone; whether the template exists is not looked up here.
        if (type.template_path && !manifest::valid_relative_path(*type.template_path))
            return fail("\"template\" must be a relative path inside the provider folder.");
        type.label = TRY(manifest::text(element, "label", 48));
        types.push_back(std::move(type));
    }
    // The limits above would let 16 types with 16 extensions each through, 256 in all, so the
    // total across types is checked separately.
    if (seen.size() > 32) return fail("A provider may declare at most 32 extensions.");
    return types;
}

}  // namespace documents::file_types
