#include "terminal/pty_commands.hpp"

#include <cstdio>

#include "support/encoding.hpp"
#include "support/json.hpp"
#include "terminal/hooks.hpp"
#include "terminal/pty.hpp"
#include "terminal/session_report.hpp"

namespace pty::commands {
namespace {

// Runs `work` on the terminal's session with its slot locked; nothing when the id is unregistered
// or its slot is empty.
template <typename Work>
auto with_session(const std::string& session_id, Work work) -> decltype(work(std::declval<PtySession&>())) {
    using R = decltype(work(std::declval<PtySession&>()));
    SlotRef slot = find_session(session_id);
    if (!slot) return R{};
    std::lock_guard lock(slot->mutex);
    if (!slot->session) return R{};
    return work(*slot->session);
}

// The id's slot, locked, and still the registered one (a kill may remove it in between).
std::pair<SlotRef, std::unique_lock<std::mutex>> locked_slot(const std::string& session_id) {
    for (;;) {
        SlotRef slot = session_slot(session_id);
        std::unique_lock lock(slot->mutex);
        if (find_session(session_id) == slot) return {std::move(slot), std::move(lock)};
    }
}

std::vector<std::pair<std::string, std::string>> sorted_pairs(const std::map<std::string, std::string>& vars) {
    return {vars.begin(), vars.end()};
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const PtyEnsured& value) {
    out = nlohmann::ordered_json{{"permissionsOff", value.permissions_off}};
}

Result<PtyEnsured> pty_ensure(app::AppHandle app, std::string session_id, std::string shell,
                              std::vector<std::string> args, std::optional<std::string> cwd,
                              std::vector<std::pair<std::string, std::string>> env, std::optional<bool> parse_jsonl,
                              std::optional<bool> kill_on_agent_end) {
    auto [slot, lock] = locked_slot(session_id);
    if (slot->session && slot->session->reader_alive() && slot->session->is_child_alive())
        return PtyEnsured{slot->session->permissions_off()};
    // The old session's claims go with it; the new command takes its own.
    slot->session.reset();
    session_report::release(session_id);

    const bool jsonl = parse_jsonl.value_or(false);
    if (jsonl) {
        // The own agent's variables take the place of the page's pairs; without the agent sidecar
        // there are none to add.
        env.clear();
        if (auto launch_environment = hooks::get()->launch_environment) {
            auto vars = launch_environment(shell, args);
            if (!vars) return vars.release_error();
            env = sorted_pairs(*vars);
        }
    }
    auto created = PtySession::create(session_id, shell, args, cwd, env, app, jsonl, kill_on_agent_end.value_or(false));
    if (!created) {
        session_report::release(session_id);
        return created.release_error();
    }
    slot->session = std::move(created).value();
    return PtyEnsured{slot->session->permissions_off()};
}

void to_json(nlohmann::ordered_json& out, const PtyAcked& value) {
    out = nlohmann::ordered_json{{"ended", value.ended}};
    if (value.running) out["running"] = true;
}

PtyAcked pty_ack(std::string session_id, std::uint64_t bytes, std::optional<bool> attached) {
    return with_session(session_id, [&](PtySession& s) {
        PtyOutput& output = *s.shared().output;
        if (attached) output.set_attached(*attached);
        output.acknowledge(static_cast<std::size_t>(bytes));
        const bool ended = !s.reader_alive();
        return PtyAcked{ended, ended && s.shared().left_running.load()};
    });
}

Result<void> pty_write(std::string session_id, std::string data) {
    if (!session_exists(session_id)) {
        std::fprintf(stderr, "[pty_write] SESSION NOT FOUND: %s\n", session_id.c_str());
        return {};
    }
    return with_session(session_id, [&](PtySession& s) { return s.write(data); });
}

Result<void> pty_resize(std::string session_id, std::uint16_t cols, std::uint16_t rows) {
    return with_session(session_id, [&](PtySession& s) { return s.resize(cols, rows); });
}

void pty_kill(std::string session_id) { kill_session(session_id); }

Result<void> agent_steer(std::string session_id, std::string instruction, std::optional<std::string> mode) {
    return with_session(session_id, [&](PtySession& s) {
        json::Value line{{"instruction", instruction}, {"mode", mode.value_or("")}, {"type", "steer"}};
        return s.write(json::text(line) + "\n");
    });
}

nlohmann::ordered_json pty_replay(std::string session_id) {
    return with_session(session_id, [&](PtySession& s) {
        bool historical = s.swap_replayed();
        std::string bytes;
        {
            std::lock_guard lock(s.shared().replay_mutex);
            bytes = s.shared().replay.replay();
        }
        if (bytes.empty()) return nlohmann::ordered_json();
        nlohmann::ordered_json size;
        if (auto read = s.size()) size = nlohmann::ordered_json{{"cols", read->cols}, {"rows", read->rows}};
        return nlohmann::ordered_json{{"data", base64::encode(bytes)}, {"historical", historical}, {"size", size}};
    });
}

nlohmann::ordered_json pty_test_run(std::string session_id) {
    return with_session(session_id, [](PtySession& s) {
        auto observer = s.shared().test_output;
        return observer ? observer->snapshot() : nlohmann::ordered_json();
    });
}

namespace {

// The terminals that may still run something: own-agent sessions by id, plain ones by id and child.
// A session whose output has ended is left out even when its child lives on (a program that let go
// of the terminal, as after `exec nohup …`): its pane says that its process exited.
struct Running {
    std::vector<std::string> agents;
    std::vector<std::pair<std::string, std::uint32_t>> plain;
};

Running running_sessions() {
    Running out;
    for (auto& [session_id, slot] : all_slots()) {
        std::lock_guard lock(slot->mutex);
        auto* s = slot->session.get();
        if (!s || !s->reader_alive() || !s->is_child_alive()) continue;
        if (s->parse_jsonl())
            out.agents.push_back(session_id);
        else if (s->pid())
            out.plain.emplace_back(session_id, *s->pid());
    }
    return out;
}

}  // namespace

std::uint64_t pty_busy_count() {
    Running running = running_sessions();
    std::vector<std::uint32_t> plain;
    for (const auto& entry : running.plain) plain.push_back(entry.second);
    // Telling whether a plain terminal's process tree runs a program needs the pane snapshot;
    // without it a plain terminal counts as idle.
    std::uint64_t count = running.agents.size();
    if (auto busy_panes = hooks::get()->busy_panes) count += busy_panes(plain);
    return count;
}

std::vector<std::string> pty_busy_terminals() {
    Running running = running_sessions();
    std::vector<std::string> busy = std::move(running.agents);
    if (auto busy_panes = hooks::get()->busy_panes)
        for (const auto& [session_id, pid] : running.plain)
            if (busy_panes({pid}) > 0) busy.push_back(session_id);
    return busy;
}

Result<void> pty_snapshot_sessions(app::AppHandle app) {
    hooks::PaneList panes;
    for (auto& [session_id, slot] : all_slots()) {
        std::lock_guard lock(slot->mutex);
        auto* s = slot->session.get();
        if (!s || s->parse_jsonl()) continue;
        if (!s->is_child_alive())
            panes.emplace_back(session_id, std::nullopt);
        else if (s->pid())
            panes.emplace_back(session_id, s->pid());
        else
            return fail("Cannot inspect terminal " + session_id);
    }
    // Writing the reports is the pane snapshot's work; without it there is nothing to write.
    if (auto capture = hooks::get()->snapshot_capture) return capture(app, panes);
    return {};
}

}  // namespace pty::commands
