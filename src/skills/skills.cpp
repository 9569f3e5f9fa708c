#include "skills/skills.hpp"

#include <fcntl.h>
#include <glib.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include <nlohmann/json.hpp>

#include "support/fd.hpp"
#include "support/fs.hpp"
#include "support/utf8.hpp"
#include "terminal/shells.hpp"

namespace skills {
namespace {

namespace fs = std::filesystem;

struct Row {
    std::string_view id;
    std::string_view name;
    std::string_view folder;  // under the home folder
};

// Listing reads every row; the roots and creation use the first row of each id.
constexpr std::array<Row, 10> ROWS = {{
    {"agents", "Agents", ".agents/skills"},
    {"claude", "Claude Code", ".claude/skills"},
    {"codex", "Codex", ".codex/skills"},
    {"opencode", "opencode", ".config/opencode/skills"},
    {"opencode", "opencode", ".config/opencode/skill"},
    {"opencode", "opencode", ".opencode/skills"},
    {"droid", "Droid", ".factory/skills"},
    {"cursor", "Cursor", ".cursor/skills"},
    {"copilot", "Copilot", ".copilot/skills"},
    {"gemini", "Gemini CLI", ".gemini/skills"},
}};

constexpr std::string_view ENABLED_FILE = "SKILL.md";
constexpr std::string_view DISABLED_FILE = "SKILL.md.disabled";

const Row* first_row(std::string_view id) {
    auto it = std::find_if(ROWS.begin(), ROWS.end(), [&](const Row& r) { return r.id == id; });
    return it == ROWS.end() ? nullptr : &*it;
}

bool first_of_its_id(const Row& row) { return first_row(row.id) == &row; }

std::string path_text(const fs::path& path) { return utf8::lossy(path.native()); }

bool is_regular(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

std::optional<fs::path> resolve(const fs::path& path) {
    std::error_code ec;
    auto resolved = fs::canonical(path, ec);
    if (ec) return std::nullopt;
    return resolved;
}

void append_utf8(std::string& out, gunichar c) {
    char buffer[6];
    out.append(buffer, static_cast<std::size_t>(g_unichar_to_utf8(c, buffer)));
}

// Full Unicode lower-casing without the locale's tailoring (GLib's g_utf8_strdown follows a Turkish
// or Lithuanian locale): the simple mappings plus the two that Unicode adds, dotted capital I and
// the final sigma.
std::string lower(std::string_view text) {
    std::vector<gunichar> chars;
    for (std::size_t i = 0; i < text.size();) {
        auto [cp, length] = utf8::code_point_at(text, i);
        chars.push_back(cp);
        i += length;
    }
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < chars.size(); ++i) {
        gunichar c = chars[i];
        if (c == 0x130) {
            out += "i\xcc\x87";  // i + combining dot above
        } else if (c == 0x3A3) {
            bool after_letter = i > 0 && g_unichar_isalpha(chars[i - 1]);
            bool before_letter = i + 1 < chars.size() && g_unichar_isalpha(chars[i + 1]);
            append_utf8(out, after_letter && !before_letter ? 0x3C2 : 0x3C3);
        } else {
            append_utf8(out, g_unichar_tolower(c));
        }
    }
    return out;
}

bool valid_name(std::string_view name) {
    if (name.empty() || name.size() > 64 || name.front() == '-' || name.back() == '-') return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

void link_from(Skill& skill, std::string_view id) {
    if (skill.harness == id) return;
    if (std::find(skill.linked_from.begin(), skill.linked_from.end(), id) != skill.linked_from.end()) return;
    skill.linked_from.emplace_back(id);
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const SkillRoot& root) {
    out = {{"id", root.id}, {"name", root.name}, {"path", root.path}, {"exists", root.exists}};
}

void to_json(nlohmann::ordered_json& out, const Skill& skill) {
    out = {{"name", skill.name},
           {"description", skill.description},
           {"harness", skill.harness},
           {"harnessName", skill.harness_name},
           {"linkedFrom", skill.linked_from},
           {"dir", skill.dir},
           {"file", skill.file},
           {"enabled", skill.enabled}};
}

std::optional<std::string> front_matter(const std::vector<std::string_view>& lines, std::string_view key) {
    auto match = std::find_if(lines.begin(), lines.end(), [&](std::string_view line) {
        return line.size() > key.size() && line.starts_with(key) && line[key.size()] == ':';
    });
    if (match == lines.end()) return std::nullopt;
    std::string value(utf8::trim(match->substr(key.size() + 1)));
    if (value.empty() || value.front() == '>' || value.front() == '|') {
        value.clear();
        bool first = true;
        for (auto it = match + 1; it != lines.end(); ++it) {
            if (!it->empty() && it->front() != ' ' && it->front() != '\t') break;
            if (!first) value += ' ';
            value += utf8::trim(*it);
            first = false;
        }
    }
    if (g_utf8_strlen(value.data(), static_cast<gssize>(value.size())) >= 2 &&
        (value.front() == '\'' || value.front() == '"') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    value = std::string(utf8::trim(value));
    if (value.empty()) return std::nullopt;
    return value;
}

std::optional<Skill> read_skill(const fs::path& folder, std::string_view id, std::string_view name) {
    Skill skill;
    fs::path file = folder / ENABLED_FILE;
    skill.enabled = is_regular(file);
    if (!skill.enabled) {
        file = folder / DISABLED_FILE;
        if (!is_regular(file)) return std::nullopt;
    }
    std::string text;
    if (!files::read_regular(file.c_str(), text) || !utf8::valid(text)) text.clear();

    std::string_view rest = text;
    constexpr std::string_view BOM = "\xef\xbb\xbf";
    while (rest.starts_with(BOM)) rest.remove_prefix(BOM.size());
    std::vector<std::string_view> lines;
    for (std::size_t start = 0;;) {
        std::size_t end = rest.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(rest.substr(start));
            break;
        }
        std::string_view line = rest.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }

    std::vector<std::string_view> matter;
    if (utf8::trim(lines.front()) == "---") {
        auto close =
            std::find_if(lines.begin() + 1, lines.end(), [](std::string_view l) { return utf8::trim(l) == "---"; });
        matter.assign(lines.begin() + 1, close);
    }
    std::string own_name = folder.filename().string();
    if (auto value = front_matter(matter, "name"))
        skill.name = std::move(*value);
    else if (own_name.empty())
        return std::nullopt;
    else
        skill.name = utf8::lossy(own_name);
    skill.description = front_matter(matter, "description").value_or("");
    skill.harness = id;
    skill.harness_name = name;
    skill.dir = path_text(folder);
    skill.file = path_text(file);
    return skill;
}

std::vector<SkillRoot> roots(const fs::path& home) {
    std::vector<SkillRoot> out;
    for (const Row& row : ROWS) {
        if (!first_of_its_id(row)) continue;
        fs::path path = home / row.folder;
        std::error_code ec;
        out.push_back({std::string(row.id), std::string(row.name), path_text(path), fs::is_directory(path, ec)});
    }
    return out;
}

std::vector<Skill> list(const fs::path& home) {
    struct Found {
        Skill skill;
        fs::path resolved;
    };
    struct Link {
        fs::path resolved;
        std::string_view id;
    };
    std::vector<Found> found;
    std::vector<Link> links;
    auto owner = [&](const fs::path& resolved) -> Skill* {
        for (auto& f : found)
            if (f.resolved == resolved) return &f.skill;
        return nullptr;
    };

    for (const Row& row : ROWS) {
        std::error_code ec;
        fs::directory_iterator it(home / row.folder, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            auto resolved = resolve(it->path());
            if (!resolved) continue;  // a dangling link, say
            std::error_code kind_error;
            if (it->is_symlink(kind_error)) {
                links.push_back({std::move(*resolved), row.id});
            } else if (Skill* skill = owner(*resolved)) {
                link_from(*skill, row.id);
            } else if (auto skill = read_skill(it->path(), row.id, row.name)) {
                found.push_back({std::move(*skill), std::move(*resolved)});
            }
        }
    }
    // Links come last, so a real folder in any root owns its skill.
    for (auto& link : links) {
        if (Skill* skill = owner(link.resolved))
            link_from(*skill, link.id);
        else if (auto skill = read_skill(link.resolved, link.id, first_row(link.id)->name))
            found.push_back({std::move(*skill), std::move(link.resolved)});
    }

    std::vector<std::pair<std::string, Skill>> keyed;
    keyed.reserve(found.size());
    for (auto& f : found) keyed.emplace_back(lower(f.skill.name), std::move(f.skill));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return a.second.harness < b.second.harness;
    });
    std::vector<Skill> out;
    out.reserve(keyed.size());
    for (auto& entry : keyed) out.push_back(std::move(entry.second));
    return out;
}

Result<Skill> create(const fs::path& home, std::string_view harness, std::string_view name,
                     std::string_view description) {
    if (!valid_name(name)) return fail("Use lowercase letters, digits and hyphens (up to 64 characters)");
    std::string cleaned(utf8::trim(description));
    std::replace(cleaned.begin(), cleaned.end(), '\r', ' ');
    std::replace(cleaned.begin(), cleaned.end(), '\n', ' ');
    if (cleaned.empty()) return fail("Describe when an agent should use this skill");
    const Row* row = first_row(harness);
    if (!row) return fail("Unknown skills folder");

    fs::path folder = home / row->folder / name;
    std::error_code ec;
    if (fs::exists(folder, ec)) return fail("A skill named \"" + std::string(name) + "\" already exists there");
    fs::create_directories(folder, ec);
    if (ec) return fail(files::os_error(ec.value()));

    std::string text = "---\nname: " + std::string(name) + "\ndescription: " +
                       nlohmann::json(cleaned).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                       "\n---\n\n# " + std::string(name) + "\n\nDescribe the steps the agent should follow.\n";
    files::Fd file(::open((folder / ENABLED_FILE).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!file) return fail(files::os_error(errno));
    TRY(files::write_all(file.get(), text));
    if (file.close() != 0) return fail(files::os_error(errno));

    auto skill = read_skill(folder, row->id, row->name);
    if (!skill) return fail("The skill could not be read back");
    return std::move(*skill);
}

Result<void> set_enabled(const fs::path& home, const fs::path& dir, bool enabled) {
    auto resolved = resolve(dir);
    if (!resolved) return fail("Skill folder not found");
    auto skills = list(home);
    bool known = std::any_of(skills.begin(), skills.end(), [&](const Skill& s) { return resolve(s.dir) == resolved; });
    if (!known) return fail("This folder is not in a skills directory");

    fs::path source = *resolved / (enabled ? DISABLED_FILE : ENABLED_FILE);
    fs::path target = *resolved / (enabled ? ENABLED_FILE : DISABLED_FILE);
    if (is_regular(target)) {
        if (is_regular(source))
            return fail("Both SKILL.md and SKILL.md.disabled exist in this folder; keep one of them");
        return {};  // already in the wanted state
    }
    if (::rename(source.c_str(), target.c_str()) != 0) return fail(files::os_error(errno));
    return {};
}

std::vector<SkillRoot> skills_roots() { return roots(shells::home_dir()); }

std::vector<Skill> skills_list() { return list(shells::home_dir()); }

Result<Skill> skills_create(std::string harness, std::string name, std::string description) {
    return create(shells::home_dir(), harness, name, description);
}

Result<std::vector<Skill>> skills_set_enabled(std::string dir, bool enabled) {
    fs::path home = shells::home_dir();
    TRY(set_enabled(home, dir, enabled));
    return list(home);
}

}  // namespace skills
