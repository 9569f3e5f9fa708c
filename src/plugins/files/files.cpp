/*
 * Describes the agent's file tools as JSON schemas and answers their calls. `call` routes by name
 * and checks the arguments; malformed ones come back as an RpcError, while a failed file operation
 * becomes an ordinary result marked isError. Listing, reading and opening pass consent_gate, then
 * authorize, then do the work, and recheck withholds the answer if the scope was lost meanwhile.
 * Creating a file needs consent and is then handed to file_create; a document operation ends after
 * authorisation in a fixed "file-unavailable" answer.
 */
#include "plugins/files/files.hpp"

#include <algorithm>
#include <cstring>

#include <nlohmann/json.hpp>

#include "plugins/files/file_create.hpp"
#include "plugins/files/file_documents.hpp"
#include "plugins/files/file_handles.hpp"
#include "plugins/files/file_permissions.hpp"
#include "support/ascii.hpp"
#include "support/encoding.hpp"
#include "support/json.hpp"
#include "support/utf8.hpp"

namespace plugins::files {

using file_scope::FileError;
using file_scope::FileResult;
using nlohmann::json;

namespace {

constexpr std::size_t MAX_PATH = 32768;
constexpr std::size_t MAX_OPERATION = 48;
constexpr std::size_t MAX_OPERATION_ARGUMENTS = 65536;
constexpr std::string_view ONE_PATH = "Expected exactly one string argument: path.";
constexpr std::string_view OPERATION_SHAPE = "Expected path, operation and optional arguments object and save flag.";

// With the default handler dump throws on text that is not valid UTF-8; replace writes U+FFFD
// instead, so measuring a request's size cannot fail that way.
std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

json path_schema(bool described) {
    json path{{"maxLength", MAX_PATH}, {"minLength", 1}, {"type", "string"}};
    if (described) path["description"] = "Path relative to the project folder, or absolute inside it";
    return {
        {"additionalProperties", false}, {"properties", {{"path", path}}}, {"required", {"path"}}, {"type", "object"}};
}

json definition(std::string_view name, std::string_view own, json schema, json annotations) {
    return {{"annotations", std::move(annotations)},
            {"description", std::string(own) + " " + std::string(FILES_GUIDE)},
            {"inputSchema", std::move(schema)},
            {"name", name}};
}

// The arguments of list, read, open and create: {"path"} exactly, or ["path"].
std::optional<std::string> path_argument(const json& arguments) {
    if (arguments.is_array()) {
        if (arguments.size() != 1 || !arguments[0].is_string()) return std::nullopt;
        return arguments[0].get<std::string>();
    }
    if (!arguments.is_object() || arguments.size() != 1) return std::nullopt;
    auto it = arguments.find("path");
    if (it == arguments.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

struct OperationArguments {
    std::string path;
    std::string operation;
    json arguments = json::object();
    bool save = false;
};

// Both forms fill the same four slots, so the type checks below serve both. An array can give save
// only after an arguments object, as in ["a", "b", {}, true]. A member sent as null still fills
// its slot and is refused for its type, while an absent one keeps the default.
std::optional<OperationArguments> operation_arguments(const json& value) {
    OperationArguments out;
    const json* members[4] = {nullptr, nullptr, nullptr, nullptr};
    if (value.is_array()) {
        if (value.size() < 2 || value.size() > 4) return std::nullopt;
        for (std::size_t i = 0; i < value.size(); ++i) members[i] = &value[i];
    } else if (value.is_object()) {
        static constexpr const char* KEYS[] = {"path", "operation", "arguments", "save"};
        for (const auto& [key, member] : value.items()) {
            auto at = std::find(std::begin(KEYS), std::end(KEYS), key);
            if (at == std::end(KEYS)) return std::nullopt;
            members[at - std::begin(KEYS)] = &member;
        }
    } else {
        return std::nullopt;
    }
    if (!members[0] || !members[0]->is_string() || !members[1] || !members[1]->is_string()) return std::nullopt;
    if (members[2] && !members[2]->is_object()) return std::nullopt;
    if (members[3] && !members[3]->is_boolean()) return std::nullopt;
    out.path = members[0]->get<std::string>();
    out.operation = members[1]->get<std::string>();
    if (members[2]) out.arguments = *members[2];
    if (members[3]) out.save = members[3]->get<bool>();
    return out;
}

// Runs ahead of authorize, which dereferences the scope without a test; a null scope ends here.
FileResult<void> consent_gate(const file_runtime::ScopeRef& scope, const file_consent::Deliver& deliver) {
    if (!scope)
        return FileError::make("not-authorized",
                               "File access requires consent, an allowed client and a live terminal with a project "
                               "folder.");
    return file_consent::require(*scope, "files", "files", deliver);
}

struct Authorized {
    std::string path;
    std::shared_ptr<const file_scope::ProjectScope> through;
};

// With root "/p", "a.txt" resolves to "/p/a.txt" and is opened through the project's own scope,
// while "/q/b" goes to request_access, whose scope takes its place. The path must be opened
// through the scope returned with it, since open_path refuses a path outside its root.
FileResult<Authorized> authorize(const file_runtime::ScopeRef& scope, std::string_view path, bool directory,
                                 const file_consent::Deliver& deliver) {
    auto resolved = FILE_TRY(scope->project->resolve(path));
    std::shared_ptr<const file_scope::ProjectScope> through = scope->project;
    if (!file_scope::inside(resolved, scope->project->root()))
        through = FILE_TRY(file_permissions::request_access(scope, resolved, directory, deliver));
    // The joined path is tested and not the argument, because the project folder's own path may
    // hold bytes that are not UTF-8.
    if (!utf8::valid(resolved)) return FileError::make("invalid-path", "The path is not Unicode.");
    return Authorized{std::move(resolved), std::move(through)};
}

// A tool's structured answer: a tree, or (a listing) its compact JSON text, written in one pass
// because its thousand entries cost more as objects than as text.
using Answer = std::variant<json, std::string>;

FileResult<std::string> list(const Authorized& target) {
    auto folder = FILE_TRY(target.through->open_path(target.path, true));
    auto reader = file_handles::entries(folder);
    if (!reader) return file_scope::unavailable(reader.error());
    struct Found {
        std::string key;
        file_handles::Entry entry;
    };
    std::vector<Found> found;
    found.reserve(MAX_ENTRIES);
    bool truncated = false;
    for (;;) {
        auto entry = reader->next();
        if (!entry) return file_scope::unavailable(entry.error());
        if (!*entry) break;
        // Tested after one more entry was read, so a folder of exactly MAX_ENTRIES entries is not
        // called truncated. What is kept is the first entries in the reader's order; the sort only
        // arranges those.
        if (found.size() == MAX_ENTRIES) {
            truncated = true;
            break;
        }
        std::string key = file_scope::ProjectScope::listing_key((*entry)->directory, (*entry)->name);
        found.push_back({std::move(key), std::move(**entry)});
    }
    // Small records sorted, not the entries: a key's first sixteen bytes as two big-endian words
    // decide most comparisons without touching the strings, and equal keys keep the folder's order
    // through the index.
    struct Sorted {
        std::uint64_t high;
        std::uint64_t low;
        std::uint32_t index;
    };
    std::vector<Sorted> order;
    order.reserve(found.size());
    for (std::uint32_t i = 0; i < found.size(); ++i) {
        // Short keys are padded with zeros. Padding can make two different keys look equal here,
        // and the full comparison then decides.
        unsigned char head[16] = {};
        std::memcpy(head, found[i].key.data(), std::min<std::size_t>(found[i].key.size(), sizeof head));
        // The first byte lands highest, so comparing the numbers is comparing the bytes: a file
        // "ab" has the key bytes 01 61 62 and the first word 0x0161620000000000.
        const auto word = [&](int from) {
            std::uint64_t out = 0;
            for (int b = from; b < from + 8; ++b) out = out << 8 | head[b];
            return out;
        };
        order.push_back({word(0), word(8), i});
    }
    std::ranges::sort(order, [&](const Sorted& a, const Sorted& b) {
        if (a.high != b.high) return a.high < b.high;
        if (a.low != b.low) return a.low < b.low;
        // std::string compares chars as unsigned bytes, the same order as the words above. Files
        // "A" and "a" have equal keys, and since ranges::sort is not stable the index settles
        // them.
        const int compared = found[a.index].key.compare(found[b.index].key);
        return compared < 0 || (compared == 0 && a.index < b.index);
    });
    std::string folder_text = utf8::lossy(folder.path);
    std::string text;
    text.reserve(64 + found.size() * (2 * folder_text.size() + 96));
    // Keys are written in alphabetical order, as nlohmann's default object would write them, so
    // this text reads like that of the other tools.
    text += R"({"entries":[)";
    const std::string prefix = file_scope::join(folder_text, "");  // the folder and its separator
    std::string path;
    for (const Sorted& sorted : order) {
        const auto& entry = found[sorted.index].entry;
        if (&sorted != order.data()) text += ',';
        text += entry.directory ? R"({"isDirectory":true,"name":)" : R"({"isDirectory":false,"name":)";
        // The name is repaired on its own, so the folder's and the name's repairs stay apart.
        const std::string repaired = utf8::valid(entry.name) ? std::string() : utf8::lossy(entry.name);
        const std::string_view name = repaired.empty() ? std::string_view(entry.name) : repaired;
        ::json::append_string(name, text);
        text += R"(,"path":)";
        path.assign(prefix).append(name);
        ::json::append_string(path, text);
        text += R"(,"size":null})";
    }
    text += R"(],"path":)";
    ::json::append_string(folder_text, text);
    text += truncated ? R"(,"truncated":true})" : R"(,"truncated":false})";
    return text;
}

// Valid UTF-8 only: a control other than tab, LF and CR is one byte below 0x20, 0x7F, or a C1
// control (U+0080 to U+009F), whose form is 0xC2 followed by 0x80 to 0x9F.
bool binary(std::string_view text) {
    const auto suspect = [](std::uint64_t word) {
        return ascii::any_below(word, 0x20) || ascii::any_equal(word, 0x7F) || ascii::any_equal(word, 0xC2);
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        i = ascii::skip_clean(text, i, suspect);  // eight bytes at a time while none can be a control
        if (i == text.size()) break;
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != 0x7F && c != 0xC2) continue;
        if (c == 0xC2) {
            if (i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) return true;
            continue;
        }
        if (c != '\t' && c != '\n' && c != '\r') return true;
    }
    return false;
}

FileResult<json> read(const Authorized& target) {
    auto file = FILE_TRY(target.through->open_path(target.path, false));
    auto snapshot = FILE_TRY(std::move(file).snapshot(READ_LIMIT));
    // The hash covers the bytes as stored and is taken before they are moved into the answer.
    std::string sha256 = digest::sha256_hex(snapshot.bytes);
    // binary relies on valid UTF-8, so this test comes first.
    if (!utf8::valid(snapshot.bytes)) return FileError::make("binary-file", "Only UTF-8 text is supported.");
    if (binary(snapshot.bytes)) return FileError::make("binary-file", "Binary content cannot be read as text.");
    return json{{"content", std::move(snapshot.bytes)}, {"path", snapshot.path}, {"sha256", std::move(sha256)}};
}

FileResult<json> open(const file_runtime::Scope& scope, const Authorized& target) {
    auto file = FILE_TRY(target.through->open_path(target.path, false));
    auto snapshot = FILE_TRY(std::move(file).snapshot(OPEN_LIMIT));
    const std::string text = utf8::lossy(snapshot.path);
    // Approval and reading take time in which the scope may be lost. The recheck in call comes
    // after the pane was requested and can only withhold the answer, so the scope is tested here
    // as well.
    FILE_CHECK(still_authorized(scope));
    auto opened = file_documents::request_open(scope.project_id, scope.session_id, text, snapshot.bytes);
    if (!opened) return FileError::make("open-failed", opened.error());
    return std::move(*opened);
}

// A failure passes unchanged. For a success both tests run under one hold of RUNTIME, taken before
// the terminal registry as the lock order asks. The caller must not hold RUNTIME already, as its
// mutex is not recursive.
template <typename T>
FileResult<T> recheck(FileResult<T> outcome, const file_runtime::Scope& scope) {
    if (!outcome) return outcome;
    auto runtime = file_runtime::lock();
    if (!runtime) return file_scope::unavailable(std::string(file_scope::POISONED));
    if (!(*runtime)->current(scope) || !file_runtime::terminal_lives(scope.session_id))
        return FileError::make("scope-revoked", std::string(file_scope::REVOKED));
    return outcome;
}

Outcome document_operation(const json& arguments, const file_runtime::ScopeRef& scope,
                           const file_consent::Deliver& deliver) {
    auto request = operation_arguments(arguments);
    // Shape and size are checked before consent, so the user is not asked about a malformed
    // request.
    if (!request) return context::RpcError{-32602, std::string(OPERATION_SHAPE)};
    if (request->path.empty() || request->path.size() > MAX_PATH || request->operation.empty() ||
        request->operation.size() > MAX_OPERATION || compact(request->arguments).size() > MAX_OPERATION_ARGUMENTS)
        return context::RpcError{-32602, "Invalid operation request."};
    // FILE_CHECK and FILE_TRY return from the function around them; the lambda makes that a
    // FileResult, which result can wrap.
    auto outcome = [&]() -> FileResult<json> {
        FILE_CHECK(consent_gate(scope, deliver));
        (void)FILE_TRY(authorize(scope, request->path, false, deliver));
        // Provider operations run in the page's document panes, which this layer does not drive.
        return file_scope::unavailable(std::string(file_scope::NO_LAYER));
    }();
    return result(std::move(outcome));
}

}  // namespace

bool is_file_tool(std::string_view name) { return std::ranges::find(TOOL_NAMES, name) != std::end(TOOL_NAMES); }

// Names are taken from TOOL_NAMES by position, while call compares against literal names, so a
// reorder or rename there must be followed in both places.
json tools() {
    const json read_only{{"destructiveHint", false}, {"openWorldHint", false}, {"readOnlyHint", true}};
    json out = json::array();
    out.push_back(definition(TOOL_NAMES[0], "List one authorized directory, nonrecursive, at most 1,000 entries.",
                             path_schema(false), read_only));
    // The limits in these descriptions are plain text; the code applies READ_LIMIT, OPEN_LIMIT and
    // MAX_ENTRIES, so a change to one needs the other.
    out.push_back(definition(
        TOOL_NAMES[1], "Read authorized UTF-8 text up to 1 MiB and return its SHA-256. Binary files are rejected.",
        path_schema(false), read_only));
    out.push_back(definition(
        TOOL_NAMES[2],
        "Open an authorized file (documents, spreadsheets, PDFs, text, up to 25 MiB) in a Quillmark pane in this "
        "terminal's project and return its SHA-256 once the pane is shown. Formats without an installed document "
        "provider show an explicit no-provider state.",
        path_schema(false), read_only));
    out.push_back(definition(
        TOOL_NAMES[3],
        "Create a new, blank document (for example report.xlsx) inside this terminal's project folder and open it in "
        "a Quillmark pane. Missing folders are created; an existing file is never overwritten. Only formats whose "
        "document provider supplies a blank template can be created; then fill it with quillmark_document_operation.",
        path_schema(true),
        {{"destructiveHint", false}, {"idempotentHint", false}, {"openWorldHint", false}, {"readOnlyHint", false}}));
    json operation_schema{{"additionalProperties", false},
                          {"properties",
                           {{"arguments", {{"type", "object"}}},
                            {"operation", {{"maxLength", MAX_OPERATION}, {"minLength", 1}, {"type", "string"}}},
                            {"path", {{"maxLength", MAX_PATH}, {"minLength", 1}, {"type", "string"}}},
                            {"save", {{"type", "boolean"}}}}},
                          {"required", {"path", "operation"}},
                          {"type", "object"}};
    out.push_back(definition(
        TOOL_NAMES[4],
        "Run an operation listed by quillmark_open_file on a document open in this terminal's project. Set save to "
        "true to save afterwards: the user is asked to approve each save, and saving is refused while they have "
        "unsaved changes in that document.",
        std::move(operation_schema), {{"destructiveHint", true}, {"openWorldHint", false}, {"readOnlyHint", false}}));
    return out;
}

namespace {

// The answer is carried twice, as a text item and as structuredContent, and both must say the
// same.
json envelope(json structured, std::string compact_text, bool error) {
    json text = json::object();
    text["text"] = std::move(compact_text);
    text["type"] = "text";
    json out = json::object();
    out["content"] = json::array();
    out["content"].push_back(std::move(text));
    out["isError"] = error;
    out["structuredContent"] = std::move(structured);
    return out;
}

// A successful result around structured content written already, keyed as `envelope` keys it.
Written written(std::string_view structured) {
    Written out;
    // Room for one plain copy and one escaped copy a quarter longer: 1,000 bytes reserve 2,346. A
    // low guess costs only a reallocation.
    out.text.reserve(structured.size() * 9 / 4 + 96);
    out.text += R"({"content":[{"text":)";
    ::json::append_string(structured, out.text);
    out.text += R"(,"type":"text"}],"isError":false,"structuredContent":)";
    // Inserted unescaped, so `structured` must already be one complete JSON value.
    out.text += structured;
    out.text += '}';
    return out;
}

}  // namespace

json result(FileResult<json> outcome) {
    json structured =
        outcome ? std::move(*outcome) : json{{"code", outcome.error().code}, {"message", outcome.error().message}};
    // A read's content makes up nearly all of the text: reserve for it (and some escapes) once.
    std::string compact_text;
    auto content = structured.find("content");
    // One eighth is allowed for escapes: 1 MiB of content reserves 1,179,904 bytes.
    compact_text.reserve(256 + (content != structured.end() && content->is_string()
                                    ? content->get_ref<const std::string&>().size() * 9 / 8
                                    : 0));
    ::json::append_text(structured, compact_text);
    // The move above left the variant of `outcome` on its value side, so !outcome still tells
    // failure from success. The text had to be written before `structured` is moved away.
    return envelope(std::move(structured), std::move(compact_text), !outcome);
}

Outcome call(const json& params, const file_runtime::ScopeRef& scope, const file_consent::Deliver& deliver) {
    // A null value serves for a missing member, so the type tests below refuse it like a wrong
    // one. It must outlive the references `member` returns.
    const json empty;
    auto member = [&](const char* key) -> const json& {
        if (!params.is_object()) return empty;
        auto it = params.find(key);
        return it == params.end() ? empty : *it;
    };
    const std::string name = member("name").is_string() ? member("name").get<std::string>() : "";
    const json& arguments = member("arguments");
    // Taken first because its arguments have another shape, which path_argument would refuse.
    if (name == "quillmark_document_operation") return document_operation(arguments, scope, deliver);

    auto path = path_argument(arguments);
    if (!path) return context::RpcError{-32602, std::string(ONE_PATH)};
    if (path->empty() || path->size() > MAX_PATH) return context::RpcError{-32602, "Invalid path length."};

    if (name == "quillmark_create_file") {
        auto outcome = [&]() -> FileResult<json> {
            FILE_CHECK(consent_gate(scope, deliver));
            return file_create::create(*scope, *path);
        }();
        return result(std::move(outcome));
    }
    const bool listing = name == "quillmark_list_files";
    auto outcome = [&]() -> FileResult<Answer> {
        FILE_CHECK(consent_gate(scope, deliver));
        auto target = FILE_TRY(authorize(scope, *path, listing, deliver));
        if (listing) return Answer(FILE_TRY(list(target)));
        if (name == "quillmark_open_file") return Answer(FILE_TRY(open(*scope, target)));
        // A name not matched above ends in a read; unknown names are not refused here, and
        // is_file_tool is the test for them.
        return Answer(FILE_TRY(read(target)));
    }();
    // Success means consent_gate passed, so scope is not null here.
    if (outcome) outcome = recheck(std::move(outcome), *scope);
    if (!outcome) return result(outcome.error());
    // Only a listing arrives as text; it is wrapped without being parsed back into a tree.
    if (auto* text = std::get_if<std::string>(&*outcome)) return written(*text);
    return result(std::get<json>(std::move(*outcome)));
}

}  // namespace plugins::files
