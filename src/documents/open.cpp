/*
 * Hands a document's bytes from an agent's call to the main window and holds the call until the
 * window answers. request_open() takes the stored application handle, so init() has to run first;
 * Tickets::open() then queues the bytes, emits the announcement and sleeps on a condition variable
 * that acknowledge() signals. An accepted ticket stays queued for read(), while a refused,
 * unannounced or timed-out one is removed. Requests applies the same lock-and-notify pattern to
 * outcomes stored by id.
 */
#include "documents/open.hpp"

#include "common/events/emit_safe.hpp"
#include "documents/store.hpp"
#include "support/encoding.hpp"
#include "support/json.hpp"

namespace documents::tickets {

void to_json(json::Ordered& out, const OpenAnnouncement& a) {
    out = json::Ordered::object();
    out["ticket"] = a.ticket;
    out["project"] = a.project;
    out["terminal"] = a.terminal;
    out["path"] = a.path;
    out["name"] = a.name;
    out["size"] = a.size;
    out["sha256"] = a.sha256;
}

Tickets& tickets() {
    static Tickets instance;
    return instance;
}

// Blocks the calling thread for up to the given wait, so the acknowledgement has to arrive on
// another thread.
Result<std::pair<OpenAnnouncement, Accepted>> Tickets::open(const std::string& project, const std::string& terminal,
                                                            const std::string& display_path, Buffer bytes,
                                                            app::AppHandle app, std::chrono::nanoseconds wait) {
    OpenAnnouncement announcement;
    announcement.ticket = simple_uuid();
    announcement.project = project;
    announcement.terminal = terminal;
    announcement.path = display_path;
    // Both separators count, so "C:\docs/a.bin" gives "a.bin". A path without one is used whole.
    auto cut = display_path.find_last_of("/\\");
    announcement.name = cut == std::string::npos ? display_path : display_path.substr(cut + 1);
    // Size and digest are taken here because the buffer is moved into the queue below.
    announcement.size = bytes->size();
    announcement.sha256 = digest::sha256_hex(*bytes);
    {
        std::lock_guard lock(m_lock);
        // Queued before the announcement goes out: acknowledge() accepts only queued tickets, so a
        // quick answer would otherwise be turned away.
        m_queue.emplace_back(announcement.ticket, std::move(bytes));
        auto total = [&] {
            std::size_t sum = 0;
            for (const auto& entry : m_queue) sum += entry.second->size();
            return sum;
        };
        while (m_queue.size() > MAX_TICKETS || total() > MAX_TICKET_BYTES) {
            // The acknowledgement goes first, as its key is read from the queue entry that the
            // next line destroys.
            m_acks.erase(m_queue.front().first);
            m_queue.pop_front();
        }
    }
    // Emitted after the lock scope has closed, so an answer that comes at once can take the lock.
    if (auto emitted = emit_safe::emit_to_main(app, "document-open-request", announcement); !emitted) {
        remove(announcement.ticket);
        return emitted.release_error();
    }
    // A steady clock keeps the wait the same length when the system time is changed.
    auto deadline = std::chrono::steady_clock::now() + wait;
    std::unique_lock lock(m_lock);
    for (;;) {
        // Looked up before sleeping, since the answer may have come between the emit and the lock.
        // The loop repeats the lookup after each wake-up, because notify_all also wakes callers
        // waiting for other tickets.
        if (auto found = m_acks.find(announcement.ticket); found != m_acks.end()) {
            Ack ack = std::move(found->second);
            m_acks.erase(found);
            if (auto* refused = std::get_if<Refused>(&ack)) {
                // remove() takes the same non-recursive mutex, so it must be released first. The
                // error text stays valid because the acknowledgement was moved into a local.
                lock.unlock();
                remove(announcement.ticket);
                return fail(refused->error);
            }
            // Accepted: the ticket stays queued so that windows can read it later.
            return std::pair{announcement, std::get<Accepted>(std::move(ack))};
        }
        // Tested after the lookup, so an answer that arrives just at the deadline still counts.
        if (std::chrono::steady_clock::now() >= deadline) {
            lock.unlock();
            remove(announcement.ticket);
            return fail("Quillmark did not open the document in time.");
        }
        m_changed.wait_until(lock, deadline);
    }
}

// Answers false for a ticket that is no longer queued, and stores nothing then. A second answer
// replaces the first if the waiting call has not yet taken it.
bool Tickets::acknowledge(const std::string& ticket, Ack ack) {
    std::lock_guard lock(m_lock);
    for (const auto& entry : m_queue)
        if (entry.first == ticket) {
            m_acks.insert_or_assign(ticket, std::move(ack));
            m_changed.notify_all();
            return true;
        }
    return false;
}

// The caller shares ownership, so the bytes stay valid even if the ticket is dropped while they
// are being read. An unknown ticket gives a null pointer.
Buffer Tickets::read(const std::string& ticket) {
    std::lock_guard lock(m_lock);
    for (const auto& entry : m_queue)
        if (entry.first == ticket) return entry.second;
    return nullptr;
}

void Tickets::remove(const std::string& ticket) {
    std::lock_guard lock(m_lock);
    std::erase_if(m_queue, [&](const auto& entry) { return entry.first == ticket; });
    m_acks.erase(ticket);
}

}  // namespace documents::tickets

namespace documents::requests {

Requests& requests() {
    static Requests instance;
    return instance;
}

// The first outcome wins: a slot that is done refuses later ones. The done flag is set here,
// whatever the caller passed.
bool Requests::complete(const std::string& id, Slot outcome) {
    std::lock_guard lock(m_lock);
    auto slot = m_slots.find(id);
    if (slot == m_slots.end() || slot->second.done) return false;
    outcome.done = true;
    slot->second = std::move(outcome);
    m_changed.notify_all();
    return true;
}

}  // namespace documents::requests

namespace documents::open {
namespace {

std::mutex g_app_lock;
std::optional<app::AppHandle> g_app;

}  // namespace

void init(app::AppHandle app) {
    std::lock_guard lock(g_app_lock);
    if (!g_app) g_app = app;
}

std::optional<app::AppHandle> app_handle() {
    std::lock_guard lock(g_app_lock);
    return g_app;
}

// Removes the Windows verbatim prefix. "\\?\UNC\srv\x" loses 8 characters and becomes "\\srv\x";
// "\\?\C:\a" has its colon at index 5 and becomes "C:\a". Other verbatim forms are left alone.
std::string display_path(const std::string& path) {
    if (path.starts_with("\\\\?\\UNC\\")) return "\\\\" + path.substr(8);
    if (path.starts_with("\\\\?\\") && path.size() >= 6 && path[5] == ':') return path.substr(4);
    return path;
}

Result<json::Value> request_open(const std::string& project, const std::string& terminal, const std::string& path,
                                 std::string bytes) {
    auto app = app_handle();
    if (!app) return fail("Quillmark is still starting.");
    auto shown = display_path(path);
    auto opened = TRY(tickets::tickets().open(project, terminal, shown,
                                              std::make_shared<const std::string>(std::move(bytes)), *app, OPEN_WAIT));
    const auto& [announcement, accepted] = opened;
    json::Value result = json::Value::object();
    result["path"] = announcement.path;
    result["sha256"] = announcement.sha256;
    result["size"] = announcement.size;
    result["openedIn"] = accepted.opened_in;
    // Parsed so that callers get a nested value and not JSON inside a string.
    result["operations"] = json::Value::parse(accepted.operations);
    return result;
}

}  // namespace documents::open
