#pragma once
// Documents that agents open: the bytes an agent may see are kept under an open ticket, announced
// to the main window ("document-open-request"), and the agent's call waits up to 20 s for the
// window's acknowledgement. Windows then read the bytes by ticket. The queue keeps at most 32
// tickets and 256 MiB, the oldest dropped first with its acknowledgement.
//
// Lock order: each of Tickets and Requests has one mutex; nothing is emitted or awaited under it.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "core/shell.hpp"
#include "support/json_fwd.hpp"
#include "support/result.hpp"

namespace documents::tickets {

inline constexpr std::size_t MAX_TICKETS = 32;
inline constexpr std::size_t MAX_TICKET_BYTES = 268435456;

using Buffer = std::shared_ptr<const std::string>;

struct OpenAnnouncement {
    std::string ticket, project, terminal, path, name;
    std::uint64_t size = 0;
    std::string sha256;
};
void to_json(json::Ordered& out, const OpenAnnouncement& announcement);

struct Accepted {
    std::string opened_in;   // "editor" or "document"
    std::string operations;  // JSON text of what the page sent, "[]" when nothing
};
struct Refused {
    std::string error;  // at most 300 characters
};
using Ack = std::variant<Accepted, Refused>;

class Tickets {
public:
    // Queues the bytes, announces them to "main" and waits up to `wait` for the acknowledgement.
    Result<std::pair<OpenAnnouncement, Accepted>> open(const std::string& project, const std::string& terminal,
                                                       const std::string& display_path, Buffer bytes,
                                                       app::AppHandle app, std::chrono::nanoseconds wait);
    bool acknowledge(const std::string& ticket, Ack ack);
    Buffer read(const std::string& ticket);
    void remove(const std::string& ticket);

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<std::pair<std::string, Buffer>> m_queue;  // oldest first
    std::map<std::string, Ack> m_acks;
};

Tickets& tickets();

}  // namespace documents::tickets

namespace documents::requests {

// Document requests that a sender would wait on; the page completes them. Nothing in this build
// creates a pending slot yet, so completions of unknown ids change nothing.
class Requests {
public:
    struct Slot {
        bool done = false;
        bool failed = false;
        std::string value;  // JSON text of the result, or the error text
    };
    // Stores the outcome only in a pending slot; answers whether one took it.
    bool complete(const std::string& id, Slot outcome);

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::map<std::string, Slot> m_slots;
};

Requests& requests();

}  // namespace documents::requests

namespace documents::open {

inline constexpr std::chrono::seconds OPEN_WAIT{20};

// Keeps the application handle for the agent tools' threads; the first call wins.
void init(app::AppHandle app);
std::optional<app::AppHandle> app_handle();

// Hands an agent's snapshot to the main window and waits for it to be opened. The object answered
// holds "path", "sha256", "size", "openedIn" and "operations".
Result<json::Value> request_open(const std::string& project, const std::string& terminal, const std::string& path,
                                 std::string bytes);

std::string display_path(const std::string& path);

}  // namespace documents::open
