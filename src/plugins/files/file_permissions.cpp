#include "plugins/files/file_permissions.hpp"

#include <nlohmann/json.hpp>

#include "plugins/files/file_runtime.hpp"
#include "support/encoding.hpp"
#include "support/json.hpp"
#include "support/utf8.hpp"

namespace plugins::file_permissions {

using file_scope::FileError;

namespace {

FileError refused() { return FileError::make("not-authorized", std::string(file_scope::NOT_AUTHORIZED)); }

bool expired(const Pending& request) { return file_wait::age_seconds(request.created) >= PENDING_SECONDS; }

bool covers(const Grant& grant, const std::string& path) {
    return grant.directory ? file_scope::inside(path, grant.path)
                           : file_scope::inside(path, grant.path) && file_scope::inside(grant.path, path);
}

}  // namespace

void from_json(const nlohmann::json& value, Decision& out) {
    std::string text;
    if (value.is_object() && value.size() == 1 && value.begin().value().is_null())
        text = value.begin().key();
    else if (value.is_string())
        text = value.get<std::string>();
    else
        throw json::DecodeError("invalid type: " + json::describe(value) + ", expected enum Decision");
    if (text == "deny")
        out = Decision::Deny;
    else if (text == "file")
        out = Decision::File;
    else if (text == "folder")
        out = Decision::Folder;
    else
        throw json::DecodeError("unknown variant `" + text + "`, expected one of `deny`, `file`, `folder`");
}

Result<void> Permissions::reply(const std::string& request_id, Decision decision) {
    auto node = pending.extract(request_id);
    if (node.empty()) return fail(std::string(NO_LONGER_PENDING));
    Pending& request = node.mapped();  // dropped on every failure below, which ends the wait at once
    if (expired(request)) return fail("This file approval expired.");
    if (decision == Decision::Deny) {
        request.reply.send(std::nullopt);
        return {};
    }
    if (decision == Decision::File && request.directory) return fail("Directory listing requires folder approval.");
    std::string folder = request.path;
    if (decision == Decision::File || !request.directory) {
        auto above = file_scope::parent(request.path);
        if (!above) return fail("Missing parent folder");
        folder = *above;
    }
    auto bound = file_scope::ProjectScope::bind(folder);
    if (!bound) return fail(bound.error().message);
    std::string path = (*bound)->root();
    if (decision == Decision::File) {
        const auto name = file_scope::file_name(request.path);
        if (name.empty() || !utf8::valid(name)) return fail("Invalid file name");
        auto resolved = (*bound)->resolve(name);
        if (!resolved) return fail(resolved.error().message);
        path = *resolved;
    }
    Grant granted{request.scope->id, request.scope->session_id, std::move(path), *bound, decision == Decision::Folder};
    if (grants.size() >= MAX_GRANTS) return fail("Too many file grants. Disable file access to clear them.");
    if (!request.reply.send(granted)) return fail("The file request was cancelled.");
    grants.push_back(std::move(granted));
    return {};
}

void Permissions::clear() {
    pending.clear();
    grants.clear();
}

void Permissions::retain(const std::map<std::string, file_runtime::ScopeRef, std::less<>>& scopes) {
    std::erase_if(pending, [&](const auto& item) {
        const Pending& request = item.second;
        auto it = scopes.find(request.scope->session_id);
        return expired(request) || it == scopes.end() || it->second != request.scope;
    });
    std::erase_if(grants, [&](const Grant& grant) {
        auto it = scopes.find(grant.terminal);
        return it == scopes.end() || it->second->id != grant.scope_id;
    });
}

file_scope::FileResult<std::shared_ptr<const file_scope::ProjectScope>> request_access(
    const file_runtime::ScopeRef& scope, const std::string& path, bool directory,
    const file_consent::Deliver& announce) {
    const std::string request_id = uuid::v4();
    std::optional<file_wait::Receiver<std::optional<Grant>>> answer;
    const auto created = file_wait::now();
    {
        auto runtime = file_runtime::lock();
        if (!runtime) return file_scope::unavailable(std::string(file_scope::POISONED));
        if (!(*runtime)->current(*scope)) return refused();
        auto& permissions = (*runtime)->permissions;
        for (const auto& grant : permissions.grants)
            if (grant.scope_id == scope->id && grant.terminal == scope->session_id && covers(grant, path))
                return grant.project;
        std::erase_if(permissions.pending, [](const auto& item) { return expired(item.second); });
        if (permissions.pending.size() >= MAX_PENDING)
            return FileError::make("permission-queue-full", "Too many pending file approvals.");
        auto [sender, receiver] = file_wait::channel<std::optional<Grant>>();
        answer.emplace(std::move(receiver));
        permissions.pending.emplace(request_id, Pending{std::move(sender), path, created, scope, directory});
    }
    announce(nlohmann::json{{"access", "read"},
                            {"directory", directory},
                            {"path", path},
                            {"projectId", scope->project_id},
                            {"requestId", request_id},
                            {"rootPath", scope->root_path},
                            {"terminal", scope->session_id}});
    std::optional<std::optional<Grant>> value;
    const auto got = answer->wait_until(created + std::chrono::seconds(PENDING_SECONDS), value);
    if (auto runtime = file_runtime::lock()) (*runtime)->permissions.pending.erase(request_id);
    if (got == file_wait::Got::Value && *value) return (**value).project;
    return refused();
}

}  // namespace plugins::file_permissions
