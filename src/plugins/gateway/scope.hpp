#pragma once
// One shared upstream connection per terminal and plugin, so that every path serving a terminal
// (MCP requests, view pages, view-pane commands) reaches the same session and caches of a plugin.
//
// Lock order: the map's mutex, then the terminal registry's (the sweep asks it); an upstream's own
// locks are never taken under the map's mutex (reset collects first and resets after).

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace plugins::catalog {
struct PluginSpec;
}
namespace plugins::upstream {
class Upstream;
}

namespace plugins::scope {

// Terminal keys beyond which a new terminal first sweeps out the keys of ended terminals. Not a cap:
// with every terminal alive the map grows past it.
inline constexpr std::size_t SWEEP_AT = 64;

class Upstreams {
public:
    // The terminal's upstream for the plugin, created (without sending anything) on first use.
    std::shared_ptr<upstream::Upstream> get(const catalog::PluginSpec& entry, const std::string& terminal);
    // Forgets the plugin's session, tool list and view cache in every terminal; the entries stay.
    void reset(std::string_view plugin_id);
    // Terminal keys held; for tests.
    std::size_t terminals();

private:
    using Inner = std::unordered_map<std::string, std::shared_ptr<upstream::Upstream>>;
    std::mutex m_mutex;
    std::unordered_map<std::string, Inner> m_map;
};

}  // namespace plugins::scope
