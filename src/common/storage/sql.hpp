#pragma once
// The page's SQL facility: the shell routes the page's "plugin:sql|load/select/execute/close" calls
// here. Only "sqlite:fernwick.db" in the application configuration folder can be opened (folder 0700,
// file 0600, links refused); ATTACH and extension loading are off, so no statement reaches another
// file; values are always bound to the statement's placeholders. The first load repairs the
// recorded checksums and applies the migrations. One connection serves every window, one statement
// sequence at a time.
//
// Arguments (JSON object): load {db}; select and execute {db, query, values?}; close {db?}.
// Answers: load -> the db text; select -> array of row objects keyed by column name, in column
// order; execute -> [rowsAffected, lastInsertId]; close -> whether a connection was closed.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/command.hpp"
#include "support/json_fwd.hpp"
#include "support/result.hpp"

namespace storage::sql {

inline constexpr std::string_view DATABASE = "sqlite:fernwick.db";
inline constexpr std::string_view FILE_NAME = "fernwick.db";

Result<std::string> load(std::string db);
Result<json::Ordered> select(std::string db, std::string query, std::optional<std::vector<json::Value>> values);
Result<std::pair<std::uint64_t, std::int64_t>> execute(std::string db, std::string query,
                                                       std::optional<std::vector<json::Value>> values);
Result<bool> close(std::optional<std::string> db);

// A copy of the loaded database as it is now, set aside once per process and file
// (care::keep_as_it_is); later calls answer the same copy.
Result<std::filesystem::path> keep_aside_once();

// The four shell commands as dispatch rows ("plugin:sql|close" ...), sorted for app::dispatch; their
// work runs on the blocking pool.
std::span<const app::CommandSpec> commands();

}  // namespace storage::sql
