#pragma once
// Canvas recovery for the "tldraw" plugin's view: the last checkpoint of each terminal and canvas
// that the plugin's server accepted, kept in memory, and written into a refreshed view page on a
// reload so the view starts from it. Every operation is neutral for calls of other plugins.
//
// A call binds to the first canvas id its arguments, its result or an acknowledged checkpoint
// names, and refuses any other afterwards. Entries outlive calls and leave only with their
// terminal. Limits: ids MAX_ID_BYTES, one checkpoint MAX_CHECKPOINT_BYTES, all MAX_TOTAL_BYTES.
//
// Locks: each call's canvas mutex and the one memory mutex, never held together.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugins/gateway/calls.hpp"
#include "support/result.hpp"

namespace plugins::canvas {

inline constexpr std::string_view PLUGIN = "tldraw";
inline constexpr std::size_t MAX_ID_BYTES = 1024;
inline constexpr std::uint64_t MAX_CHECKPOINT_BYTES = 16ull * 1024 * 1024;
inline constexpr std::uint64_t MAX_TOTAL_BYTES = 128ull * 1024 * 1024;
inline constexpr std::string_view BOOTSTRAP_MARKER = "window.__TLDRAW_BOOTSTRAP__=JSON.parse(atob(\"";

struct Checkpoint {
    std::string terminal;
    std::string canvas;
    nlohmann::json record;  // {assets, bindings, canvasId, checkpointId, shapes}
    std::uint64_t size = 0;
};

bool applies(const calls::Call& call);

Result<std::optional<Checkpoint>> checkpoint(calls::Call& call, const nlohmann::json& arguments);
Result<void> acknowledge(calls::Call& call, Checkpoint checkpoint);
Result<void> bind(calls::Call& call, const nlohmann::json& value);
std::optional<std::pair<std::string, std::string>> key(calls::Call& call);
std::optional<nlohmann::json> snapshot(calls::Call& call);
bool empty_without_checkpoint(calls::Call& call);
Result<void> ensure_reloadable(calls::Call& call);

// What follows a view's HTML to restore the call's canvas: the script element that carries the
// acknowledged checkpoint, as pieces to send in order after the HTML (none when nothing is stored).
// The pieces point into constants and into `encoded`, the checkpoint as saved, so a page load
// copies neither the view nor the canvas.
struct Restore {
    std::shared_ptr<const std::string> encoded;
    std::vector<std::string_view> pieces;
};
Result<Restore> restore_html(calls::Call& call, std::string_view html);

void release_terminal(const std::string& terminal);

// The stored total; for tests.
std::uint64_t total();

// The script that copies a restored checkpoint over the fresh bootstrap data.
std::string_view restore_script();

}  // namespace plugins::canvas
