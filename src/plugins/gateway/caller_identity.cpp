/*
 * Works out which terminal and which agent stand behind a bridge process. A request is first
 * looked up in a 30-second cache per process id; failing that, the process tree is climbed, asking
 * the terminal registry about each id, with the terminal hint as fallback. A recognized client
 * label then replaces the agent, and the answer is stored again. The cache lock covers lookup and
 * storage but not the walk, so two requests at once may both walk.
 */
#include "plugins/gateway/caller_identity.hpp"

#include <chrono>
#include <mutex>
#include <unordered_map>

#include "plugins/gateway/callers.hpp"
#include "support/decimal.hpp"
#include "support/utf8.hpp"

namespace plugins::terminal {
namespace {

// The bridge process and up to 31 ancestors.
constexpr int WALK_LIMIT = 32;
constexpr std::size_t HINT_MAX = 128;

bool valid_hint(std::string_view hint) {
    if (hint.empty() || hint.size() > HINT_MAX) return false;
    for (char c : hint) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                  c == '.' || c == ':';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

Lookups system_lookups() { return Lookups{process_list::read_one, registry()}; }

std::optional<std::uint32_t> parse_pid(std::string_view text) { return decimal::parse_unsigned<std::uint32_t>(text); }

Resolved resolve(std::optional<std::string_view> hint, std::optional<std::string_view> pid, const Lookups& lookups) {
    Resolved out;
    std::optional<std::uint32_t> bridge = pid ? parse_pid(*pid) : std::nullopt;
    if (bridge && lookups.read_process) {
        std::optional<process_list::Process> current;
        std::uint32_t at = *bridge;
        for (int examined = 0; examined < WALK_LIMIT; ++examined) {
            // The registry is asked before the process is read, so a registered id still yields
            // its terminal when the process itself cannot be read.
            auto terminal = lookups.registry.session_for_pid ? lookups.registry.session_for_pid(at) : std::nullopt;
            // Reads just the bridge itself; on later rounds this already holds the parent that was
            // read for the start time check.
            if (!current) current = lookups.read_process(at);
            if (!current) {
                out.terminal = std::move(terminal);
                break;
            }
            // The bridge process is the runtime running the bridge script, never the agent.
            if (at != *bridge && !out.agent)
                out.agent = callers::agent_of_process(current->name, utf8::lossy(current->exe), current->args);
            // Tested after the agent check, so the terminal's own child process can still be named
            // as the agent. The nearest recognized ancestor wins, as a found agent is not
            // replaced.
            if (terminal) {
                out.terminal = std::move(terminal);
                break;
            }
            if (!current->parent) break;
            auto parent = lookups.read_process(*current->parent);
            // A parent that started after its child is a reused process id, not the real parent.
            if (!parent || parent->start_time > current->start_time) break;
            at = *current->parent;
            current = std::move(parent);
        }
        // When the walk finds no terminal, an agent it did find stays in the answer and may be
        // joined by the hint's terminal.
        if (out.terminal) return out;
    }
    if (hint && valid_hint(*hint) && lookups.registry.session_exists && lookups.registry.session_exists(*hint))
        out.terminal = std::string(*hint);
    return out;
}

}  // namespace plugins::terminal

namespace plugins::callers {
namespace {

constexpr auto MEMORY_TTL = std::chrono::seconds(30);
using Clock = std::chrono::steady_clock;

// The callers resolved per bridge process id, with the time of their first resolution. A poisoned
// lock cannot happen here (no exceptions under it), so it is a plain mutex.
struct Memory {
    struct Entry {
        Caller caller;
        Clock::time_point resolved;
    };
    std::mutex mutex;
    std::unordered_map<std::uint32_t, Entry> entries;
};

namespace memory {
Memory& MEMORY() {
    static Memory m;
    return m;
}
}  // namespace memory

}  // namespace

Caller identify(std::optional<std::string_view> client, std::optional<std::string_view> terminal,
                std::optional<std::string_view> pid, const terminal::Lookups& lookups) {
    const auto parsed = pid ? terminal::parse_pid(*pid) : std::nullopt;
    // The 0 for a missing or malformed id never reaches the map, because both uses of the key are
    // guarded by the parsed id.
    const std::uint32_t key = parsed.value_or(0);
    std::optional<Memory::Entry> cached;
    if (parsed) {
        auto& m = memory::MEMORY();
        std::lock_guard lock(m.mutex);
        if (auto it = m.entries.find(key); it != m.entries.end() && Clock::now() - it->second.resolved < MEMORY_TTL)
            cached = it->second;
    }
    // The registry is asked outside the cache lock.
    if (cached && cached->caller.terminal &&
        !(lookups.registry.session_exists && lookups.registry.session_exists(*cached->caller.terminal)))
        cached.reset();

    Caller caller;
    // Taken before the walk, so the time spent walking counts towards the entry's age.
    Clock::time_point resolved = Clock::now();
    if (cached) {
        caller = cached->caller;
        // Keeping the first time stops repeated use from prolonging an entry: one resolved at
        // second 0 and used at second 29 is still resolved anew from second 30.
        resolved = cached->resolved;
    } else {
        auto found = terminal::resolve(terminal, pid, lookups);
        caller = Caller{std::move(found.terminal), std::move(found.agent)};
    }
    if (client)
        if (auto agent = agent_of_label(*client)) caller.agent = std::move(agent);

    if (parsed) {
        auto& m = memory::MEMORY();
        std::lock_guard lock(m.mutex);
        auto now = Clock::now();
        // Each store also clears out expired entries of other processes, so ids that are never
        // asked about again do not pile up.
        std::erase_if(m.entries, [&](const auto& entry) { return now - entry.second.resolved >= MEMORY_TTL; });
        m.entries[key] = Memory::Entry{caller, resolved};
    }
    return caller;
}

}  // namespace plugins::callers
