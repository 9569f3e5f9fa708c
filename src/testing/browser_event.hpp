#pragma once
// One browser-test event as the preload scripts post it and the page receives it
// ("test-browser-<id>"), with the endpoint's body forms and bounds.
//
// Body forms: JSON (first byte "{": the whole body is the event) or binary (a 4-byte big-endian
// metadata length N, 1..32768, then N bytes of event JSON, then the JPEG file, possibly empty).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace test_browser {

struct BrowserEvent {
    std::string type;  // "frame", "closed" or "activity"
    std::string page_id;
    std::uint64_t timestamp = 0;
    std::optional<std::string> image;     // Base64 JPEG (JSON form only); never sent to the page
    std::optional<std::string> image_id;  // set by the system only
    std::optional<std::string> url;
    std::optional<std::string> title;
    std::optional<std::string> test_name;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::optional<std::string> browser_name;
    std::optional<std::string> project_name;
    std::optional<std::string> activity_id;
    std::optional<std::uint64_t> started_at;
    std::optional<std::string> label;
    std::optional<std::string> status;
};

// Compact JSON with the keys in their fixed order; "imageId", "browserName" and "projectName" are
// left out when absent, every other absent value is null.
void to_json(nlohmann::ordered_json& out, const BrowserEvent& event);
std::string event_json(const BrowserEvent& event);

// A strict reader: a key given twice fails, unknown keys are ignored, only JSON white space may
// follow the object, "type", "pageId" and "timestamp" are required.
std::optional<BrowserEvent> read_event(std::string_view text);

struct Decoded {
    BrowserEvent event;
    std::string_view jpeg;  // a view into the body; empty for the JSON form
};

// The event and JPEG part of a request body, or nothing.
std::optional<Decoded> decode_event(std::string_view body);

// The checks of a body without a JPEG part, and the frame checks both forms share.
bool valid(const BrowserEvent& event);
bool valid_frame_metadata(const BrowserEvent& event);

}  // namespace test_browser
