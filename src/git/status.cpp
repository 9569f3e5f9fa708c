/*
 * Answers the page's questions about a repository's working tree by running git and reading the
 * marker files git keeps in its own directory. A request goes through full_report, which finds the
 * root, lets status_of run the listing and parse_porcelain cut it into rows, and then has
 * operation_of look for an unfinished operation. A missing repository or a failed listing becomes
 * the error of the report, so the page receives a report in these cases too. status_command holds
 * the repository's REPORT_LOCK around this work; full_report and report_after do not take it
 * themselves.
 */
#include "git/status.hpp"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "git/runner.hpp"
#include "git/text.hpp"
#include "support/fs.hpp"
#include "support/json.hpp"
#include "support/utf8.hpp"

namespace git {

void to_json(nlohmann::ordered_json& j, const GitFile& file) {
    j = nlohmann::ordered_json::object();
    j["path"] = file.path;
    j["code"] = file.code;
}

void to_json(nlohmann::ordered_json& j, const GitOperation& operation) {
    j = nlohmann::ordered_json::object();
    j["kind"] = operation.kind;
    j["head"] = operation.head;
    j["message"] = operation.message;
}

void to_json(nlohmann::ordered_json& j, const GitReport& report) {
    j = nlohmann::ordered_json::object();
    j["files"] = report.files;
    j["error"] = json::or_null(report.error);
    // The key is left out when nothing is open, while the error key is written in either case.
    if (report.operation) j["operation"] = *report.operation;
}

namespace status {

namespace {

// A prepared message longer than this is not one git wrote for a commit.
constexpr std::size_t MESSAGE_BYTES = 64 * 1024;

bool present(const std::filesystem::path& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

// The character git begins its comment lines with: a one-character core.commentChar, else "#"
// (also for "auto", which git settles only when it opens an editor).
char comment_char(const std::filesystem::path& root) {
    auto set = git(root, {"config", "--get", "core.commentChar"});
    std::string_view value = set ? text::trim(*set) : std::string_view{};
    return value.size() == 1 ? value[0] : '#';
}

}  // namespace

std::vector<GitFile> parse_porcelain(std::string_view output, std::size_t limit) {
    std::vector<GitFile> files;
    std::size_t pos = 0;
    // The next non-empty NUL-ended piece, or false at the end.
    auto next_piece = [&](std::string_view& piece) {
        while (pos < output.size()) {
            std::size_t end = output.find('\0', pos);
            if (end == std::string_view::npos) end = output.size();
            piece = output.substr(pos, end - pos);
            // For a last piece without a NUL this steps one past the size, which the loop
            // condition above accepts as the end.
            pos = end + 1;
            if (!piece.empty()) return true;
        }
        return false;
    };
    std::string_view piece;
    while (files.size() < limit && next_piece(piece)) {
        // An entry is two status letters, a space and a path, as in " M a.txt", so fewer than 4
        // bytes cannot hold a path.
        if (piece.size() < 4) continue;
        std::string code(piece.substr(0, 2));
        // The entry carries the path after a rename or copy: that is the file the page stages,
        // discards and diffs. The source path follows as a piece of its own and is consumed here.
        std::string path = utf8::lossy(piece.substr(3));
        std::string_view source;
        // With -z a rename reads "R  new.txt", NUL, "old.txt", NUL. Left unread, old.txt would be
        // taken for the next entry, with "ol" as its code.
        if (code.find_first_of("RC") != std::string::npos) next_piece(source);
        files.push_back({std::move(path), utf8::lossy(code), std::string(source)});
    }
    return files;
}

std::string prepared_message(std::string_view text, char comment) {
    std::string message;
    bool gap = false;
    for (std::string_view line : text::lines(text)) {
        if (!line.empty() && line[0] == comment) continue;
        line = text::trim_end(line);
        if (line.empty()) {
            // A blank counts only once text has been kept, so leading blanks vanish; trailing ones
            // set the flag, but no later line acts on it. With '#', "\n# x\nA\n\n\nB\n" gives
            // "A\n\nB".
            gap = !message.empty();
            continue;
        }
        if (gap)
            message += "\n\n";
        else if (!message.empty())
            message += '\n';
        message += line;
        gap = false;
    }
    return message;
}

std::optional<GitOperation> operation_of(const std::filesystem::path& root) {
    auto found = git(root, {"rev-parse", "--absolute-git-dir"});
    if (!found) return std::nullopt;
    const std::filesystem::path dir(std::string(text::trim(*found)));
    if (present(dir / "rebase-merge") || present(dir / "rebase-apply"))
        return GitOperation{present(dir / "rebase-apply" / "applying") ? "am" : "rebase", "", ""};
    static constexpr std::pair<const char*, const char*> CONCLUDED_BY_A_COMMIT[] = {
        {"MERGE_HEAD", "merge"}, {"CHERRY_PICK_HEAD", "cherry-pick"}, {"REVERT_HEAD", "revert"}};
    for (auto [file, kind] : CONCLUDED_BY_A_COMMIT) {
        if (!present(dir / file)) continue;
        GitOperation operation{kind, "", ""};
        // The marker's file name is also a revision name that git can resolve. If that fails, the
        // operation is still reported, with an empty head.
        if (auto head = git(root, {"rev-parse", "--short", "--verify", "--quiet", file}))
            operation.head = text::trim(*head);
        std::string prepared;
        if (files::read_head((dir / "MERGE_MSG").c_str(), prepared, MESSAGE_BYTES))
            operation.message = prepared_message(utf8::lossy(prepared), comment_char(root));
        return operation;
    }
    return std::nullopt;
}

// -uall names the files inside an untracked directory one by one instead of the directory, and -z
// leaves paths unquoted and NUL-ended, which parse_porcelain relies on.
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

// A folder outside a repository is a normal answer here, JSON null, not an error.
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
    // No root is handed back when the listing fails, although one was found, so a root in the pair
    // means that the report holds a listing.
    if (!files) return {std::nullopt, GitReport::failed(files.error())};
    return {root, GitReport{std::move(files).value(), std::nullopt, status::operation_of(*root)}};
}

}  // namespace git
