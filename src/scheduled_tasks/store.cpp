#include "scheduled_tasks/store.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <unordered_set>

#include "support/encoding.hpp"
#include "support/fs.hpp"
#include "support/paths.hpp"
#include "support/runtime.hpp"
#include "support/utf8.hpp"

namespace scheduled_tasks::store {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view NO_FOLDER = "Missing scheduler directory";

Result<void> ensure_parent(const fs::path& path) {
    if (!path.has_parent_path()) return fail(std::string(NO_FOLDER));
    std::error_code ec;
    files::create_private_folders(path.parent_path(), ec);
    if (ec) return fail(files::os_error(ec.value()));
    return {};
}

fs::path sibling(fs::path path, const std::string& extension) { return path.replace_extension(extension); }

// The checks of one stored task after it decoded, in order; the first failing one's message.
std::optional<std::string> check(const task::Task& t, std::unordered_set<std::string_view>& ids) {
    if (auto problem = t.input.validate_definition()) return problem;
    const auto& id = t.input.id;
    if (!id || id->empty() || id->size() > task::MAX_ID) return "Invalid saved scheduled task ID";
    if (!ids.insert(*id).second || !task::known_status(t.status) || t.output.size() > task::MAX_OUTPUT)
        return "Invalid saved scheduled task state.";
    return std::nullopt;
}

Result<std::vector<task::Task>> load(const fs::path& path) {
    std::string text;
    auto read = files::read_regular(path.c_str(), text, MAX_FILE_BYTES);
    using Status = files::ReadOutcome::Status;
    if (read.status == Status::TooLarge) return fail("The scheduled task store exceeds its size limit.");
    if (read.status == Status::Failed && read.error == ENOENT) return std::vector<task::Task>{};  // never written
    if (read.status == Status::Failed) return fail("Cannot read scheduled tasks: " + files::os_error(read.error));
    if (read.status == Status::NotRegular) return fail("Cannot read scheduled tasks: not a regular file");
    if (!utf8::valid(text)) return fail("Cannot read scheduled tasks: stream did not contain valid UTF-8");
    auto tasks = task::read_tasks(text);
    if (!tasks) return fail("Cannot read scheduled tasks: " + tasks.error());
    if (tasks->size() > MAX_TASKS) return fail("Too many saved scheduled tasks.");
    std::unordered_set<std::string_view> ids;
    for (const auto& t : *tasks)
        if (auto problem = check(t, ids)) return fail(std::move(*problem));
    return tasks;
}

// A store that cannot be read stays failed until the next start, so the sentence names the file
// and the way out; the file itself is never touched.
std::string unreadable(std::string reason, const fs::path& path) {
    if (!reason.ends_with('.')) reason += '.';
    return reason + " Repair or move " + path.string() + " (Quillmark leaves it as it is), then restart Quillmark.";
}

}  // namespace

Result<Store> Store::open(const fs::path& path) {
    TRY(ensure_parent(path));
    files::Fd lock(::open(sibling(path, "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lock) return fail(files::os_error(errno));
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return fail(std::string(OWNED_ELSEWHERE));
    // From here every failure drops the store and with it the lock, so a failed instance holds none.
    Store store(path, {}, std::move(lock));

    auto loaded = load(path);
    if (!loaded) return fail(unreadable(loaded.error(), path));
    auto tasks = std::move(*loaded);

    // The previous process stopped during these runs: record that at once.
    bool interrupted = false;
    for (auto& t : tasks) {
        if (t.status != "running") continue;
        interrupted = true;
        t.status = "interrupted";
        t.enabled = false;
        t.requested = false;
        t.output = INTERRUPTED_OUTPUT;
    }
    if (interrupted)
        TRY(store.commit(std::move(tasks)));
    else
        store.m_tasks = std::move(tasks);
    return store;
}

Result<void> Store::commit(std::vector<task::Task> tasks) {
    std::vector<const task::Task*> all;
    all.reserve(tasks.size());
    for (const auto& t : tasks) all.push_back(&t);
    TRY(write(all));
    m_tasks = std::move(tasks);
    return {};
}

Result<void> Store::commit_without(const std::function<bool(const task::Task&)>& dropped) {
    std::vector<const task::Task*> kept;
    kept.reserve(m_tasks.size());
    for (const auto& t : m_tasks)
        if (!dropped(t)) kept.push_back(&t);
    TRY(write(kept));
    std::erase_if(m_tasks, dropped);
    return {};
}

Result<void> Store::write(std::span<const task::Task* const> tasks) {
    TRY(ensure_parent(m_path));
    // The replaced file's blocks and cached pages are freed when its last descriptor closes, which
    // at the store's limits costs a good part of writing it: one held across the rename moves that
    // work off the caller's path (and out of the scheduler's lock).
    files::Fd replaced(::open(m_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // Written as it is made: at its limits the store is megabytes of agent output.
    TRY(files::replace_streamed(m_path,
                                [&](files::StreamOut& out) {
                                    return task::write_tasks(tasks,
                                                             [&](std::string_view piece) { return out.write(piece); });
                                },
                                {sibling(m_path, uuid::v4() + ".tmp"), files::Perms::Private, true}));
    // Without a worker the descriptor is closed here, on the caller's path.
    if (replaced) (void)runtime::spawn_blocking([replaced = std::move(replaced)]() mutable { replaced.close(); });
    return {};
}

Scheduler::Scheduler(Result<Store> opened)
    : m_state(opened ? std::variant<Store, std::string>(std::move(*opened))
                     : std::variant<Store, std::string>(opened.error())) {}

Result<void> Scheduler::with_store(const std::function<Result<void>(Store&)>& work) {
    std::lock_guard lock(m_mutex);
    if (m_poisoned) return fail(std::string(BUSY));
    if (auto* error = std::get_if<std::string>(&m_state)) return fail(*error);
    try {
        return work(std::get<Store>(m_state));
    } catch (...) {
        m_poisoned = true;
        throw;
    }
}

void init(app::AppHandle app) {
    auto opened = Store::open(paths::app_data_dir() / "scheduled-tasks.json");
    if (!opened) std::fprintf(stderr, "[scheduler] %s\n", opened.error().c_str());
    if (app) app.shell->managed().manage(std::make_shared<Scheduler>(std::move(opened)));
}

}  // namespace scheduled_tasks::store
