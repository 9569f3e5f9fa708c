#include "plugins/files/file_documents.hpp"

#include <mutex>

#include <nlohmann/json.hpp>

namespace plugins::file_documents {

namespace {

constexpr std::string_view MISSING = "Documents are not available in this build yet.";

struct Hooks {
    std::mutex mutex;
    RequestOpen request_open;
    TemplateFor template_for;
};

Hooks& hooks() {
    static Hooks instance;
    return instance;
}

}  // namespace

void set_hooks(RequestOpen request_open, TemplateFor template_for) {
    std::lock_guard lock(hooks().mutex);
    hooks().request_open = std::move(request_open);
    hooks().template_for = std::move(template_for);
}

Result<nlohmann::json> request_open(const std::string& project_id, const std::string& session_id,
                                    const std::string& path, const std::string& bytes) {
    RequestOpen hook;
    {
        std::lock_guard lock(hooks().mutex);
        hook = hooks().request_open;
    }
    if (!hook) return fail(std::string(MISSING));
    return hook(project_id, session_id, path, bytes);
}

Result<Template> template_for(const std::string& extension) {
    TemplateFor hook;
    {
        std::lock_guard lock(hooks().mutex);
        hook = hooks().template_for;
    }
    if (!hook) return fail(std::string(MISSING));
    return hook(extension);
}

}  // namespace plugins::file_documents
