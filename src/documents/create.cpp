/*
 * Finds the blank file from which an agent's new document starts. template_for brings the built-in
 * provider up to date, normalises the extension, gathers the installed providers that offer a
 * template for it, and reads the template of the preferred one from the store. Nothing is created
 * here: the caller receives the bytes and the provider's name.
 */
#include "documents/create.hpp"

#include <algorithm>

#include "common/events/emit_safe.hpp"
#include "documents/bundled.hpp"
#include "documents/open.hpp"
#include "documents/store.hpp"
#include "support/ascii.hpp"
#include "support/fs.hpp"

namespace documents::create {
namespace {

// Compared with the normalised extension, so entries must be lower case without a dot. These are
// refused even when a provider has a template for them.
constexpr std::string_view REFUSED[] = {"application", "appref-ms", "exe", "com", "scr", "pif", "msi", "msp",
                                        "lnk",         "url",       "vbs", "vbe", "wsf", "wsh", "hta", "jar",
                                        "reg",         "cpl",       "dll", "sys", "scf", "inf", "chm"};

// The manifest pointer refers into the installed list, which must stay alive and unchanged while
// candidates are in use.
struct Candidate {
    const manifest::Manifest* manifest;
    std::string template_path;
};

}  // namespace

Result<Template> template_for(const std::string& extension) {
    auto app = open::app_handle();
    if (!app) return fail("Quillmark is still starting.");
    auto store = TRY(root(*app));
    if (bundled::refresh_once(store)) emit_safe::emit_bg(*app, "document-providers-changed", nullptr);
    // "..XLSX" becomes "xlsx". For an empty or all-dots text the search finds nothing, and the
    // minimum turns that into an empty extension where substr would otherwise throw.
    std::string ext = extension.substr(std::min(extension.find_first_not_of('.'), extension.size()));
    for (char& c : ext) c = ascii::lower(c);
    if (std::find(std::begin(REFUSED), std::end(REFUSED), ext) != std::end(REFUSED))
        return fail("." + ext + " files cannot be created by agents.");
    auto installed = install::list(store);
    std::vector<Candidate> candidates;
    for (const auto& entry : installed) {
        if (!entry.manifest) continue;
        for (const auto& type : entry.manifest->file_types) {
            if (std::find(type.extensions.begin(), type.extensions.end(), ext) == type.extensions.end()) continue;
            if (type.template_path) candidates.push_back({&*entry.manifest, *type.template_path});
            // The first file type that lists the extension decides for its provider, even when it
            // has no template.
            break;
        }
    }
    // Built-in providers come first; the stable sort keeps the listing order among the rest.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.manifest->id.starts_with("app.quillmark.") && !b.manifest->id.starts_with("app.quillmark.");
    });
    if (candidates.empty())
        return fail("No document provider can create ." + ext +
                    " files. Install one that can, or create the file another way.");
    const auto& chosen = candidates.front();
    std::string bytes;
    auto path = store / chosen.manifest->id / chosen.template_path;
    // The extra byte separates a template of exactly max_bytes, which is accepted, from a longer
    // one.
    auto read = files::read_regular(path.c_str(), bytes, chosen.manifest->max_bytes + 1);
    if (read.status == files::ReadOutcome::Status::Failed)
        return fail("Could not read the blank ." + ext + ": " + files::os_error(read.error));
    if (read.status == files::ReadOutcome::Status::NotRegular)
        return fail("Could not read the blank ." + ext + ": " + files::os_error(EINVAL));
    if (!read || bytes.size() > chosen.manifest->max_bytes) return fail("The provider's template is too large.");
    return Template{std::move(bytes), chosen.manifest->name};
}

}  // namespace documents::create
