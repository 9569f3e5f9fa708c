#pragma once
// What the file tools need of the documents subsystem, as hooks its start-up sets: handing a file
// to the page to be shown in a pane, and a provider's blank template for a new file. Until they are
// set both fail with "Documents are not available in this build yet.".

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "support/result.hpp"

namespace plugins::file_documents {

struct Template {
    std::string bytes;
    std::string provider;
};

// (project id, session id, path text, bytes) -> the page's answer object; waits up to 20 s.
using RequestOpen = std::function<Result<nlohmann::json>(const std::string& project_id, const std::string& session_id,
                                                         const std::string& path, const std::string& bytes)>;
// The extension as written -> a blank file and its provider, or the providers' sentence.
using TemplateFor = std::function<Result<Template>(const std::string& extension)>;

void set_hooks(RequestOpen request_open, TemplateFor template_for);

Result<nlohmann::json> request_open(const std::string& project_id, const std::string& session_id,
                                    const std::string& path, const std::string& bytes);
Result<Template> template_for(const std::string& extension);

}  // namespace plugins::file_documents
