#pragma once
// Unsaved edits kept in private files of the app data folder, one per tab, named by a key the page
// gives (the tab's id):
// - "unsaved-texts": editor texts too large for the stored workspace. The page writes one when the
//   stored workspace cannot hold its text, reads it back at the next start and removes it once the
//   tab is saved or closed; at start it prunes what no tab names any more.
// - "unsaved-documents": the unsaved bytes of a document pane, handed over by its provider as edits
//   settle, so that a logout or a crash does not lose them. The bytes are opaque here; their
//   writes and discards are ordered by kept_documents.
//
// A file is replaced whole (support/fs), so a crash leaves the last complete copy or none.

#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace app {
struct CommandCall;
struct RawBytes;
}  // namespace app

namespace kept_texts {

enum class Shelf { Texts, Documents };

// Keys are short names of letters, digits, "-" and "_": never a path.
bool valid_key(std::string_view key);

Result<void> write(const std::string& key, std::string_view text, Shelf shelf = Shelf::Texts);
Result<std::string> read(const std::string& key, Shelf shelf = Shelf::Texts);
Result<void> remove(const std::string& key, Shelf shelf = Shelf::Texts);
// Removes every kept file whose key is not in `keep` (and leftover temporaries); answers the keys
// that remain, in byte order.
Result<std::vector<std::string>> prune(const std::vector<std::string>& keep, Shelf shelf = Shelf::Texts);

// Page commands. A write takes the bytes as the raw body, its key in header "x-kept-key".
void kept_text_write(app::CommandCall& call);
Result<app::RawBytes> kept_text_read(std::string key);
Result<void> kept_text_remove(std::string key);
Result<void> kept_texts_prune(std::vector<std::string> keep);

Result<app::RawBytes> kept_document_read(std::string key);
Result<void> kept_document_remove(std::string key);
Result<std::vector<std::string>> kept_documents_prune(std::vector<std::string> keep);

}  // namespace kept_texts
