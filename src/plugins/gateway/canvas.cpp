/*
 * Keeps the last acknowledged tldraw canvas for each terminal and canvas id in memory and puts it
 * back when the page is loaded again. checkpoint validates and parses the arguments of a save
 * without storing anything, acknowledge stores the outcome, and restore_html builds the script
 * that writes it into a fresh page. A call is tied to one canvas id, guarded by its own canvas
 * mutex, while the entries and their total size share the memory mutex. The two are taken one
 * after the other, never together.
 */
#include "plugins/gateway/canvas.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>

#include "support/encoding.hpp"

namespace plugins::canvas {
namespace {

using nlohmann::json;

// Must run as a plain inline script after the page has set its bootstrap object: currentScript is
// null in modules and later callbacks, and a missing bootstrap throws. The data-quillmark-canvas
// attribute written by restore_html appears here as dataset.quillmarkCanvas. atob yields one
// character per byte, so the bytes go through TextDecoder to recover non-ASCII text. The four
// copied fields exist in every stored record, because checkpoint fills absent lists with empty
// arrays.
constexpr std::string_view RESTORE_SCRIPT =
    R"js(// Restore only acknowledged canvas data; fresh session/transport fields stay untouched.
(() => {
  const encoded = document.currentScript?.dataset.quillmarkCanvas;
  if (!encoded) return;
  const bytes = Uint8Array.from(atob(encoded), (c) => c.charCodeAt(0));
  const snapshot = JSON.parse(new TextDecoder().decode(bytes));
  const bootstrap = window.__TLDRAW_BOOTSTRAP__;
  if (!bootstrap || bootstrap.canvasId !== snapshot.canvasId) {
    throw new Error("The tldraw checkpoint does not match this canvas.");
  }
  for (const field of ["checkpointId", "shapes", "assets", "bindings"]) {
    bootstrap[field] = snapshot[field];
  }
})();
)js";

struct Entry {
    std::shared_ptr<const json> record;
    // Bytes counted by checkpoint: both ids plus the JSON texts as received. The Base64 copy is
    // not included.
    std::uint64_t size = 0;
    // The record as the restore script reads it (Base64 of its compact JSON), made once per save so
    // that every page load only copies it.
    std::shared_ptr<const std::string> encoded;
};

struct Memory {
    std::mutex mutex;
    // Keyed by terminal id, then canvas id, so calls of one terminal that show the same canvas
    // share an entry.
    std::map<std::pair<std::string, std::string>, Entry> entries;
    // The sum of the sizes of all entries; it must change together with them under the mutex.
    std::uint64_t total = 0;
};

Memory& MEMORY() {
    static Memory memory;
    return memory;
}

// An empty string counts as absent, so an empty id neither binds a call nor names a canvas.
std::optional<std::string> nonempty_text(const json& value, const char* name) {
    if (!value.is_object()) return std::nullopt;
    auto it = value.find(name);
    if (it == value.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
    return it->get<std::string>();
}

bool string_member(const json& object, const char* name) {
    auto it = object.find(name);
    return it != object.end() && it->is_string();
}

// A missing member passes, but an explicit null does not.
bool absent_or_object(const json& object, const char* name) {
    auto it = object.find(name);
    return it == object.end() || it->is_object();
}

// Each list has its own minimum: assets need a string id, shapes also a type, and bindings also a
// type and both end ids. Other members are kept unchecked.
bool valid_record(const json& element, std::string_view argument) {
    if (!element.is_object() || !string_member(element, "id")) return false;
    if (argument == "shapesJson") return string_member(element, "type");
    if (argument == "bindingsJson")
        return string_member(element, "type") && string_member(element, "fromId") && string_member(element, "toId") &&
               absent_or_object(element, "props") && absent_or_object(element, "meta");
    return true;
}

// Stops at the largest value. A wrapped sum would look small and slip under the size limits.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

bool applies(const calls::Call& call) { return call.plugin == PLUGIN; }

// The first canvas id seen stays for the life of the call. A value without an id succeeds and
// changes nothing, and repeating the same id is fine.
Result<void> bind(calls::Call& call, const json& value) {
    if (!applies(call)) return {};
    auto id = nonempty_text(value, "canvasId");
    if (!id) return {};
    std::lock_guard lock(call.canvas_mutex);
    if (call.canvas && *call.canvas != *id) return fail("The tldraw response belongs to a different canvas.");
    call.canvas = *id;
    return {};
}

// An empty optional means there is no canvas to save, since neither the arguments nor the call
// name one; that is not an error. The binding is only read here; acknowledge sets it.
Result<std::optional<Checkpoint>> checkpoint(calls::Call& call, const json& arguments) {
    std::optional<std::string> bound;
    {
        // Copied out so that the parsing below does not hold the lock.
        std::lock_guard lock(call.canvas_mutex);
        bound = call.canvas;
    }
    std::string canvas;
    if (auto asked = nonempty_text(arguments, "canvasId")) {
        if (bound && *bound != *asked) return fail("This view cannot save another canvas.");
        canvas = *asked;
    } else if (bound) {
        canvas = *bound;
    } else {
        return std::optional<Checkpoint>();
    }
    if (!call.terminal) return fail("A canvas requires a source terminal.");
    auto checkpoint_id = nonempty_text(arguments, "checkpointId");
    if (!checkpoint_id) return fail("Missing checkpoint ID.");
    if (canvas.size() > MAX_ID_BYTES || checkpoint_id->size() > MAX_ID_BYTES)
        return fail("Canvas/checkpoint identifiers are too long.");

    // The ids count too: ids of 10 and 20 bytes with three empty lists, "[]" each, make 36.
    std::uint64_t size = canvas.size() + checkpoint_id->size();
    json record = {{"canvasId", canvas}, {"checkpointId", *checkpoint_id}};
    struct List {
        const char* argument;
        const char* key;
        bool required;
    };
    // Only shapesJson must be given. The other two default to an empty list when absent, but fail
    // when present as anything other than a string.
    for (const List& list : {List{"shapesJson", "shapes", true}, List{"assetsJson", "assets", false},
                             List{"bindingsJson", "bindings", false}}) {
        const auto given = arguments.is_object() ? arguments.find(list.argument) : arguments.end();
        std::string text;
        if (given == arguments.end() && !list.required) {
            text = "[]";
        } else if (given == arguments.end() || !given->is_string()) {
            return fail("Invalid " + std::string(list.argument) + " checkpoint payload.");
        } else {
            text = given->get<std::string>();
        }
        size = saturating_add(size, text.size());
        // Checked before parsing, so a text that exceeds the limit is never expanded into a JSON
        // tree.
        if (size > MAX_CHECKPOINT_BYTES) return fail("The canvas checkpoint is too large to restore safely.");
        // With exceptions turned off, bad JSON comes back as a discarded value, which is tested
        // next.
        auto parsed = json::parse(text, nullptr, false);
        if (parsed.is_discarded()) return fail("Invalid " + std::string(list.argument) + " checkpoint JSON.");
        if (!parsed.is_array()) return fail("Checkpoint records must be arrays.");
        for (const auto& element : parsed)
            if (!valid_record(element, list.argument))
                return fail("Invalid records in " + std::string(list.argument) + ".");
        record[list.key] = std::move(parsed);
    }
    return std::optional<Checkpoint>(Checkpoint{*call.terminal, canvas, std::move(record), size});
}

// Binds the call first, so a record for a different canvas is refused before anything is stored.
Result<void> acknowledge(calls::Call& call, Checkpoint checkpoint) {
    TRY(canvas::bind(call, checkpoint.record));
    // Encoding happens before the memory lock is taken, so a large canvas does not hold up other
    // calls.
    auto encoded = std::make_shared<std::string>();
    base64::append(*encoded, checkpoint.record.dump(-1, ' ', false, json::error_handler_t::replace));
    auto& memory = MEMORY();
    std::lock_guard lock(memory.mutex);
    // Tested under the memory lock. If the flag is set before release_terminal below runs, a save
    // either lands earlier and is erased there, or sees the flag and fails; no entry outlives its
    // terminal.
    if (call.terminal_closed.load()) return fail("The source terminal has closed.");
    const auto slot = std::make_pair(checkpoint.terminal, checkpoint.canvas);
    auto existing = memory.entries.find(slot);
    // A save replaces the slot's previous record, so the old size is taken off first: a total of
    // 100 with an old record of 30 and a new one of 50 gives 120.
    const std::uint64_t old = existing == memory.entries.end() ? 0 : existing->second.size;
    const std::uint64_t next = saturating_add(memory.total > old ? memory.total - old : 0, checkpoint.size);
    // Nothing has been written yet, so on failure the previous checkpoint of this canvas stays
    // available.
    if (next > MAX_TOTAL_BYTES)
        return fail("Canvas recovery memory is full. Close an unused source terminal and retry saving.");
    memory.total = next;
    memory.entries[slot] =
        Entry{std::make_shared<const json>(std::move(checkpoint.record)), checkpoint.size, std::move(encoded)};
    return {};
}

// Gives none until the call has both a terminal and a bound canvas; without them nothing can have
// been stored for it.
std::optional<std::pair<std::string, std::string>> key(calls::Call& call) {
    if (!call.terminal) return std::nullopt;
    std::lock_guard lock(call.canvas_mutex);
    if (!call.canvas) return std::nullopt;
    return std::make_pair(*call.terminal, *call.canvas);
}

namespace {

// `read` (the canvas id, the entry) of the call's stored entry, under the memory's lock.
template <typename Read>
auto read_entry(calls::Call& call, Read read)
    -> std::optional<std::invoke_result_t<Read, const std::string&, const Entry&>> {
    // key releases the canvas mutex before the memory mutex is taken below.
    auto slot = key(call);
    if (!slot) return std::nullopt;
    auto& memory = MEMORY();
    std::lock_guard lock(memory.mutex);
    auto it = memory.entries.find(*slot);
    if (it == memory.entries.end()) return std::nullopt;
    // Runs under the lock, and the entry may be replaced once it is released, so read must return
    // a copy or a shared pointer, not a reference.
    return read(slot->second, it->second);
}

// Where the last bootstrap marker starts, else npos. rfind compares at every position, which over a
// view of megabytes costs more than sending the page; a reverse Horspool search skips ahead by up to
// the marker's length.
std::size_t last_marker(std::string_view html) {
    static const std::boyer_moore_horspool_searcher searcher(BOOTSTRAP_MARKER.rbegin(), BOOTSTRAP_MARKER.rend());
    const auto found = std::search(html.rbegin(), html.rend(), searcher);
    if (found == html.rend()) return std::string_view::npos;
    // found is where the reversed marker begins, which is just past its end in the page. For a
    // marker of 5 at offset 10 in a page of 20, found is 5 from the back, and 15 minus 5 gives 10.
    return static_cast<std::size_t>(html.rend() - found) - BOOTSTRAP_MARKER.size();
}

// The stored record's canvas id and its encoded form, without copying the record.
std::optional<std::pair<std::string, std::shared_ptr<const std::string>>> stored(calls::Call& call) {
    return read_entry(
        call, [](const std::string& canvas, const Entry& entry) { return std::make_pair(canvas, entry.encoded); });
}

}  // namespace

std::optional<json> snapshot(calls::Call& call) {
    // Copies the whole record, so the caller can use it without the lock.
    return read_entry(call, [](const std::string&, const Entry& entry) { return *entry.record; });
}

// True when the view itself reported no shapes and no checkpoint exists, so a reload has no
// drawing to lose.
bool empty_without_checkpoint(calls::Call& call) {
    if (!applies(call) || !calls::has_empty_context(call)) return false;
    return !stored(call).has_value();
}

// A reload discards what the page holds, so it is allowed only with a stored checkpoint or a
// canvas known to be empty. Calls of other plugins pass.
Result<void> ensure_reloadable(calls::Call& call) {
    if (!applies(call) || stored(call) || empty_without_checkpoint(call)) return {};
    return fail("No acknowledged canvas checkpoint is available. Keep this view open and retry after saving.");
}

Result<Restore> restore_html(calls::Call& call, std::string_view html) {
    if (!applies(call)) return Restore{};
    auto record = stored(call);
    // An empty Restore means the page needs no script; from here on a mismatch is an error,
    // because loading the page without the stored canvas would show the wrong content.
    if (!record) return Restore{};
    const auto marker = last_marker(html);
    // npos is passed along, so the one test below covers both a missing marker and a missing
    // closing quote.
    const auto start = marker == std::string::npos ? marker : marker + BOOTSTRAP_MARKER.size();
    const auto end = start == std::string::npos ? start : html.find('"', start);
    if (end == std::string::npos)
        return fail("The deployed tldraw bootstrap contract changed; recovery is unavailable.");
    auto bytes = base64::decode_strict(html.substr(start, end - start));
    if (!bytes) return fail("Invalid tldraw bootstrap encoding.");
    auto bootstrap = json::parse(*bytes, nullptr, false);
    if (bootstrap.is_discarded()) return fail("Invalid tldraw bootstrap JSON.");
    const auto canvas = bootstrap.is_object() ? bootstrap.find("canvasId") : bootstrap.end();
    if (canvas == bootstrap.end() || !canvas->is_string())
        return fail(
            "The refreshed tldraw resource has no canvasId. Recovery is blocked; the current view has been kept.");
    // The session id is only required to be present as a string; the script leaves the page's own
    // value in place.
    const auto session = bootstrap.find("sessionId");
    if (session == bootstrap.end() || !session->is_string() || *canvas != record->first)
        return fail("The refreshed tldraw resource belongs to another canvas; the current view has been kept.");
    // Sharing the encoded text keeps it alive in the Restore even if a later save replaces the
    // entry or the terminal is released.
    Restore restore{std::move(record->second), {}};
    // Base64 contains no quotes or angle brackets, so it can stand in the attribute without
    // escaping.
    restore.pieces = {"<script data-quillmark-canvas=\"", *restore.encoded, "\">", RESTORE_SCRIPT, "</script>"};
    return restore;
}

void release_terminal(const std::string& terminal) {
    auto& memory = MEMORY();
    std::lock_guard lock(memory.mutex);
    std::erase_if(memory.entries, [&](const auto& entry) { return entry.first.first == terminal; });
    // Recomputed from what remains, so the total matches the entries again whatever was removed.
    memory.total = 0;
    for (const auto& [slot, entry] : memory.entries) memory.total = saturating_add(memory.total, entry.size);
}

std::uint64_t total() {
    auto& memory = MEMORY();
    std::lock_guard lock(memory.mutex);
    return memory.total;
}

std::string_view restore_script() { return RESTORE_SCRIPT; }

}  // namespace plugins::canvas
