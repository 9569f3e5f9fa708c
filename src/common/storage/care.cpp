#include "common/storage/care.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <regex>
#include <set>
#include <string_view>
#include <vector>

#include "common/storage/migrate.hpp"
#include "common/storage/migrations.hpp"
#include "common/storage/sqlite_db.hpp"
#include "common/storage/workspace_rules.hpp"
#include "support/fd.hpp"
#include "support/fs.hpp"

namespace storage::care {
namespace {

namespace fs = std::filesystem;

// SQLite's companions of a database file; they travel with it.
constexpr std::array<std::string_view, 3> COMPANIONS = {"-journal", "-wal", "-shm"};
// A start check that meets a lock leaves the file to the open, which waits and reports.
constexpr int CHECK_BUSY_MS = 200;

fs::path with_suffix(const fs::path& file, std::string_view suffix) {
    return fs::path(file.string() + std::string(suffix));
}

bool is_damage(int code) {
    code &= 0xff;
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

struct Verdict {
    Health health = Health::Unchecked;
    std::string cause;
};

// "3 damaged pages (pages 4, 7, 9)": the pages the check's answer names; else its first line.
std::string damage_found(const std::vector<std::string>& rows) {
    static const std::regex PAGE(R"((?:^|[^a-z])[Pp]age (\d+))");
    std::set<long> pages;
    for (const auto& row : rows)
        for (std::sregex_iterator it(row.begin(), row.end(), PAGE), done; it != done; ++it)
            pages.insert(std::stol((*it)[1].str()));
    if (pages.empty()) {
        for (const auto& row : rows)
            if (!row.empty() && row.rfind("***", 0) != 0) return row;
        return sqlite3_errstr(SQLITE_CORRUPT);
    }
    std::string list;
    for (long page : pages) list += (list.empty() ? "" : ", ") + std::to_string(page);
    bool one = pages.size() == 1;
    return std::to_string(pages.size()) + (one ? " damaged page (page " : " damaged pages (pages ") + list + ")";
}

// "ok" alone means sound; any other answer, or a read that meets damage, means damaged.
Verdict verdict(Db& db, const char* pragma) {
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db.get(), pragma, -1, &raw, nullptr);
    Statement stmt(raw);
    if (rc != SQLITE_OK) return {is_damage(rc) ? Health::Damaged : Health::Unchecked, db.error()};
    std::vector<std::string> rows;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
        rows.emplace_back(text ? text : "");
    }
    if (rc != SQLITE_DONE) {
        // The check may name the damage before it stops on it.
        if (!is_damage(rc)) return {Health::Unchecked, db.error()};
        return {Health::Damaged, rows.empty() ? db.error() : damage_found(rows)};
    }
    if (rows.size() == 1 && rows[0] == "ok") return {Health::Sound, {}};
    return {Health::Damaged, damage_found(rows)};
}

enum class Workspace { Absent, Whole, Unreadable };

// Whole: the stored workspace is one the page takes.
Workspace workspace_of(Db& db, std::string* why = nullptr) {
    auto stmt = db.prepare("SELECT value FROM terminal_state WHERE key = ?");
    if (!stmt) {
        if (why) *why = stmt.error();
        return stmt.error().rfind("no such table", 0) == 0 ? Workspace::Absent : Workspace::Unreadable;
    }
    sqlite3_bind_text(stmt->get(), 1, WORKSPACE_KEY.data(), static_cast<int>(WORKSPACE_KEY.size()), SQLITE_STATIC);
    int rc = sqlite3_step(stmt->get());
    if (rc == SQLITE_DONE) return Workspace::Absent;
    if (rc != SQLITE_ROW) {
        if (why) *why = db.error();
        return Workspace::Unreadable;
    }
    if (sqlite3_column_type(stmt->get(), 0) == SQLITE_NULL) return Workspace::Absent;
    std::string_view text(reinterpret_cast<const char*>(sqlite3_column_text(stmt->get(), 0)),
                          static_cast<std::size_t>(sqlite3_column_bytes(stmt->get(), 0)));
    auto refused = workspace_rules::refusal(text);
    if (!refused) return Workspace::Whole;
    if (why) *why = std::move(*refused);
    return Workspace::Unreadable;
}

struct FileCheck {
    Verdict verdict;
    Workspace workspace = Workspace::Absent;
    std::string workspace_why;
};

// Read-write, so that a journal left by a crash is rolled back before the pages are judged.
FileCheck check_file(const fs::path& file) {
    FileCheck out;
    auto db = Db::open(file, SQLITE_OPEN_READWRITE);
    if (!db) {
        out.verdict = {Health::Unchecked, db.error()};
        return out;
    }
    sqlite3_busy_timeout(db->get(), CHECK_BUSY_MS);
    out.verdict = verdict(*db, "PRAGMA quick_check");
    if (out.verdict.health == Health::Sound) out.workspace = workspace_of(*db, &out.workspace_why);
    return out;
}

Result<void> verified(Db& db) {
    Verdict v = verdict(db, "PRAGMA integrity_check");
    if (v.health != Health::Sound) return fail(v.cause.empty() ? "the result is not sound" : v.cause);
    return {};
}

bool rename_new(const fs::path& from, const fs::path& to) {
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

void sync_folder(const fs::path& dir) {
    files::Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) (void)::fsync(fd.get());
}

std::string utc_stamp() {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &parts);
    return text;
}

bool is_regular(const fs::path& file, off_t* size = nullptr) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (size) *size = st.st_size;
    return true;
}

// Moves the companions of `from` to those of `to`; those already moved go back on a failure.
Result<void> move_companions(const fs::path& from, const fs::path& to) {
    for (std::size_t i = 0; i < COMPANIONS.size(); ++i) {
        fs::path source = with_suffix(from, COMPANIONS[i]);
        if (rename_new(source, with_suffix(to, COMPANIONS[i])) || errno == ENOENT) continue;
        std::string error = source.string() + ": " + files::os_error(errno);
        for (std::size_t j = 0; j < i; ++j)
            (void)rename_new(with_suffix(to, COMPANIONS[j]), with_suffix(from, COMPANIONS[j]));
        return fail(std::move(error));
    }
    return {};
}

// The first of "{base}", "{base}-2", ... that `place` could take: it answers whether it did, with
// errno EEXIST when the name was taken.
template <typename Place>
Result<fs::path> first_free_name(const std::string& base, Place place) {
    for (int n = 1;; ++n) {
        fs::path name = n == 1 ? fs::path(base) : fs::path(base + "-" + std::to_string(n));
        if (place(name)) return name;
        if (errno != EEXIST || n >= 99) return fail(name.string() + ": " + files::os_error(errno));
    }
}

std::string aside_base(const fs::path& file) { return file.string() + ".damaged-" + utc_stamp(); }

Result<fs::path> set_aside(const fs::path& file) {
    fs::path aside =
        TRY(first_free_name(aside_base(file), [&](const fs::path& name) { return rename_new(file, name); }));
    // A journal left beside a new file of this name would be played into it.
    if (auto moved = move_companions(file, aside); !moved) {
        (void)rename_new(aside, file);
        return moved.release_error();
    }
    return aside;
}

void remove_database(const fs::path& file) {
    for (std::string_view suffix : {std::string_view(), COMPANIONS[0]})
        (void)::unlink(with_suffix(file, suffix).c_str());
}

// A new database file of this process's own, private before SQLite writes a byte (its journal
// takes the file's mode).
Result<Db> create_private(const fs::path& file) {
    files::Fd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return fail(file.string() + ": " + files::os_error(errno));
    return Db::open(file, SQLITE_OPEN_READWRITE);
}

fs::path temporary(const fs::path& file, std::string_view kind) {
    return with_suffix(file, std::string(kind) + files::random_suffix());
}

constexpr std::string_view KEPT_NEW = ".kept-new-";
constexpr std::string_view MENDING = ".mending-";

void (*step_hook)(std::string_view) = nullptr;

void step(std::string_view name) {
    if (step_hook) step_hook(name);
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The name "{file}.damaged-..." that a repair cut short gave the file as it is now.
std::optional<fs::path> earlier_aside(const fs::path& file) {
    struct stat st {
    }, other{};
    if (::lstat(file.c_str(), &st) != 0) return std::nullopt;
    const std::string prefix = file.filename().string() + ".damaged-";
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(file.parent_path(), error)) {
        if (entry.path().filename().string().rfind(prefix, 0) != 0) continue;
        if (::lstat(entry.path().c_str(), &other) == 0 && S_ISREG(other.st_mode) && same_file(st, other))
            return entry.path();
    }
    return std::nullopt;
}

// The bytes of `file` in a new private file beside it, synced; answers its name.
Result<fs::path> copy_bytes(const fs::path& file) {
    fs::path temp = temporary(file, MENDING);
    auto copied = [&]() -> Result<void> {
        files::Fd in(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!in) return fail(file.string() + ": " + files::os_error(errno));
        files::Fd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out) return fail(temp.string() + ": " + files::os_error(errno));
        std::array<char, 1 << 16> buffer{};
        for (;;) {
            ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return fail(file.string() + ": " + files::os_error(errno));
            if (got == 0) break;
            TRY(files::write_all(out.get(), std::string_view(buffer.data(), static_cast<std::size_t>(got))));
        }
        if (::fsync(out.get()) != 0) return fail(temp.string() + ": " + files::os_error(errno));
        return {};
    }();
    if (!copied) {
        (void)::unlink(temp.c_str());
        return copied.release_error();
    }
    return temp;
}

// A new file of this process's, `temp`, under the first free name of a file set aside.
Result<fs::path> named_aside(const fs::path& temp, const fs::path& file) {
    auto named = first_free_name(aside_base(file), [&](const fs::path& name) { return rename_new(temp, name); });
    if (!named) remove_database(temp);
    return named;
}

// Gives the file as it is a second name, "{file}.damaged-{UTC time}" (a hard link; a copy where the
// file system has none), and moves its journal there. The file itself stays at its name until a
// mended one replaces it in one rename: whenever the process ends, the database is there, and a
// repair cut short leaves only a name the next one uses again.
Result<fs::path> keep_aside(const fs::path& file) {
    fs::path aside;
    if (auto earlier = earlier_aside(file)) {
        aside = *earlier;
    } else {
        int refused = 0;
        auto linked = first_free_name(aside_base(file), [&](const fs::path& name) {
            if (::link(file.c_str(), name.c_str()) == 0) return true;
            refused = errno;
            return false;
        });
        if (linked) {
            aside = *linked;
        } else if (refused == EPERM || refused == EOPNOTSUPP || refused == EMLINK || refused == ENOSYS) {
            fs::path copy = TRY(copy_bytes(file));
            aside = TRY(named_aside(copy, file));
        } else {
            return linked.release_error();
        }
    }
    // A journal left beside the mended file would be played into it.
    if (auto moved = move_companions(file, aside); !moved) {
        (void)::unlink(aside.c_str());
        return moved.release_error();
    }
    sync_folder(file.parent_path());
    return aside;
}

// The mended `temp` takes the place of `file` in one rename, after the file as it was is kept
// aside; answers where. When it fails, the file is as it was.
Result<fs::path> replace_keeping_aside(const fs::path& temp, const fs::path& file) {
    fs::path aside = TRY(keep_aside(file));
    step("aside");
    if (::rename(temp.c_str(), file.c_str()) != 0) {
        std::string error = file.string() + ": " + files::os_error(errno);
        (void)move_companions(aside, file);
        (void)::unlink(aside.c_str());  // a second name of the file, or a copy of it
        return fail(std::move(error));
    }
    sync_folder(file.parent_path());
    return aside;
}

// A kill between making a temporary database and renaming it leaves it (and its journal) behind.
void remove_leftovers(const fs::path& file) {
    const std::string name = file.filename().string();
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(file.parent_path(), error)) {
        const std::string other = entry.path().filename().string();
        if (other.rfind(name, 0) != 0) continue;
        std::string_view rest = std::string_view(other).substr(name.size());
        if (rest.rfind(KEPT_NEW, 0) != 0 && rest.rfind(MENDING, 0) != 0) continue;
        if (is_regular(entry.path())) (void)::unlink(entry.path().c_str());
    }
}

Result<void> backup(Db& source, Db& target) {
    sqlite3_backup* copy = sqlite3_backup_init(target.get(), "main", source.get(), "main");
    if (!copy) return fail(target.error());
    int rc = sqlite3_backup_step(copy, -1);
    int finished = sqlite3_backup_finish(copy);
    if (rc != SQLITE_DONE) return fail(sqlite3_errstr(rc));
    if (finished != SQLITE_OK) return fail(target.error());
    return {};
}

std::string identifier(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

Result<std::vector<std::string>> column_of_rows(Db& db, const std::string& sql, const std::vector<std::string>& binds) {
    Statement stmt = TRY(db.prepare(sql));
    for (std::size_t i = 0; i < binds.size(); ++i)
        sqlite3_bind_text(stmt.get(), static_cast<int>(i + 1), binds[i].c_str(), -1, SQLITE_TRANSIENT);
    std::vector<std::string> out;
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW)
        out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0)));
    if (rc != SQLITE_DONE) return fail(db.error());
    return out;
}

Result<void> attach_damaged(Db& db, const fs::path& damaged) {
    Statement attach = TRY(db.prepare("ATTACH DATABASE ? AS damaged"));
    sqlite3_bind_text(attach.get(), 1, damaged.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(attach.get()) != SQLITE_DONE) return fail(db.error());
    return {};
}

Result<std::vector<std::string>> tables_of(Db& db) {
    return column_of_rows(db,
                          "SELECT name FROM main.sqlite_master WHERE type = 'table' "
                          "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' AND name <> ? ORDER BY name",
                          {std::string(migrations::BOOKKEEPING_TABLE)});
}

// Replaces main's rows of `table` by those of the attached damaged file, read in full without its
// indexes. A table the damaged file's version did not have is left as it is.
Result<void> take_table(Db& db, const std::string& table) {
    auto columns = TRY(column_of_rows(db,
                                      "SELECT name FROM pragma_table_info(?1, 'main') WHERE name IN "
                                      "(SELECT name FROM pragma_table_info(?1, 'damaged')) ORDER BY cid",
                                      {table}));
    if (columns.empty()) return {};
    std::string list;
    for (const auto& column : columns) list += (list.empty() ? "" : ", ") + identifier(column);
    TRY(db.exec("DELETE FROM main." + identifier(table)));
    return db.exec("INSERT INTO main." + identifier(table) + " (" + list + ") SELECT " + list + " FROM damaged." +
                   identifier(table) + " NOT INDEXED");
}

// A new database with the current schema and every row of the damaged one's tables. A table that
// cannot be read in full fails the whole copy.
Result<void> copy_rows(const fs::path& damaged, const fs::path& into) {
    Db db = TRY(create_private(into));
    TRY(migrations::apply(db));
    TRY(attach_damaged(db, damaged));
    auto tables = TRY(tables_of(db));
    TRY(db.exec("BEGIN"));
    for (const auto& table : tables) {
        if (auto copied = take_table(db, table); !copied) {
            (void)db.exec("ROLLBACK");
            return fail(table + ": " + copied.error());
        }
    }
    TRY(db.exec("COMMIT"));
    TRY(db.exec("DETACH DATABASE damaged"));
    return verified(db);
}

// Every row and every value of `table` reads, without its indexes.
bool reads_whole(Db& db, const std::string& table) {
    auto stmt = db.prepare("SELECT * FROM " + identifier(table) + " NOT INDEXED");
    if (!stmt) return false;
    int columns = sqlite3_column_count(stmt->get());
    int rc;
    while ((rc = sqlite3_step(stmt->get())) == SQLITE_ROW)
        for (int column = 0; column < columns; ++column) (void)sqlite3_column_blob(stmt->get(), column);
    return rc == SQLITE_DONE;
}

// Over a restored copy: every table that still reads whole from the damaged file is taken from
// there; answers the tables left as the copy had them. The tables are tried on a connection of
// their own first: a read that meets the damage leaves the attaching connection unable to go on.
std::vector<std::string> take_readable_tables(Db& db, const fs::path& damaged) {
    auto tables = tables_of(db);
    if (!tables) return {};
    std::vector<std::string> readable, from_copy;
    {
        auto source = Db::open(damaged, SQLITE_OPEN_READONLY);
        for (const auto& table : *tables)
            (source && reads_whole(*source, table) ? readable : from_copy).push_back(table);
    }
    if (readable.empty()) return from_copy;
    auto taken = [&]() -> Result<void> {
        TRY(attach_damaged(db, damaged));
        TRY(db.exec("BEGIN"));
        for (const auto& table : readable) {
            if (auto copied = take_table(db, table); !copied) {
                (void)db.exec("ROLLBACK");
                return copied;
            }
        }
        TRY(db.exec("COMMIT"));
        return db.exec("DETACH DATABASE damaged");
    }();
    if (!taken) {
        std::fprintf(stderr, "[storage] the readable tables could not be taken: %s\n", taken.error().c_str());
        (void)db.exec("DETACH DATABASE damaged");
        return *tables;
    }
    return from_copy;
}

std::int64_t modified_ms(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return 0;
    return std::int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

fs::path kept(const fs::path& file, int generation) { return with_suffix(file, ".kept-" + std::to_string(generation)); }

Result<Db> open_sound_copy(const fs::path& copy) {
    if (!is_regular(copy)) return fail(copy.string() + ": there is no such copy");
    Db source = TRY(Db::open(copy, SQLITE_OPEN_READONLY));
    if (Verdict v = verdict(source, "PRAGMA quick_check"); v.health != Health::Sound)
        return fail(copy.string() + ": " + (v.cause.empty() ? "not sound" : v.cause));
    return source;
}

// The newest sound kept copy copied into `into`, with the tables that read whole from `damaged`
// (when given) taken from there instead; answers the copy's time.
Result<std::int64_t> restore_kept(const fs::path& file, const fs::path* damaged, const fs::path& into, Mended& mended) {
    std::string why;
    for (int generation : {1, 2}) {
        fs::path copy = kept(file, generation);
        if (!is_regular(copy)) continue;
        auto restored = [&]() -> Result<void> {
            Db source = TRY(open_sound_copy(copy));
            Db target = TRY(create_private(into));
            TRY(backup(source, target));
            auto tables = TRY(tables_of(target));
            mended.from_copy = damaged ? take_readable_tables(target, *damaged) : tables;
            mended.read_whole = static_cast<int>(tables.size() - mended.from_copy.size());
            return verified(target);
        }();
        if (restored) return modified_ms(copy);
        why += (why.empty() ? "" : "; ") + restored.error();
        remove_database(into);
    }
    return fail(why.empty() ? "there is no kept copy" : why);
}

// A workspace in `db` that does not parse is replaced by the one of the newest kept copy whose
// workspace parses, or removed; answers that copy's time (0 when none had one).
Result<std::int64_t> mend_workspace(Db& db, const fs::path& file) {
    for (int generation : {1, 2}) {
        fs::path copy = kept(file, generation);
        auto source = open_sound_copy(copy);
        if (!source || workspace_of(*source) != Workspace::Whole) continue;
        Statement read = TRY(source->prepare("SELECT value, updated_at FROM terminal_state WHERE key = ?"));
        sqlite3_bind_text(read.get(), 1, WORKSPACE_KEY.data(), static_cast<int>(WORKSPACE_KEY.size()), SQLITE_STATIC);
        if (sqlite3_step(read.get()) != SQLITE_ROW) continue;
        Statement write =
            TRY(db.prepare("INSERT INTO terminal_state (key, value, updated_at) VALUES (?, ?, ?) "
                           "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at"));
        sqlite3_bind_text(write.get(), 1, WORKSPACE_KEY.data(), static_cast<int>(WORKSPACE_KEY.size()), SQLITE_STATIC);
        sqlite3_bind_value(write.get(), 2, sqlite3_column_value(read.get(), 0));
        sqlite3_bind_value(write.get(), 3, sqlite3_column_value(read.get(), 1));
        if (sqlite3_step(write.get()) != SQLITE_DONE) return fail(db.error());
        return modified_ms(copy);
    }
    Statement drop = TRY(db.prepare("DELETE FROM terminal_state WHERE key = ?"));
    sqlite3_bind_text(drop.get(), 1, WORKSPACE_KEY.data(), static_cast<int>(WORKSPACE_KEY.size()), SQLITE_STATIC);
    if (sqlite3_step(drop.get()) != SQLITE_DONE) return fail(db.error());
    return std::int64_t{0};
}

// The whole file with its workspace mended, in `into`.
Result<std::int64_t> copy_mending_workspace(const fs::path& file, const fs::path& into) {
    Db source = TRY(Db::open(file, SQLITE_OPEN_READONLY));
    Db target = TRY(create_private(into));
    TRY(backup(source, target));
    std::int64_t time = TRY(mend_workspace(target, file));
    TRY(verified(target));
    return time;
}

Mended report(How how, Found found, std::string cause, fs::path file, fs::path aside = {}) {
    Mended out;
    out.how = how;
    out.found = found;
    out.cause = std::move(cause);
    out.file = std::move(file);
    out.aside = std::move(aside);
    return out;
}

std::mutex& last_lock() {
    static std::mutex lock;
    return lock;
}

std::optional<Mended>& last() {
    static std::optional<Mended> slot;
    return slot;
}

// The file that could not be mended, as it was then: the same file is not checked again.
struct Unmendable {
    fs::path file;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t modified = 0;
    bool operator==(const Unmendable&) const = default;
};

std::optional<Unmendable>& unmendable() {
    static std::optional<Unmendable> slot;
    return slot;
}

Unmendable identity(const fs::path& file) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) return {file};
    return {file, st.st_dev, st.st_ino, st.st_size,
            std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

Checked remember(Health health, Mended mended) {
    std::lock_guard guard(last_lock());
    last() = mended;
    if (mended.how == How::Failed && health == Health::Damaged) unmendable() = identity(mended.file);
    return {health, std::move(mended)};
}

const char* describe(How how) {
    switch (how) {
        case How::RowsCopied: return "its rows were copied into a new file";
        case How::Restored: return "a kept copy was restored";
        case How::Workspace: return "its workspace was mended";
        case How::Failed: break;
    }
    return "";
}

bool into_place(const fs::path& temp, const fs::path& file) {
    if (!rename_new(temp, file)) return false;
    sync_folder(file.parent_path());
    return true;
}

// A missing or empty file: the newest sound kept copy comes back. Copies that are not sound are
// set aside, so that a start from nothing cannot rotate them away.
Checked mend_absent(const fs::path& file, bool empty) {
    if (!is_regular(kept(file, 1)) && !is_regular(kept(file, 2))) return {};
    Mended mended = report(How::Restored, empty ? Found::Empty : Found::Missing,
                           empty ? "the file was empty" : "the file was missing", file);
    std::fprintf(stderr, "[storage] %s: %s\n", file.c_str(), mended.cause.c_str());
    fs::path temp = temporary(file, MENDING);
    auto made = restore_kept(file, nullptr, temp, mended);
    if (made) {
        step("mended");
        Result<fs::path> placed = fs::path();
        if (empty) {
            placed = replace_keeping_aside(temp, file);
        } else if (!into_place(temp, file)) {
            placed = fail(file.string() + ": " + files::os_error(errno));
        }
        if (placed) {
            std::fprintf(stderr, "[storage] %s was restored from a kept copy\n", file.c_str());
            mended.aside = *placed;
            mended.copy_time_ms = *made;
            return remember(Health::Mended, std::move(mended));
        }
        made = placed.release_error();
    }
    remove_database(temp);
    std::fprintf(stderr, "[storage] no copy could be restored: %s\n", made.error().c_str());
    mended.how = How::Failed;
    mended.aside.clear();
    mended.from_copy.clear();
    mended.read_whole = 0;
    mended.failures.push_back(made.error());
    for (int generation : {1, 2}) {
        fs::path copy = kept(file, generation);
        if (!is_regular(copy)) continue;
        bool sound = static_cast<bool>(open_sound_copy(copy));
        auto aside = sound ? Result<fs::path>(copy) : set_aside(copy);
        mended.kept.push_back(aside ? *aside : copy);
    }
    return remember(Health::Unchecked, std::move(mended));
}

// A sound file whose workspace the page would refuse: copied whole with the workspace of the newest
// kept copy whose workspace it takes (or none), and the file as it was kept aside.
Checked mend_workspace_of(const fs::path& file, const std::string& why) {
    std::fprintf(stderr, "[storage] %s: %s\n", file.c_str(), why.c_str());
    fs::path temp = temporary(file, MENDING);
    auto made = copy_mending_workspace(file, temp);
    Result<fs::path> aside = made ? (step("mended"), replace_keeping_aside(temp, file)) : made.release_error();
    if (aside) {
        std::fprintf(stderr, "[storage] %s: the workspace was %s; the file as it was is kept as %s\n", file.c_str(),
                     *made ? "restored from a kept copy" : "left out", aside->c_str());
        Mended mended = report(How::Workspace, Found::Workspace, why, file, *aside);
        mended.copy_time_ms = *made;
        return remember(Health::Mended, std::move(mended));
    }
    std::fprintf(stderr, "[storage] the workspace could not be mended: %s\n", aside.error().c_str());
    remove_database(temp);
    return {Health::Damaged, std::nullopt};
}

}  // namespace

Checked check_and_mend(const fs::path& file) {
    remove_leftovers(file);
    off_t size = 0;
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) return errno == ENOENT ? mend_absent(file, false) : Checked{};
    if (!is_regular(file, &size)) return {};
    if (size == 0) return mend_absent(file, true);
    {
        std::lock_guard guard(last_lock());
        if (unmendable() && *unmendable() == identity(file)) return {Health::Damaged, std::nullopt};
    }
    FileCheck found = check_file(file);
    if (found.verdict.health == Health::Sound && found.workspace == Workspace::Unreadable)
        return mend_workspace_of(file, found.workspace_why);
    if (found.verdict.health != Health::Damaged) return {found.verdict.health, std::nullopt};
    const std::string& cause = found.verdict.cause;
    std::fprintf(stderr, "[storage] %s is damaged: %s\n", file.c_str(), cause.c_str());

    Mended failed = report(How::Failed, Found::Damaged, cause, file);
    for (How how : {How::RowsCopied, How::Restored}) {
        fs::path temp = temporary(file, MENDING);
        Mended mended = report(how, Found::Damaged, cause, file);
        Result<std::int64_t> made = std::int64_t{0};
        if (how == How::RowsCopied) {
            if (auto copied = copy_rows(file, temp); !copied) made = copied.release_error();
        } else {
            made = restore_kept(file, &file, temp, mended);
        }
        Result<fs::path> aside = fs::path();
        if (made) {
            {
                // The rows read whole, but a workspace among them that the page would refuse is not kept.
                auto db = Db::open(temp, SQLITE_OPEN_READWRITE);
                if (db && workspace_of(*db) == Workspace::Unreadable) (void)mend_workspace(*db, file);
            }
            step("mended");
            aside = replace_keeping_aside(temp, file);
        } else {
            aside = made.release_error();
        }
        if (aside) {
            std::fprintf(stderr, "[storage] %s was mended: %s; the damaged file is kept as %s\n", file.c_str(),
                         describe(how), aside->c_str());
            mended.aside = *aside;
            mended.copy_time_ms = *made;
            return remember(Health::Mended, std::move(mended));
        }
        std::string why = aside.error();
        std::fprintf(stderr, "[storage] %s: %s\n",
                     how == How::RowsCopied ? "the rows could not be copied" : "no copy could be restored",
                     why.c_str());
        failed.failures.push_back(std::move(why));
        remove_database(temp);
    }
    failed.kept.push_back(file);
    for (int generation : {1, 2})
        if (is_regular(kept(file, generation))) failed.kept.push_back(kept(file, generation));
    return remember(Health::Damaged, std::move(failed));
}

Result<fs::path> keep_as_it_is(Db& db, const fs::path& file) {
    fs::path temp = temporary(file, KEPT_NEW);
    auto made = [&]() -> Result<void> {
        Db target = TRY(create_private(temp));
        return backup(db, target);
    }();
    if (!made) {
        remove_database(temp);
        return made.release_error();
    }
    fs::path aside = TRY(named_aside(temp, file));
    sync_folder(file.parent_path());
    return aside;
}

void set_step_hook(void (*hook)(std::string_view step)) { step_hook = hook; }

std::optional<Mended> last_mended() {
    std::lock_guard guard(last_lock());
    return last();
}

Result<bool> keep_copy(Db& db, const fs::path& file) {
    switch (workspace_of(db)) {
        case Workspace::Whole: break;
        case Workspace::Unreadable: return false;
        case Workspace::Absent: {
            auto newest = open_sound_copy(kept(file, 1));
            if (newest && workspace_of(*newest) == Workspace::Whole) return false;
            break;
        }
    }
    fs::path temp = temporary(file, KEPT_NEW);
    auto made = [&]() -> Result<void> {
        Db target = TRY(create_private(temp));
        return backup(db, target);
    }();
    if (made) {
        if (::rename(kept(file, 1).c_str(), kept(file, 2).c_str()) != 0 && errno != ENOENT)
            made = fail(kept(file, 1).string() + ": " + files::os_error(errno));
        else if (::rename(temp.c_str(), kept(file, 1).c_str()) != 0)
            made = fail(kept(file, 1).string() + ": " + files::os_error(errno));
    }
    if (!made) {
        remove_database(temp);
        return made.release_error();
    }
    sync_folder(file.parent_path());
    return true;
}

}  // namespace storage::care
