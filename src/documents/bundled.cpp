/*
 * Holds the built-in provider's files as linked data and keeps the store's copy in step with them.
 * refresh_once compares the hash of the carried files with the approval hash in the store's index
 * and, when they differ, hands over to install_bundled, which writes the files to a temporary
 * folder and sends that through inspect and install. A small JSON file in the store lists the ids
 * the user removed; refresh_once leaves those alone, and a successful install takes the id off the
 * list.
 */
#include "documents/bundled.hpp"

#include <algorithm>
#include <mutex>

#include "documents/store.hpp"
#include "support/fs.hpp"
#include "support/json.hpp"

// The spreadsheet editor's files, linked as read-only data (CMakeLists.txt).
extern "C" const char qm_sheet_quillmark_provider_json[], qm_sheet_quillmark_provider_json_end[];
// Each pair gives the address of a file's first byte and the address just past its last. A new
// file needs a pair here, a row in SPREADSHEET_FILES and its link step.
extern "C" const char qm_sheet_index_html[], qm_sheet_index_html_end[];
extern "C" const char qm_sheet_styles_css[], qm_sheet_styles_css_end[];
extern "C" const char qm_sheet_main_js[], qm_sheet_main_js_end[];
extern "C" const char qm_sheet_grid_js[], qm_sheet_grid_js_end[];
extern "C" const char qm_sheet_grid_render_js[], qm_sheet_grid_render_js_end[];
extern "C" const char qm_sheet_session_js[], qm_sheet_session_js_end[];
extern "C" const char qm_sheet_workbook_js[], qm_sheet_workbook_js_end[];
extern "C" const char qm_sheet_edits_js[], qm_sheet_edits_js_end[];
extern "C" const char qm_sheet_rules_js[], qm_sheet_rules_js_end[];
extern "C" const char qm_sheet_protect_js[], qm_sheet_protect_js_end[];
extern "C" const char qm_sheet_zip_js[], qm_sheet_zip_js_end[];
extern "C" const char qm_sheet_cells_js[], qm_sheet_cells_js_end[];
extern "C" const char qm_sheet_layout_js[], qm_sheet_layout_js_end[];
extern "C" const char qm_sheet_clipboard_js[], qm_sheet_clipboard_js_end[];
extern "C" const char qm_sheet_blank_xlsx[], qm_sheet_blank_xlsx_end[];

namespace documents::bundled {
namespace {

// The length comes from the two addresses, not from a terminator, so binary content with zero
// bytes, such as the blank workbook, keeps its full size.
#define QM_FILE(path, symbol) \
    std::pair<std::string_view, std::string_view> { path, std::string_view(symbol, symbol##_end) }

const std::pair<std::string_view, std::string_view> SPREADSHEET_FILES[] = {
    QM_FILE("quillmark-provider.json", qm_sheet_quillmark_provider_json),
    QM_FILE("index.html", qm_sheet_index_html),
    QM_FILE("styles.css", qm_sheet_styles_css),
    QM_FILE("main.js", qm_sheet_main_js),
    QM_FILE("grid.js", qm_sheet_grid_js),
    QM_FILE("grid-render.js", qm_sheet_grid_render_js),
    QM_FILE("session.js", qm_sheet_session_js),
    QM_FILE("workbook.js", qm_sheet_workbook_js),
    QM_FILE("edits.js", qm_sheet_edits_js),
    QM_FILE("rules.js", qm_sheet_rules_js),
    QM_FILE("protect.js", qm_sheet_protect_js),
    QM_FILE("zip.js", qm_sheet_zip_js),
    QM_FILE("cells.js", qm_sheet_cells_js),
    QM_FILE("layout.js", qm_sheet_layout_js),
    QM_FILE("clipboard.js", qm_sheet_clipboard_js),
    QM_FILE("blank.xlsx", qm_sheet_blank_xlsx),
};
#undef QM_FILE

constexpr Row BUILT_IN_PROVIDERS[] = {{"spreadsheet", &spreadsheet_files}};

// Guards g_refresh_done and is held through the whole refresh, so a second caller waits until the
// first attempt has ended before it goes on to list the store.
std::mutex g_refresh_lock;
bool g_refresh_done = false;

}  // namespace

FileTable spreadsheet_files() { return SPREADSHEET_FILES; }
std::span<const Row> built_in_providers() { return BUILT_IN_PROVIDERS; }

void to_json(json::Ordered& out, const Bundled& bundled) {
    out = json::Ordered::object();
    out["name"] = bundled.name;
    out["manifest"] = bundled.manifest;
    out["installed"] = bundled.installed;
}

Result<manifest::Manifest> bundled_manifest(FileTable files) {
    for (const auto& [path, bytes] : files)
        if (path == manifest::FILE_NAME) return manifest::parse(bytes);
    return fail("The bundled provider has no manifest.");
}

// The table is not in path order ("quillmark-provider.json" comes before "index.html"), while
// bundle::read hashes its files sorted. Without the same sort here the two hashes would not match
// for identical files, and the provider would look outdated on every run.
std::string bundle_hash(FileTable files) {
    bundle::Files sorted;
    for (const auto& [path, bytes] : files) sorted.emplace_back(path, bytes);
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return bundle::hash(sorted);
}

// True only when the provider is approved and its index entry carries the hash of exactly these
// files. A changed byte, a renamed file or a missing entry gives false.
bool current(const std::filesystem::path& root, const std::string& id, FileTable files) {
    if (!install::approved(root, id)) return false;
    for (const auto& entry : install::read_index(root))
        if (entry.id == id) return entry.approval_hash == bundle_hash(files);
    return false;
}

// A missing, unreadable or malformed list counts as empty. One element that is not a string
// discards the whole list: ["a", 3] gives no ids, not "a".
std::vector<std::string> removed(const std::filesystem::path& root) {
    std::vector<std::string> ids;
    auto text = files::read_all(root / REMOVED_FILE);
    if (!text) return ids;
    auto parsed = json::Value::parse(*text, nullptr, false);
    if (!parsed.is_array()) return ids;
    for (const auto& element : parsed) {
        if (!element.is_string()) return {};
        ids.push_back(element.get<std::string>());
    }
    return ids;
}

// Reading, changing and replacing the list happen under one lock, so two callers cannot lose each
// other's change. Erasing first keeps an id from appearing twice. A failed write is not reported;
// the old list then stays in force.
void set_removed(const std::filesystem::path& root, const std::string& id, bool is_removed) {
    std::lock_guard store(install::STORE_LOCK);
    auto ids = removed(root);
    std::erase(ids, id);
    if (is_removed) ids.push_back(id);
    std::error_code ec;
    files::create_private_folders(root, ec);
    files::ReplaceOptions options;
    options.temp_stem = root / (std::string(REMOVED_FILE) + ".tmp");
    options.perms = files::Perms::Private;
    (void)files::replace(root / REMOVED_FILE, json::Value(ids).dump(), options);
}

Result<manifest::Manifest> install_bundled(const std::filesystem::path& root, std::string_view name) {
    std::lock_guard store(install::STORE_LOCK);
    auto row = std::find_if(std::begin(BUILT_IN_PROVIDERS), std::end(BUILT_IN_PROVIDERS),
                            [&](const Row& r) { return r.name == name; });
    if (row == std::end(BUILT_IN_PROVIDERS))
        return fail("No bundled document provider named " + std::string(name) + ".");
    // The unique name keeps this attempt's files apart from those of another one.
    auto temporary = root / (".bundled-" + simple_uuid());
    bundle::Bundle bundle;
    for (const auto& [path, bytes] : row->files()) bundle.files.emplace_back(path, bytes);
    // The steps run inside a lambda so that an early return from TRY leaves only the lambda, and
    // the temporary folder is deleted on success and failure alike.
    auto result = [&]() -> Result<manifest::Manifest> {
        std::error_code ec;
        files::create_private_folders(temporary, ec);
        if (ec) return fail(files::os_error(ec.value()));
        TRY(bundle.write_to(temporary));
        auto inspection = TRY(install::inspect(root, temporary));
        auto installed = TRY(install::install(root, temporary, inspection.approval_hash));
        // Only after a successful install: a failed attempt leaves the user's removal in force.
        // The call takes STORE_LOCK again on this thread, so the lock must allow that.
        set_removed(root, installed.id, false);
        return installed;
    }();
    std::error_code ec;
    std::filesystem::remove_all(temporary, ec);
    return result;
}

bool refresh_once(const std::filesystem::path& root) {
    std::lock_guard lock(g_refresh_lock);
    if (g_refresh_done) return false;
    // Set before the attempt, so a failed refresh is not repeated on every listing; the next try
    // comes with the next run.
    g_refresh_done = true;
    auto ids = removed(root);
    auto parsed = manifest::parse([] {
        for (const auto& [path, bytes] : SPREADSHEET_FILES)
            if (path == manifest::FILE_NAME) return bytes;
        return std::string_view();
    }());
    if (!parsed) return false;
    if (std::find(ids.begin(), ids.end(), parsed->id) != ids.end()) return false;
    if (current(root, parsed->id, SPREADSHEET_FILES)) return false;
    return install_bundled(root, "spreadsheet").has_value();
}

// The installed flag means "installed with these very files": an older copy in the store is listed
// as not installed. A provider whose manifest does not parse is left out.
std::vector<Bundled> list(const std::filesystem::path& root) {
    std::vector<Bundled> out;
    for (const auto& row : BUILT_IN_PROVIDERS) {
        auto parsed = bundled_manifest(row.files());
        if (!parsed) continue;
        bool installed = current(root, parsed->id, row.files());
        out.push_back({std::string(row.name), std::move(*parsed), installed});
    }
    return out;
}

}  // namespace documents::bundled
