/*
 * Builds the description of one commit, and the patch of one of its files, from git's text output.
 * A reference first becomes a full id in resolve; details then reads the header fields with one
 * command, runs diff twice for statuses and line counts, and joins the two in parse_files.
 * file_diff goes through details again to establish that the file belongs to the commit before
 * asking for its patch. A web link that cannot be worked out is left empty and does not fail the
 * request.
 */
#include "git/commit_details.hpp"

#include <map>

#include <nlohmann/json.hpp>

#include "git/numbers.hpp"
#include "git/runner.hpp"
#include "git/text.hpp"
#include "support/json.hpp"

namespace git_commit_details {
namespace {

// The view needs its explicit length, since a plain "\0" literal would convert to empty text.
// Dropping empty pieces removes the one after the final NUL. The results point into `text`, which
// must outlive them.
std::vector<std::string_view> entries(std::string_view text) {
    std::vector<std::string_view> out;
    for (std::string_view piece : git::text::split(text, std::string_view("\0", 1)))
        if (!piece.empty()) out.push_back(piece);
    return out;
}

// Git prints "-" as the counts of a binary file, which gives none here rather than zero.
std::optional<std::uint64_t> count(std::string_view text) { return git::numbers::unsigned64(text); }

// These characters, with "." and ".." refused, keep a name from adding a query or climbing a level
// in the link built from it.
bool is_name_part(std::string_view part) {
    if (part.empty() || part == "." || part == "..") return false;
    for (char c : part)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-'))
            return false;
    return true;
}

// Prefers the remote the current branch tracks, then "origin", then a sole remote. An upstream
// that is itself a local branch falls through to the later choices, and several remotes without an
// "origin" give no link.
std::optional<std::string> link_for_repo(const std::filesystem::path& repo, const std::string& hash) {
    auto upstream = git::git(repo, {"rev-parse", "--symbolic-full-name", "@{upstream}"});
    auto remotes = git::git(repo, {"remote"});
    if (!remotes) return std::nullopt;
    auto names = git::text::lines(*remotes);
    std::string remote;
    std::string_view tracking = upstream ? git::text::trim(*upstream) : std::string_view{};
    if (tracking.starts_with("refs/remotes/")) {
        // Drops the 13 characters of "refs/remotes/", so "refs/remotes/origin/main" leaves
        // "origin".
        tracking.remove_prefix(13);
        remote = std::string(tracking.substr(0, tracking.find('/')));
    } else if (std::find(names.begin(), names.end(), "origin") != names.end()) {
        remote = "origin";
    } else if (names.size() == 1) {
        remote = std::string(names.front());
    } else {
        return std::nullopt;
    }
    auto url = git::git(repo, {"remote", "get-url", remote});
    if (!url) return std::nullopt;
    return web_link(*url, hash);
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const CommitFile& f) {
    j = nlohmann::ordered_json::object();
    j["path"] = f.path;
    j["oldPath"] = json::or_null(f.old_path);
    j["status"] = f.status;
    j["added"] = json::or_null(f.added);
    j["removed"] = json::or_null(f.removed);
}

void to_json(nlohmann::ordered_json& j, const CommitDetails& d) {
    j = nlohmann::ordered_json::object();
    j["hash"] = d.hash;
    j["author"] = d.author;
    j["email"] = d.email;
    j["date"] = d.date;
    j["refs"] = d.refs;
    j["message"] = d.message;
    j["files"] = d.files;
    j["parents"] = d.parents;
    j["githubUrl"] = json::or_null(d.github_url);
}

// Hex digits alone are accepted, which keeps options and revision expressions away from git. An
// annotated tag's id is peeled to its commit.
Result<std::string> resolve(const std::filesystem::path& repo, std::string_view reference) {
    if (reference.size() < 4 || reference.size() > 64 || !git::text::is_hex(reference))
        return fail("Invalid commit hash");
    std::string out = TRY(git::git(repo, {"rev-parse", "--verify", std::string(reference) + "^{commit}"}));
    return std::string(git::text::trim(out));
}

// Compares the commit with its first parent, so a merge shows what it brought to that side. When
// the parent lookup fails, the commit is passed alone and --root makes git list a parentless
// commit's files as additions.
Result<std::string> diff(const std::filesystem::path& repo, const std::string& id,
                         const std::vector<std::string>& options, const std::vector<std::string>& paths) {
    auto parent = git::git(repo, {"rev-parse", "--verify", id + "^1"});
    std::vector<std::string> args = {"diff-tree", "--root",        "--no-commit-id", "-r",
                                     "-M",        "--no-ext-diff", "--no-textconv",  "--no-color"};
    args.insert(args.end(), options.begin(), options.end());
    if (parent) args.emplace_back(git::text::trim(*parent));
    args.push_back(id);
    args.push_back("--");
    args.insert(args.end(), paths.begin(), paths.end());
    return git::git(repo, args);
}

// Joins the listings on the new path, in the order of `name_status`. "M", "a.txt" with
// "3\t1\ta.txt" gives 3 added and 1 removed.
std::vector<CommitFile> parse_files(std::string_view name_status, std::string_view numstat) {
    std::map<std::string, std::pair<std::optional<std::uint64_t>, std::optional<std::uint64_t>>, std::less<>> counts;
    auto stats = entries(numstat);
    for (std::size_t i = 0; i < stats.size(); ++i) {
        std::string_view entry = stats[i];
        std::size_t first = entry.find('\t');
        std::size_t second = first == std::string_view::npos ? first : entry.find('\t', first + 1);
        if (second == std::string_view::npos) continue;
        auto added = count(entry.substr(0, first));
        auto removed = count(entry.substr(first + 1, second - first - 1));
        std::string_view path = entry.substr(second + 1);
        if (path.empty()) {
            // A rename or copy: the old path, then the new one, follow as entries of their own.
            i += 2;
            path = i < stats.size() ? stats[i] : std::string_view{};
        }
        counts[std::string(path)] = {added, removed};
    }
    std::vector<CommitFile> files;
    auto names = entries(name_status);
    for (std::size_t i = 0; i + 1 < names.size();) {
        CommitFile file;
        file.status = names[i];
        std::string_view path = names[i + 1];
        i += 2;
        // A rename record such as "R090", "old", "new" spans three entries instead of two.
        if (file.status.starts_with('R') || file.status.starts_with('C')) {
            file.old_path = std::string(path);
            path = i < names.size() ? names[i] : std::string_view{};
            ++i;
        }
        file.path = path;
        if (auto it = counts.find(file.path); it != counts.end()) {
            file.added = it->second.first;
            file.removed = it->second.second;
        } else {
            // A file without a numstat record gets zeros; a binary one has a record and keeps its
            // empty counts.
            file.added = file.removed = 0;
        }
        files.push_back(std::move(file));
    }
    return files;
}

std::optional<std::string> web_link(std::string_view remote_url, std::string_view hash) {
    // Only a full SHA-1 or SHA-256 id is linked, never an abbreviation.
    if ((hash.size() != 40 && hash.size() != 64) || !git::text::is_hex(hash)) return std::nullopt;
    std::string host(HOSTING_HOST);
    std::string_view url = git::text::trim(remote_url);
    // Each form ends with its separator, so a longer host name that starts the same does not
    // match.
    const std::string forms[] = {"https://" + host + "/", "http://" + host + "/", "git@" + host + ":",
                                 "ssh://git@" + host + "/", "ssh://git@" + host + ":22/"};
    std::optional<std::string_view> path;
    for (const auto& form : forms)
        if (url.starts_with(form)) {
            path = url.substr(form.size());
            break;
        }
    if (!path) return std::nullopt;
    while (path->ends_with('/')) path->remove_suffix(1);
    // Slashes are stripped before the suffix so that "owner/repo.git/" also becomes "owner/repo".
    if (path->ends_with(".git")) path->remove_suffix(4);
    auto parts = git::text::split(*path, "/");
    if (parts.size() != 2 || !is_name_part(parts[0]) || !is_name_part(parts[1])) return std::nullopt;
    return "https://" + host + "/" + std::string(*path) + "/commit/" + std::string(hash);
}

Result<CommitDetails> details(std::string root, std::string reference) {
    auto repo = TRY(git::require_repo(root));
    std::string id = TRY(resolve(repo, reference));
    std::string shown =
        TRY(git::git(repo, {"show", "-s", "--format=%H%x00%an%x00%ae%x00%aI%x00%D%x00%P%x00%B", id, "--"}));
    std::vector<std::string_view> pieces;
    std::string_view rest = shown;
    // Cuts the six fields before the message, which comes last and so stays whole.
    for (int i = 0; i < 6; ++i) {
        std::size_t nul = rest.find('\0');
        if (nul == std::string_view::npos) break;
        pieces.push_back(rest.substr(0, nul));
        rest.remove_prefix(nul + 1);
    }
    pieces.push_back(rest);
    // Short output is padded with empty pieces, which keeps the fixed indexes below in range.
    pieces.resize(7);

    CommitDetails d;
    d.hash = pieces[0];
    d.author = pieces[1];
    d.email = pieces[2];
    d.date = pieces[3];
    for (std::string_view name : git::text::split(pieces[4], ", "))
        if (!name.empty()) d.refs.emplace_back(name);
    d.parents = git::text::split_whitespace(pieces[5]);
    d.message = git::text::trim_end(pieces[6]);

    // Both runs use the same rename detection, so their paths agree when joined.
    std::string name_status = TRY(diff(repo, d.hash, {"--name-status", "-z"}, {}));
    std::string numstat = TRY(diff(repo, d.hash, {"--numstat", "-z"}, {}));
    d.files = parse_files(name_status, numstat);
    d.github_url = link_for_repo(repo, d.hash);
    return d;
}

Result<std::string> file_diff(std::string root, std::string reference, std::string path,
                              std::optional<std::string> old_path) {
    auto repo = TRY(git::require_repo(root));
    std::string id = TRY(resolve(repo, reference));
    CommitDetails d = TRY(details(root, id));
    // A renamed file matches only when the old path is given as well as the new one.
    auto file = std::find_if(d.files.begin(), d.files.end(),
                             [&](const CommitFile& f) { return f.path == path && f.old_path == old_path; });
    if (file == d.files.end()) return fail("File is not part of this commit");
    std::vector<std::string> paths = {file->path};
    // Limited to the new path alone, git could not pair the rename and would show the whole file
    // as added.
    if (file->old_path) paths.push_back(*file->old_path);
    std::string patch = TRY(diff(repo, id, {"-p"}, paths));
    if (patch.size() > MAX_PATCH_BYTES)
        return fail("This file diff exceeds the 2 MB display limit. View it with Git locally.");
    return patch;
}

}  // namespace git_commit_details
