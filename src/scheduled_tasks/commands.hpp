#pragma once
// The page's scheduled-task commands. This build has no task runner: listing, saving and acting on
// tasks answer the platform message once their arguments decode, touching neither the store nor its
// mutex; removing a deleted project's tasks works.

#include <string>
#include <string_view>

#include "core/command_spec.hpp"
#include "scheduled_tasks/store.hpp"
#include "scheduled_tasks/task.hpp"
#include "support/result.hpp"

namespace scheduled_tasks::commands {

inline constexpr std::string_view PLATFORM_MESSAGE =
    "Automatic agent scheduling is currently available on Windows only. Calendar events remain available.";

Result<void> scheduled_tasks_list(app::State<store::Scheduler>);
Result<void> scheduled_tasks_save(app::State<store::Scheduler>, task::TaskInput input);
Result<void> scheduled_tasks_action(app::State<store::Scheduler>, std::string id, std::string action);
// Drops every task of the project, keeps the others in order, and writes the store every time.
Result<void> scheduled_tasks_delete_project(app::State<store::Scheduler> scheduler, std::string project_id);

}  // namespace scheduled_tasks::commands
