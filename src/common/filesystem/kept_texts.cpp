/*
 * Turns keys into files of two shelves and settles, for the texts' shelf, which of several
 * overlapping writes and removals of a key takes effect. A write or removal first records its
 * generation in an in-memory table, then does its slow work without holding that table's lock.
 * Just before the file changes it takes the key's landing lock and looks again at the table and at
 * the generation on disk. A patch is rebuilt into a whole text from the file and then lands the
 * same way. The documents' shelf uses only the plain read, remove and prune, with no generations
 * here.
 */
#include "common/filesystem/kept_texts.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include "core/command.hpp"
#include "support/fs.hpp"
#include "support/paths.hpp"

namespace kept_texts {
namespace {

constexpr std::size_t MAX_KEY = 64;
// The trailing space belongs to the mark: parse_mark expects the first digit right after it.
constexpr std::string_view MARK = "quillmark-kept-text ";
// The largest 64-bit value, 18446744073709551615, has 20 digits.
constexpr std::size_t MAX_DIGITS = 20;
// A write looks between pieces of this size whether a newer text of its key was asked for.
constexpr std::size_t PIECE = std::size_t{4} << 20;

std::filesystem::path folder(Shelf shelf) {
    return paths::app_data_dir() / (shelf == Shelf::Texts ? "unsaved-texts" : "unsaved-documents");
}

// The functions that take a key get their path here, so the check in valid_key comes before any
// file is touched.
Result<std::filesystem::path> path_of(std::string_view key, Shelf shelf) {
    if (!valid_key(key)) return fail("Not a kept text's name: " + std::string(key));
    return folder(shelf) / std::string(key);
}

// The counterpart of parse_mark: a change to one needs the same change in the other, or kept files
// read back as generation 0 with the mark as part of their text.
std::string first_line(std::uint64_t generation) { return std::string(MARK) + std::to_string(generation) + "\n"; }

// The generation a kept text's first line names and where its text begins; {0, 0} without one.
std::pair<std::uint64_t, std::size_t> parse_mark(std::string_view bytes) {
    if (!bytes.starts_with(MARK)) return {0, 0};
    const std::size_t end = bytes.find('\n', MARK.size());
    // For "quillmark-kept-text 42" and a line feed, the mark is 20 bytes and the line feed is at
    // 22, so the result is {42, 23}. No digits, or more than 20, make the line ordinary text.
    if (end == std::string_view::npos || end == MARK.size() || end - MARK.size() > MAX_DIGITS) return {0, 0};
    std::uint64_t generation = 0;
    const char* last = bytes.data() + end;
    auto [stop, ec] = std::from_chars(bytes.data() + MARK.size(), last, generation);
    // Twenty digits can still overflow, as 99999999999999999999 does, and "12x" stops early; both
    // count as no mark, and the text then begins at byte 0.
    if (ec != std::errc() || stop != last) return {0, 0};
    return {generation, end + 1};
}

// The generation of the file at `path`: 0 when there is none or it names none.
std::uint64_t generation_on_disk(const std::filesystem::path& path) {
    std::string head;
    // 20 + 20 + 1 = 41 bytes hold the longest first line parse_mark accepts, so a large text need
    // not be read for its number.
    if (!files::read_head(path.c_str(), head, MARK.size() + MAX_DIGITS + 1)) return 0;
    return parse_mark(head).first;
}

// The newest generation asked for of each key, and the lock a landing (rename or removal) takes.
// Lock order: a key's landing lock, then s_asked_mutex; never the other way round.
struct Asked {
    std::uint64_t newest = 0;
    bool removal = false;
    // Shared by the writes and removals of one key, so different keys do not wait for each other's
    // renames.
    std::shared_ptr<std::mutex> landing = std::make_shared<std::mutex>();
};
std::mutex s_asked_mutex;
// Call it with s_asked_mutex held, and keep it while using the entry. Entries are not erased, so a
// late write of a removed key still meets the newer generation.
std::map<std::string, Asked, std::less<>>& asked() {
    static std::map<std::string, Asked, std::less<>> by_key;
    return by_key;
}

// Records `generation` as the key's newest; null when a newer one (or this write) was asked for already.
std::shared_ptr<std::mutex> ask(const std::string& key, std::uint64_t generation, bool removal) {
    std::lock_guard lock(s_asked_mutex);
    Asked& a = asked()[key];
    // With 5 as the newest, a write of 5 is refused but a removal of 5 is taken, since it removes
    // through its own generation. After it, a write of 5 stays refused and one of 6 is taken.
    if (removal ? generation < a.newest : generation <= a.newest) return nullptr;
    a.newest = generation;
    a.removal = removal;
    return a.landing;
}

// The removal flag counts as well as the number: a removal of generation 5 must stop a write of 5
// that is still under way.
bool still_newest(const std::string& key, std::uint64_t generation, bool removal) {
    std::lock_guard lock(s_asked_mutex);
    const Asked& a = asked()[key];
    return a.newest == generation && a.removal == removal;
}

// UTF-16 code units of UTF-8 text: two for a four-byte sequence, one for any other.
constexpr bool starts_character(unsigned char c) { return (c & 0xC0) != 0x80; }
// A lead byte of 0xF0 or more starts a character beyond U+FFFF, which UTF-16 stores as a surrogate
// pair.
constexpr std::uint64_t units_at(unsigned char lead) { return lead >= 0xF0 ? 2 : 1; }

// Continuation bytes add nothing. One ASCII letter, one three-byte and one four-byte character are
// 8 bytes but 1 + 1 + 2 = 4 units.
std::uint64_t units_of(std::string_view text) {
    std::uint64_t units = 0;
    for (unsigned char c : text)
        if (starts_character(c)) units += units_at(c);
    return units;
}

// Where the first `units` code units of `text` end; npos when it is shorter or they end inside a character.
std::size_t after_units(std::string_view text, std::uint64_t units) {
    std::size_t at = 0;
    for (std::uint64_t counted = 0; counted < units;) {
        if (at == text.size()) return std::string_view::npos;
        counted += units_at(static_cast<unsigned char>(text[at]));
        // For "a" followed by a four-byte character, 1 unit ends at byte 1 and 3 units at byte 5,
        // but 2 units would split the pair.
        if (counted > units) return std::string_view::npos;
        do ++at;
        while (at < text.size() && !starts_character(static_cast<unsigned char>(text[at])));
    }
    return at;
}

// Where the last `units` code units of `text` begin; npos likewise.
std::size_t before_last_units(std::string_view text, std::uint64_t units) {
    std::size_t at = text.size();
    for (std::uint64_t counted = 0; counted < units;) {
        if (at == 0) return std::string_view::npos;
        // Steps back over continuation bytes to the lead byte, because only that one tells how
        // many units the character has.
        do --at;
        while (at > 0 && !starts_character(static_cast<unsigned char>(text[at])));
        counted += units_at(static_cast<unsigned char>(text[at]));
        if (counted > units) return std::string_view::npos;
    }
    return at;
}

// Writes the pieces, in order, as the key's text of `generation`, unless a newer one is asked for
// before the rename; `landing` is the key's landing lock.
Result<Landing> land(const std::string& key, std::uint64_t generation, const std::filesystem::path& path,
                     std::mutex& landing, std::initializer_list<std::string_view> pieces) {
    // The callback can stop the replacement only by failing, so this flag tells a superseded write
    // from a real error.
    bool superseded = false;
    // Held from the last look through the rename, so that a newer text's rename comes after it.
    std::unique_lock<std::mutex> landed;
    auto written = files::replace_streamed(
        path,
        [&](files::StreamOut& out) -> Result<void> {
            TRY(out.write(first_line(generation)));
            for (std::string_view piece : pieces) {
                for (std::size_t at = 0; at < piece.size(); at += PIECE) {
                    // Looked up before each piece: a 10 MiB text is checked at 0, 4 and 8 MiB, and
                    // s_asked_mutex is free during the writing itself.
                    if (!still_newest(key, generation, false)) {
                        superseded = true;
                        return fail("superseded");
                    }
                    TRY(out.write(piece.substr(at, PIECE)));
                }
            }
            landed = std::unique_lock(landing);
            // A newer generation may still be asked for after this look, but it needs the same
            // landing lock and so lands later. The disk is read too because the table starts empty
            // with each run: a file of generation 9 from an earlier run refuses a write of 7.
            if (!still_newest(key, generation, false) || generation_on_disk(path) >= generation) {
                superseded = true;
                return fail("superseded");
            }
            return {};
        },
        {{}, files::Perms::Private, true});
    // Must come before the TRY, which would report a superseded write as an error.
    if (superseded) return Landing::Superseded;
    TRY(written);
    return Landing::Written;
}

// The whole text must be digits: an empty one, a sign, a space or a value above 64 bits gives
// nullopt.
std::optional<std::uint64_t> decimal(std::string_view text) {
    std::uint64_t value = 0;
    auto [stop, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || stop != text.data() + text.size()) return std::nullopt;
    return value;
}

// "<base> <from> <keep> <length>"
std::optional<Patch> parse_patch(std::string_view text) {
    std::uint64_t fields[4];
    for (std::uint64_t& field : fields) {
        const std::size_t end = std::min(text.find(' '), text.size());
        auto value = decimal(text.substr(0, end));
        if (!value) return std::nullopt;
        field = *value;
        // The last field has no space after it, so both uses of min keep the cut within the text.
        // In "7 3 2 9" the fourth round leaves nothing, while a fifth field would remain and be
        // refused below.
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    if (!text.empty()) return std::nullopt;
    return Patch{fields[0], fields[1], fields[2], fields[3]};
}

void write_text_command(app::CommandCall& call) {
    app::Answer answer;
    try {
        const std::string key(call.header("x-kept-key"));
        const auto generation = decimal(call.header("x-kept-generation"));
        const std::string_view change = call.header("x-kept-patch");
        // An empty header also parses to nullopt; the test on `change` below tells a whole text
        // from a malformed patch.
        const auto patch = parse_patch(change);
        if (!generation) {
            answer = app::Answer::error("A kept text's generation is missing");
        } else if (!change.empty() && !patch) {
            answer = app::Answer::error("A kept text's change is not \"<base> <from> <keep> <length>\"");
        } else {
            auto written =
                patch ? patch_text(key, *generation, *patch, call.body) : write_text(key, *generation, call.body);
            // Indexed by the value of Landing, so the order must follow that enum; the inner
            // quotes make each entry a JSON string.
            static constexpr const char* ANSWERS[] = {"\"written\"", "\"superseded\"", "\"whole\""};
            answer =
                written ? app::Answer::json(ANSWERS[static_cast<int>(*written)]) : app::Answer::error(written.error());
        }
    } catch (const std::exception& e) {
        // An exception becomes an error answer, so the call is still answered once, below.
        answer = app::Answer::error(std::string("background task failed: ") + e.what());
    }
    call.answer(std::move(answer));
}

}  // namespace

bool valid_key(std::string_view key) {
    return !key.empty() && key.size() <= MAX_KEY && std::ranges::all_of(key, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

// Stores the bytes as given, with no mark and no entry in the table; a text written this way reads
// back as generation 0.
Result<void> write(const std::string& key, std::string_view text, Shelf shelf) {
    auto path = TRY(path_of(key, shelf));
    return files::write_private(path, text);
}

Result<std::string> read(const std::string& key, Shelf shelf) {
    auto path = TRY(path_of(key, shelf));
    return files::read_all(path);
}

// Takes neither a generation nor the landing lock, so it does not hold back a write under way;
// remove_text does that for texts.
Result<void> remove(const std::string& key, Shelf shelf) {
    auto path = TRY(path_of(key, shelf));
    return files::remove_file(path);
}

Result<Landing> write_text(const std::string& key, std::uint64_t generation, std::string_view text) {
    auto path = TRY(path_of(key, Shelf::Texts));
    // 0 stands for a file without a mark, so no write may carry it.
    if (generation == 0) return fail("A kept text's generation is missing");
    auto landing = ask(key, generation, false);
    if (!landing) return Landing::Superseded;
    return land(key, generation, path, *landing, {text});
}

Result<Landing> patch_text(const std::string& key, std::uint64_t generation, const Patch& patch,
                           std::string_view insert) {
    auto path = TRY(path_of(key, Shelf::Texts));
    if (generation == 0) return fail("A kept text's generation is missing");
    // Asked for before the file is read, so an older write still under way gives up. If that write
    // was the base itself, it may never land, and the answer is BaseGone.
    auto landing = ask(key, generation, false);
    if (!landing) return Landing::Superseded;
    auto bytes = files::read_all(path);
    if (!bytes) return Landing::BaseGone;
    auto [held, at] = parse_mark(*bytes);
    // A base of 0 matches a file without a mark, whose whole content is then the base text.
    if (held != patch.base) return Landing::BaseGone;
    // A view into `bytes`, which must stay alive until land has written the pieces.
    const std::string_view base = std::string_view(*bytes).substr(at);
    const std::size_t head = after_units(base, patch.from);
    const std::size_t tail = before_last_units(base, patch.keep);
    // With base "abcdef", from 2, keep 1 and "XY" inserted, head is 2, tail is 5 and the length
    // must be 2 + 2 + 1 = 5, giving "abXYf". A from of 4 with a keep of 3 would overlap (head 4,
    // tail 3) and is refused.
    if (head == std::string_view::npos || tail == std::string_view::npos || head > tail ||
        patch.from + units_of(insert) + patch.keep != patch.length)
        return Landing::BaseGone;
    return land(key, generation, path, *landing, {base.substr(0, head), insert, base.substr(tail)});
}

Result<KeptText> read_text(const std::string& key) {
    std::string bytes = TRY(read(key));
    auto [generation, at] = parse_mark(bytes);
    bytes.erase(0, at);
    return KeptText{generation, std::move(bytes)};
}

Result<void> remove_text(const std::string& key, std::uint64_t generation) {
    auto path = TRY(path_of(key, Shelf::Texts));
    auto landing = ask(key, generation, true);
    if (!landing) return {};  // a newer text is on its way and takes the file's place
    // Waits for a write that is already past its last look, so its file is there to be judged and
    // removed.
    std::lock_guard landed(*landing);
    // Looked at again because a newer write may have been asked for during the wait; a newer file
    // on disk stays as well.
    if (!still_newest(key, generation, true) || generation_on_disk(path) > generation) return {};
    return files::remove_file(path);
}

Result<std::vector<std::string>> prune(const std::vector<std::string>& keep, Shelf shelf) {
    const auto where = folder(shelf);
    std::vector<std::string> kept;
    std::error_code ec;
    std::filesystem::directory_iterator it(where, ec);
    // No folder means that nothing was kept yet, which is an empty answer and not an error.
    if (ec == std::errc::no_such_file_or_directory) return kept;
    if (ec) return fail(where.string() + ": " + ec.message());
    for (const auto& entry : it) {
        std::string name = entry.path().filename().string();
        // A name that cannot be a key is not this shelf's entry: it is neither removed nor
        // answered.
        if (!valid_key(name)) continue;
        if (std::ranges::find(keep, name) != keep.end())
            kept.push_back(std::move(name));
        else
            TRY(files::remove_file(entry.path()));
    }
    // What a write killed before its rename left; a younger one may be a write in progress.
    files::remove_stale_temporaries(where, std::chrono::seconds(60));
    // Directory iteration has no defined order.
    std::ranges::sort(kept);
    return kept;
}

void kept_text_write(app::CommandCall& call) { write_text_command(call); }
Result<app::RawBytes> kept_text_read(std::string key) {
    std::string bytes = TRY(read(key));
    auto [generation, at] = parse_mark(bytes);
    // Swaps the mark line for the bare number: a file of generation 42 begins with "42" and a line
    // feed. Without a mark nothing is cut and "0" with a line feed goes in front, so the page
    // reads both alike.
    bytes.replace(0, at, std::to_string(generation) + "\n");
    return app::RawBytes{std::move(bytes)};
}
Result<void> kept_text_remove(std::string key, std::uint64_t generation) { return remove_text(key, generation); }
Result<void> kept_texts_prune(std::vector<std::string> keep) {
    TRY(prune(keep));
    return {};
}

// No mark is looked for here: a document's bytes go to the page exactly as stored.
Result<app::RawBytes> kept_document_read(std::string key) { return app::RawBytes{TRY(read(key, Shelf::Documents))}; }
Result<void> kept_document_remove(std::string key) { return remove(key, Shelf::Documents); }
Result<std::vector<std::string>> kept_documents_prune(std::vector<std::string> keep) {
    return prune(keep, Shelf::Documents);
}

}  // namespace kept_texts
