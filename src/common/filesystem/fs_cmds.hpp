#pragma once
// The file-tree commands: reads (no path rule, no lock), changes (the path rule first; saves under
// WRITE_LOCK) and opening with the desktop's opener. Every change that adds or removes files asks
// the search index to rebuild.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "support/result.hpp"

namespace fs_cmds {

// The largest file the page is given to show: the editor holds it whole, and a read holds it two or
// three times over (text, JSON answer, page string); a larger one is refused before it is read.
inline constexpr std::uint64_t MAX_READ_BYTES = 256ull << 20;

// Held by every save of the file tree and by document saves; it guards no data.
extern std::mutex WRITE_LOCK;

struct FsEntry {
    std::string name;
    std::string path;
    bool isDirectory = false;
    std::optional<std::uint64_t> size;
};
void to_json(nlohmann::ordered_json& j, const FsEntry& e);

Result<std::vector<FsEntry>> list_dir(const std::string& path);
Result<std::string> read_file(const std::string& path);
Result<std::string> read_file_data_url(const std::string& path);
Result<void> write_file(const std::string& path, const std::string& content);

// Page commands, in the command table's argument order.
Result<std::vector<FsEntry>> fs_list_dir(std::string path);
Result<std::string> fs_read_file(std::string path);
Result<std::string> fs_read_file_data_url(std::string path);
bool fs_exists(std::string path);
Result<void> fs_write_file(std::string path, std::string content);
Result<void> fs_create_dir(std::string path);
Result<void> fs_create_file(std::string path);
Result<void> fs_copy(std::string from, std::string to);
Result<void> fs_rename(std::string from, std::string to);
Result<void> fs_delete(std::string path);
Result<void> fs_open_default(std::string path);
Result<void> fs_reveal(std::string path);

}  // namespace fs_cmds
