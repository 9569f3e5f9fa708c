#pragma once
// The scheduled-task store: "scheduled-tasks.json" in the application data folder, owned by one
// running instance through an exclusive flock on the sibling "scheduled-tasks.lock".
//
// Lifecycle: init() opens the store once at set-up and registers the Scheduler, holding either the
// open store (lock held until the process exits) or the text of the error that kept it from
// opening (no lock held). Neither case changes while the process runs; the task list changes only
// through a successful commit. The Scheduler's mutex guards the store for a whole operation,
// commit file work included (only freeing the replaced file runs later, on the blocking pool); no
// other lock is taken inside it.

#include <filesystem>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/shell.hpp"
#include "scheduled_tasks/task.hpp"
#include "support/fd.hpp"
#include "support/result.hpp"

namespace scheduled_tasks::store {

inline constexpr std::string_view OWNED_ELSEWHERE =
    "Scheduled tasks are owned by another Quillmark instance. Close it and reopen this app.";
inline constexpr std::string_view BUSY = "Scheduled tasks are busy";
inline constexpr std::uint64_t MAX_FILE_BYTES = 32 * 1024 * 1024;
inline constexpr std::size_t MAX_TASKS = 100;
inline constexpr std::string_view INTERRUPTED_OUTPUT =
    "Quillmark stopped during this run. Check the project before running it again.";

class Store {
public:
    // Opens, checks and (after an interrupted run) repairs the store at `path`; a text for the user
    // on failure, in which case no lock is held. A file that cannot be read or checked is named in
    // the text with what to do about it.
    static Result<Store> open(const std::filesystem::path& path);

    // Writes `tasks` as the file's new content and then makes it the store's list; on failure the
    // file and the list stay as they were. The list is not checked again.
    Result<void> commit(std::vector<task::Task> tasks);
    // commit() of the list less the tasks `dropped` picks, without copying the others.
    Result<void> commit_without(const std::function<bool(const task::Task&)>& dropped);

    const std::vector<task::Task>& tasks() const { return m_tasks; }
    const std::filesystem::path& path() const { return m_path; }

private:
    Store(std::filesystem::path path, std::vector<task::Task> tasks, files::Fd lock)
        : m_path(std::move(path)), m_tasks(std::move(tasks)), m_lock(std::move(lock)) {}

    // Makes the text of `tasks` the file's content; the list is left to the caller.
    Result<void> write(std::span<const task::Task* const> tasks);

    std::filesystem::path m_path;
    std::vector<task::Task> m_tasks;
    files::Fd m_lock;  // holds the flock; closing it releases the lock
};

// The managed state: the open store or the error that kept it from opening, behind one mutex. A
// holder that ends by an exception marks it busy for good, like a poisoned lock.
class Scheduler {
public:
    explicit Scheduler(Result<Store> opened);

    // Runs `work` on the open store with the mutex held; "Scheduled tasks are busy" after an
    // abnormal end of an earlier holder, the open error when the store failed to open.
    Result<void> with_store(const std::function<Result<void>(Store&)>& work);

private:
    std::mutex m_mutex;
    bool m_poisoned = false;
    std::variant<Store, std::string> m_state;
};

// Opens the store in the application data folder and registers the Scheduler with the shell.
// Never fails: a failure goes to standard error as one "[scheduler] " line and is kept as the state.
void init(app::AppHandle app);

}  // namespace scheduled_tasks::store

namespace scheduled_tasks {
using store::init;
}
