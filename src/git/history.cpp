/*
 * Turns the text of git runs into commits, file details and patches. The queries resolve the
 * repository first, then run git in it, and a failed step wrapped in TRY leaves the function with
 * its error. The two log readers ask git for one header line per commit, its fields parted by a
 * control byte, and take the fields by position. The patch goes out as text, with failure read
 * from git's error stream.
 */
#include "git/history.hpp"

#include <set>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "git/numbers.hpp"
#include "git/runner.hpp"
#include "git/text.hpp"
#include "support/utf8.hpp"

namespace git_history {
namespace {

// The byte that %x1f writes in the --pretty formats below, so commas and spaces in a name or
// subject split nothing.
constexpr char FIELD = '\x1f';

std::vector<std::string_view> fields(std::string_view line) {
    return git::text::split(line, std::string_view(&FIELD, 1));
}

// The first error line of a diff: "fatal:", "error:" or "usage:" at its start once trimmed.
std::optional<std::string> diff_error(std::string_view err) {
    std::string text = utf8::lossy(err);
    for (std::string_view line : git::text::lines(text)) {
        line = git::text::trim(line);
        if (line.size() < 6 ||
            !(line.starts_with("fatal:") || line.starts_with("error:") || line.starts_with("usage:")))
            continue;
        return git::error_line(line, git::Strip::FatalThenError);
    }
    return std::nullopt;
}

}  // namespace

// The assignment drops whatever j held, and ordered_json keeps the keys in the order they are set
// here.
void to_json(nlohmann::ordered_json& j, const GitCommit& c) {
    j = nlohmann::ordered_json::object();
    j["hash"] = c.hash;
    j["author"] = c.author;
    j["email"] = c.email;
    j["time"] = c.time;
    j["subject"] = c.subject;
    j["parents"] = c.parents;
    j["refs"] = c.refs;
    j["at"] = c.at;
}

void to_json(nlohmann::ordered_json& j, const GitFileInfo& f) {
    j = nlohmann::ordered_json::object();
    j["path"] = f.path;
    j["hash"] = f.hash;
    j["author"] = f.author;
    j["email"] = f.email;
    j["at"] = f.at;
    j["subject"] = f.subject;
}

GitCommit parse_log_line(std::string_view line) {
    auto pieces = fields(line);
    // A short line is padded with empty fields, so the indices below stay in range: a line holding
    // just a hash and an author gives at = 0.
    pieces.resize(std::max<std::size_t>(pieces.size(), 8));
    GitCommit c;
    c.hash = pieces[0];
    c.author = pieces[1];
    c.time = pieces[2];
    c.subject = pieces[3];
    c.parents = git::text::split_whitespace(pieces[4]);
    // "HEAD -> main, tag: v1" becomes two refs, "HEAD -> main" and "tag: v1"; a commit without
    // decorations gets none.
    for (std::string_view name : git::text::split(pieces[5], ", ")) {
        name = git::text::trim(name);
        if (!name.empty()) c.refs.emplace_back(name);
    }
    c.at = git::numbers::signed64(git::text::trim(pieces[6])).value_or(0);
    c.email = pieces[7];
    return c;
}

Result<std::vector<GitCommit>> log(std::string root, std::uint64_t max, std::optional<std::uint64_t> skip) {
    auto repo = TRY(git::require_repo(root));
    // A max of 0 gives 100, 50 stays 50, and 500 is cut to 300.
    std::uint64_t count = max == 0 ? DEFAULT_PAGE : std::min(max, MAX_PAGE);
    bool has_head = git::git(repo, {"rev-parse", "--verify", "HEAD"}).has_value();
    if (!has_head) {
        // An unborn HEAD: show the other branches' history, or nothing when there is no ref at all.
        std::string refs = TRY(git::git(repo, {"for-each-ref", "--format=%(refname)"}));
        if (git::text::trim(refs).empty()) return std::vector<GitCommit>{};
    }
    // The placeholders stand in the order of the indices in parse_log_line, so both must change
    // together.
    std::vector<std::string> args = {"log",
                                     "--all",
                                     "--topo-order",
                                     "--decorate=short",
                                     "-n" + std::to_string(count),
                                     "--skip=" + std::to_string(skip.value_or(0)),
                                     "--pretty=format:%h%x1f%an%x1f%ar%x1f%s%x1f%p%x1f%D%x1f%ct%x1f%ae"};
    // Named only when it resolves, since git log fails on a HEAD without commits.
    if (has_head) args.push_back("HEAD");
    std::string out = TRY(git::git(repo, args));
    std::vector<GitCommit> commits;
    for (std::string_view line : git::text::lines(out))
        if (!line.empty()) commits.push_back(parse_log_line(line));
    return commits;
}

Result<std::vector<GitFileInfo>> file_details(std::string root) {
    auto repo = TRY(git::require_repo(root));
    auto output = TRY(git::spawn_git(repo, {"log", "-n" + std::to_string(DETAIL_COMMITS), "--name-only",
                                            "--pretty=format:%h%x1f%an%x1f%ae%x1f%at%x1f%s"}));
    if (!output.success()) return fail(git::failure_message(output, git::Strip::Nothing));
    std::string out = utf8::lossy(output.out);
    std::vector<GitFileInfo> infos;
    // Holds views into `out`, as `current` does, so `out` must stay unchanged until the loop ends.
    std::unordered_set<std::string_view> listed;
    std::optional<std::vector<std::string_view>> current;
    for (std::string_view line : git::text::lines(out)) {
        auto pieces = fields(line);
        // Four separators make a header five pieces, while a plain path is one. The header then
        // applies to the paths after it, until the next header.
        if (pieces.size() >= 5) {
            current = std::move(pieces);
            continue;
        }
        if (!current) continue;
        std::string_view path = git::text::trim(line);
        // The log runs from new to old, so the first commit naming a path wins and later mentions
        // are dropped.
        if (path.empty() || !listed.insert(path).second) continue;
        const auto& c = *current;
        infos.push_back({std::string(path), std::string(c[0]), std::string(c[1]), std::string(c[2]),
                         git::numbers::unsigned64(c[3]).value_or(0), std::string(c[4])});
    }
    return infos;
}

Result<std::string> diff(std::string root, std::string path, std::string kind) {
    auto repo = TRY(git::require_repo(root));
    std::vector<std::string> args;
    // Comparing with /dev/null shows an untracked file as wholly added. "staged" compares the
    // index with HEAD, and any other kind compares the working tree with the index.
    if (kind == "untracked")
        args = {"diff", "--no-index", "--", "/dev/null", path};
    else if (kind == "staged")
        args = {"diff", "--cached", "--", path};
    else
        args = {"diff", "--", path};
    // The exit status says nothing here: "--no-index" exits 1 whenever the two differ.
    auto output = TRY(git::spawn_git(repo, args));
    if (auto error = diff_error(output.err)) return fail(*error);
    return utf8::lossy(output.out);
}

}  // namespace git_history
