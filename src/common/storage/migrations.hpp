#pragma once
// The page database's schema as 13 versioned migrations, applied in order when "sqlite:fernwick.db"
// is first loaded. The bookkeeping table records each applied version with the SHA-384 digest of its
// SQL text; a database whose digest for an applied version differs is refused. The texts are
// therefore frozen once released: change the schema only by adding a version.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace migrations {

struct Migration {
    std::int64_t version;
    std::string_view description;
    std::string_view sql;  // line feeds only
};

// The table in which applied versions and their digests are kept; existing databases hold it under
// this name and with these columns.
inline constexpr std::string_view BOOKKEEPING_TABLE = "_sqlx_migrations";

// The 13 migrations in version order.
std::span<const Migration> sources();

// SHA-384 of a migration text (48 raw bytes).
std::string checksum(std::string_view sql);

// The digests to rewrite: for each (version, stored digest) row, the expected digest when the stored
// one is the digest of the same text with CR LF line ends. In row order.
std::vector<std::pair<std::int64_t, std::string>> checksum_repairs(
    const std::vector<std::pair<std::int64_t, std::string>>& rows);

}  // namespace migrations
