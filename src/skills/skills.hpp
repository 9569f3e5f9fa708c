#pragma once
// The agents' skills folders under the home folder: listing every skill of every tool, creating one
// from the template, and switching one off and on by renaming its SKILL.md. Nothing is cached;
// every call reads the folders afresh, and only skill folders and their files are written.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "support/result.hpp"

namespace skills {

struct SkillRoot {
    std::string id;
    std::string name;
    std::string path;
    bool exists = false;
};

struct Skill {
    std::string name;
    std::string description;
    std::string harness;
    std::string harness_name;
    std::vector<std::string> linked_from;  // other roots reaching the same folder, never the owner
    std::string dir;
    std::string file;
    bool enabled = false;
};

void to_json(nlohmann::ordered_json& out, const SkillRoot& root);
void to_json(nlohmann::ordered_json& out, const Skill& skill);

// The value of `key` in the front-matter lines, or none (first matching line decides).
std::optional<std::string> front_matter(const std::vector<std::string_view>& lines, std::string_view key);
// The skill in `folder`, or none when it holds neither SKILL.md nor SKILL.md.disabled.
std::optional<Skill> read_skill(const std::filesystem::path& folder, std::string_view id, std::string_view name);

std::vector<SkillRoot> roots(const std::filesystem::path& home);
std::vector<Skill> list(const std::filesystem::path& home);
Result<Skill> create(const std::filesystem::path& home, std::string_view harness, std::string_view name,
                     std::string_view description);
Result<void> set_enabled(const std::filesystem::path& home, const std::filesystem::path& dir, bool enabled);

// Page commands, for the home folder of `shells::home_dir`.
std::vector<SkillRoot> skills_roots();
std::vector<Skill> skills_list();
Result<Skill> skills_create(std::string harness, std::string name, std::string description);
Result<std::vector<Skill>> skills_set_enabled(std::string dir, bool enabled);

}  // namespace skills
