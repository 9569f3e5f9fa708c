#include "terminal/session_report.hpp"

#include <mutex>
#include <unordered_map>

#include "support/fs.hpp"
#include "support/paths.hpp"

namespace session_report {
namespace {

constexpr std::size_t MAX_ID_LENGTH = 512;

bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

struct Owners {
    std::mutex mutex;  // guards by_key; held for one lookup and change
    std::unordered_map<std::string, std::string> by_key;  // claim key -> session id
};

Owners& owners() {
    static auto* o = new Owners;  // leaked: reader threads release claims during exit
    return *o;
}

}  // namespace

bool valid_session_id(std::string_view id) {
    if (id.empty() || id.size() > MAX_ID_LENGTH || id == "." || id == "..") return false;
    if (!is_alnum(id.front())) return false;
    for (char c : id)
        if (!is_alnum(c) && c != '.' && c != '_' && c != '-') return false;
    return true;
}

Result<std::filesystem::path> report_path(const std::string& session_id) {
    if (!valid_session_id(session_id)) return fail(std::string(INVALID_IDENTITY));
    std::filesystem::path dir = paths::app_data_dir() / "terminal-sessions";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail(dir.string() + ": " + files::os_error(ec.value()));
    return dir / (session_id + ".json");
}

bool claim(const std::string& key, const std::string& session_id) {
    auto& o = owners();
    std::lock_guard lock(o.mutex);
    auto [it, inserted] = o.by_key.try_emplace(key, session_id);
    return inserted || it->second == session_id;
}

void release(const std::string& session_id) {
    auto& o = owners();
    std::lock_guard lock(o.mutex);
    std::erase_if(o.by_key, [&](const auto& entry) { return entry.second == session_id; });
}

Result<pseudo_terminal::Command> command(const std::string& session_id, const std::string& program,
                                         const std::vector<std::string>& args, const std::optional<std::string>& cwd,
                                         bool /*parse_jsonl: turns resume off once resume exists*/) {
    auto path = TRY(report_path(session_id));
    pseudo_terminal::Command command{program, args, cwd, pseudo_terminal::Environment::of_process()};
    // Resuming the reported conversation (reading the report, claiming it, rewriting the launch)
    // belongs here; until it is built every terminal starts its command as given.
    command.env.set("QUILLMARK_SESSION_REPORT", path.string());
    return command;
}

}  // namespace session_report
