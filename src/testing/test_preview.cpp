/*
 * Carries out commands that open, steer, place and close browser previews held as child web views
 * of the application's windows. Action and Bounds are read from JSON, then test_preview checks the
 * caller and identifier, derives the child's label and event name, and runs the operation on the
 * main thread through on_main, waiting for its result. The child's callbacks filter addresses and
 * report loading. app_invoke recognises previews by the same label prefix and refuses their
 * application commands.
 */
#include "testing/test_preview.hpp"

#include <cmath>
#include <future>

#include "common/events/emit_safe.hpp"
#include "support/json.hpp"
#include "support/runtime.hpp"

namespace test_preview {
namespace {

// Begins both the labels and the event names built in test_preview; app_invoke depends on the
// labels keeping it.
constexpr std::string_view PREFIX = "test-preview-";
constexpr std::string_view REFUSAL = "Application commands are unavailable in browser previews";
constexpr std::size_t MAX_ADDRESS = 8192;
constexpr double MAX_SIDE = 16384;
// Must follow the order of the Action enumerators, because action_named casts the index: "back" at
// index 2 becomes the enumerator with value 2.
constexpr const char* ACTIONS[] = {"open", "navigate", "back", "forward", "reload", "layout", "close"};

Action action_named(const std::string& name) {
    for (std::size_t i = 0; i < std::size(ACTIONS); ++i)
        if (name == ACTIONS[i]) return static_cast<Action>(i);
    throw json::DecodeError("unknown variant `" + json::without_echo(name) +
                            "`, expected one of `open`, `navigate`, `back`, `forward`, `reload`, `layout`, `close`");
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Runs `work` on the main thread, where the shell's web-view operations belong, and waits for it.
Result<void> on_main(app::AppHandle app, std::function<Result<void>(app::Shell&)> work) {
    if (!app) return fail("The application window is gone");
    std::promise<Result<void>> channel;
    auto result = channel.get_future();
    // The promise moves into the task. If the task is destroyed without running, the promise
    // breaks and get throws the future_error caught below, instead of waiting for ever.
    TRY(runtime::post_main([app, work = std::move(work), channel = std::move(channel)]() mutable {
        channel.set_value(work(*app.shell));
    }));
    try {
        // Blocks until the work has run, which is why callers may pass lambdas that capture their
        // locals by reference.
        return result.get();
    } catch (const std::future_error&) {
        return fail(std::string(runtime::MAIN_LOOP_ENDED));
    }
}

Result<void> require_bounds(const std::optional<Bounds>& bounds) {
    if (!bounds || !bounds->valid()) return fail("Invalid browser bounds");
    return {};
}

Result<void> create(app::Shell& shell, app::AppHandle app, const std::string& window, const std::string& label,
                    const std::string& event, const url::Url& address, const Bounds& bounds, bool visible) {
    app::ChildWebview spec;
    spec.window = window;
    spec.label = label;
    spec.address = address.href();
    spec.x = bounds.x;
    spec.y = bounds.y;
    spec.width = bounds.width;
    spec.height = bounds.height;
    spec.visible = visible;
    // Holds addresses coming from the web view to the rule parse_url applies to a command's
    // address; one that does not parse is refused.
    spec.allow = [](std::string_view target) {
        auto parsed = url::parse(target);
        return parsed && allowed(*parsed);
    };
    // Captures by value because the callback outlives this call. An address that does not parse is
    // reported as received, so the loading state still reaches the page.
    spec.on_load = [app, event](std::string target, bool loading) {
        auto parsed = url::parse(target);
        json::Ordered payload{{"url", parsed ? parsed->href() : target}, {"loading", loading}};
        emit_safe::emit_bg(app, event, std::move(payload));
    };
    return shell.child_create(std::move(spec));
}

}  // namespace

// x and y have no upper limit, so only isfinite keeps infinity out of them. A side of 16384 is
// accepted, a side of 0 is not.
bool Bounds::valid() const {
    return std::isfinite(x) && std::isfinite(y) && std::isfinite(width) && std::isfinite(height) && x >= 0 && y >= 0 &&
           width > 0 && width <= MAX_SIDE && height > 0 && height <= MAX_SIDE;
}

void from_json(const nlohmann::json& value, Action& action) {
    if (value.is_string()) {
        action = action_named(value.get<std::string>());
        return;
    }
    // Accepts {"open": null} as equal to "open"; an object with more keys or another value is a
    // type error.
    if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
        action = action_named(value.begin().key());
        return;
    }
    json::invalid_type(value, "a test preview action");
}

// Takes [x, y, width, height] or an object with those names, so [10, 20, 800, 600] is an 800 by
// 600 area at (10, 20). Ranges are not checked here but by require_bounds.
void from_json(const nlohmann::json& value, Bounds& bounds) {
    if (value.is_array()) {
        if (value.size() != 4)
            throw json::DecodeError("invalid length " + std::to_string(value.size()) + ", expected 4 numbers");
        bounds = {json::decode<double>(value[0]), json::decode<double>(value[1]), json::decode<double>(value[2]),
                  json::decode<double>(value[3])};
        return;
    }
    json::expect_object(value, "Bounds");
    bounds = {json::field<double>(value, "x"), json::field<double>(value, "y"), json::field<double>(value, "width"),
              json::field<double>(value, "height")};
}

// Reduces the accepted spellings to lower-case hyphenated form, so that one identifier always
// yields the same label. Lengths select the form: 45 is a 9-character prefix plus 36, 38 is 36 in
// braces, 32 is bare digits.
std::optional<std::string> canonical_uuid(std::string_view text) {
    if (text.size() == 45 && (text.substr(0, 9) == "urn:uuid:" || text.substr(0, 9) == "URN:UUID:"))
        text.remove_prefix(9);
    else if (text.size() == 38 && text.front() == '{' && text.back() == '}')
        text = text.substr(1, 36);
    std::string digits;
    if (text.size() == 36) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            bool dash = i == 8 || i == 13 || i == 18 || i == 23;
            // One comparison catches both a missing hyphen at these positions and a stray one
            // elsewhere.
            if (dash != (text[i] == '-')) return std::nullopt;
            if (!dash) digits += text[i];
        }
    } else if (text.size() == 32) {
        digits = text;
    } else {
        return std::nullopt;
    }
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        int v = hex_value(digits[i]);
        if (v < 0) return std::nullopt;
        // Positions count digits only, so 8, 12, 16 and 20 here match 8, 13, 18 and 23 in the
        // hyphenated text.
        if (i == 8 || i == 12 || i == 16 || i == 20) out += '-';
        out += "0123456789abcdef"[v];
    }
    return out;
}

bool allowed(const url::Url& address) {
    return (address.scheme == "http" || address.scheme == "https") && address.has_host() && address.username.empty() &&
           address.password.empty();
}

Result<url::Url> parse_url(const std::optional<std::string>& address) {
    // The limit counts bytes and is checked before parsing: 8192 pass, 8193 get the same message
    // as a missing address.
    if (!address || address->size() > MAX_ADDRESS) return fail("Enter an HTTP or HTTPS address");
    auto parsed = url::parse(*address);
    if (!parsed) return fail("Invalid browser address");
    if (!allowed(*parsed)) return fail("Only HTTP and HTTPS addresses without credentials are supported");
    return std::move(parsed).value();
}

Result<void> test_preview(app::AppHandle app, app::CallingWebview caller, std::string preview_id, Action action,
                          std::optional<std::string> address, std::optional<Bounds> bounds,
                          std::optional<bool> visible) {
    // Preview labels start with neither form, so a preview cannot control itself or another one.
    if (caller.label != "main" && !caller.label.starts_with("detached-"))
        return fail("Browser controls require an application webview");
    auto id = canonical_uuid(preview_id);
    if (!id) return fail("Invalid browser identifier");
    // The label includes the caller, so the same identifier used from two web views names two
    // children. The event name leaves the caller out and is the same for both.
    std::string label = std::string(PREFIX) + caller.label + "-" + *id;
    std::string event = std::string(PREFIX) + *id;
    bool shown = visible.value_or(true);

    // Called inside the main-thread task, so no other task there can close the child between this
    // check and the operation.
    auto existing = [&label](app::Shell& shell) -> Result<void> {
        if (!shell.child_exists(label)) return fail("Browser is closed");
        return {};
    };
    switch (action) {
        case Action::Open: {
            // Both checks come before the look-up, so they hold for an existing preview too.
            url::Url target = TRY(parse_url(address));
            TRY(require_bounds(bounds));
            return on_main(app, [&](app::Shell& shell) -> Result<void> {
                // For an existing preview only the address is used; the bounds and visibility
                // given are not applied.
                if (shell.child_exists(label)) return shell.child_navigate(label, target.href());
                TRY(create(shell, app, caller.window, label, event, target, *bounds, true));
                if (!shown) TRY(shell.child_set_visible(label, false));
                return {};
            });
        }
        case Action::Navigate:
            return on_main(app, [&](app::Shell& shell) -> Result<void> {
                // Here a closed preview is reported before a bad address, the reverse of Open.
                TRY(existing(shell));
                url::Url target = TRY(parse_url(address));
                return shell.child_navigate(label, target.href());
            });
        case Action::Back:
        case Action::Forward:
            return on_main(app, [&](app::Shell& shell) -> Result<void> {
                TRY(existing(shell));
                return shell.child_run_script(label, action == Action::Back ? "history.back()" : "history.forward()");
            });
        case Action::Reload:
            return on_main(app, [&](app::Shell& shell) -> Result<void> {
                TRY(existing(shell));
                return shell.child_reload(label);
            });
        case Action::Layout:
            return on_main(app, [&](app::Shell& shell) -> Result<void> {
                TRY(existing(shell));
                // Hiding needs no bounds. When showing, the bounds are set first, so the child
                // does not appear at its former place.
                if (!shown) return shell.child_set_visible(label, false);
                TRY(require_bounds(bounds));
                TRY(shell.child_set_bounds(label, bounds->x, bounds->y, bounds->width, bounds->height));
                return shell.child_set_visible(label, true);
            });
        case Action::Close:
            return on_main(app, [&](app::Shell& shell) -> Result<void> {
                // Closing a preview that is already gone succeeds, so a repeated close is
                // harmless.
                if (!shell.child_exists(label)) return {};
                return shell.child_close(label);
            });
    }
    // Every case above returns, so this is reached only when action matches none of them.
    return {};
}

// Returning true with an answer given keeps the call from next; calls from other web views pass on
// unchanged.
bool app_invoke(app::CommandCall& call, bool (*next)(app::CommandCall&)) {
    if (call.webview.size() >= PREFIX.size() && call.webview.starts_with(PREFIX)) {
        call.answer(app::Answer::error(std::string(REFUSAL)));
        return true;
    }
    return next(call);
}

}  // namespace test_preview
