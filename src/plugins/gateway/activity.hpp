#pragma once
// The contact memory that the plugins page shows: which clients talk to the gateway right now. One
// contact per bridge process, keyed "{terminal}:{pid}", born with the client's "initialize",
// refreshed by its later requests and marked with the revision of its last successful tool
// listing. Memory only, at most 1024 contacts; the oldest goes when a new key arrives in a full store.
//
// Lock order: the store's mutex before the terminal registry's. Both record and snapshot hold it
// for their whole work, process reads included; a holder that ended by an exception leaves the
// store usable as it is.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "plugins/gateway/caller_identity.hpp"
#include "support/json_fwd.hpp"

namespace plugins::activity {

inline constexpr std::size_t CAPACITY = 1024;

struct Contact {
    std::string name;  // the handshake's client name, control characters dropped, at most 80 kept
    std::string terminal;
    std::optional<std::string> registration;  // only a UUID text, as sent
    std::optional<std::string> agent;
    std::uint32_t pid = 0;
    std::optional<std::uint64_t> started;  // the process's start time when the contact was made
    std::optional<std::string> revision;   // gateway revision at the last successful tools/list
    std::chrono::steady_clock::time_point last_seen;
};

struct Memory {
    std::mutex mutex;
    std::map<std::string, Contact> contacts;
};
// The one store of the process.
Memory& memory();

// One live contact as the plugins page sees it (members in this order).
struct ClientActivity {
    std::string id;
    std::string name;
    std::optional<std::string> registration;
    std::optional<std::string> agent;
    std::int64_t last_seen = 0;  // whole seconds since the last request
    bool synced = false;         // listed the tools of the snapshot's revision
};
void to_json(json::Ordered& out, const ClientActivity& activity);

// Called by the gateway for every answered MCP request that carries an id.
void record(const callers::Caller& caller, std::optional<std::string_view> pid,
            std::optional<std::string_view> registration, const nlohmann::json& request, const nlohmann::json& result,
            std::string_view revision);

// Contacts that listed tools and whose terminal and bridge process still live; nothing is removed.
std::vector<ClientActivity> snapshot(std::string_view revision);

// The process's start time (clock ticks after boot), from one read of /proc/<pid>/stat; none
// when there is no such process.
std::optional<std::uint64_t> process_started(std::uint32_t pid);

// Whether the text is a UUID of any version: 32 hex digits plain, or 8-4-4-4-12, also in braces or
// after "urn:uuid:".
bool uuid_text(std::string_view text);

}  // namespace plugins::activity
