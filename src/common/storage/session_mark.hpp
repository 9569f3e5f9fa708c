#pragma once
// The mark of what a session could not store: "storage-session.json" in the application
// configuration folder. The page names each value the database refused (its key and the stamp of
// the write) and each one stored after all; the mark holds those still unstored, so after any end
// of the program (a close, a signal, a crash) it tells the next start what may be lost.
//
// A disk that filled during the session must not keep the mark from being written: it is made at
// the session's start with all the room it may need (SIZE bytes, padded with spaces) and later
// overwritten in place, never grown. Entries past that room are counted as "more", and the kinds
// of their keys (the part before the first ':') listed as "moreOf" (null when even those do not fit).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/json_fwd.hpp"
#include "support/result.hpp"

namespace storage::session_mark {

inline constexpr std::string_view FILE_NAME = "storage-session.json";
inline constexpr std::size_t SIZE = 16384;

struct Unstored {
    std::string key;
    std::int64_t stamp = 0;
};

// The previous session's mark when it names unstored values (else null), read once; this session's
// mark is then started in `folder`.
json::Value begin(const std::filesystem::path& folder);

// Records values the database refused (with the error's text) and values stored since, and rewrites
// the mark. Fails when no mark could be started.
Result<void> update(const std::vector<Unstored>& unstored, const std::vector<std::string>& stored,
                    const std::string& cause);

// The mark's text for the set of unstored values: JSON padded to SIZE bytes. Exposed for tests.
std::string render(std::int64_t started_at, std::int64_t at, const std::string& cause,
                   const std::vector<Unstored>& unstored);

}  // namespace storage::session_mark
