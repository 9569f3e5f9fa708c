#pragma once
// Scheduled-task records: the definition the user edits (`TaskInput`), the stored task with its run
// state (`Task`), their checks, and the store file's reading and writing rules.
//
// Reading is one SAX pass over the text: a key repeated in any object is refused, integers must be
// non-negative and fit 64 bits, unknown keys are skipped, and only whitespace may follow the array.
// Every message names the problem with its line and column and never quotes the input, so nothing
// a prompt holds reaches standard error.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "support/result.hpp"

namespace scheduled_tasks::task {

inline constexpr std::size_t MAX_TITLE = 200;
inline constexpr std::size_t MAX_PROMPT = 20'000;
inline constexpr std::size_t MAX_PROJECT_ID = 100;
inline constexpr std::size_t MAX_PROJECT_NAME = 200;
inline constexpr std::size_t MAX_ID = 100;
inline constexpr std::size_t MAX_OUTPUT = 100'000;
inline constexpr std::uint64_t MAX_INTERVAL_MINUTES = 525'600;  // one year of 365 days
inline constexpr std::uint64_t MAX_NEXT_AT = 253'402'300'799;   // 9999-12-31T23:59:59Z

// The part of a task that the user edits; `id` is none for a definition never saved. Limits count
// UTF-8 bytes.
struct TaskInput {
    std::optional<std::string> id;
    std::string title;
    std::string prompt;
    std::string project_id;
    std::string project_name;
    std::string root_path;
    std::string agent;                              // "quillmark", "codex" or "gemini"
    std::uint64_t next_at = 0;                      // Unix seconds
    std::optional<std::uint64_t> interval_minutes;  // none: runs once

    // Nothing when acceptable, else the message of the first rule that fails.
    std::optional<std::string> validate_definition() const;
};

struct Task {
    TaskInput input;
    bool enabled = false;
    bool requested = false;
    std::string status;  // "scheduled", "running", "succeeded", "failed" or "interrupted"
    std::optional<std::uint64_t> last_run;
    std::string output;
    std::optional<std::vector<std::string>> changes;  // none: no list (not a git project)
};

bool known_status(std::string_view status);

// The store file's text: one JSON array of tasks. The error is the reader's message.
Result<std::vector<Task>> read_tasks(std::string_view text);
// One definition as the page sends it, by the same rules.
Result<TaskInput> read_input(std::string_view text);

// The store file's pretty form: two-space indentation, no newline at the end. The error is the
// writer's message (a text that is not UTF-8).
Result<std::string> write_tasks(const std::vector<Task>& tasks);
// The same text handed to `write` in order, a piece whenever SPILL_BYTES are made and the rest at
// the end, so a commit can write the file as it goes instead of building all of it.
inline constexpr std::size_t SPILL_BYTES = 1 << 20;
Result<void> write_tasks(std::span<const Task* const> tasks,
                         const std::function<Result<void>(std::string_view)>& write);

// Command arguments: decodes by read_input's rules, throwing json::DecodeError.
void from_json(const nlohmann::json& value, TaskInput& input);

}  // namespace scheduled_tasks::task
