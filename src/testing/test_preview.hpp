#pragma once
// Browser previews: child web views over a rectangle of a page window, showing one http(s) page,
// steered by the page command test_preview. Nothing is kept here: a preview exists exactly while the
// shell holds a child web view labelled "test-preview-{caller}-{id}", and each call looks it up.
// Page loads are announced as "test-preview-{id}" {url, loading} to every window.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/command.hpp"
#include "support/result.hpp"
#include "support/url.hpp"

namespace test_preview {

enum class Action { Open, Navigate, Back, Forward, Reload, Layout, Close };

struct Bounds {
    double x = 0, y = 0, width = 0, height = 0;
    bool valid() const;
};

// A name as a JSON string, or an object whose single key is the name (with a null value).
void from_json(const nlohmann::json& value, Action& action);
// An object {x, y, width, height} or an array of exactly four numbers.
void from_json(const nlohmann::json& value, Bounds& bounds);

// Any RFC 9562 text form, in either case, written canonically (36 characters, lower case); none
// when the text is no UUID.
std::optional<std::string> canonical_uuid(std::string_view text);

// The address a preview may show, or the sentence that refuses it.
Result<url::Url> parse_url(const std::optional<std::string>& address);
// http or https, with a host and no credentials.
bool allowed(const url::Url& address);

Result<void> test_preview(app::AppHandle app, app::CallingWebview caller, std::string preview_id, Action action,
                          std::optional<std::string> address, std::optional<Bounds> bounds,
                          std::optional<bool> visible);

// Refuses calls from preview web views ("test-preview-…") with their sentence; hands every other
// call to `next` and answers whether it was handled.
bool app_invoke(app::CommandCall& call, bool (*next)(app::CommandCall&));

}  // namespace test_preview
