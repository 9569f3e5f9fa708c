#pragma once
// What the page's database notice tells about the storage beyond the page's own writes: a damaged,
// emptied or removed database that was mended at this start (or could not be), and the values the
// last session could not store. The main window asks once its first open of the database settled.
//
// storage_report -> {mended: {how: "rowsCopied" | "restored" | "workspace" | "failed",
//                             found: "damaged" | "missing" | "empty" | "workspace", cause, file, aside,
//                             copyTime, fromCopy: [table], readWhole, failures: [text], kept: [path]}
//                             | null,
//                    lastSession: {startedAt, at, cause, unstored: [{key, stamp}], more,
//                                  moreOf: [kind] | null} | null}
// storage_session_unstored {unstored: [{key, stamp}], stored: [key], cause} -> null
// storage_workspace_refused -> {file, aside}: the page refused the stored workspace that the start
//                              check took; the database as it is is kept aside before the page
//                              writes (once per process) and named

#include <string>
#include <vector>

#include "support/json_fwd.hpp"
#include "support/result.hpp"

namespace storage::notices {

Result<json::Value> storage_report();
Result<json::Value> storage_workspace_refused();
Result<void> storage_session_unstored(std::vector<json::Value> unstored, std::vector<std::string> stored,
                                      std::string cause);

}  // namespace storage::notices
