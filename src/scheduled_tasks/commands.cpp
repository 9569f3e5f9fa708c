/*
 * Three of the commands answer PLATFORM_MESSAGE at once; deleting a project's tasks runs inside
 * the Scheduler, whose mutex stays held until the shortened list is written.
 */
#include "scheduled_tasks/commands.hpp"

namespace scheduled_tasks::commands {

Result<void> scheduled_tasks_list(app::State<store::Scheduler>) { return fail(std::string(PLATFORM_MESSAGE)); }

Result<void> scheduled_tasks_save(app::State<store::Scheduler>, task::TaskInput) {
    return fail(std::string(PLATFORM_MESSAGE));
}

Result<void> scheduled_tasks_action(app::State<store::Scheduler>, std::string, std::string) {
    return fail(std::string(PLATFORM_MESSAGE));
}

Result<void> scheduled_tasks_delete_project(app::State<store::Scheduler> scheduler, std::string project_id) {
    // Capturing by reference works because with_store runs the lambda before returning. A store
    // that failed to open answers its open error here.
    return scheduler.value.with_store([&](store::Store& store) {
        return store.commit_without([&](const task::Task& t) { return t.input.project_id == project_id; });
    });
}

}  // namespace scheduled_tasks::commands
