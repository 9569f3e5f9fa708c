#pragma once
// Unsaved editor texts too large for the stored workspace: one private file per tab in the app data
// folder's "unsaved-texts", named by a key the page gives (the tab's id). The page writes one when
// the stored workspace cannot hold its text, reads it back at the next start and removes it once
// the tab is saved or closed; at start it prunes what no tab names any more.
//
// A file is replaced whole (support/fs), so a crash leaves the last complete text or none.

#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace app {
struct CommandCall;
struct RawBytes;
}  // namespace app

namespace kept_texts {

// Keys are short names of letters, digits, "-" and "_": never a path.
bool valid_key(std::string_view key);

Result<void> write(const std::string& key, std::string_view text);
Result<std::string> read(const std::string& key);
Result<void> remove(const std::string& key);
// Removes every kept text whose key is not in `keep` (and leftover temporaries).
Result<void> prune(const std::vector<std::string>& keep);

// Page commands. `kept_text_write` takes the text as the raw body, its key in header "x-kept-key".
void kept_text_write(app::CommandCall& call);
Result<app::RawBytes> kept_text_read(std::string key);
Result<void> kept_text_remove(std::string key);
Result<void> kept_texts_prune(std::vector<std::string> keep);

}  // namespace kept_texts
