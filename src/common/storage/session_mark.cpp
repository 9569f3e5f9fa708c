/*
 * Keeps a fixed-size file that lists the values this session failed to store, and hands over the
 * list the session before it left. Starting reads the old file first and then replaces it, keeping
 * the descriptor open. Each update changes the set in memory and writes all of it over the same
 * bytes through that descriptor. One process-wide state under one lock serves both, so the file
 * helpers run with the lock held.
 */
#include "common/storage/session_mark.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>

#include "support/fd.hpp"
#include "support/fs.hpp"
#include "support/json.hpp"

namespace storage::session_mark {
namespace {

namespace fs = std::filesystem;

// Counted in bytes and before JSON escaping, which can make the text longer.
constexpr std::size_t CAUSE_CHARS = 300;
// Room kept for the kinds of the entries counted as "more": a few short prefixes name them all.
constexpr std::size_t KINDS_ROOM = 256;
// Limits a kind taken from a key that has no ':' or has it far along.
constexpr std::size_t KIND_CHARS = 40;

// The lock guards every other field. An empty fd means that no mark could be started, and updates
// then fail.
struct Mark {
    std::mutex lock;
    fs::path folder;
    bool begun = false;
    std::optional<json::Value> previous;  // read at the session's start
    files::Fd fd;
    std::int64_t started_at = 0;
    std::int64_t at = 0;
    std::string cause;
    std::map<std::string, std::int64_t> unstored;
};

Mark& mark() {
    static Mark slot;
    return slot;
}

// Wall clock time, since the stored values are read by a later run, to which a steady clock would
// mean nothing.
std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Returns null for whatever cannot be used: an absent or unreadable file, something other than a
// regular file, text that is not a JSON object, or a mark that names nothing lost.
json::Value read_previous(const fs::path& file) {
    struct stat st {};
    // A mark is SIZE bytes long, so anything above twice that, 32768 bytes, is not read into
    // memory.
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > off_t(SIZE * 2)) return nullptr;
    files::Fd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return nullptr;
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    ssize_t n = ::pread(fd.get(), text.data(), text.size(), 0);
    if (n < 0) return nullptr;
    text.resize(static_cast<std::size_t>(n));
    auto parsed = json::parse(text);
    if (!parsed || !parsed->is_object()) return nullptr;
    const auto& unstored = (*parsed)["unstored"];
    const auto& more = (*parsed)["more"];
    // The count matters by itself: when no entry fitted the room, the list is empty although
    // values were lost.
    bool any = (unstored.is_array() && !unstored.empty()) || (more.is_number_integer() && more.get<std::int64_t>() > 0);
    return any ? std::move(*parsed) : json::Value(nullptr);
}

// Needs m.fd to be open. The rendered text has the same length each time, so writing from offset 0
// covers the previous content completely and needs no truncation.
Result<void> write_mark(Mark& m) {
    std::vector<Unstored> entries;
    for (const auto& [key, stamp] : m.unstored) entries.push_back({key, stamp});
    std::string text = render(m.started_at, m.at, m.cause, entries);
    if (::pwrite(m.fd.get(), text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()) ||
        ::fdatasync(m.fd.get()) != 0)
        return fail((m.folder / FILE_NAME).string() + ": " + files::os_error(errno));
    return {};
}

// A home too full for a new mark still takes the last session's, overwritten in place: it was made
// with all the room a mark needs.
Result<void> reuse(Mark& m, const fs::path& target, std::string why) {
    // Opened without O_CREAT or O_TRUNC: the file's existing blocks are the point. A file of
    // another size is turned down with the original reason, as overwriting it could need new
    // space.
    files::Fd fd(::open(target.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != off_t(SIZE))
        return fail(std::move(why));
    (void)::fchmod(fd.get(), 0600);
    m.fd = std::move(fd);
    if (auto written = write_mark(m); !written) {
        m.fd.reset();
        return written;
    }
    return {};
}

// The new mark is complete before it takes the name, so a full disk leaves the old one whole.
Result<void> start(Mark& m) {
    fs::path target = m.folder / FILE_NAME;
    std::string name(FILE_NAME);
    name += ".tmp.";
    name += files::random_suffix();
    fs::path temp = m.folder / name;
    files::Fd fd(::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return fail(temp.string() + ": " + files::os_error(errno));
    // The descriptor stays valid across the rename, so later updates write to the file under its
    // final name.
    m.fd = std::move(fd);
    auto written = write_mark(m);
    if (written && ::rename(temp.c_str(), target.c_str()) != 0)
        written = fail(target.string() + ": " + files::os_error(errno));
    if (!written) {
        // Closing and unlinking the temporary file gives its space back before the old mark is
        // tried.
        m.fd.reset();
        (void)::unlink(temp.c_str());
        written = reuse(m, target, written.error());
    }
    return written;
}

// What the page's key names, "fernwick-scrollback" of "fernwick-scrollback:t1": its part before ':'.
std::string kind_of(const std::string& key) { return key.substr(0, std::min(key.find(':'), KIND_CHARS)); }

}  // namespace

std::string render(std::int64_t started_at, std::int64_t at, const std::string& cause,
                   const std::vector<Unstored>& unstored) {
    json::Value out = {{"startedAt", started_at}, {"at", at}, {"cause", cause.substr(0, CAUSE_CHARS)}};
    out["unstored"] = json::Value::array();
    out["more"] = 0;
    out["moreOf"] = json::Value::array();
    // the "more" count may grow by 20 digits
    std::size_t room = SIZE - 1 - json::text(out).size() - 24 - KINDS_ROOM;
    std::size_t more = 0;
    std::vector<std::string> kinds;
    for (const auto& entry : unstored) {
        json::Value item = {{"key", entry.key}, {"stamp", entry.stamp}};
        // One more byte for the comma between entries.
        std::size_t size = json::text(item).size() + 1;
        if (size > room) {
            ++more;
            if (std::find(kinds.begin(), kinds.end(), kind_of(entry.key)) == kinds.end())
                kinds.push_back(kind_of(entry.key));
            // Goes on instead of stopping, as a shorter entry further on may still fit.
            continue;
        }
        room -= size;
        out["unstored"].push_back(std::move(item));
    }
    out["more"] = more;
    // A kind past the kept room is dropped: the page then names every kind it knows.
    std::size_t kinds_room = KINDS_ROOM;
    for (const auto& kind : kinds) {
        std::size_t size = json::text(json::Value(kind)).size() + 1;
        if (size > kinds_room) {
            out["moreOf"] = nullptr;
            break;
        }
        kinds_room -= size;
        out["moreOf"].push_back(kind);
    }
    std::string text = json::text(out);
    // Spaces after the object do not disturb a JSON parser; with the line feed the text is exactly
    // SIZE bytes.
    text.resize(SIZE - 1, ' ');
    return text + "\n";
}

// Only the first call for a folder does the work; later ones return the remembered answer, because
// the file has been replaced by then. Another folder starts afresh.
json::Value begin(const fs::path& folder) {
    Mark& m = mark();
    std::lock_guard guard(m.lock);
    if (m.begun && m.folder == folder) return m.previous.value_or(nullptr);
    m.fd.reset();
    m.unstored.clear();
    m.at = 0;
    m.cause.clear();
    m.folder = folder;
    m.begun = true;
    // Has to come before start(), which replaces the file being read.
    m.previous = read_previous(folder / FILE_NAME);
    m.started_at = now_ms();
    // A failure is only logged: the caller still gets the previous mark, and update() reports the
    // missing one.
    if (auto started = start(m); !started)
        std::fprintf(stderr, "[storage] the session mark could not be written: %s\n", started.error().c_str());
    return *m.previous;
}

Result<void> update(const std::vector<Unstored>& unstored, const std::vector<std::string>& stored,
                    const std::string& cause) {
    Mark& m = mark();
    std::lock_guard guard(m.lock);
    if (!m.fd) return fail("the session mark could not be written");
    // Removal comes first, so a key named in both lists ends up unstored.
    for (const auto& key : stored) m.unstored.erase(key);
    for (const auto& entry : unstored) m.unstored[entry.key] = entry.stamp;
    // A call that only reports stored values keeps the time and cause of the last refusal.
    if (!unstored.empty()) {
        m.at = now_ms();
        m.cause = cause;
    }
    return write_mark(m);
}

}  // namespace storage::session_mark
