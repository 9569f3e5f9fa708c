#pragma once
// Runs build/qm-dispatch as a real child process: JSON lines in, answers and events out.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace testing_shell {

// How long a line that should come is waited for before the test fails: a bound, not a wait. A
// sanitizer build parsing a mebibyte at background priority beside busy cores needs tens of seconds.
inline constexpr std::chrono::milliseconds ANSWER_WITHIN = std::chrono::seconds(60);

class DispatchProcess {
public:
    // `env` entries replace or add variables of this process's environment (HOME, XDG_* ...).
    // With `stderr_file`, the child's standard error goes there (else it is inherited). `program` is
    // qm-dispatch or a link to it; the child starts in `cwd` (empty: this process's folder).
    explicit DispatchProcess(const std::map<std::string, std::string>& env = {},
                             const std::filesystem::path& stderr_file = {},
                             const std::filesystem::path& program = QM_DISPATCH_PATH,
                             const std::filesystem::path& cwd = {});
    ~DispatchProcess();
    DispatchProcess(const DispatchProcess&) = delete;
    DispatchProcess& operator=(const DispatchProcess&) = delete;

    void send(const nlohmann::json& line);
    void close_input();
    // The next output line, or nothing when none arrives in time (or the child has exited).
    std::optional<nlohmann::json> next(std::chrono::milliseconds timeout = ANSWER_WITHIN);
    // The next line that satisfies `want`; lines skipped on the way are kept in `seen`.
    std::optional<nlohmann::json> line_where(const std::function<bool(const nlohmann::json&)>& want,
                                             std::chrono::milliseconds timeout = ANSWER_WITHIN);
    // The answer with this id, taken from `seen` when it came early, else waited for.
    std::optional<nlohmann::json> answer(const nlohmann::json& id, std::chrono::milliseconds timeout = ANSWER_WITHIN);
    // Waits for an event of this name.
    std::optional<nlohmann::json> event(const std::string& name, std::chrono::milliseconds timeout = ANSWER_WITHIN);
    // Sends one command with the next id and waits for its answer ({"timeout": cmd} when none comes).
    nlohmann::json call(const std::string& cmd, nlohmann::json args, std::chrono::milliseconds timeout = ANSWER_WITHIN);
    // Closes input and returns every remaining line until the child exits.
    std::vector<nlohmann::json> finish();
    // The exit status once the child has ended by itself (128 + signal when killed), or nothing
    // after `timeout`; output is drained meanwhile so the child never blocks on it.
    std::optional<int> exit_status(std::chrono::milliseconds timeout);
    pid_t pid() const { return m_pid; }

    std::vector<nlohmann::json> seen;
    // With `keep_order` set, every line read is also kept here as qm-dispatch wrote it, members in the
    // program's order (the lines above are sorted by key).
    bool keep_order = false;
    std::vector<nlohmann::ordered_json> ordered;

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_buffer;
    std::optional<int> m_status;
    int m_next_call = 1;
};

// Sends the lines, closes input and returns every output line.
std::vector<nlohmann::json> run_dispatch(const std::vector<nlohmann::json>& lines,
                                         const std::map<std::string, std::string>& env = {});

}  // namespace testing_shell
