#pragma once
// The frame cache: the newest screenshot of every browser page, served to the page from the
// "test-frame" scheme by its image id.
//
// Invariants after every store: one frame per (terminal, page), at most 128 frames and 32 MiB.
// A page keeps one image id for its whole life (a new frame replaces the old one under the same id
// and becomes the newest); a frozen copy is a page of its own ("snapshot-<uuid>") and is never replaced.
// Lock: one mutex; bytes are shared so that serving copies them after unlocking.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/result.hpp"

namespace test_browser::frames {

inline constexpr std::size_t MAX_FRAMES = 128;
inline constexpr std::size_t MAX_TOTAL_BYTES = 33'554'432;
inline constexpr std::size_t MAX_JPEG_BYTES = 1'350'000;

// The image id, or nothing when the bytes are no plausible JPEG or too large.
std::optional<std::string> store(const std::string& session, const std::string& page, std::string_view jpeg);
// The same without a copy: `jpeg` lies in a buffer that `owner` keeps alive (a request body).
std::optional<std::string> store_shared(const std::string& session, const std::string& page,
                                        std::shared_ptr<const void> owner, std::string_view jpeg);

// The id of a new copy of the frame `image_id`, or nothing when it is gone.
std::optional<std::string> snapshot(const std::string& image_id);

struct Response {
    int status = 404;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// One request of the "test-frame" scheme: 200 with the JPEG, or 404; the same three headers on both.
Response response(std::string_view method, std::string_view address);

// How many frames and bytes the cache holds.
std::pair<std::size_t, std::size_t> usage();

// Page command test_browser_freeze.
Result<std::string> test_browser_freeze(std::string image_id);

}  // namespace test_browser::frames
