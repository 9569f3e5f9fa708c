#pragma once
// Project search as the page sees it: `fs_search_files` starts a run and answers its batch id; the
// hits arrive as "search-results-batch" events ({batchId, matches, done}), at 250 records or 60 ms,
// at most 5,000 per run, and every run ends with exactly one done batch. `fs_search_cancel` sets
// the run's flag (also ahead of a run that has not started yet).
//
// A run: the search thread (filters the index, batches and emits) and the worker thread (scans the
// files on one pool thread per processor, each file's hits sent as one message).

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/shell.hpp"
#include "search/filter.hpp"
#include "search/index.hpp"
#include "search/scan.hpp"
#include "support/result.hpp"

namespace search {

struct SearchBatchPayload {
    std::string batchId;
    std::vector<search_scan::SearchMatch> matches;
    bool done = false;
};
void to_json(nlohmann::ordered_json& j, const SearchBatchPayload& p);

inline constexpr std::size_t READ_LIMIT = 2 * 1024 * 1024;
inline constexpr std::size_t MAX_RUN_HITS = 5'000;
inline constexpr std::size_t BATCH_HITS = 250;
inline constexpr unsigned BATCH_MS = 60;
inline constexpr unsigned RECEIVE_MS = 30;
inline constexpr std::size_t CANCEL_PRUNE_ABOVE = 64;
// Context lines are copied whole into every record; more than this is no longer a snippet and
// only multiplies the run's memory.
inline constexpr std::uint64_t MAX_CONTEXT_LINES = 50;

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

Result<std::string> fs_search_files(app::AppHandle app, std::string root, std::string query, bool case_sensitive,
                                    bool whole_word, bool use_regex, std::optional<std::string> include_pattern,
                                    std::optional<std::string> exclude_pattern,
                                    std::optional<std::uint64_t> context_lines, std::optional<std::string> batch_id);

void fs_search_cancel(std::string batch_id);

// The root's index, or a filtered copy of it in index order (exclude tested first).
search_walk::FileList filtered_files(const std::string& root, const PathFilter& filter);

// `fs_refresh_search_index`: the number of files in the root's index.
Result<std::uint64_t> fs_refresh_search_index(std::string root);

// For tests: how many batch ids the cancel map holds.
std::size_t cancel_entries();

}  // namespace search
