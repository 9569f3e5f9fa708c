#pragma once
// The page's rules for the stored workspace, applied here before the page reads it: the start check
// takes exactly the values the page takes, so a value the page would refuse (and then start empty
// over) is mended from a kept copy first, and no copy is kept of one.
//
// The page ignores the whole saved form unless: it is JSON; version is 1; groups is a non-empty
// array of {id, name} texts holding activeGroupId; the grid on screen, every saved grid, every parked
// grid and every detached window's grid is null or valid; every tab has text id, sessionId and
// title; no two tabs share an id or a session id. Its reader is JavaScript's: a missing member and a
// member that is not an object read alike, and 2.0 is an integer.

#include <optional>
#include <string>
#include <string_view>

namespace storage::workspace_rules {

// Why the page would refuse the stored workspace `text` (a short sentence for a notice); nothing
// when it takes it.
std::optional<std::string> refusal(std::string_view text);

}  // namespace storage::workspace_rules
