/*
 * Keeps approved providers on disk and answers from memory which of them still match their
 * approval. A folder is inspected first, and the hash shown then must be handed to install, which
 * reads the folder again and refuses other content. Listing, manifest and digest lookups share one
 * cache that fill builds by reading and hashing each indexed provider. Changes to the index run
 * under STORE_LOCK and end in write_index, which drops the cache so that the next lookup rebuilds
 * it.
 */
#include "documents/store.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "documents/origins.hpp"
#include "support/encoding.hpp"
#include "support/fs.hpp"
#include "support/json.hpp"
#include "support/paths.hpp"

namespace documents {
namespace {

// Held for the whole first resolution, so two threads cannot each make a salt.
std::mutex g_root_lock;
std::optional<std::filesystem::path> g_root;

// An empty text passes too; root checks the length separately.
bool hex_digits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

}  // namespace

// Removing the four dashes from the 36 characters leaves 32, the form root accepts when it reads
// the salt back.
std::string simple_uuid() {
    auto id = uuid::v4();
    id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
    return id;
}

Result<std::filesystem::path> root(app::AppHandle) {
    std::lock_guard lock(g_root_lock);
    if (g_root) return *g_root;
    auto folder = paths::app_data_dir() / "document-providers";
    auto salt_file = folder / ".origin-salt";
    std::string salt;
    auto read = files::read_all(salt_file);
    // Used verbatim, upper-case digits included; anything else (a line end too) gets a new salt.
    if (read && read->size() == 32 && hex_digits(*read)) {
        salt = *read;
    } else {
        // A failed write is ignored: this run works with the new salt, and the next run makes
        // another. Each new salt changes the origins, so browser storage kept under the old ones
        // is no longer reached.
        salt = simple_uuid();
        (void)files::write_private(salt_file, salt);
    }
    // The salt is set before g_root, so a caller that gets a folder from resolved_root can rely on
    // the origins being fixed.
    origins::set_salt(salt);
    g_root = folder;
    return folder;
}

std::optional<std::filesystem::path> resolved_root() {
    std::lock_guard lock(g_root_lock);
    return g_root;
}

}  // namespace documents

namespace documents::install {

std::recursive_mutex STORE_LOCK;

namespace {

// Holds one root at a time. The list has an element for each index entry, while digests has only
// the providers that matched their approval.
struct Cache {
    std::filesystem::path root;
    std::vector<Installed> list;
    // Per approved provider: each file's SHA-256 as it was when it matched the approval.
    std::map<std::string, std::map<std::string, std::string>> digests;
};

// Not recursive: code that holds it must not call list, approved, approved_digest or invalidate.
std::mutex g_cache_lock;
std::optional<Cache> g_cache;

void remove_tree(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

Error os(int err) { return fail(files::os_error(err)); }

// Uses lstat, so a dangling link also counts as present and install moves it aside.
bool exists_no_follow(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The caller must hold g_cache_lock for as long as it uses the returned reference. A rebuild reads
// and hashes whole provider folders under that lock, so other lookups wait for it.
Cache& fill(const std::filesystem::path& root) {
    if (g_cache && g_cache->root == root) return *g_cache;
    Cache cache{root, {}, {}};
    for (const auto& entry : read_index(root)) {
        // Each element ends with exactly one of manifest and error set.
        Installed installed{entry.id, std::nullopt, std::nullopt};
        auto check = checked(root / entry.id);
        if (!check) {
            installed.error = check.error();
        } else if (check->bundle.hash != entry.approval_hash || check->manifest.id != entry.id) {
            installed.error = std::string(CHANGED);
        } else {
            // These digests come from the same bytes as the approved bundle hash, so a file that
            // passes its digest is the file that was approved.
            auto& digests = cache.digests[entry.id];
            for (const auto& [path, bytes] : check->bundle.files) digests.emplace(path, digest::sha256_hex(bytes));
            installed.manifest = std::move(check->manifest);
        }
        cache.list.push_back(std::move(installed));
    }
    g_cache = std::move(cache);
    return *g_cache;
}

}  // namespace

void to_json(json::Ordered& out, const Installed& installed) {
    out = json::Ordered::object();
    out["id"] = installed.id;
    out["manifest"] = json::or_null(installed.manifest);
    out["error"] = json::or_null(installed.error);
}

void to_json(json::Ordered& out, const Inspection& inspection) {
    out = json::Ordered::object();
    out["manifest"] = inspection.manifest;
    out["approvalHash"] = inspection.approval_hash;
    out["files"] = inspection.files;
    out["bytes"] = inspection.bytes;
    out["replaces"] = json::or_null(inspection.replaces);
}

// Reads the folder once and judges only that copy: the manifest is parsed from the bundle's bytes,
// so the hash covers what was parsed. Comparing the id or hash with an approval is left to the
// callers.
Result<Checked> checked(const std::filesystem::path& folder) {
    auto bundle = TRY(bundle::read(folder));
    // The lookup refers to bundle, so it must not be used after the move in the return.
    auto find = [&](std::string_view path) {
        return std::find_if(bundle.files.begin(), bundle.files.end(), [&](const auto& f) { return f.first == path; });
    };
    auto manifest_file = find(manifest::FILE_NAME);
    if (manifest_file == bundle.files.end())
        return fail("This folder has no " + std::string(manifest::FILE_NAME) + ".");
    auto parsed = TRY(manifest::parse(manifest_file->second));
    if (find(parsed.entry) == bundle.files.end()) return fail("The entry page \"" + parsed.entry + "\" is missing.");
    for (const auto& type : parsed.file_types)
        if (type.template_path && find(*type.template_path) == bundle.files.end())
            return fail("The template \"" + *type.template_path + "\" is missing.");
    return Checked{std::move(parsed), std::move(bundle)};
}

// Changes nothing in the store; its approval_hash is the value install expects back.
Result<Inspection> inspect(const std::filesystem::path& root, const std::filesystem::path& folder) {
    auto check = TRY(checked(folder));
    Inspection inspection;
    for (const auto& installed : list(root))
        if (installed.id == check.manifest.id) {
            // An installed copy that no longer matches its approval has no manifest, so replaces
            // stays empty although installing would replace it.
            if (installed.manifest) inspection.replaces = installed.manifest->version;
            break;
        }
    inspection.files = check.bundle.files.size();
    inspection.bytes = check.bundle.bytes();
    inspection.approval_hash = check.bundle.hash;
    inspection.manifest = std::move(check.manifest);
    return inspection;
}

// Writes the bundle from memory, so changes to the source folder after the hash check have no
// effect. The order is staging copy, old folder aside, staging into place, old folder deleted,
// index written.
Result<manifest::Manifest> install(const std::filesystem::path& root, const std::filesystem::path& folder,
                                   const std::string& approved_hash) {
    std::lock_guard store(STORE_LOCK);
    auto check = TRY(checked(folder));
    if (check.bundle.hash != approved_hash) return fail("The provider changed after it was reviewed. Review it again.");
    std::error_code ec;
    files::create_private_folders(root, ec);
    if (ec) return os(ec.value());
    // Staging lies inside the root because rename works only within one file system.
    auto staging = root / (".staging-" + simple_uuid());
    if (auto written = check.bundle.write_to(staging); !written) {
        remove_tree(staging);
        return written.release_error();
    }
    auto target = root / check.manifest.id;
    auto old = root / (".old-" + simple_uuid());
    // A folder cannot be renamed over one that is not empty, so the installed one is moved away
    // first.
    if (exists_no_follow(target) && std::rename(target.c_str(), old.c_str()) != 0) {
        // Saved at once, since the cleanup below may overwrite errno.
        int err = errno;
        remove_tree(staging);
        return fail("Could not replace the installed provider: " + files::os_error(err));
    }
    if (std::rename(staging.c_str(), target.c_str()) != 0) {
        int err = errno;
        (void)std::rename(old.c_str(), target.c_str());
        remove_tree(staging);
        return fail("Could not install the provider: " + files::os_error(err));
    }
    remove_tree(old);
    auto entries = read_index(root);
    // Dropping the earlier entry keeps one per id; an updated provider moves to the end of the
    // list.
    std::erase_if(entries, [&](const Entry& e) { return e.id == check.manifest.id; });
    entries.push_back({check.manifest.id, approved_hash});
    TRY(write_index(root, entries));
    return std::move(check.manifest);
}

// Returns a copy, so the caller may keep it after the cache is dropped.
std::vector<Installed> list(const std::filesystem::path& root) {
    std::lock_guard lock(g_cache_lock);
    return fill(root).list;
}

// Empty both for an unknown id and for a provider whose files changed.
std::optional<manifest::Manifest> approved(const std::filesystem::path& root, const std::string& id) {
    std::lock_guard lock(g_cache_lock);
    for (const auto& installed : fill(root).list)
        if (installed.id == id) return installed.manifest;
    return std::nullopt;
}

std::optional<std::string> approved_digest(const std::filesystem::path& root, const std::string& id,
                                           const std::string& relative) {
    std::lock_guard lock(g_cache_lock);
    auto& cache = fill(root);
    auto provider = cache.digests.find(id);
    if (provider == cache.digests.end()) return std::nullopt;
    auto file = provider->second.find(relative);
    if (file == provider->second.end()) return std::nullopt;
    return file->second;
}

// The index goes first: if deleting the folder fails or is cut short, what remains is no longer
// listed or served.
Result<void> remove(const std::filesystem::path& root, const std::string& id) {
    std::lock_guard store(STORE_LOCK);
    auto entries = read_index(root);
    auto before = entries.size();
    std::erase_if(entries, [&](const Entry& e) { return e.id == id; });
    if (entries.size() == before) return fail("That provider is not installed.");
    TRY(write_index(root, entries));
    // Index ids pass the provider-id rule, so this names one folder directly inside the store.
    if (manifest::valid_id(id)) remove_tree(root / id);
    return {};
}

// A missing or malformed index counts as empty, and a bad element is skipped without losing the
// others. It takes no lock, so a caller that means to write the result back must already hold
// STORE_LOCK.
std::vector<Entry> read_index(const std::filesystem::path& root) {
    std::vector<Entry> entries;
    auto text = files::read_all(root / INDEX_FILE);
    if (!text) return entries;
    // With exceptions turned off, bad JSON gives a discarded value, which is not an object.
    auto parsed = json::Value::parse(*text, nullptr, false);
    if (!parsed.is_object()) return entries;
    auto providers = parsed.find("providers");
    if (providers == parsed.end() || !providers->is_array()) return entries;
    for (const auto& element : *providers) {
        if (!element.is_object()) continue;
        auto id = element.find("id");
        auto hash = element.find("approvalHash");
        if (id == element.end() || !id->is_string() || hash == element.end() || !hash->is_string()) continue;
        // A hand-edited id must never make list read, or remove delete, outside the store.
        if (!manifest::valid_id(id->get_ref<const std::string&>())) continue;
        entries.push_back({id->get<std::string>(), hash->get<std::string>()});
    }
    return entries;
}

Result<void> write_index(const std::filesystem::path& root, const std::vector<Entry>& entries) {
    // Dropped before the first step that can fail, because install has already swapped the folder
    // by now.
    invalidate();
    json::Ordered providers = json::Ordered::array();
    for (const auto& entry : entries) providers.push_back({{"approvalHash", entry.approval_hash}, {"id", entry.id}});
    json::Ordered index = {{"providers", providers}};
    std::string text = index.dump(2);
    std::error_code ec;
    files::create_private_folders(root, ec);
    if (ec) return os(ec.value());
    files::ReplaceOptions options;
    options.temp_stem = root / "approved.json.tmp";
    options.perms = files::Perms::Private;
    auto written = files::replace(root / INDEX_FILE, text, options);
    // Another thread may have refilled the cache from the old index during the write, so it is
    // dropped again, whether or not the write succeeded.
    invalidate();
    if (!written) return written.release_error();
    return {};
}

void invalidate() {
    std::lock_guard lock(g_cache_lock);
    g_cache.reset();
}

}  // namespace documents::install

namespace documents {

// The reserved prefix is checked here and not in install, which built-in installs run too. An id
// such as "app.quillmark.notes" is refused.
Result<install::Inspection> user_inspection(const std::filesystem::path& root, const std::filesystem::path& folder) {
    auto inspection = TRY(install::inspect(root, folder));
    if (inspection.manifest.id.starts_with("app.quillmark."))
        return fail("\"" + inspection.manifest.id + "\" is reserved for providers included with Quillmark.");
    return inspection;
}

}  // namespace documents
