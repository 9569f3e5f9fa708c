#include "plugins/files/file_create.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugins/files/file_documents.hpp"
#include "plugins/files/files.hpp"
#include "support/utf8.hpp"

namespace plugins::file_create {

using file_scope::AuthorizedFile;
using file_scope::FileError;
using file_scope::FileResult;

namespace {

FileError invalid(std::string message) { return FileError::make("invalid-path", std::move(message)); }
FileError create_failed(int err) { return FileError::make("create-failed", std::strerror(err)); }

bool is_folder(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

FileResult<AuthorizedFile> ensure_directory(const file_scope::ProjectScope& project, const std::string& folder) {
    std::vector<std::string> missing;
    std::string current = folder;
    while (!is_folder(current)) {
        const auto name = file_scope::file_name(current);
        auto above = file_scope::parent(current);
        if (name.empty() || !above) return invalid("Invalid folder.");
        missing.emplace_back(name);
        current = *above;
    }
    if (missing.size() > MAX_NEW_FOLDERS) return invalid("Too many new folders in one path.");
    if (!utf8::valid(current)) return invalid("Invalid folder.");
    auto opened = FILE_TRY(project.open_path(current, true));
    for (auto name = missing.rbegin(); name != missing.rend(); ++name) {
        if (::mkdirat(opened.file.get(), name->c_str(), 0777) != 0 && errno != EEXIST) return create_failed(errno);
        const std::string path = file_scope::join(opened.path, *name);
        if (!utf8::valid(path)) return invalid("Invalid folder.");
        opened = FILE_TRY(project.open_path(path, true));
    }
    return opened;
}

FileResult<void> write_new(const AuthorizedFile& folder, const std::string& name, std::string_view bytes) {
    ::files::Fd file(
        ::openat(folder.file.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file) {
        if (errno == EEXIST)
            return FileError::make("already-exists",
                                   name + ": already exists. Open it with quillmark_open_file instead.");
        return create_failed(errno);
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(file.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return create_failed(errno);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(file.get()) != 0) return create_failed(errno);
    return {};
}

FileResult<nlohmann::json> create(const file_runtime::Scope& scope, std::string_view path) {
    const auto& project = *scope.project;
    auto resolved = FILE_TRY(project.resolve(path));
    if (!file_scope::inside(resolved, project.root()) || file_scope::inside(project.root(), resolved))
        return FileError::make("outside-project",
                               "New files can only be created inside this terminal's project folder.");
    const std::string name(file_scope::file_name(resolved));
    if (name.empty() || !utf8::valid(name)) return invalid("The path needs a file name.");
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return invalid("The file name needs an extension, such as .xlsx.");
    auto blank = file_documents::template_for(name.substr(dot + 1));
    if (!blank) return FileError::make("no-template", blank.error());
    {
        auto folder = FILE_TRY(ensure_directory(project, *file_scope::parent(resolved)));
        FILE_CHECK(files::still_authorized(scope));
        FILE_CHECK(write_new(folder, name, blank->bytes));
    }
    if (!utf8::valid(resolved)) return invalid("The path is not Unicode.");
    auto file = FILE_TRY(project.open_path(resolved, false));
    auto snapshot = FILE_TRY(std::move(file).snapshot(file_scope::MAX_SNAPSHOT));
    FILE_CHECK(files::still_authorized(scope));
    auto opened =
        file_documents::request_open(scope.project_id, scope.session_id, utf8::lossy(snapshot.path), snapshot.bytes);
    if (!opened)
        return FileError::make("open-failed", resolved + " was created but could not be shown: " + opened.error() +
                                                  ". Open it with quillmark_open_file.");
    nlohmann::json answer = std::move(*opened);
    if (!answer.is_object()) answer = nlohmann::json::object();
    answer["created"] = true;
    answer["provider"] = blank->provider;
    return answer;
}

}  // namespace plugins::file_create
