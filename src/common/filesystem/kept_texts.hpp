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
//
// A kept text carries its generation: a number the page gives each text it keeps, growing with
// each one, and records in the stored workspace beside the tab. The file begins with the line
// "quillmark-kept-text <generation>" (a file without it, kept before, is generation 0), so the next
// start can tell a file older than the text the workspace stands for and name it. Writes of one key
// may overlap: only the newest generation asked for lands, an older one still being written is
// dropped at its next piece or before its rename, and a file never goes back to an older generation.
// A removal names the generation it removes through, so a write asked for before it cannot land after.

#include <cstdint>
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

struct KeptText {
    std::uint64_t generation = 0;
    std::string text;
};

enum class Landing { Written, Superseded, BaseGone };

// A text given as a change of the one kept as generation `base`: that text's first `from` UTF-16
// code units, then the inserted text, then its last `keep` units; `length` units in all. (The page
// counts in UTF-16 code units; the file holds UTF-8.)
struct Patch {
    std::uint64_t base = 0;
    std::uint64_t from = 0;
    std::uint64_t keep = 0;
    std::uint64_t length = 0;
};

// The texts' shelf with generations. Superseded: a newer generation of the key was asked for
// (written or removed) or is on disk already; nothing changed.
Result<Landing> write_text(const std::string& key, std::uint64_t generation, std::string_view text);
// As write_text, made from the file: BaseGone when it does not hold generation `base` or the change
// does not fit that text; nothing changed then, and `generation` is spent.
Result<Landing> patch_text(const std::string& key, std::uint64_t generation, const Patch& patch,
                           std::string_view insert);
Result<KeptText> read_text(const std::string& key);
// Removes the file while it holds `generation` or an older one; later writes of older ones are dropped.
Result<void> remove_text(const std::string& key, std::uint64_t generation);

// Page commands. A write takes the text as the raw body, its key in header "x-kept-key" and its
// generation in "x-kept-generation" (decimal); with header "x-kept-patch" ("<base> <from> <keep>
// <length>", decimal) the body is the inserted text of a change. It answers "written",
// "superseded" or "whole" (BaseGone: send the whole text). A read answers the generation in decimal
// digits and a line feed, then the text.
void kept_text_write(app::CommandCall& call);
Result<app::RawBytes> kept_text_read(std::string key);
Result<void> kept_text_remove(std::string key, std::uint64_t generation);
Result<void> kept_texts_prune(std::vector<std::string> keep);

Result<app::RawBytes> kept_document_read(std::string key);
Result<void> kept_document_remove(std::string key);
Result<std::vector<std::string>> kept_documents_prune(std::vector<std::string> keep);

}  // namespace kept_texts
