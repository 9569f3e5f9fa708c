/*
 * Parses session reports and builds the arguments or shell line that resume an agent's
 * conversation. Values from a report pass a filter before they reach a command: an id check, a
 * path check, a list of modes or a table of flags. resume_args() collects them as ordered groups
 * with the resume option first. resume() joins those groups into one line quoted for a given
 * shell, while a caller rewriting a launch profile uses the groups directly and agent_args_start()
 * to find where they belong. Nothing here keeps state between calls, but results depend on which
 * files exist at that moment.
 */
#include "terminal/session_resume.hpp"

#include <algorithm>
#include <filesystem>
#include <unordered_set>

#include "support/json.hpp"
#include "terminal/session_report.hpp"

namespace session_resume {
namespace {

// Counts words, not flags: a flag and its separate value use two. At 33 words pi is not resumed at
// all, and other agents resume without flags.
constexpr std::size_t MAX_FLAG_WORDS = 32;
constexpr std::size_t MAX_FREE_VALUE = 512;
constexpr std::size_t MAX_PI_PATH = 4096;

// Switch takes no value, Listed takes one of the row's allowed values, and Free takes text that
// passes free_value().
enum class FlagKind : unsigned char { Switch, Listed, Free };

// Maps one spelling of an agent's flag to the spelling a resume uses. Unused slots of allowed are
// empty strings, so an empty value has to be refused before the search.
struct ResumeFlag {
    std::string_view agent;
    std::string_view flag;
    std::string_view canonical;
    FlagKind kind;
    std::array<std::string_view, 5> allowed{};
};

// Aliases share a canonical name so that launch_flags() can see them as one flag: "-y" after
// "--yolo" replaces it. Cursor's "--plan" is a Switch whose canonical form needs a value, which
// launch_flags() supplies.
constexpr std::array<ResumeFlag, 22> RESUME_FLAGS{{
    {"pi", "--tools", "--tools", FlagKind::Free},
    {"pi", "-t", "--tools", FlagKind::Free},
    {"pi", "--exclude-tools", "--exclude-tools", FlagKind::Free},
    {"pi", "-xt", "--exclude-tools", FlagKind::Free},
    {"pi", "--no-tools", "--no-tools", FlagKind::Switch},
    {"pi", "-nt", "--no-tools", FlagKind::Switch},
    {"pi", "--no-builtin-tools", "--no-builtin-tools", FlagKind::Switch},
    {"pi", "-nbt", "--no-builtin-tools", FlagKind::Switch},
    {"pi", "--no-mcp", "--no-mcp", FlagKind::Switch},
    {"pi", "--plan", "--plan", FlagKind::Switch},
    {"cursor", "--force", "--force", FlagKind::Switch},
    {"cursor", "-f", "--force", FlagKind::Switch},
    {"cursor", "--yolo", "--force", FlagKind::Switch},
    {"cursor", "--mode", "--mode", FlagKind::Listed, {"plan", "ask"}},
    {"cursor", "--plan", "--mode", FlagKind::Switch},
    {"cursor", "--sandbox", "--sandbox", FlagKind::Listed, {"enabled", "disabled"}},
    {"gemini", "--yolo", "--yolo", FlagKind::Switch},
    {"gemini", "-y", "--yolo", FlagKind::Switch},
    {"gemini", "--approval-mode", "--approval-mode", FlagKind::Listed, {"default", "auto_edit", "yolo", "plan"}},
    {"qwen", "--yolo", "--yolo", FlagKind::Switch},
    {"qwen", "-y", "--yolo", FlagKind::Switch},
    {"qwen", "--approval-mode", "--approval-mode", FlagKind::Listed, {"plan", "default", "auto-edit", "auto", "yolo"}},
}};

// Modes outside these lists add nothing, so the agent resumes with its own default. The agents
// handled here have no rows in RESUME_FLAGS, so a report gets groups from this function or from
// launch_flags(), not both.
std::optional<Group> permission_group(const Report& report) {
    if (!report.permission_mode) return std::nullopt;
    const std::string& mode = *report.permission_mode;
    auto in = [&](std::initializer_list<std::string_view> modes) {
        return std::find(modes.begin(), modes.end(), mode) != modes.end();
    };
    if (report.agent == "claude") {
        if (mode == "bypassPermissions") return Group{"--dangerously-skip-permissions"};
        if (in({"plan", "auto", "manual", "default", "dontAsk", "acceptEdits"}))
            return Group{"--permission-mode", mode};
    } else if (report.agent == "grok") {
        if (in({"default", "auto", "plan", "bypassPermissions"})) return Group{"--permission-mode", mode};
    } else if (report.agent == "codex" && mode == "bypassPermissions") {
        return Group{"--dangerously-bypass-approvals-and-sandbox"};
    }
    return std::nullopt;
}

bool free_value(std::string_view value) {
    // A leading "-" would make the value look like another flag.
    if (value.empty() || value.size() > MAX_FREE_VALUE || value.front() == '-') return false;
    return std::all_of(value.begin(), value.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("*,-./:@_").find(c) != std::string_view::npos;
    });
}

// Decides whether resume() may leave a value bare. Digits and punctuation fail, so "auto_edit"
// stays bare while "read,bash" is quoted. An empty word would pass, but the values sent here are
// non-empty by then.
bool plain_word(std::string_view value) {
    return std::all_of(value.begin(), value.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_'; });
}

// An absent or relative path is not called missing, because it cannot be checked. An absolute path
// that names a folder, or whose lookup fails, is.
bool names_missing_file(const std::optional<std::string>& path) {
    if (!path || !std::filesystem::path(*path).is_absolute()) return false;
    std::error_code ec;
    return !std::filesystem::is_regular_file(*path, ec);
}

bool has_control(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

// --- the report reader -----------------------------------------------------------------------

constexpr std::array<std::string_view, 6> REPORT_KEYS = {"agent", "id", "cwd", "path", "permission_mode", "flags"};

// Being noreturn lets callers go on using the value after the check. parse_report() catches the
// error and returns it as a failure.
[[noreturn]] void wrong_type(std::string_view key, std::string_view expected) {
    throw json::DecodeError("invalid type for `" + std::string(key) + "`: expected " + std::string(expected));
}

// An absent key and an explicit null mean the same; any other type is an error.
std::optional<std::string> optional_text(const json::Value& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) wrong_type(key, "a string or null");
    return it->get<std::string>();
}

// Null is refused here, but an empty string passes; resume_args() turns down an empty id later.
std::string required_text(const json::Value& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end()) throw json::DecodeError("missing field `" + std::string(key) + "`");
    if (!it->is_string()) wrong_type(key, "a string");
    return it->get<std::string>();
}

// The parser's own message without its "last read" excerpt, which would repeat the report's text.
std::string parse_message(const nlohmann::json::parse_error& e) {
    std::string message = e.what();
    if (auto pos = message.find("] "); message.starts_with("[json.exception") && pos != std::string::npos)
        message.erase(0, pos + 2);
    // Cuts from the excerpt to the end of the message, so whatever the parser wrote after it goes
    // too.
    if (auto pos = message.find("; last read"); pos != std::string::npos) message.erase(pos);
    return message;
}

}  // namespace

Result<Report> parse_report(std::string_view text) {
    try {
        std::unordered_set<std::string> keys;
        // Duplicates have to be caught while parsing, since the finished object holds each key
        // once. Depth 1 means keys of the outermost object; unknown keys may repeat and are
        // ignored.
        auto unique_keys = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
            if (event == nlohmann::json::parse_event_t::key && depth == 1) {
                const auto& key = parsed.get_ref<const std::string&>();
                bool listed = std::find(REPORT_KEYS.begin(), REPORT_KEYS.end(), key) != REPORT_KEYS.end();
                if (listed && !keys.insert(key).second) throw json::DecodeError("duplicate field `" + key + "`");
            }
            return true;
        };
        json::Value value = json::Value::parse(text, unique_keys);
        if (!value.is_object()) return fail("invalid type: expected a session report object");
        Report report{required_text(value, "agent"),
                      required_text(value, "id"),
                      optional_text(value, "cwd"),
                      optional_text(value, "path"),
                      optional_text(value, "permission_mode"),
                      {}};
        // A missing "flags" is an empty list, but null is an error, unlike the optional texts
        // above.
        if (auto it = value.find("flags"); it != value.end()) {
            if (!it->is_array()) wrong_type("flags", "a sequence of strings");
            for (const auto& flag : *it) {
                if (!flag.is_string()) wrong_type("flags", "a sequence of strings");
                report.flags.push_back(flag.get<std::string>());
            }
        }
        return report;
    } catch (const nlohmann::json::parse_error& e) {
        return fail(parse_message(e));
    } catch (const json::DecodeError& e) {
        return fail(e.what());
    }
}

const ResumeAgent* resume_agent(std::string_view id) {
    auto it = std::find_if(RESUME_AGENTS.begin(), RESUME_AGENTS.end(), [&](const auto& row) { return row.id == id; });
    return it == RESUME_AGENTS.end() ? nullptr : &*it;
}

bool is_resume_program(std::string_view program) {
    return std::any_of(RESUME_AGENTS.begin(), RESUME_AGENTS.end(),
                       [&](const auto& row) { return row.program == program; });
}

// Null means the agent must not be resumed at all; an empty list means it resumes without extra
// flags.
std::optional<std::vector<Group>> launch_flags(std::string_view agent, const std::vector<std::string>& flags) {
    if (flags.size() > MAX_FLAG_WORDS) {
        if (agent == "pi") return std::nullopt;
        return std::vector<Group>{};
    }
    std::vector<Group> groups;
    // The last use wins and moves to the end: for cursor, "--mode ask --plan" first adds
    // {"--mode", "ask"}, then replaces it with {"--mode", "plan"}.
    auto add = [&](Group group) {
        std::erase_if(groups, [&](const Group& g) { return g.front() == group.front(); });
        groups.push_back(std::move(group));
    };
    for (std::size_t i = 0; i < flags.size(); ++i) {
        std::string_view word = flags[i];
        std::size_t eq = word.find('=');
        // "--mode=ask" splits into "--mode" and "ask"; without "=", the whole word is the name.
        std::string_view name = word.substr(0, eq);
        std::optional<std::string_view> inline_value;
        if (eq != std::string_view::npos) inline_value = word.substr(eq + 1);
        auto row = std::find_if(RESUME_FLAGS.begin(), RESUME_FLAGS.end(),
                                [&](const auto& r) { return r.agent == agent && r.flag == name; });
        // Skips only this word. If an unknown flag had a separate value, that value is looked up
        // next as a word of its own.
        if (row == RESUME_FLAGS.end()) continue;
        if (row->kind == FlagKind::Switch) {
            if (inline_value) continue;
            if (row->canonical == "--mode")
                add({"--mode", "plan"});
            else
                add({std::string(row->canonical)});
            continue;
        }
        std::optional<std::string_view> value = inline_value;
        // Steps over the value so the loop does not read it as a flag. It is consumed even when
        // the list below refuses it.
        if (!value && i + 1 < flags.size()) value = flags[++i];
        if (row->kind == FlagKind::Listed) {
            if (!value) break;  // the last word: nothing follows to carry
            if (!value->empty() && std::find(row->allowed.begin(), row->allowed.end(), *value) != row->allowed.end())
                add({std::string(row->canonical), std::string(*value)});
            continue;
        }
        // Only pi has Free flags. Skipping a bad one would resume pi without the tool limits it
        // was started with, so the whole resume is refused instead.
        if (!value || !free_value(*value)) return std::nullopt;
        add({std::string(row->canonical), std::string(*value)});
    }
    return groups;
}

std::optional<ResumeArgs> resume_args(const Report& report) {
    if (!session_report::valid_session_id(report.id)) return std::nullopt;
    const ResumeAgent* agent = resume_agent(report.agent);
    if (!agent) return std::nullopt;
    // A report without a path passes here; claude can still resume by id, while pi is stopped by
    // the stricter test below.
    if ((report.agent == "claude" || report.agent == "pi") && names_missing_file(report.path)) return std::nullopt;
    std::string value = report.id;
    if (report.agent == "pi") {
        // For pi the file path replaces the id on the command line, so it must be absolute,
        // bounded and free of control characters such as a newline, which would split a shell
        // line.
        if (!report.path || !std::filesystem::path(*report.path).is_absolute() || report.path->size() > MAX_PI_PATH ||
            has_control(*report.path))
            return std::nullopt;
        std::error_code ec;
        if (!std::filesystem::is_regular_file(*report.path, ec)) return std::nullopt;
        value = *report.path;
    }
    // The resume option and its value must stay the first group, as resume() quotes that value
    // unconditionally.
    ResumeArgs out{std::string(agent->program), {{std::string(agent->option), value}}};
    if (auto permission = permission_group(report)) out.groups.push_back(std::move(*permission));
    auto flags = launch_flags(report.agent, report.flags);
    if (!flags) return std::nullopt;
    out.groups.insert(out.groups.end(), flags->begin(), flags->end());
    return out;
}

// Answers 0 when the CLI is the agent's own program, and 1 when node or bun runs a script from the
// agent's package, so that the script argument is kept.
std::optional<std::size_t> agent_args_start(std::string_view agent_program, const launch_profiles::ProfileCli& cli) {
    std::string stem = launch_profiles::program_stem(cli.program);
    if (stem == agent_program) return 0;
    auto row = std::find_if(RESUME_AGENTS.begin(), RESUME_AGENTS.end(),
                            [&](const auto& r) { return r.program == agent_program; });
    if (row == RESUME_AGENTS.end() || cli.args.empty()) return std::nullopt;
    if (stem != "node" && stem != "bun") return std::nullopt;
    std::string package = lower(row->package);
    std::string_view script = cli.args.front();
    // Compares one path component at a time, taking both slashes as separators. For package "foo",
    // "/lib/Foo/cli.js" gives "", "lib", then "Foo", which matches once lowered;
    // "/lib/foobar/cli.js" does not.
    while (!script.empty()) {
        std::size_t cut = script.find_first_of("/\\");
        if (lower(script.substr(0, cut)) == package) return 1;
        if (cut == std::string_view::npos) break;
        script.remove_prefix(cut + 1);
    }
    return std::nullopt;
}

std::string quote(std::string_view word, Quoting quoting) {
    std::string out = "'";
    for (std::size_t i = 0; i < word.size(); ++i) {
        char c = word[i];
        if (c == '\'') {
            // The word it's becomes 'it'\''s' for Posix, 'it\'s' for fish and 'it''s' for
            // PowerShell.
            out += quoting == Quoting::Posix ? "'\\''" : quoting == Quoting::Fish ? "\\'" : "''";
            continue;
        }
        // Fish reads backslash escapes inside single quotes, so a final backslash left alone would
        // escape the closing quote.
        if (c == '\\' && quoting == Quoting::Fish) {
            out += "\\\\";
            continue;
        }
        // U+2018..U+201B are E2 80 98..9B; PowerShell takes them for quotes too.
        if (quoting == Quoting::PowerShell && c == '\xE2' && i + 2 < word.size() && word[i + 1] == '\x80' &&
            static_cast<unsigned char>(word[i + 2]) >= 0x98 && static_cast<unsigned char>(word[i + 2]) <= 0x9B) {
            out.append(word.substr(i, 3)).append(word.substr(i, 3));
            // Together with the loop's own step this passes the three bytes just written twice.
            i += 2;
            continue;
        }
        out += c;
    }
    return out + "'";
}

std::optional<std::string> resume(const Report& report, Quoting quoting) {
    auto args = resume_args(report);
    if (!args) return std::nullopt;
    std::string line = args->program;
    for (std::size_t g = 0; g < args->groups.size(); ++g) {
        const Group& group = args->groups[g];
        line += ' ' + group.front();
        // Switches have no value. The groups built here hold one or two words, so group[1] is the
        // last.
        if (group.size() < 2) continue;
        const std::string& value = group[1];
        // The conversation id or path is quoted even when it looks plain; later values only when
        // plain_word() refuses them.
        line += ' ' + (g == 0 || !plain_word(value) ? quote(value, quoting) : value);
    }
    return line;
}

}  // namespace session_resume
