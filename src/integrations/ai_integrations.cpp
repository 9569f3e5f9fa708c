/*
 * Reads, checks and writes the provider settings and answers which tool may be used. A read goes
 * from raw bytes through two passes over the JSON text, one for the values and one for repeated
 * keys, and then into an IntegrationConfig; a problem in the content ends as one of two fixed
 * texts. The selection and consent queries read the file again on each call and hold no state.
 * Selection is the one shared object here, and a writer must keep its Guard alive across the read,
 * the change and the save.
 */
#include "integrations/ai_integrations.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

#include "integrations/cli_paths.hpp"
#include "integrations/json_scan.hpp"
#include "support/encoding.hpp"
#include "support/fs.hpp"
#include "support/json.hpp"
#include "support/utf8.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view COULD_NOT_READ = "Could not read integrations config.";
constexpr std::string_view INVALID = "Invalid integrations config. Fix it before saving.";
constexpr std::string_view BOM = "\xEF\xBB\xBF";

bool is_provider(std::string_view id) { return id == "claude" || id == "codex" || id == "gemini"; }

// The objects whose known keys may appear once. Inside "runtimes" a repeated id keeps its last value,
// and whatever sits under an unknown key is not looked at.
enum class Scope { Top, Consent, Runtimes, Runtime, Other };

// The Runtimes and Other scopes have no known keys, so nothing inside them is refused as a repeat.
bool known(Scope scope, std::string_view key) {
    switch (scope) {
        case Scope::Top:
            return key == "setupComplete" || key == "commitProvider" || key == "claudeApiConsent" || key == "runtimes";
        case Scope::Consent: return key == "version" || key == "runtime";
        case Scope::Runtime: return key == "binaryPath" || key == "homePath";
        default: return false;
    }
}

// A SAX pass that fails on a known key given twice in one object; the values are read afterwards.
class KnownKeysOnce {
public:
    // The value callbacks only let the pass go on. Returning false from any callback stops
    // sax_parse, which then returns false itself.
    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(nlohmann::json::number_integer_t) { return true; }
    bool number_unsigned(nlohmann::json::number_unsigned_t) { return true; }
    bool number_float(nlohmann::json::number_float_t, const std::string&) { return true; }
    bool string(std::string&) { return true; }
    bool binary(nlohmann::json::binary_t&) { return true; }
    bool start_object(std::size_t) { return open(inner_scope()); }
    bool start_array(std::size_t) { return open(Scope::Other); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    // A key arrives only inside an open object, so there is a frame to look at. With
    // {"setupComplete":true,"setupComplete":false} the second key is already in seen and the pass
    // fails; two "claude" members inside "runtimes" are not known keys and pass.
    bool key(std::string& key) {
        Frame& frame = m_frames.back();
        frame.last_key = key;
        if (!known(frame.scope, key)) return true;
        if (std::find(frame.seen.begin(), frame.seen.end(), key) != frame.seen.end()) return false;
        frame.seen.push_back(key);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    // One frame stands for each open object or array. seen holds known keys only, and last_key
    // names the member whose value comes next.
    struct Frame {
        Scope scope;
        std::vector<std::string> seen;
        std::string last_key;
    };

    // The scope of an object opened now, from the member it is the value of.
    Scope inner_scope() const {
        // This must be worked out before open() clears the parent's last_key, which holds because
        // it is evaluated as open's argument. For {"runtimes":{"codex":{}}} the three objects get
        // Top, Runtimes and Runtime in turn.
        if (m_frames.empty()) return Scope::Top;
        const Frame& parent = m_frames.back();
        if (parent.scope == Scope::Top && parent.last_key == "claudeApiConsent") return Scope::Consent;
        if (parent.scope == Scope::Top && parent.last_key == "runtimes") return Scope::Runtimes;
        if (parent.scope == Scope::Consent && parent.last_key == "runtime") return Scope::Runtime;
        if (parent.scope == Scope::Runtimes) return Scope::Runtime;
        return Scope::Other;
    }
    bool open(Scope scope) {
        // An array's elements have no member key: their objects are Other.
        if (!m_frames.empty()) m_frames.back().last_key.clear();
        m_frames.push_back({scope, {}, {}});
        return true;
    }
    bool close() {
        m_frames.pop_back();
        return true;
    }

    std::vector<Frame> m_frames;
};

// Thrown by the readers below on a value of the wrong form and caught in read_config_at, so it
// does not leave this file.
struct Invalid {};

// The pointer refers into the object, so it is valid only while that object lives unchanged.
const json::Value* member(const json::Value& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Only a missing key gives the empty text. A null is a value that is not a string, so it is
// refused.
std::string text_or_empty(const json::Value& object, const char* key) {
    const json::Value* value = member(object, key);
    if (!value) return {};
    if (!value->is_string()) throw Invalid{};
    return value->get<std::string>();
}

AiRuntime runtime_from(const json::Value& value) {
    if (!value.is_object()) throw Invalid{};
    return {text_or_empty(value, "binaryPath"), text_or_empty(value, "homePath")};
}

// "setupComplete" is required. "commitProvider" and "claudeApiConsent" may be missing or null,
// which both mean none, while "runtimes" may be missing but a null there is refused.
IntegrationConfig config_from(const json::Value& root) {
    if (!root.is_object()) throw Invalid{};
    IntegrationConfig config;
    const json::Value* complete = member(root, "setupComplete");
    if (!complete || !complete->is_boolean()) throw Invalid{};
    config.setup_complete = complete->get<bool>();

    if (const json::Value* provider = member(root, "commitProvider"); provider && !provider->is_null()) {
        if (!provider->is_string()) throw Invalid{};
        config.commit_provider = provider->get<std::string>();
    }
    if (const json::Value* consent = member(root, "claudeApiConsent"); consent && !consent->is_null()) {
        if (!consent->is_object()) throw Invalid{};
        const json::Value* version = member(*consent, "version");
        const json::Value* runtime = member(*consent, "runtime");
        // The range is checked on the 64-bit value before the cast, because 4294967297 would be
        // cut down to 1 and pass as a valid consent version. Negative numbers and fractions such
        // as 1.0 are not unsigned numbers and are refused too.
        if (!version || !runtime || !version->is_number_unsigned() || version->get<std::uint64_t>() > UINT32_MAX)
            throw Invalid{};
        config.claude_api_consent =
            ClaudeApiConsent{static_cast<std::uint32_t>(version->get<std::uint64_t>()), runtime_from(*runtime)};
    }
    if (const json::Value* runtimes = member(root, "runtimes")) {
        if (!runtimes->is_object()) throw Invalid{};
        // Ids are not checked against the known providers, so an entry for another id survives a
        // read followed by a save.
        for (const auto& [id, runtime] : runtimes->items()) config.runtimes[id] = runtime_from(runtime);
    }
    return config;
}

void log_failure(std::string_view what, const fs::path& path, int err) {
    // A string_view need not end in a NUL byte, so its length is passed along with it.
    std::fprintf(stderr, "[ai] %.*s %s: %s\n", static_cast<int>(what.size()), what.data(), path.c_str(),
                 files::os_error(err).c_str());
}

}  // namespace

AiRuntime IntegrationConfig::runtime(std::string_view provider) const {
    // The map's transparent comparator lets the lookup take the string_view without building a
    // string.
    auto it = runtimes.find(provider);
    return it == runtimes.end() ? AiRuntime{} : it->second;
}

// An unset provider is written as null, which config_from reads back as none.
void to_json(nlohmann::ordered_json& out, const IntegrationConfig& config) {
    out = nlohmann::ordered_json{{"setupComplete", config.setup_complete},
                                 {"commitProvider", json::or_null(config.commit_provider)}};
    if (config.claude_api_consent)
        out["claudeApiConsent"] = nlohmann::ordered_json{{"version", config.claude_api_consent->version},
                                                         {"runtime", config.claude_api_consent->runtime}};
    if (!config.runtimes.empty()) {
        nlohmann::ordered_json runtimes = nlohmann::ordered_json::object();
        for (const auto& [id, runtime] : config.runtimes) runtimes[id] = runtime;
        out["runtimes"] = std::move(runtimes);
    }
}

namespace ai_integrations {

fs::path config_path() { return cli_paths::agent_home() / ".fernwick" / "agent" / "integrations.json"; }

Result<IntegrationConfig> read_config_at(const fs::path& path) {
    std::string bytes;
    if (auto read = files::read_regular(path.c_str(), bytes); !read) {
        using Status = files::ReadOutcome::Status;
        // Only a missing file means defaults. If another failure gave defaults as well, the next
        // save would replace the user's settings with them.
        if (read.status == Status::Failed && read.error == ENOENT) return IntegrationConfig{};
        if (read.status == Status::Failed) log_failure("reading", path, read.error);
        return fail(std::string(COULD_NOT_READ));
    }
    if (!utf8::valid(bytes)) return fail(std::string(COULD_NOT_READ));

    std::string_view text = bytes;
    while (text.starts_with(BOM)) text.remove_prefix(BOM.size());
    // json_scan::parse first: it refuses a NUL byte, where the reader would stop as at the end.
    auto parsed = json_scan::parse(text);
    // The parsed value can no longer show that a key was repeated, so the text is gone through a
    // second time. That pass is skipped when the first one has already failed.
    KnownKeysOnce once;
    if (!parsed || !nlohmann::json::sax_parse(text, &once)) return fail(std::string(INVALID));
    try {
        return config_from(*parsed);
    } catch (const Invalid&) {
        return fail(std::string(INVALID));
    }
}

std::string file_text(const IntegrationConfig& config) { return json::pretty(nlohmann::ordered_json(config)); }

// The new text is complete in the temporary file before the rename puts it in place. A failure at
// any step leaves the old settings file as it was.
Result<void> save(const IntegrationConfig& config) {
    const fs::path path = config_path();
    std::error_code error;
    // A folder that already exists is not an error, and without a parent path the error stays
    // clear.
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), error);
    if (error) {
        log_failure("creating the folder of", path, error.value());
        return fail("Could not create integrations config.");
    }
    // A name of its own per write: two processes saving at once never share a temporary file.
    fs::path temporary = path;
    // "integrations.json" becomes "integrations." followed by the id and ".tmp". It stays in the
    // same folder, as a rename cannot cross file systems.
    temporary.replace_extension(uuid::v4() + ".tmp");
    if (auto written = files::create_new(temporary, file_text(config), 0644); !written) {
        std::fprintf(stderr, "[ai] %s\n", written.error().c_str());
        return fail("Could not save integrations config.");
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        // errno is read before the unlink, which could overwrite it.
        log_failure("replacing", path, errno);
        ::unlink(temporary.c_str());
        return fail("Could not replace integrations config.");
    }
    return {};
}

// Consent holds only for the runtime it was given for. If it was typed for a binaryPath of
// "/opt/claude" and the stored path is changed later, the two runtimes differ and consent must be
// typed again.
bool has_claude_consent(const IntegrationConfig& config) {
    return config.claude_api_consent && config.claude_api_consent->version == 1 &&
           config.claude_api_consent->runtime == config.runtime("claude");
}

Result<std::optional<SelectedCli>> selected_cli() {
    IntegrationConfig config = TRY(read_config_at(config_path()));
    if (!config.commit_provider) return std::optional<SelectedCli>();
    const std::string& id = *config.commit_provider;
    // Missing consent counts here as nothing selected, not as an error; require_selected_consent
    // is the call that reports it. An id outside the three providers does fail.
    if (id == "claude" && !has_claude_consent(config)) return std::optional<SelectedCli>();
    if (!is_provider(id)) return fail("Unknown AI integration. Open Settings → AI providers.");
    return std::optional<SelectedCli>(SelectedCli{id, config.runtime(id)});
}

Result<void> require_selected_consent() {
    IntegrationConfig config = TRY(read_config_at(config_path()));
    // An empty commit_provider compares unequal to "claude", so having no selection passes.
    if (config.commit_provider == "claude" && !has_claude_consent(config)) return fail(std::string(CONSENT_REQUIRED));
    return {};
}

// Waits until the mutex is free. The number of exceptions already in flight is stored so that a
// guard created during unwinding does not take an older exception for its own.
Selection::Guard::Guard(Selection& owner)
    : m_owner(&owner), m_lock(owner.m_mutex), m_exceptions(std::uncaught_exceptions()) {}

Selection::Guard::~Guard() {
    // A holder that leaves by an exception may have stopped halfway through a read-change-write.
    if (m_lock.owns_lock() && std::uncaught_exceptions() > m_exceptions) m_owner->m_broken = true;
}

Result<Selection::Guard> Selection::lock() {
    // The lock comes first because m_broken may be read only under it. On the failure path the
    // local guard gives the mutex back on return.
    Guard guard(*this);
    if (m_broken) return fail(std::string(UNAVAILABLE));
    return guard;
}

}  // namespace ai_integrations
