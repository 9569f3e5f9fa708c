#pragma once
// The order of the writes and discards of kept document edits (the "unsaved-documents" shelf of
// kept_texts). A document tab's pane can live in the main window or in a document window, each a
// page of its own, and a discard in one must be final for the other: the main window's "Discard"
// of a tab whose window is still keeping must not see that keep land afterwards.
//
// So every keep carries a generation this store issued just before the pane asked its provider for
// the bytes, and the store refuses a keep older than the tab's floor:
// - a landed write raises the floor to its own generation (an older keep never replaces it);
// - a discard raises it above every generation issued so far and removes the tab's files;
// - a discard that closes the tab refuses every later write of it (tab ids are not reused while
//   the program runs).
// A tab's bytes ("7") and its mark of edits that could not be kept ("lost-7") share the tab's floor.
//
// Lock order: one lock for the whole store, held across the check and the file's replacement, so a
// discard cannot come between them; nothing else is taken under it.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace app {
struct CommandCall;
}

namespace kept_documents {

enum class Close : bool { No, Yes };

// The tab a kept file belongs to: "lost-7" and "7" are tab 7's.
std::string_view tab_of(std::string_view key);

class Store {
public:
    std::uint64_t next_generation();
    // Writes the kept file `key` unless `generation` is older than its tab's floor; answers whether
    // it was written.
    Result<bool> write(const std::string& key, std::uint64_t generation, std::string_view bytes);
    // Every keep of the tab taken so far will be refused; its files go before this returns.
    Result<void> discard(const std::string& tab, Close close);

private:
    struct Floor {
        std::uint64_t below = 0;  // generations under this are refused
        bool closed = false;
    };
    // Issued without the lock: the main thread asks for generations and must never wait on a write.
    std::atomic<std::uint64_t> m_issued{0};
    std::mutex m_lock;
    std::map<std::string, Floor> m_floors;  // guarded by m_lock
};

// The program's one store, which the page commands use.
Store& store();

// Page commands. A write takes the bytes as the raw body, the key in header "x-kept-key" and the
// generation in "x-kept-generation"; it answers false when the keep was refused as older.
std::uint64_t kept_document_generation();
void kept_document_write(app::CommandCall& call);
Result<void> kept_document_discard(std::string tab, std::optional<bool> close);

}  // namespace kept_documents
