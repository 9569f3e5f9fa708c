#pragma once
// The provider store: the folder "document-providers" in the app data folder, one folder per
// approved provider and the approval index "approved.json" that records the hash the user saw in
// review. Installing goes through a ".staging-" copy and puts a replaced copy back on failure;
// listing re-checks every folder against its hash. One store lock serialises every change of the
// index (install, removal, built-in installs and their removal record), so two overlapping
// changes never write indexes built from the same earlier read.
//
// Lock order: STORE_LOCK, then the cache's lock.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/shell.hpp"
#include "documents/bundle.hpp"
#include "documents/manifest.hpp"
#include "support/json_fwd.hpp"
#include "support/result.hpp"

namespace documents {

// 32 lower-case hex digits of a fresh random UUID: the suffix of the store's temporary folders.
std::string simple_uuid();

// The store folder, resolved once a run; its first resolution also fixes the origin salt.
Result<std::filesystem::path> root(app::AppHandle app);
// The store folder once root() resolved it in this process.
std::optional<std::filesystem::path> resolved_root();

}  // namespace documents

namespace documents::install {

// Recursive: a built-in install holds it around the install it runs.
extern std::recursive_mutex STORE_LOCK;

inline constexpr std::string_view INDEX_FILE = "approved.json";
inline constexpr std::string_view CHANGED = "The installed files changed after approval. Reinstall the provider.";

struct Entry {
    std::string id;
    std::string approval_hash;
};

struct Installed {
    std::string id;
    std::optional<manifest::Manifest> manifest;
    std::optional<std::string> error;
};
void to_json(json::Ordered& out, const Installed& installed);

struct Inspection {
    manifest::Manifest manifest;
    std::string approval_hash;
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::optional<std::string> replaces;
};
void to_json(json::Ordered& out, const Inspection& inspection);

struct Checked {
    manifest::Manifest manifest;
    bundle::Bundle bundle;
};

Result<Checked> checked(const std::filesystem::path& folder);
Result<Inspection> inspect(const std::filesystem::path& root, const std::filesystem::path& folder);
// Installs the folder if its hash is still `approved_hash`. Takes STORE_LOCK.
Result<manifest::Manifest> install(const std::filesystem::path& root, const std::filesystem::path& folder,
                                   const std::string& approved_hash);
std::vector<Installed> list(const std::filesystem::path& root);
std::optional<manifest::Manifest> approved(const std::filesystem::path& root, const std::string& id);
// The SHA-256 (hex) that the approved copy of a provider's file had when the list was filled; none
// for a file that was not part of it.
std::optional<std::string> approved_digest(const std::filesystem::path& root, const std::string& id,
                                           const std::string& relative);
// Takes STORE_LOCK.
Result<void> remove(const std::filesystem::path& root, const std::string& id);
std::vector<Entry> read_index(const std::filesystem::path& root);
Result<void> write_index(const std::filesystem::path& root, const std::vector<Entry>& entries);
void invalidate();

}  // namespace documents::install

namespace documents {

Result<install::Inspection> user_inspection(const std::filesystem::path& root, const std::filesystem::path& folder);

}  // namespace documents
