/*
 * Turns command-line arguments into a request, and a request into one with an absolute path that
 * exists. `parse` works on the text alone and yields a request, a wish for help or version, or an
 * error sentence for the first argument it can't accept. `Request::resolve` is the step that looks
 * at the file system, using the working folder and home it is given. Keeping them apart lets a
 * request be read first and resolved later against the launch's own folder.
 */
#include "app/cli/args.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <string_view>
#include <system_error>

namespace launch_requests::args {
namespace {

constexpr std::size_t AGENT_NAME_MAX = 64;

// Compares ranges instead of calling `isalnum`, which depends on the locale and must not be given
// a negative `char`.
bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Accepts 1 to 64 characters, the first a letter or digit: "my-cli_2.0" passes, while "-x", ".x"
// and "bin/x" fail. No slash can pass, so the result is never a path.
Result<std::string> agent_name(std::string_view value) {
    bool valid = !value.empty() && value.size() <= AGENT_NAME_MAX && ascii_alnum(value.front()) &&
                 std::all_of(value.begin(), value.end(),
                             [](char c) { return ascii_alnum(c) || c == '-' || c == '.' || c == '_'; });
    if (!valid) return fail("'" + std::string(value) + "' is not an agent CLI name.");
    return std::string(value);
}

Result<std::string> settings_page(std::string_view value) {
    // An empty value passes, because `all_of` is true for an empty range. "--settings=" therefore
    // gives the same empty page name as a plain "--settings".
    if (!std::all_of(value.begin(), value.end(), [](char c) { return ascii_alnum(c) || c == '-'; }))
        return fail("'" + std::string(value) + "' is not a Settings page.");
    return std::string(value);
}

// Two or more dashes followed by exactly a panel name.
std::optional<std::string> panel_option(std::string_view argument) {
    // The index of the first other character is also the number of dashes: "--git" gives 2 and
    // "git", "---git" gives 3 and the same name, "-git" gives 1 and is refused. Dashes alone give
    // `npos`.
    auto dashes = argument.find_first_not_of('-');
    if (dashes == std::string_view::npos || dashes < 2) return std::nullopt;
    std::string_view name = argument.substr(dashes);
    if (name == "files" || name == "git" || name == "calendar") return std::string(name);
    return std::nullopt;
}

}  // namespace

// Reads from index 0, so the program name must already be removed or it would be taken as the
// path.
Result<Parsed> parse(const std::vector<std::string>& arguments) {
    Request request;
    bool options_ended = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // An empty argument counts as a path, and testing for it first keeps `front()` valid.
        // After "--" even "-notes.md" is a path.
        if (options_ended || argument.empty() || argument.front() != '-') {
            if (request.path) return fail("Only one path can be opened at a time (got '" + argument + "').");
            request.path = argument;
            continue;
        }
        // Splits at the first "=": "--agent=claude" has it at 7, giving "--agent" and "claude". A
        // short form such as "-a=claude" does not enter here and ends as an unknown option.
        if (auto eq = argument.find('='); argument.starts_with("--") && eq != std::string::npos && eq >= 2) {
            std::string name = argument.substr(0, eq);
            std::string_view value = std::string_view(argument).substr(eq + 1);
            if (name == "--agent")
                request.agent = TRY(agent_name(value));
            else if (name == "--settings")
                request.settings = TRY(settings_page(value));
            else
                return fail(name + " does not take a value.");
            continue;
        }
        if (argument == "--") {
            options_ended = true;
        } else if (argument == "-h" || argument == "--help") {
            // Returns at once, so what follows is not checked: "--help --bogus" gives the help,
            // but "--bogus --help" fails on its first argument.
            return Parsed(HelpWanted{});
        } else if (argument == "-v" || argument == "-V" || argument == "--version") {
            return Parsed(VersionWanted{});
        } else if (argument == "-t" || argument == "--terminal") {
            request.terminal = true;
        } else if (argument == "-a" || argument == "--agent") {
            if (i + 1 >= arguments.size() || arguments[i + 1].starts_with("-"))
                return fail("--agent needs a CLI name, such as --agent claude.");
            // `++i` consumes the name, which would otherwise be read as a path in the next round.
            // If the option is repeated, the last name wins.
            request.agent = TRY(agent_name(arguments[++i]));
        } else if (argument == "--settings") {
            // An empty string, unlike no value, means that Settings was asked for without naming a
            // page.
            request.settings = std::string();
        } else if (auto panel = panel_option(argument)) {
            // Repeating the same panel is accepted; only two different ones conflict.
            if (request.panel && *request.panel != *panel)
                return fail("Choose one panel: --files, --git or --calendar.");
            request.panel = std::move(panel);
        } else {
            return fail("Unknown option '" + argument + "'. Run quillmark --help.");
        }
    }
    return Parsed(std::move(request));
}

namespace {

// "." components dropped, ".." removes the last kept component but never climbs above the root;
// links are not resolved.
std::filesystem::path normalise_by_name(const std::filesystem::path& absolute) {
    std::vector<std::filesystem::path> kept;
    for (const auto& part : absolute.relative_path()) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!kept.empty()) kept.pop_back();
            continue;
        }
        kept.push_back(part);
    }
    std::filesystem::path out = absolute.root_path();
    for (const auto& part : kept) out /= part;
    return out;
}

std::filesystem::path expand_home(const std::string& path, const std::optional<std::filesystem::path>& home) {
    if (!home) return path;
    if (path == "~") return *home;
    // Both characters are cut off, because a remainder starting with "/" would be absolute and
    // replace `home` in the join. "~name/x" is not expanded.
    if (path.starts_with("~/") || path.starts_with("~\\")) return *home / path.substr(2);
    return path;
}

}  // namespace

Result<Request> Request::resolve(const std::filesystem::path& working_dir,
                                 const std::optional<std::filesystem::path>& home) const {
    Request out = *this;
    // A request with only a panel or Settings page needs no folder and is returned unchanged. A
    // terminal or agent without a path goes on and gets the working folder as its path.
    if (!path && !terminal && !agent) return out;
    std::string as_given = path ? *path : working_dir.string();

    // Joining with an absolute right-hand side gives that side alone, so "/tmp/x" or an expanded
    // "~/x" ignores the working folder.
    std::filesystem::path joined = path ? working_dir / expand_home(*path, home) : working_dir;
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(joined, error);
    // Turns a failure into an empty path, which the check below reports like a missing file.
    if (error) absolute.clear();
    std::filesystem::path normalised = absolute.empty() ? absolute : normalise_by_name(absolute);

    struct stat st {};
    // `stat` follows links, so a link whose target is gone is refused too. The message shows the
    // path as it was typed, not the normalised one.
    if (normalised.empty() || ::stat(normalised.c_str(), &st) != 0) return fail("No such file or folder: " + as_given);
    out.path = normalised.string();
    return out;
}

}  // namespace launch_requests::args
