#pragma once
// The project folder an agent's file tools are confined to, and the path rules every tool path
// goes through.
//
// Paths are byte texts. `validate_path` refuses what is not a local path; `resolve` joins a path to
// the root and normalises it lexically (no link resolved, nothing looked at); whether a path lies
// inside a folder is decided by whole components, so "/p2" is not inside "/p".
//
// Binding a folder and opening items inside it is the handle-bound file layer (file_handles.hpp):
// every component is opened relative to its parent's handle without following a link, so a link
// swapped in between two calls cannot lead outside. The program installs no layer: binding an
// absolute root and opening an item then answer the fixed "file-unavailable" text.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "support/fd.hpp"

namespace plugins::file_scope {

// The failure of every file-access operation: a code from the closed set of the tool result's
// table and one sentence (or the system's error text). Passed up unchanged.
struct FileError {
    std::string code;
    std::string message;
    static FileError make(std::string_view code, std::string message) {
        return {std::string(code), std::move(message)};
    }
    bool operator==(const FileError&) const = default;
};

template <typename T>
class [[nodiscard]] FileResult {
public:
    FileResult(T value) : m_v(std::in_place_index<0>, std::move(value)) {}
    FileResult(FileError error) : m_v(std::in_place_index<1>, std::move(error)) {}
    explicit operator bool() const { return m_v.index() == 0; }
    T& operator*() { return std::get<0>(m_v); }
    const T& operator*() const { return std::get<0>(m_v); }
    T* operator->() { return &std::get<0>(m_v); }
    const T* operator->() const { return &std::get<0>(m_v); }
    const FileError& error() const { return std::get<1>(m_v); }

private:
    std::variant<T, FileError> m_v;
};

template <>
class [[nodiscard]] FileResult<void> {
public:
    FileResult() = default;
    FileResult(FileError error) : m_error(std::move(error)), m_failed(true) {}
    explicit operator bool() const { return !m_failed; }
    const FileError& error() const { return m_error; }

private:
    FileError m_error;
    bool m_failed = false;
};

// Unwraps a FileResult or returns its error from the enclosing function.
#define FILE_TRY(expr)                   \
    ({                                   \
        auto&& _file_result = (expr);    \
        if (!_file_result) [[unlikely]]  \
            return _file_result.error(); \
        std::move(*_file_result);        \
    })
#define FILE_CHECK(expr)                \
    do {                                \
        auto&& _file_check = (expr);    \
        if (!_file_check) [[unlikely]]  \
            return _file_check.error(); \
    } while (0)

inline constexpr std::string_view NO_LAYER =
    "No-follow handle-bound file access is not yet available on this platform.";
inline constexpr std::string_view POISONED = "poisoned lock: another task failed inside";
inline constexpr std::string_view NOT_AUTHORIZED = "File access was not authorized.";
inline constexpr std::string_view REVOKED = "The source terminal or file permission was revoked.";
// Whatever a caller asks for, a snapshot never holds more than 25 MiB.
inline constexpr std::uint64_t MAX_SNAPSHOT = 26'214'400;

FileError unavailable(std::string message);

// "invalid-path" "Only local file paths are supported." for an empty path, one holding NUL, LF or
// CR, or one beginning with "//".
FileResult<void> validate_path(std::string_view path);

// The non-empty components between slashes.
std::vector<std::string_view> components(std::string_view path);

// Whether `path`'s components begin with all of `folder`'s (both absolute and normalised).
bool inside(std::string_view path, std::string_view folder);
// The last component, or empty for "/".
std::string_view file_name(std::string_view path);
// The folder holding the last component, or none for "/".
std::optional<std::string> parent(std::string_view path);
// `folder` joined with one name.
std::string join(std::string_view folder, std::string_view name);

struct Snapshot {
    std::string path;
    std::string bytes;
};

// An item opened through a project scope; dropping it closes every handle.
struct AuthorizedFile {
    std::vector<::files::Fd> ancestors;  // the folders from the project folder down to the item's parent
    std::string entries_path;            // a folder's own path: its entries are read through `file`
    ::files::Fd file;
    std::string path;

    // Reads the whole file through its handle, at most min(limit, 25 MiB) + 1 bytes: "file-too-large"
    // above the limit, "file-unavailable" with the system's text on a read error. Closes the handles.
    FileResult<Snapshot> snapshot(std::uint64_t limit) &&;
};

class ProjectScope {
public:
    // Validates the root: a relative one is "missing-scope"; an absolute one is bound through the
    // installed file layer, or "file-unavailable" with the fixed text without one.
    static FileResult<std::shared_ptr<const ProjectScope>> bind(std::string_view root);

    const std::string& root() const { return m_root; }
    int handle() const { return m_handle.get(); }

    // The path joined to the root (an absolute one replaces it) and normalised; ".." above "/" is
    // "not-authorized".
    FileResult<std::string> resolve(std::string_view path) const;

    // Opens the normalised path, which must lie inside the root, one component at a time from the
    // root's handle without following links; `folder` says which kind is wanted.
    FileResult<AuthorizedFile> open_path(std::string_view path, bool folder) const;

    // The listing order's key of one entry, compared byte by byte: folders first, then by the
    // lower-cased name.
    static std::string listing_key(bool directory, std::string_view name);

    ProjectScope(std::string root, ::files::Fd handle) : m_root(std::move(root)), m_handle(std::move(handle)) {}

private:
    std::string m_root;
    ::files::Fd m_handle;
};

}  // namespace plugins::file_scope
