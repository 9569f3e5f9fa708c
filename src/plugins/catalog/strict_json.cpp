/*
 * Parses JSON with nlohmann and rejects repeated names where the caller asks for it. The parser
 * reads through Counting iterators that report their progress to one counter in parse(), while the
 * callback keeps a set of names for each open object. A repeat leaves the parser as a thrown
 * Duplicate, and its offset becomes a line and column; the parser's own exceptions become failures
 * with a shortened message.
 */
#include "plugins/catalog/strict_json.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <set>
#include <vector>

#include "support/json.hpp"

namespace plugins::strict_json {
namespace {

// A character iterator that counts what the reader has taken: when a member name reaches the
// callback, the count is the offset just past its closing quote, which gives the line and column.
class Counting {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    Counting(const char* at, std::size_t* taken) : m_at(at), m_taken(taken) {}
    reference operator*() const { return *m_at; }
    Counting& operator++() {
        ++m_at;
        ++*m_taken;
        return *this;
    }
    Counting operator++(int) {
        Counting before = *this;
        ++*this;
        return before;
    }
    bool operator==(const Counting& other) const { return m_at == other.m_at; }

private:
    // Copies share the counter through m_taken, so progress made on any copy the parser takes
    // still reaches parse().
    const char* m_at;
    std::size_t* m_taken;
};

// Thrown because a callback that answers false only discards the value and lets the parser go on.
struct Duplicate {
    std::string name;
    std::size_t offset;
};

std::string position(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    const std::string_view before = text.substr(0, offset);
    const auto line = 1 + std::count(before.begin(), before.end(), '\n');
    const auto line_start = before.rfind('\n');
    const auto column = line_start == std::string_view::npos ? offset : offset - line_start - 1;
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace

Result<nlohmann::json> parse(std::string_view text, const Watched& watched) {
    std::size_t taken = 0;
    std::vector<std::set<std::string>> open;  // the names seen in each object being read, innermost last
    auto callback = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using Event = nlohmann::json::parse_event_t;
        if (event == Event::object_start) {
            // Pushed for unwatched objects too, so that the pops match and back() is the object
            // being read. Equal names in different objects do not clash.
            open.emplace_back();
        } else if (event == Event::object_end) {
            if (!open.empty()) open.pop_back();
        } else if (event == Event::key && !open.empty()) {
            const auto& name = parsed.get_ref<const std::string&>();
            // watched() is asked first: names it declines are not recorded and may repeat.
            if (watched(depth, name) && !open.back().insert(name).second) throw Duplicate{name, taken};
        }
        return true;
    };
    try {
        return nlohmann::json::parse(Counting(text.data(), &taken), Counting(text.data() + text.size(), &taken),
                                     callback);
    } catch (const Duplicate& duplicate) {
        return fail("duplicate field `" + duplicate.name + "` at " + position(text, duplicate.offset));
    } catch (const nlohmann::json::exception& e) {
        std::string message = e.what();
        // Cuts the library's tag: "[json.exception.parse_error.101] parse error ..." becomes
        // "parse error ...".
        if (auto pos = message.find("] "); message.starts_with("[json.exception") && pos != std::string::npos)
            message.erase(0, pos + 2);
        return fail(json::without_echo(std::move(message)));
    }
}

}  // namespace plugins::strict_json
