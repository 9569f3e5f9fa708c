/*
 * Tracks view-backed tool calls in one process-wide registry and carries what their views report
 * back to the agent. start registers a call and view_event then updates its state as the pane
 * reports. A context report is stored twice: in the call, where settle waits for it, and as
 * pending under plugin and terminal, where take_pending collects it for a later call. compose
 * turns both kinds into text appended to the plugin's result. start, view_event and complete
 * finish with trim_closed, which takes the locks itself and so must be called with neither the
 * registry nor a state lock held.
 */
#include "plugins/gateway/calls.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <unordered_map>
#include <vector>

#include "support/encoding.hpp"
#include "support/utf8.hpp"

namespace plugins::calls {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

struct Registry {
    std::mutex mutex;
    // calls and order hold the same ids, so an id must be added to or removed from both under one
    // lock.
    std::unordered_map<std::string, std::shared_ptr<Call>> calls;
    // Ids in the order they were started; trim_closed walks it from the front, so the oldest idle
    // calls go first.
    std::deque<std::string> order;
    // The newest undelivered report for each plugin and terminal, keyed as key() builds it. A
    // later report replaces the earlier one.
    std::map<std::pair<std::string, std::string>, json> pending;
};

Registry& REGISTRY() {
    static Registry registry;
    return registry;
}

// The caller must hold the call's state mutex. A completed call still counts as in use while it is
// retained or has an open pane.
bool idle(const State& s) { return !s.running && !s.retained && s.open_views == 0; }

// The caller must hold the registry's mutex. An id that is already gone is no error.
void erase_id(Registry& r, const std::string& id) {
    r.calls.erase(id);
    r.order.erase(std::remove(r.order.begin(), r.order.end(), id), r.order.end());
}

}  // namespace

std::pair<std::string, std::shared_ptr<Call>> start(std::string plugin, std::optional<std::string> terminal,
                                                    std::optional<std::string> agent, json tool) {
    auto call = std::make_shared<Call>(std::move(plugin), std::move(terminal), std::move(agent), std::move(tool));
    std::string id = uuid::v4();
    {
        auto& r = REGISTRY();
        std::lock_guard lock(r.mutex);
        r.calls[id] = call;
        r.order.push_back(id);
    }
    // The new call starts out running and retained, so this trim cannot remove it.
    trim_closed();
    return {id, call};
}

std::shared_ptr<Call> get(std::string_view id) {
    auto& r = REGISTRY();
    std::lock_guard lock(r.mutex);
    auto it = r.calls.find(std::string(id));
    return it == r.calls.end() ? nullptr : it->second;
}

void drop(std::string_view id) {
    auto& r = REGISTRY();
    std::lock_guard lock(r.mutex);
    erase_id(r, std::string(id));
}

std::pair<std::string, std::string> key(const Call& call) { return {call.plugin, call.terminal.value_or("")}; }

json text(std::string text) { return json{{"text", std::move(text)}, {"type", "text"}}; }

std::string render(const json& context) {
    std::string out;
    bool first = true;
    // For a context that is no object, both iterators are context.end(), so the block is skipped
    // and render gives an empty string.
    if (auto content = context.is_object() ? context.find("content") : context.end();
        content != context.end() && content->is_array()) {
        for (const auto& item : *content) {
            if (!item.is_object()) continue;
            auto t = item.find("text");
            if (t == item.end() || !t->is_string()) continue;
            if (!first) out += '\n';
            out += t->get_ref<const std::string&>();
            first = false;
        }
    }
    if (auto structured = context.is_object() ? context.find("structuredContent") : context.end();
        structured != context.end() && !structured->is_null()) {
        if (!out.empty()) out += '\n';
        // Invalid UTF-8 in a report is replaced, where the default handler would throw.
        out += structured->dump(-1, ' ', false, json::error_handler_t::replace);
    }
    // Cut at a character count, never inside a character.
    std::size_t chars = 0;
    for (std::size_t i = 0; i < out.size(); i = utf8::boundary_forward(out, i + 1)) {
        // The limit is tested only when another character follows: 30000 characters stay whole,
        // while 30001 are cut to 30000 and the marker is added.
        if (chars == RENDER_LIMIT) {
            out.resize(i);
            out += "\n\u2026 (truncated)";
            break;
        }
        ++chars;
    }
    return out;
}

Result<void> view_event(Call& call, std::string_view event, const json& payload) {
    {
        std::lock_guard lock(call.state_mutex);
        // Read under the state lock. release_terminal sets this flag before taking the same lock,
        // so an event that gets the lock afterwards is refused and stores nothing.
        if (call.terminal_closed.load()) return fail("The source terminal has closed.");
        auto& s = call.state;
        if (event == "input") {
            s.input = true;
        } else if (event == "opened") {
            s.opened = true;
            s.closed = false;
            ++s.open_views;
        } else if (event == "closed") {
            // Several panes may show one call. With two open, closing one leaves closed false and
            // one view; closing the last sets closed. A close with none open keeps the count at
            // zero, so the unsigned value cannot wrap.
            s.closed = s.open_views <= 1;
            if (s.open_views > 0) --s.open_views;
        } else if (event == "context") {
            // Before the view has its input, what it reports is not about this call yet.
            if (s.input) {
                s.context = payload;
                // Each report restarts the quiet period that settle measures.
                s.context_at = Clock::now();
                auto& r = REGISTRY();
                std::lock_guard registry(r.mutex);
                r.pending[key(call)] = payload;
            }
        } else if (event == "retained") {
            s.retained = true;
        } else if (event == "released") {
            s.retained = false;
            // A released call with no pane left has nobody to report for it, so settle stops
            // waiting.
            s.closed = s.open_views == 0;
        } else {
            return fail("Unknown view event");
        }
        call.changed.notify_all();
    }
    // Runs after the state lock is released, because trim_closed locks this call's state mutex too
    // and would otherwise block on itself.
    trim_closed();
    return {};
}

void upstream_finished(Call& call) {
    std::lock_guard lock(call.state_mutex);
    call.state.upstream_running = false;
}

Settled settle(Call& call) {
    const auto started = Clock::now();
    std::unique_lock lock(call.state_mutex);
    auto& s = call.state;
    for (;;) {
        // The conditions are tested again after each wake, so a spurious or unrelated notification
        // does no harm. A report that was already quiet for 400 ms before settle began ends the
        // wait at once.
        const auto now = Clock::now();
        if (s.context_at && now - *s.context_at >= SETTLE_QUIET) break;
        if (s.closed) break;
        if (now - started >= SETTLE_LIMIT) break;
        // opened stays true once set, so a pane that opens after 9 seconds has until SETTLE_LIMIT
        // to report, even if the ten seconds pass meanwhile.
        if (!s.opened && now - started >= UNOPENED_LIMIT) break;
        // Without a report the loop wakes about every 250 ms, so the time limits are noticed even
        // when no event comes.
        std::chrono::steady_clock::duration slice = std::chrono::milliseconds(250);
        // After a report only the rest of the quiet period is slept: one that is 150 ms old waits
        // 250 ms more. The 20 ms floor keeps the loop from spinning near the end.
        if (s.context_at)
            slice = std::max<Clock::duration>(SETTLE_QUIET - (now - *s.context_at), std::chrono::milliseconds(20));
        call.changed.wait_for(lock, slice);
    }
    Settled out{s.context, s.opened};
    // The report leaves with this call's own result, so the pending copy is removed; otherwise
    // take_pending would deliver it again with the next call.
    if (out.context) {
        auto& r = REGISTRY();
        std::lock_guard registry(r.mutex);
        r.pending.erase(key(call));
    }
    return out;
}

void complete(Call& call) {
    {
        std::lock_guard lock(call.state_mutex);
        call.state.running = false;
    }
    trim_closed();
}

// Taking a report removes it, so it is delivered once. Calls without a terminal share the "" slot
// of their plugin.
std::optional<json> take_pending(const std::string& plugin, const std::optional<std::string>& terminal) {
    auto& r = REGISTRY();
    std::lock_guard lock(r.mutex);
    auto it = r.pending.find({plugin, terminal.value_or("")});
    if (it == r.pending.end()) return std::nullopt;
    json out = std::move(it->second);
    r.pending.erase(it);
    return out;
}

json compose(json result, const std::optional<json>& pending, const std::optional<Settled>& settled,
             std::string_view name, bool has_output_schema) {
    // Content items can only be added to an object; anything else is the plugin's own answer.
    if (!result.is_object() && !result.is_null()) return result;
    if (result.is_null()) result = json::object();
    // Indexing creates a missing content as null, so a missing list and one of the wrong type both
    // become an empty array.
    if (!result["content"].is_array()) result["content"] = json::array();
    auto& content = result["content"];
    const std::size_t before = content.size();
    const std::string plugin(name);
    if (pending)
        content.push_back(
            text("Since your last " + plugin + " call, the view in Quillmark reported:\n" + render(*pending)));
    // A view that opened but reported nothing adds no text.
    if (settled) {
        if (settled->context)
            content.push_back(text("The " + plugin + " view in Quillmark reported:\n" + render(*settled->context)));
        else if (!settled->opened)
            content.push_back(text("The " + plugin +
                                   " view is not on screen in Quillmark yet (its project may be in the background). "
                                   "It runs this call once the user opens it; until then this result may be "
                                   "incomplete."));
    }
    // structuredContent goes only when text was added above and the tool declares no output
    // schema; an untouched result keeps it.
    if (!has_output_schema && content.size() > before) result.erase("structuredContent");
    return result;
}

void trim_closed() {
    auto& r = REGISTRY();
    // State locks may not be taken under the registry's, so the calls are copied out first. The
    // shared pointers keep them alive if another thread drops them meanwhile.
    std::vector<std::pair<std::string, std::shared_ptr<Call>>> snapshot;
    {
        std::lock_guard lock(r.mutex);
        for (const auto& id : r.order)
            if (auto it = r.calls.find(id); it != r.calls.end()) snapshot.emplace_back(id, it->second);
    }
    std::size_t idle_count = 0;
    for (const auto& [id, call] : snapshot) {
        std::lock_guard lock(call->state_mutex);
        if (idle(call->state)) ++idle_count;
    }
    // With 70 idle calls and a limit of 64, the six oldest are removed; at 64 or fewer the
    // subtraction is avoided and nothing goes.
    std::size_t excess = idle_count > MAX_IDLE ? idle_count - MAX_IDLE : 0;
    for (const auto& [id, call] : snapshot) {
        if (excess == 0) break;
        std::lock_guard lock(call->state_mutex);
        // The state may have changed since the count, for instance because a pane opened, so it is
        // checked again. Holding the state lock through the erase keeps the call idle until it is
        // out.
        if (!idle(call->state)) continue;
        std::lock_guard registry(r.mutex);
        erase_id(r, id);
        --excess;
    }
}

void release_terminal(const std::string& terminal) {
    auto& r = REGISTRY();
    // Keeps the calls alive after they leave the registry, so their waiters can be woken once its
    // lock is released.
    std::vector<std::shared_ptr<Call>> removed;
    auto drop_pending = [&] {
        std::erase_if(r.pending, [&](const auto& entry) { return entry.first.second == terminal; });
    };
    {
        std::lock_guard lock(r.mutex);
        for (auto it = r.calls.begin(); it != r.calls.end();) {
            if (it->second->terminal == terminal) {
                removed.push_back(it->second);
                r.order.erase(std::remove(r.order.begin(), r.order.end(), it->first), r.order.end());
                it = r.calls.erase(it);
            } else {
                ++it;
            }
        }
        drop_pending();
    }
    for (const auto& call : removed) {
        // Set before the state lock is taken, so that later events fail; closed then ends a
        // running settle.
        call->terminal_closed.store(true);
        std::lock_guard lock(call->state_mutex);
        call->state.closed = true;
        call->changed.notify_all();
    }
    // A report may have arrived between the two steps.
    std::lock_guard lock(r.mutex);
    drop_pending();
}

// A missing or malformed shapes list gives false, so an unknown report is not taken for an empty
// canvas.
bool has_empty_context(Call& call) {
    std::lock_guard lock(call.state_mutex);
    const auto& context = call.state.context;
    if (!context || !context->is_object()) return false;
    auto structured = context->find("structuredContent");
    if (structured == context->end() || !structured->is_object()) return false;
    auto shapes = structured->find("shapes");
    return shapes != structured->end() && shapes->is_array() && shapes->empty();
}

std::size_t registered() {
    auto& r = REGISTRY();
    std::lock_guard lock(r.mutex);
    return r.calls.size();
}

}  // namespace plugins::calls
