/*
 * Turns a request body into an event in two stages, and writes events back out as JSON. Decoding
 * settles the body form, then reads the JSON with checks on key uniqueness, types and number
 * ranges only. Lengths, allowed words and the fields each event type needs are left to the
 * validity checks, so a decoded event is not yet an acceptable one. Failures come back as nothing
 * or false, without a reason.
 */
#include "testing/browser_event.hpp"

#include <nlohmann/json.hpp>

#include <set>

namespace test_browser {
namespace {

// Bounds only the binary form's JSON part; the text limits below count bytes of UTF-8, not
// characters.
constexpr std::size_t MAX_METADATA = 32768;
constexpr std::size_t MAX_PAGE_ID = 128;
// Counts encoded characters: at four for every three bytes, this is an image of about 1,350,000
// bytes.
constexpr std::size_t MAX_IMAGE_BASE64 = 1'800'000;
constexpr std::uint32_t MAX_SIDE = 16384;
constexpr std::size_t MAX_PROJECT = 512;
constexpr std::size_t MAX_TEXT = 8192;
constexpr std::size_t MAX_ACTIVITY_ID = 128;
constexpr std::size_t MAX_LABEL = 512;

using Json = nlohmann::json;

// Thrown for a value of the wrong type or range and caught in read_event, so that one bad field
// refuses the whole event while an absent one stays merely absent.
struct Unreadable {};

std::optional<std::string> text(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw Unreadable{};
    return it->get<std::string>();
}

template <typename U>
std::optional<U> number(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    // The parser stores only non-negative integers as unsigned, so -1, 1.0 and 1e3 are all
    // refused, as is an integer too large for 64 bits, which it stores as floating point.
    if (!it->is_number_unsigned()) throw Unreadable{};
    auto value = it->get<std::uint64_t>();
    // For a 32-bit field 4294967295 passes and 4294967296 is refused, where the cast alone would
    // wrap it to 0.
    if (value > std::numeric_limits<U>::max()) throw Unreadable{};
    return static_cast<U>(value);
}

// An absent value fails here, which makes the field required; absent_or_within is the counterpart
// for optional ones.
bool length_within(const std::optional<std::string>& value, std::size_t min, std::size_t max) {
    return value && value->size() >= min && value->size() <= max;
}

bool absent_or_within(const std::optional<std::string>& value, std::size_t max) {
    return !value || value->size() <= max;
}

// Checks the alphabet only: neither the total length nor the place of "=" is looked at. The
// unsigned char matters because isalnum is undefined for negative values.
bool base64_chars(const std::string& text) {
    for (unsigned char c : text)
        if (!std::isalnum(c) && c != '+' && c != '/' && c != '=') return false;
    return true;
}

bool side(const std::optional<std::uint32_t>& value) { return value && *value >= 1 && *value <= MAX_SIDE; }

// An activity may start at the very moment of its event but not after it. The presence tests come
// before the dereferences and must stay there.
bool valid_activity(const BrowserEvent& e) {
    static const std::set<std::string, std::less<>> statuses{"running", "completed", "failed", "interrupted"};
    return length_within(e.activity_id, 1, MAX_ACTIVITY_ID) && e.started_at && *e.started_at <= e.timestamp &&
           length_within(e.label, 1, MAX_LABEL) && e.status && statuses.contains(*e.status) &&
           absent_or_within(e.test_name, MAX_TEXT);
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const BrowserEvent& e) {
    auto or_null = [](const auto& value) -> nlohmann::ordered_json {
        if (!value) return nullptr;
        return *value;
    };
    // The ordered object keeps insertion order, so the order of these assignments is the order of
    // the output.
    out = nlohmann::ordered_json::object();
    out["type"] = e.type;
    out["pageId"] = e.page_id;
    out["timestamp"] = e.timestamp;
    out["image"] = or_null(e.image);
    if (e.image_id) out["imageId"] = *e.image_id;
    out["url"] = or_null(e.url);
    out["title"] = or_null(e.title);
    out["testName"] = or_null(e.test_name);
    out["width"] = or_null(e.width);
    out["height"] = or_null(e.height);
    if (e.browser_name) out["browserName"] = *e.browser_name;
    if (e.project_name) out["projectName"] = *e.project_name;
    out["activityId"] = or_null(e.activity_id);
    out["startedAt"] = or_null(e.started_at);
    out["label"] = or_null(e.label);
    out["status"] = or_null(e.status);
}

std::string event_json(const BrowserEvent& event) {
    nlohmann::ordered_json out;
    to_json(out, event);
    // Throws if a string is not valid UTF-8; events from read_event cannot cause this, as the
    // parser refuses such input.
    return out.dump();
}

std::optional<BrowserEvent> read_event(std::string_view text_in) {
    // Keys seen per open object; only the event's own members must be unique.
    std::vector<std::set<std::string>> keys;
    bool duplicate = false;
    // Duplicates have to be caught during the parse, since the finished object holds one value per
    // key. Depth 1 is the outermost object's members, so {"a":{"b":1,"b":2}} passes and
    // {"a":1,"a":2} does not. The final false makes a syntax error yield a discarded value in
    // place of an exception.
    Json parsed = Json::parse(
        text_in.begin(), text_in.end(),
        [&](int depth, Json::parse_event_t event, Json& value) {
            if (event == Json::parse_event_t::object_start) keys.emplace_back();
            if (event == Json::parse_event_t::object_end) keys.pop_back();
            if (event == Json::parse_event_t::key && depth == 1 &&
                !keys.front().insert(value.get<std::string>()).second)
                duplicate = true;
            return true;
        },
        false);
    if (duplicate || parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    try {
        BrowserEvent e;
        auto type = text(parsed, "type");
        auto page_id = text(parsed, "pageId");
        auto timestamp = number<std::uint64_t>(parsed, "timestamp");
        // Null counts as missing here, but an empty type or page id gets through and is left to
        // valid.
        if (!type || !page_id || !timestamp) return std::nullopt;
        e.type = std::move(*type);
        e.page_id = std::move(*page_id);
        e.timestamp = *timestamp;
        e.image = text(parsed, "image");
        e.image_id = text(parsed, "imageId");
        e.url = text(parsed, "url");
        e.title = text(parsed, "title");
        e.test_name = text(parsed, "testName");
        e.width = number<std::uint32_t>(parsed, "width");
        e.height = number<std::uint32_t>(parsed, "height");
        e.browser_name = text(parsed, "browserName");
        e.project_name = text(parsed, "projectName");
        e.activity_id = text(parsed, "activityId");
        e.started_at = number<std::uint64_t>(parsed, "startedAt");
        e.label = text(parsed, "label");
        e.status = text(parsed, "status");
        return e;
    } catch (const Unreadable&) {
        return std::nullopt;
    }
}

std::optional<Decoded> decode_event(std::string_view body) {
    if (body.empty()) return std::nullopt;
    // A binary body cannot start with this byte: as the top byte of the length, 0x7B would mean at
    // least 2,063,597,568, far above MAX_METADATA.
    if (body.front() == '{') {
        auto event = read_event(body);
        if (!event) return std::nullopt;
        return Decoded{std::move(*event), {}};
    }
    if (body.size() < 4) return std::nullopt;
    std::size_t length = 0;
    // Bytes 00 00 01 2C give 300, so the JSON is bytes 4 to 303 and the JPEG starts at 304.
    // Without the cast, a byte of 0x80 or more could be sign-extended and spoil the length.
    for (int i = 0; i < 4; ++i) length = (length << 8) | static_cast<unsigned char>(body[i]);
    if (length < 1 || length > MAX_METADATA || body.size() < 4 + length) return std::nullopt;
    auto event = read_event(body.substr(4, length));
    if (!event) return std::nullopt;
    // The JPEG is not copied, so the body's storage must outlive the result.
    return Decoded{std::move(*event), body.substr(4 + length)};
}

// Looks at neither the type nor the image, so a caller using it without valid has to check those
// itself. Width and height are required; the browser name may be absent but not unknown.
bool valid_frame_metadata(const BrowserEvent& e) {
    static const std::set<std::string, std::less<>> browsers{"chromium", "firefox", "webkit"};
    return length_within(std::optional(e.page_id), 1, MAX_PAGE_ID) && !e.image_id && side(e.width) && side(e.height) &&
           (!e.browser_name || browsers.contains(*e.browser_name)) && absent_or_within(e.project_name, MAX_PROJECT) &&
           absent_or_within(e.url, MAX_TEXT) && absent_or_within(e.title, MAX_TEXT) &&
           absent_or_within(e.test_name, MAX_TEXT);
}

bool valid(const BrowserEvent& e) {
    if (e.page_id.empty() || e.page_id.size() > MAX_PAGE_ID || e.image_id) return false;
    // The length check comes first because it also proves the image present before it is
    // dereferenced.
    if (e.type == "frame")
        return length_within(e.image, 1, MAX_IMAGE_BASE64) && base64_chars(*e.image) && valid_frame_metadata(e);
    // Nothing beyond the page id and the absence of both image fields is checked for a closed
    // page.
    if (e.type == "closed") return !e.image;
    if (e.type == "activity") return !e.image && valid_activity(e);
    return false;
}

}  // namespace test_browser
