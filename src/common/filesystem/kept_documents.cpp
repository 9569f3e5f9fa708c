/*
 * Stores and discards the kept texts of tabs so that a write arriving late cannot bring back a
 * discarded text. A writer first takes a generation number and sends it with the text; the store
 * compares it with a floor held per tab, which writes and discards raise. A tab's own key and its
 * "lost-" key share one floor.
 */
#include "common/filesystem/kept_documents.hpp"

#include <charconv>

#include "common/filesystem/kept_texts.hpp"
#include "core/command.hpp"

namespace kept_documents {
namespace {

constexpr std::string_view LOST_PREFIX = "lost-";

using kept_texts::Shelf;

}  // namespace

std::string_view tab_of(std::string_view key) {
    return key.starts_with(LOST_PREFIX) ? key.substr(LOST_PREFIX.size()) : key;
}

std::uint64_t Store::next_generation() { return ++m_issued; }

Result<bool> Store::write(const std::string& key, std::uint64_t generation, std::string_view bytes) {
    if (!kept_texts::valid_key(key)) return fail("Not a kept text's name: " + key);
    std::lock_guard lock(m_lock);
    // The key was checked first, so an invalid one adds no entry here. The lock is held through
    // the file write, which keeps floor and file in step.
    auto& floor = m_floors[std::string(tab_of(key))];
    if (floor.closed || generation < floor.below) return false;
    TRY(kept_texts::write(key, bytes, Shelf::Documents));
    // Raised only after the write succeeded, so a failed one can be repeated with the same
    // generation.
    floor.below = generation;
    return true;
}

Result<void> Store::discard(const std::string& tab, Close close) {
    if (!kept_texts::valid_key(tab)) return fail("Not a kept text's name: " + tab);
    std::lock_guard lock(m_lock);
    auto& floor = m_floors[tab];
    // With 5 the last number issued, the floor becomes 6: a write still carrying 5 is refused, the
    // next one issued passes.
    floor.below = m_issued.load() + 1;
    if (close == Close::Yes) floor.closed = true;
    TRY(kept_texts::remove(tab, Shelf::Documents));
    return kept_texts::remove(std::string(LOST_PREFIX) + tab, Shelf::Documents);
}

Store& store() {
    static Store s_store;
    return s_store;
}

std::uint64_t kept_document_generation() { return store().next_generation(); }

void kept_document_write(app::CommandCall& call) {
    app::Answer answer;
    try {
        auto text = call.header("x-kept-generation");
        std::uint64_t generation = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), generation);
        // The end check refuses text such as "12x", of which from_chars would read only the 12.
        if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) {
            answer = app::Answer::error("Missing kept document generation.");
        } else {
            auto written = store().write(std::string(call.header("x-kept-key")), generation, call.body);
            // A write refused by the floor is answered with false, not with an error.
            answer = written ? app::Answer::json(*written ? "true" : "false") : app::Answer::error(written.error());
        }
    } catch (const std::exception& e) {
        answer = app::Answer::error(std::string("background task failed: ") + e.what());
    }
    call.answer(std::move(answer));
}

Result<void> kept_document_discard(std::string tab, std::optional<bool> close) {
    return store().discard(tab, close.value_or(false) ? Close::Yes : Close::No);
}

}  // namespace kept_documents
