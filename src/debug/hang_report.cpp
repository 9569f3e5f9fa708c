/*
 * Writes a declared hang to disk as JSON and returns the path, or a fixed text when that fails.
 * The folder is walked level by level with open descriptors, and pruning and writing then work
 * relative to the last one, so a path swapped meanwhile cannot redirect them. Old reports are
 * removed before the new one is created. The content comes from the watchdog's snapshot store,
 * whose lock is taken during the copy, so a caller must not hold it.
 */
#include "debug/hang_report.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <system_error>

#include "config/data_policy.hpp"
#include "debug/utc_time.hpp"
#include "debug/watchdog.hpp"
#include "support/encoding.hpp"
#include "support/fd.hpp"
#include "support/fs.hpp"
#include "support/json.hpp"
#include "support/paths.hpp"
#include "support/utf8.hpp"

namespace watchdog::diagnostics {
namespace {

constexpr std::string_view LINK_REFUSED = "Diagnostic directories must not be links";
constexpr std::int64_t SECS_PER_DAY = 86400;

using files::Fd;

Error os_failure(int err) { return fail(files::os_error(err)); }

// One level of the private folder: created 0700 if missing, refused unless a real folder, then
// opened without following a link and set to 0700 through the open descriptor.
Result<Fd> private_folder(int parent, const char* name) {
    // An existing entry is accepted here whatever it is, which is why its type is checked next.
    if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST) return os_failure(errno);
    struct stat st {};
    if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return os_failure(errno);
    if (!S_ISDIR(st.st_mode)) return fail(std::string(LINK_REFUSED));
    Fd dir(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0) {
        // Replaced by a link or a file since the check above.
        if (errno == ELOOP || errno == ENOTDIR) return fail(std::string(LINK_REFUSED));
        return os_failure(errno);
    }
    // mkdirat's mode has no effect on a folder that already existed. Going through the descriptor
    // changes the very folder that was opened.
    if (::fchmod(dir.get(), 0700) != 0) return os_failure(errno);
    return dir;
}

// Pruning covers both prefixes, although this code writes "hang-" files itself; files with other
// names in the folder are left alone.
bool is_report_name(std::string_view name) { return name.starts_with("hang-") || name.starts_with("crash-"); }

// Deletes old report files; every error only skips an entry (or the whole listing).
void prune(int logs, unsigned days) {
    // Widened to 64 bits before multiplying: 7 days are 604,800 s, or 604,800,000,000,000 ns, far
    // beyond 32 bits.
    const std::int64_t limit_ns = std::int64_t(days) * SECS_PER_DAY * 1'000'000'000;
    // closedir closes the descriptor it was given, so the listing gets a duplicate and the
    // caller's stays open for the new report.
    Fd listing_fd(::dup(logs));
    if (!listing_fd) return;
    DIR* listing = ::fdopendir(listing_fd.get());
    if (!listing) return;
    (void)listing_fd.release();  // the listing owns it now
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const std::int64_t now_ns = std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    while (dirent* entry = ::readdir(listing)) {
        if (!is_report_name(entry->d_name)) continue;
        struct stat st {};
        // Links are examined themselves, not their targets, and anything but a regular file is
        // skipped.
        if (::fstatat(logs, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        std::int64_t modified_ns = std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
        if (modified_ns > now_ns) continue;  // in the future
        // A file exactly at the limit is kept; it has to be older by at least a nanosecond.
        if (now_ns - modified_ns > limit_ns) (void)::unlinkat(logs, entry->d_name, 0);
    }
    ::closedir(listing);
}

std::string report_json(std::uint64_t hang_secs, const std::string& stamp) {
    json::Value report = {{"hangDurationSecs", hang_secs}, {"hangTimestamp", stamp}};
    json::Value snapshots = json::Value::array();
    for (const auto& snapshot : copy_snapshots()) snapshots.push_back(to_report_json(snapshot));
    report["snapshots"] = std::move(snapshots);
    // Snapshot text comes from the page and may hold invalid UTF-8. The replace handler
    // substitutes U+FFFD, where the default one would throw and lose the report.
    return report.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);
}

Result<void> write_new_file(int logs, const std::string& name, std::string_view bytes) {
    // O_EXCL makes an existing name an error, so an earlier report is not overwritten.
    Fd file(::openat(logs, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0) return os_failure(errno);
    if (!files::write_all(file.get(), bytes)) return os_failure(errno);
    // Success is reported only after the data is flushed, so a late disk error still reaches the
    // caller.
    if (::fsync(file.get()) != 0) return os_failure(errno);
    return {};
}

}  // namespace

unsigned retention_days() { return data_policy::get_data_policy().retention_days; }

// Each step depends on the one before, and the first failure ends the work with its reason. A
// failed prune is the exception: it does not stop the new report.
Result<std::filesystem::path> write_report(std::uint64_t hang_secs, std::int64_t now) {
    std::filesystem::path config = paths::user_config_dir();
    if (!config.is_absolute()) return fail("An absolute user configuration directory is required");
    std::error_code ec;
    std::filesystem::create_directories(config, ec);
    if (ec) return os_failure(ec.value());

    Fd base(::open(config.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (base.get() < 0) return os_failure(errno);
    Fd product = TRY(private_folder(base.get(), "Quillmark"));
    Fd logs = TRY(private_folder(product.get(), "logs"));

    prune(logs.get(), retention_days());

    std::string stamp = utc_time::compact_stamp(now);
    std::string name = "hang-" + stamp + "-" + uuid::v4() + ".json";
    // The same stamp goes into the name and the content, so the two agree.
    TRY(write_new_file(logs.get(), name, report_json(hang_secs, stamp)));
    return config / "Quillmark" / "logs" / name;
}

// Turns either outcome into text that the caller can put straight into its log line. The handle is
// not used.
std::string save_diagnostics(app::AppHandle, std::uint64_t hang_secs) {
    auto written = write_report(hang_secs, now_secs());
    if (written) return utf8::lossy(written->string());
    std::string line = "[diagnostics] Could not save private diagnostic files: " + written.error() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return std::string(NOT_SAVED);
}

}  // namespace watchdog::diagnostics
