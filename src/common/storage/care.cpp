#include "common/storage/care.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string_view>
#include <vector>

#include "common/storage/migrate.hpp"
#include "common/storage/migrations.hpp"
#include "common/storage/sqlite_db.hpp"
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
    if (rc != SQLITE_DONE) return {is_damage(rc) ? Health::Damaged : Health::Unchecked, db.error()};
    if (rows.size() == 1 && rows[0] == "ok") return {Health::Sound, {}};
    return {Health::Damaged, sqlite3_errstr(SQLITE_CORRUPT)};
}

// Read-write, so that a journal left by a crash is rolled back before the pages are judged.
Verdict check_file(const fs::path& file) {
    auto db = Db::open(file, SQLITE_OPEN_READWRITE);
    if (!db) return {Health::Unchecked, db.error()};
    sqlite3_busy_timeout(db->get(), CHECK_BUSY_MS);
    return verdict(*db, "PRAGMA quick_check");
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

Result<fs::path> set_aside(const fs::path& file) {
    const std::string base = file.string() + ".damaged-" + utc_stamp();
    fs::path aside = base;
    for (int n = 2; !rename_new(file, aside); ++n) {
        if (errno != EEXIST || n > 99) return fail(file.string() + ": " + files::os_error(errno));
        aside = base + "-" + std::to_string(n);
    }
    // A journal left beside a new file of this name would be played into it.
    if (auto moved = move_companions(file, aside); !moved) {
        (void)rename_new(aside, file);
        return moved.release_error();
    }
    return aside;
}

void put_back(const fs::path& aside, const fs::path& file) {
    if (!rename_new(aside, file)) return;
    (void)move_companions(aside, file);
}

void remove_database(const fs::path& file) {
    for (std::string_view suffix : {std::string_view(), COMPANIONS[0]})
        (void)::unlink(with_suffix(file, suffix).c_str());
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

// A new database with the current schema and every row of the damaged one's tables, each table read
// in full without its indexes. A table that cannot be read in full fails the whole copy.
Result<void> copy_rows(const fs::path& damaged, const fs::path& into) {
    Db db = TRY(Db::open(into, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
    TRY(migrations::apply(db));
    {
        Statement attach = TRY(db.prepare("ATTACH DATABASE ? AS damaged"));
        sqlite3_bind_text(attach.get(), 1, damaged.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(attach.get()) != SQLITE_DONE) return fail(db.error());
    }
    auto tables = TRY(column_of_rows(db,
                                     "SELECT name FROM main.sqlite_master WHERE type = 'table' "
                                     "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' AND name <> ? ORDER BY name",
                                     {std::string(migrations::BOOKKEEPING_TABLE)}));
    TRY(db.exec("BEGIN"));
    for (const auto& table : tables) {
        auto columns = TRY(column_of_rows(db,
                                          "SELECT name FROM pragma_table_info(?1, 'main') WHERE name IN "
                                          "(SELECT name FROM pragma_table_info(?1, 'damaged')) ORDER BY cid",
                                          {table}));
        if (columns.empty()) continue;  // a table the damaged file's version did not have
        std::string list;
        for (const auto& column : columns) list += (list.empty() ? "" : ", ") + identifier(column);
        if (auto copied = db.exec("INSERT INTO main." + identifier(table) + " (" + list + ") SELECT " + list +
                                  " FROM damaged." + identifier(table) + " NOT INDEXED");
            !copied) {
            (void)db.exec("ROLLBACK");
            return fail(table + ": " + copied.error());
        }
    }
    TRY(db.exec("COMMIT"));
    TRY(db.exec("DETACH DATABASE damaged"));
    return verified(db);
}

std::int64_t modified_ms(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return 0;
    return std::int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

fs::path kept(const fs::path& file, int generation) { return with_suffix(file, ".kept-" + std::to_string(generation)); }

// The newest kept copy that is sound, copied into `into`; answers the copy's time.
Result<std::int64_t> restore_kept(const fs::path& file, const fs::path& into) {
    std::string why = "there is no kept copy";
    for (int generation : {1, 2}) {
        fs::path copy = kept(file, generation);
        struct stat st {};
        if (::lstat(copy.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        auto restored = [&]() -> Result<void> {
            Db source = TRY(Db::open(copy, SQLITE_OPEN_READONLY));
            if (Verdict v = verdict(source, "PRAGMA quick_check"); v.health != Health::Sound)
                return fail(copy.string() + ": " + (v.cause.empty() ? "not sound" : v.cause));
            Db target = TRY(Db::open(into, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
            TRY(backup(source, target));
            return verified(target);
        }();
        if (restored) return modified_ms(copy);
        why = restored.error();
        remove_database(into);
    }
    return fail(why);
}

std::mutex& last_lock() {
    static std::mutex lock;
    return lock;
}

std::optional<Mended>& last() {
    static std::optional<Mended> slot;
    return slot;
}

const char* describe(How how) {
    return how == How::RowsCopied ? "its rows were copied into a new file" : "the kept copy was restored";
}

}  // namespace

Checked check_and_mend(const fs::path& file) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return {};
    Verdict found = check_file(file);
    if (found.health != Health::Damaged) return {found.health, std::nullopt};
    std::fprintf(stderr, "[storage] %s is damaged: %s\n", file.c_str(), found.cause.c_str());

    auto aside = set_aside(file);
    if (!aside) {
        std::fprintf(stderr, "[storage] the damaged database could not be set aside: %s\n", aside.error().c_str());
        return {Health::Damaged, std::nullopt};
    }
    for (How how : {How::RowsCopied, How::Restored}) {
        fs::path temp = with_suffix(file, ".mending-" + files::random_suffix());
        Result<std::int64_t> made = std::int64_t{0};
        if (how == How::RowsCopied) {
            if (auto copied = copy_rows(*aside, temp); !copied) made = copied.release_error();
        } else {
            made = restore_kept(file, temp);
        }
        if (made && rename_new(temp, file)) {
            sync_folder(file.parent_path());
            std::fprintf(stderr, "[storage] %s was mended: %s; the damaged file is kept as %s\n", file.c_str(),
                         describe(how), aside->c_str());
            Mended mended{how, found.cause, file, *aside, *made};
            std::lock_guard guard(last_lock());
            last() = mended;
            return {Health::Mended, std::move(mended)};
        }
        std::fprintf(stderr, "[storage] %s: %s\n",
                     how == How::RowsCopied ? "the rows could not be copied" : "no copy could be restored",
                     made ? files::os_error(errno).c_str() : made.error().c_str());
        remove_database(temp);
    }
    put_back(*aside, file);
    return {Health::Damaged, std::nullopt};
}

std::optional<Mended> last_mended() {
    std::lock_guard guard(last_lock());
    return last();
}

Result<void> keep_copy(Db& db, const fs::path& file) {
    fs::path temp = with_suffix(file, ".kept-new-" + files::random_suffix());
    auto made = [&]() -> Result<void> {
        Db target = TRY(Db::open(temp, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
        TRY(backup(db, target));
        if (::chmod(temp.c_str(), 0600) != 0) return fail(temp.string() + ": " + files::os_error(errno));
        return {};
    }();
    if (made) {
        if (::rename(kept(file, 1).c_str(), kept(file, 2).c_str()) != 0 && errno != ENOENT)
            made = fail(kept(file, 1).string() + ": " + files::os_error(errno));
        else if (::rename(temp.c_str(), kept(file, 1).c_str()) != 0)
            made = fail(kept(file, 1).string() + ": " + files::os_error(errno));
    }
    if (!made)
        remove_database(temp);
    else
        sync_folder(file.parent_path());
    return made;
}

}  // namespace storage::care
