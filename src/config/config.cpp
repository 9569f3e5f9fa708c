#include "config/config.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

#include "common/events/emit_safe.hpp"
#include "support/encoding.hpp"
#include "support/fs.hpp"
#include "support/json.hpp"
#include "support/paths.hpp"

namespace config {
namespace {

namespace fs = std::filesystem;

constexpr int LINK_HOPS_MAX = 40;

struct FixedPath {
    std::mutex lock;
    std::optional<fs::path> path;
};

FixedPath& fixed_path() {
    static FixedPath slot;
    return slot;
}

std::optional<fs::path> fixed() {
    std::lock_guard guard(fixed_path().lock);
    return fixed_path().path;
}

// The file's modification time to the nanosecond; none when its metadata cannot be read.
using ModTime = std::optional<std::pair<long long, long>>;
ModTime modification_time(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return std::make_pair(static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec);
}

struct Cache {
    std::mutex lock;
    bool filled = false;
    ModTime time;
    json::Value object;
};

Cache& cache() {
    static Cache slot;
    return slot;
}

// The support writers prefix the path; these commands answer the system's message alone.
std::string os_message(std::string error, const fs::path& path) {
    std::string prefix = path.string() + ": ";
    if (error.starts_with(prefix)) error.erase(0, prefix.size());
    return error;
}

bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        std::size_t n = b < 0x80                   ? 1
                        : (b >= 0xC2 && b <= 0xDF) ? 2
                        : (b >= 0xE0 && b <= 0xEF) ? 3
                        : (b >= 0xF0 && b <= 0xF4) ? 4
                                                   : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        if (n >= 3) {
            auto b1 = static_cast<unsigned char>(s[i + 1]);
            if (b == 0xE0 && b1 < 0xA0) return false;  // overlong
            if (b == 0xED && b1 > 0x9F) return false;  // surrogate
            if (b == 0xF0 && b1 < 0x90) return false;  // overlong
            if (b == 0xF4 && b1 > 0x8F) return false;  // above U+10FFFF
        }
        i += n;
    }
    return true;
}

// A settings file that is a symbolic link (dotfiles kept elsewhere) is replaced at its target, so
// the link survives and the target keeps its mode.
fs::path write_target(const fs::path& path) {
    fs::path current = path;
    for (int hop = 0; hop < LINK_HOPS_MAX; ++hop) {
        std::error_code error;
        if (!fs::is_symlink(current, error)) return current;
        fs::path next = fs::read_symlink(current, error);
        if (error) return current;
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    return current;
}

// "quillmark.json" -> "quillmark.{id}.tmp": the file's extension replaced by a fresh id and "tmp".
fs::path temporary_stem(const fs::path& target) {
    std::string id = uuid::v4();
    std::erase(id, '-');
    fs::path name = target.filename();
    name.replace_extension(id + ".tmp");
    return target.parent_path() / name;
}

// The watcher's view of the modification time: a missing file is a time of its own.
std::pair<long long, long> watched_time(const fs::path& path) {
    return modification_time(path).value_or(std::make_pair(-1LL, -1L));
}

[[noreturn]] void watch(app::AppHandle handle, fs::path path, std::pair<long long, long> previous) {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(WATCH_INTERVAL_MS));
        auto now = watched_time(path);
        if (now != previous) emit_safe::emit_bg(handle, "config-changed", nullptr);
        previous = now;
    }
}

}  // namespace

Result<fs::path> path() {
    std::lock_guard guard(fixed_path().lock);
    if (!fixed_path().path) fixed_path().path = paths::app_data_dir() / "quillmark.json";
    return *fixed_path().path;
}

void init(app::AppHandle handle) {
    auto settings = path();
    if (!settings) return;
    std::error_code ignored;
    files::create_private_folders(settings->parent_path(), ignored);
    // A save killed between writing its temporary sibling and renaming it left that file behind.
    files::remove_stale_temporaries(settings->parent_path(), std::chrono::minutes(1));
    fs::path schema = settings->parent_path() / "quillmark.schema.json";
    if (auto current = files::read_all(schema); !current || *current != schema_text())
        (void)files::replace(schema, schema_text(), {{}, files::Perms::Private, false});
    // The first look is taken here, not by the thread: a change made before a busy machine ran the
    // thread would otherwise be its starting point and never announced.
    std::thread(watch, handle, *settings, watched_time(*settings)).detach();
}

json::Value section(const std::string& key) {
    auto settings = fixed();
    if (!settings) return nullptr;
    ModTime now = modification_time(*settings);
    json::Value object;
    {
        std::lock_guard guard(cache().lock);
        Cache& c = cache();
        if (!c.filled || c.time != now) {
            json::Value parsed = json::Value::object();
            if (auto text = files::read_all(*settings); text && text->size() <= MAX_BYTES)
                if (auto value = parse(*text)) parsed = std::move(*value);
            c.filled = true;
            c.time = now;
            c.object = std::move(parsed);
        }
        auto it = c.object.find(key);
        if (it == c.object.end()) return nullptr;
        object = *it;
    }
    return object;
}

void to_json(nlohmann::ordered_json& out, const ConfigFile& file) {
    out = nlohmann::ordered_json::object();
    out["path"] = file.path;
    out["text"] = json::or_null(file.text);
}

Result<ConfigFile> config_read() {
    fs::path settings = TRY(path());
    ConfigFile out{settings.string(), std::nullopt};
    auto text = files::read_all(settings);
    if (!text) {
        if (text.error().ends_with("(os error " + std::to_string(ENOENT) + ")")) return out;
        return fail(os_message(text.error(), settings));
    }
    if (!valid_utf8(*text)) return fail("stream did not contain valid UTF-8");
    out.text = std::move(*text);
    return out;
}

Result<void> config_write(std::string text) {
    if (text.size() > MAX_BYTES) return fail("quillmark.json is larger than 1 MiB.");
    TRY(parse(text));
    fs::path settings = TRY(path());
    std::error_code error;
    files::create_private_folders(settings.parent_path(), error);
    if (error) return fail(files::os_error(error.value()));

    static std::mutex writing;
    std::lock_guard guard(writing);
    fs::path target = write_target(settings);
    auto written = files::replace(target, text, {temporary_stem(target), files::Perms::KeepOrPrivate, false});
    if (!written) return fail(os_message(written.error(), target));
    return {};
}

}  // namespace config
