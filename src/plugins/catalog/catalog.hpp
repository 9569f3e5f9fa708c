#pragma once
// The built-in plugin catalog: 18 remote services that speak MCP over HTTPS and 19 local desktop
// applications, stored in the program as two JSON texts (catalog/services.json, then
// catalog/applications.json) and parsed once, on first use, under a one-time initialisation. After
// that it never changes and is read without a lock; callers keep references for the life of the
// process. A stored text that breaks the reading rules leaves the catalog empty for good, after one
// line "[plugins] invalid catalog: {}" on standard error.
//
// Reading rules: an array of objects; only the 13 member names below, none twice; id, name,
// description, category, logo, homepage and terms required; "auth" exactly "none" or "oauth";
// "localApp" a boolean; every other member a string (null nowhere). Absent optional texts read as
// empty, which every reader takes as not set.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace plugins::catalog {

enum class Auth { None, OAuth };

struct PluginSpec {
    std::string id;  // lower-case ASCII letters and "-"; names the plugin everywhere
    std::string name;
    std::string description;
    std::string category;
    std::string logo;        // among the page's files; empty for local applications
    std::string server_url;  // the remote MCP endpoint; empty for local applications
    bool local_app = false;
    std::string homepage;
    std::string terms;
    std::string view_css;  // put into every view page of the plugin; empty: none
    Auth auth = Auth::None;
    std::string document_provider;  // empty: none
    std::string mcp;                // command line of the application's own MCP server; empty: none
};

// "none" or "oauth".
std::string_view auth_text(Auth auth);

// The whole catalog, in catalog order.
std::span<const PluginSpec> catalog();

// The entry whose id equals `id` byte for byte, or null.
const PluginSpec* find(std::string_view id);

// One stored text read by the rules above: the entries, or the reader's message. The catalog's
// own build; open for tests of the rules.
Result<std::vector<PluginSpec>> parse(std::string_view text);

}  // namespace plugins::catalog
