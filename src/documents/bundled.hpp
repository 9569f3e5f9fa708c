#pragma once
// The providers the program carries inside it (the spreadsheet editor), installed into the store
// through the same transaction as a reviewed provider: automatically on the first listing of a run
// when the store's copy differs from the carried files, unless the user removed it.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "documents/bundle.hpp"
#include "documents/manifest.hpp"
#include "support/json_fwd.hpp"
#include "support/result.hpp"

namespace documents::bundled {

using FileTable = std::span<const std::pair<std::string_view, std::string_view>>;

// The 16 files of the spreadsheet editor, in their fixed order.
FileTable spreadsheet_files();

struct Row {
    std::string_view name;
    FileTable (*files)();
};
std::span<const Row> built_in_providers();

struct Bundled {
    std::string name;
    manifest::Manifest manifest;
    bool installed = false;
};
void to_json(json::Ordered& out, const Bundled& bundled);

inline constexpr std::string_view REMOVED_FILE = ".bundled-removed.json";

Result<manifest::Manifest> bundled_manifest(FileTable files);
std::string bundle_hash(FileTable files);
bool current(const std::filesystem::path& root, const std::string& id, FileTable files);
std::vector<std::string> removed(const std::filesystem::path& root);
void set_removed(const std::filesystem::path& root, const std::string& id, bool is_removed);
Result<manifest::Manifest> install_bundled(const std::filesystem::path& root, std::string_view name);
// Once a run: installs or refreshes the spreadsheet editor unless the user removed it; true when
// it did.
bool refresh_once(const std::filesystem::path& root);
std::vector<Bundled> list(const std::filesystem::path& root);

}  // namespace documents::bundled
