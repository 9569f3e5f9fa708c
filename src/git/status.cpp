#include "git/status.hpp"

#include <nlohmann/json.hpp>

#include "git/runner.hpp"
#include "support/json.hpp"
#include "support/utf8.hpp"

namespace git {

void to_json(nlohmann::ordered_json& j, const GitFile& file) {
    j = nlohmann::ordered_json::object();
    j["path"] = file.path;
    j["code"] = file.code;
}

void to_json(nlohmann::ordered_json& j, const GitReport& report) {
    j = nlohmann::ordered_json::object();
    j["files"] = report.files;
    j["error"] = json::or_null(report.error);
}

namespace status {

std::vector<GitFile> parse_porcelain(std::string_view output) {
    std::vector<GitFile> files;
    std::size_t pos = 0;
    // The next non-empty NUL-ended piece, or false at the end.
    auto next_piece = [&](std::string_view& piece) {
        while (pos < output.size()) {
            std::size_t end = output.find('\0', pos);
            if (end == std::string_view::npos) end = output.size();
            piece = output.substr(pos, end - pos);
            pos = end + 1;
            if (!piece.empty()) return true;
        }
        return false;
    };
    std::string_view piece;
    while (files.size() < MAX_FILES && next_piece(piece)) {
        if (piece.size() < 4) continue;
        std::string code(piece.substr(0, 2));
        // The entry carries the path after a rename or copy: that is the file the page stages,
        // discards and diffs. The source path follows as a piece of its own and is consumed here.
        std::string path = utf8::lossy(piece.substr(3));
        if (code.find_first_of("RC") != std::string::npos) {
            std::string_view source;
            next_piece(source);
        }
        files.push_back({std::move(path), utf8::lossy(code)});
    }
    return files;
}

Result<std::vector<GitFile>> status_of(const std::filesystem::path& root) {
    GitOutput output = TRY(spawn_git(root, {"status", "--porcelain=v1", "-z", "-uall"}));
    if (!output.success()) return fail(failure_message(output, Strip::Nothing));
    return parse_porcelain(output.out);
}

GitReport report_after(const std::filesystem::path& folder) { return full_report(folder).second; }

Result<GitReport> status_command(std::string root) {
    auto repo = find_repo(root);
    if (!repo) return GitReport::failed("no-repo");
    std::lock_guard hold(REPORT_LOCK(*repo));
    return full_report(root).second;
}

Result<nlohmann::json> repo_root_command(std::string root) {
    auto found = find_repo(root);
    if (!found) return nlohmann::json(nullptr);
    return nlohmann::json(utf8::lossy(found->string()));
}

}  // namespace status

std::pair<std::optional<std::filesystem::path>, GitReport> full_report(const std::filesystem::path& folder) {
    auto root = find_repo(folder);
    if (!root) return {std::nullopt, GitReport::failed("no-repo")};
    auto files = status::status_of(*root);
    if (!files) return {std::nullopt, GitReport::failed(files.error())};
    return {std::move(root), GitReport{std::move(files).value(), std::nullopt}};
}

}  // namespace git
