/*
 * Tells whether a command line holds a flag that switches a coding agent's approval prompts off.
 * permissions_off splits the arguments into bare words, derives a possible program name from each,
 * and compares the words with a rule table. Some rules also need a certain next word or a certain
 * program somewhere in the command.
 */
#include "terminal/launch_permissions.hpp"

#include <algorithm>
#include <array>

namespace launch_permissions {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool is_trimmed(char c) { return c == '"' || c == '\'' || c == ';'; }

std::string_view strip_suffixes(std::string_view name, std::string_view suffix) {
    while (name.ends_with(suffix)) name.remove_suffix(suffix.size());
    return name;
}

struct Rule {
    std::string_view word;
    std::string_view next;     // required next word, or empty
    // The two programs are alternatives, and program2 counts just when program is set.
    std::string_view program;  // a program name the command must contain, or empty
    std::string_view program2;
};

// Matched in order against each word; the first match decides.
constexpr std::array<Rule, 15> RULES = {{
    {"--dangerously-skip-permissions", {}, {}, {}},
    {"--permission-mode", "bypassPermissions", {}, {}},
    {"--permission-mode=bypassPermissions", {}, {}, {}},
    {"--dangerously-bypass-approvals-and-sandbox", {}, {}, {}},
    {"--ask-for-approval", "never", {}, {}},
    {"--ask-for-approval=never", {}, {}, {}},
    {"-a", "never", {}, {}},
    {"-a=never", {}, {}, {}},
    {"--yolo", {}, {}, {}},
    {"-y", {}, "gemini", "qwen"},
    {"--approval-mode", "yolo", {}, {}},
    {"--approval-mode=yolo", {}, {}, {}},
    {"--allow-all-tools", {}, {}, {}},
    {"--force", {}, "cursor-agent", {}},
    {"-f", {}, "cursor-agent", {}},
}};

}  // namespace

std::vector<std::string> words(const std::vector<std::string>& argv) {
    std::vector<std::string> out;
    for (const auto& arg : argv) {
        std::string_view rest = arg;
        while (!rest.empty()) {
            auto start = std::find_if_not(rest.begin(), rest.end(), is_space);
            auto end = std::find_if(start, rest.end(), is_space);
            // The argument "claude --yolo;" gives the words claude and --yolo.
            std::string_view piece(start, end);
            rest.remove_prefix(static_cast<std::size_t>(end - rest.begin()));
            while (!piece.empty() && is_trimmed(piece.front())) piece.remove_prefix(1);
            while (!piece.empty() && is_trimmed(piece.back())) piece.remove_suffix(1);
            if (!piece.empty()) out.emplace_back(piece);
        }
    }
    return out;
}

std::string names(std::string_view word) {
    if (auto slash = word.find_last_of("/\\"); slash != std::string_view::npos) word.remove_prefix(slash + 1);
    // The order matters: x.cmd.exe becomes x, while x.exe.cmd keeps its .exe.
    word = strip_suffixes(strip_suffixes(word, ".exe"), ".cmd");
    std::string out(word);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; });
    return out;
}

bool permissions_off(const std::vector<std::string>& argv) {
    auto list = words(argv);
    std::vector<std::string> programs;
    programs.reserve(list.size());
    // Each word may be the program, since in a shell text such as "cd x && gemini -y" it stands in
    // the middle.
    for (const auto& w : list) programs.push_back(names(w));
    auto runs = [&](std::string_view name) {
        // A word ending in a slash has an empty program name, so without the empty check a rule
        // with no program2 would match it.
        return !name.empty() && std::find(programs.begin(), programs.end(), name) != programs.end();
    };
    for (std::size_t i = 0; i < list.size(); ++i) {
        for (const auto& rule : RULES) {
            if (list[i] != rule.word) continue;
            // An unmet condition moves on to the next rule, and a flag that is the last word has
            // no next word to match.
            if (!rule.next.empty() && (i + 1 >= list.size() || list[i + 1] != rule.next)) continue;
            if (!rule.program.empty() && !runs(rule.program) && !runs(rule.program2)) continue;
            return true;
        }
    }
    return false;
}

}  // namespace launch_permissions
