/*
 * Turns the bytes of a provider manifest into a Manifest, and writes a Manifest back out as
 * ordered JSON. parse() checks size, syntax and unknown keys first, then the protocol, then the
 * members one after another, handing file types and operations to their own parsers. A failed
 * check ends the parse with its sentence, so the order of the checks decides which problem is
 * reported when there are several. The text, path and list rules keep no state and are also called
 * by those two parsers.
 */
#include "documents/manifest.hpp"

#include <algorithm>

#include "support/json.hpp"
#include "support/utf8.hpp"

namespace documents::manifest {
namespace {

// A key outside this list fails the whole manifest, so a new member needs an entry here before
// parse() can read it.
constexpr std::string_view KEYS[] = {"capabilities", "description", "entry",       "fileTypes", "id",     "maxBytes",
                                     "name",         "operations",  "permissions", "protocol",  "version"};

std::string text_message(std::string_view key, std::size_t max) {
    return "Manifest field \"" + std::string(key) + "\" must be text of at most " + std::to_string(max) +
           " characters.";
}

// Covers U+0000 to U+001F, and U+007F to U+009F. Tabs and line breaks are therefore refused inside
// manifest text, while an ordinary space (0x20) passes.
bool control(std::uint32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

}  // namespace

// Expects text that is already trimmed, since it does not look for outer spaces itself. The limit
// counts code points, not bytes: "é" is two bytes in UTF-8 but counts once.
bool valid_text(std::string_view trimmed, std::size_t max) {
    if (trimmed.empty()) return false;
    std::size_t count = 0;
    for (std::size_t i = 0; i < trimmed.size();) {
        auto [cp, length] = utf8::code_point_at(trimmed, i);
        // Counting stops at the first character over the limit, so a very long text is not walked
        // to its end.
        if (control(cp) || ++count > max) return false;
        i += length;
    }
    return true;
}

// Only a missing key gives an empty optional. A key that is present but null, not a string, blank
// after trimming or too long is an error, so a mistyped optional field is reported and not
// ignored.
Result<std::optional<std::string>> optional_text(const json::Value& object, std::string_view key, std::size_t max) {
    auto it = object.find(key);
    if (it == object.end()) return std::optional<std::string>();
    if (!it->is_string()) return fail(text_message(key, max));
    auto trimmed = utf8::trim(it->get_ref<const std::string&>());
    if (!valid_text(trimmed, max)) return fail(text_message(key, max));
    return std::optional<std::string>(std::string(trimmed));
}

// Builds on optional_text(): its error is passed on unchanged, and an absent key, which is no
// error there, becomes one here.
Result<std::string> text(const json::Value& object, std::string_view key, std::size_t max) {
    auto value = optional_text(object, key, max);
    if (!value) return value.release_error();
    if (!*value) return fail("Manifest field \"" + std::string(key) + "\" is required.");
    return std::move(**value);
}

// The length limit is in bytes, unlike the character limit of valid_text(). Backslash and colon
// are among the refused characters, so "a\b" and "C:" fail on every platform.
bool valid_segment(std::string_view segment) {
    if (segment.empty() || segment == "." || segment == ".." || segment.size() > 128 || segment.starts_with('.'))
        return false;
    for (std::size_t i = 0; i < segment.size();) {
        auto [cp, length] = utf8::code_point_at(segment, i);
        if (control(cp) ||
            std::u32string_view(U"\"*:<>?\\|").find(static_cast<char32_t>(cp)) != std::u32string_view::npos)
            return false;
        i += length;
    }
    return true;
}

// Walks the path one slash at a time. "a/b.html" is checked as "a" and then "b.html". The empty
// path, "a//b" and "a/" fail because each yields an empty segment, and "a/../b" fails on its
// middle one.
bool valid_relative_path(std::string_view path) {
    if (path.starts_with('/')) return false;
    for (std::size_t start = 0;;) {
        auto slash = path.find('/', start);
        if (!valid_segment(
                path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start)))
            return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

// Needs at least two dot-separated parts of lower-case letters, digits and hyphens, none empty or
// starting with a hyphen. "com.example" passes; "com", "com..x" and "com.-x" fail.
bool valid_id(std::string_view id) {
    std::size_t parts = 0;
    for (std::size_t start = 0;;) {
        auto dot = id.find('.', start);
        auto part = id.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (part.empty() || part.starts_with('-')) return false;
        for (char c : part)
            if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts >= 2;
}

// Checks the characters of the whole string first, then the shape of the part before any suffix.
// "1.2.3-beta+5" has the core "1.2.3" and passes; "1.2" has two parts and fails.
bool valid_version(std::string_view version) {
    for (char c : version)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
              c == '.'))
            return false;
    // With no "-" or "+" the search gives npos, and substr then takes the whole version.
    auto core = version.substr(0, version.find_first_of("-+"));
    std::size_t parts = 0;
    for (std::size_t start = 0;;) {
        auto dot = core.find('.', start);
        auto part = core.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (part.empty() || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts == 3;
}

// A missing key, a wrong type and an oversized list share one message. An empty array passes, so a
// caller that needs an entry must check for it.
Result<std::vector<std::string>> strings(const json::Value& object, std::string_view key) {
    auto message = "\"" + std::string(key) + "\" must be a list of at most 16 strings.";
    auto it = object.find(key);
    if (it == object.end() || !it->is_array() || it->size() > 16) return fail(message);
    std::vector<std::string> out;
    for (const auto& element : *it) {
        if (!element.is_string()) return fail(message);
        out.push_back(element.get<std::string>());
    }
    return out;
}

Result<std::string> entry(const json::Value& object) {
    auto path = TRY(text(object, "entry", 200));
    if (!path.ends_with(".html") || !valid_relative_path(path))
        return fail("\"entry\" must be a relative .html path inside the provider folder.");
    return path;
}

// The answer is rebuilt, not copied, so order and repeats in the manifest do not matter: ["edit",
// "view", "view"] becomes ["view", "edit"].
Result<std::vector<std::string>> capabilities(const json::Value& object) {
    auto list = TRY(strings(object, "capabilities"));
    if (std::find(list.begin(), list.end(), "view") == list.end())
        return fail("\"capabilities\" must include \"view\".");
    bool edit = false;
    for (const auto& value : list) {
        if (value != "view" && value != "edit")
            return fail("Capability \"" + value + "\" is not supported. Providers may declare \"view\" and \"edit\".");
        edit = edit || value == "edit";
    }
    if (edit) return std::vector<std::string>{"view", "edit"};
    return std::vector<std::string>{"view"};
}

Result<Manifest> parse(std::string_view bytes) {
    // The cap comes before any parsing: an oversized file costs nothing beyond its length.
    if (bytes.size() > MAX_MANIFEST_BYTES) return fail("quillmark-provider.json is larger than 64 KiB.");
    json::Value object;
    // nlohmann reports syntax errors by throwing; they are turned into a failed Result here, like
    // the other problems.
    try {
        object = json::Value::parse(bytes);
    } catch (const nlohmann::json::exception& e) {
        return fail(std::string("quillmark-provider.json is not valid JSON: ") + e.what());
    }
    if (!object.is_object()) return fail("quillmark-provider.json must be a JSON object.");
    // nlohmann's objects iterate their keys in ascending byte order.
    for (const auto& [key, value] : object.items())
        if (std::find(std::begin(KEYS), std::end(KEYS), key) == std::end(KEYS))
            return fail("Unsupported manifest field \"" + key + "\".");

    // Checked before the remaining members, so a manifest for another protocol is reported as that
    // and not as a faulty field.
    auto protocol = TRY(text(object, "protocol", 64));
    if (protocol != PROTOCOL)
        return fail("Unsupported provider protocol \"" + protocol + "\". This Quillmark supports \"" +
                    std::string(PROTOCOL) + "\".");
    Manifest m;
    m.id = TRY(text(object, "id", 64));
    if (!valid_id(m.id)) return fail("Provider id must be lowercase reverse-DNS, such as \"com.example.viewer\".");
    // The dot is part of the prefix: "quillmark.x" is reserved, but "quillmarks.x" is not.
    if (m.id.starts_with("quillmark.")) return fail("Provider ids starting with \"quillmark.\" are reserved.");
    m.version = TRY(text(object, "version", 32));
    if (!valid_version(m.version)) return fail("Provider version must look like 1.2.3.");
    // Absent or an empty array are the two accepted forms; null or an object fails even when it
    // holds nothing.
    if (auto it = object.find("permissions"); it != object.end() && !(it->is_array() && it->empty()))
        return fail("This Quillmark grants no provider permissions; \"permissions\" must be empty.");
    // When the key is absent, max_bytes keeps DEFAULT_MAX_BYTES, which is 16 MiB. The type test
    // must come before get, which would convert a float or a negative number.
    if (auto it = object.find("maxBytes"); it != object.end()) {
        // An integer literal only: 1.0 reads as a float, -1 as a signed integer.
        if (!it->is_number_unsigned() || it->get<std::uint64_t>() < 1 || it->get<std::uint64_t>() > MAX_MAX_BYTES)
            return fail("maxBytes must be a whole number of bytes up to 32 MiB.");
        m.max_bytes = it->get<std::uint64_t>();
    }
    m.name = TRY(text(object, "name", 64));
    m.description = TRY(optional_text(object, "description", 280));
    m.entry = TRY(entry(object));
    m.file_types = TRY(file_types::file_types(object));
    m.capabilities = TRY(capabilities(object));
    m.operations = TRY(operations::operations(object));
    return m;
}

void to_json(json::Ordered& out, const FileType& type) {
    out = json::Ordered::object();
    out["label"] = type.label;
    out["extensions"] = type.extensions;
    out["mimeTypes"] = type.mime_types;
    // Left out when there is no template, whereas a missing manifest description is written as
    // null.
    if (type.template_path) out["template"] = *type.template_path;
}

void to_json(json::Ordered& out, const Operation& operation) {
    out = json::Ordered::object();
    out["name"] = operation.name;
    out["description"] = operation.description;
    // The stored text is parsed again so that the schema appears as a nested object and not as a
    // quoted string.
    out["inputSchema"] = json::Ordered::parse(operation.input_schema);
}

void to_json(json::Ordered& out, const Manifest& m) {
    out = json::Ordered::object();
    out["id"] = m.id;
    out["name"] = m.name;
    out["version"] = m.version;
    out["description"] = json::or_null(m.description);
    out["entry"] = m.entry;
    out["fileTypes"] = m.file_types;
    out["capabilities"] = m.capabilities;
    out["maxBytes"] = m.max_bytes;
    out["operations"] = m.operations;
}

}  // namespace documents::manifest
