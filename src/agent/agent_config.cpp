/*
 * Reads and saves the agent's configuration, a JSON object in config.json, while the API key goes
 * to the system credential store under a random account named by "apiKeyRef". Reading and saving
 * take one lock, then read_locked() loads the object and moves over a key still held in the file.
 * A save stores a new key first, replaces the file next and deletes the old account last, so a
 * failure on the way can be undone. The view handed back carries the key's source and a hint, not
 * the key.
 */
#include "agent/agent_config.hpp"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "agent/endpoint.hpp"
#include "support/credentials.hpp"
#include "support/encoding.hpp"
#include "support/fs.hpp"
#include "support/json.hpp"
#include "support/paths.hpp"
#include "support/utf8.hpp"

namespace agent_config {
namespace {

using json::Value;

constexpr std::string_view BUSY = "Agent configuration is busy";
constexpr std::string_view STORE_UNAVAILABLE = "Could not access the system credential store.";
constexpr std::string_view KEY_NOT_SAVED =
    "Could not save the API key in the system credential store. Unlock it or use an environment variable.";
constexpr std::string_view KEY_UNAVAILABLE =
    "The saved API key is unavailable. Unlock the system credential store or enter the key again.";

// The configuration lock: a mutex that remembers a holder that ended by an exception.
std::mutex s_config_mutex;
// Nothing here clears it: after one exception under the lock, reads and saves answer BUSY until
// the program restarts.
std::atomic<bool> s_config_broken{false};

// Compares the number of exceptions in flight at construction and destruction: a rise means the
// scope is being unwound. An error returned as a Result leaves the flag alone. The destructor's
// body runs before the lock is released, so the next holder sees the flag.
class ConfigGuard {
public:
    ConfigGuard() : m_lock(s_config_mutex), m_exceptions(std::uncaught_exceptions()) {}
    ~ConfigGuard() {
        if (std::uncaught_exceptions() > m_exceptions) s_config_broken = true;
    }
    bool broken() const { return s_config_broken; }

private:
    std::unique_lock<std::mutex> m_lock;
    int m_exceptions;
};

std::optional<std::string> non_empty_member(const Value& object, const char* key) {
    auto value = text_member(object, key);
    if (value && value->empty()) return std::nullopt;
    return value;
}

// A variable's value when set, valid UTF-8 and not empty (white space is a value).
std::optional<std::string> env_value(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (!value || !*value || !utf8::valid(value)) return std::nullopt;
    return std::string(value);
}

bool blank(std::string_view s) { return utf8::trim(s).empty(); }

namespace credential_store {

// The leading :: is needed, as the plain name finds agent_config::credentials here. The store's
// own error goes to stderr; the caller gets the fixed text.
Result<::credentials::Entry> entry(std::string_view account) {
    auto entry = ::credentials::Entry::open(credentials::SERVICE, account);
    if (!entry) {
        std::fprintf(stderr, "[agent] %s\n", entry.error().c_str());
        return fail(std::string(STORE_UNAVAILABLE));
    }
    return entry;
}

// Saves the key under a new account and points the object at it; the object is unchanged on failure.
Result<std::string> save(Value& object, std::string_view key) {
    // A new account each time leaves the old key untouched until the file is written, so a failed
    // write is undone by deleting this account.
    std::string account = uuid::v4();
    auto opened = TRY(entry(account));
    if (auto stored = opened.set(key); !stored) {
        std::fprintf(stderr, "[agent] %s\n", stored.error().c_str());
        return fail(std::string(KEY_NOT_SAVED));
    }
    object.erase("apiKey");
    object["apiKeyRef"] = account;
    return account;
}

void remove(std::string_view account) {
    if (auto opened = entry(account)) (void)opened->remove();
}

}  // namespace credential_store

Result<void> write(const Value& object) {
    const auto target = store::path();
    if (!target.has_parent_path()) return fail("Missing config directory");
    files::ReplaceOptions options;
    options.temp_stem = target.parent_path() / ("config." + uuid::v4() + ".tmp");
    options.perms = files::Perms::Private;
    options.create_parents = true;
    // `replace` swaps invalid UTF-8 for U+FFFD. The default handler would throw, and an exception
    // here, under ConfigGuard, would leave the configuration busy for good.
    return files::replace(target, object.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace) + "\n",
                          options);
}

// Reads the file (the caller holds the lock) and moves a legacy key into the credential store.
Result<Value> read_locked() {
    const auto path = store::path();
    auto bytes = files::read_all(path);
    if (!bytes) {
        struct stat st {};
        // Only a path with nothing at it counts as a first run. lstat() does not follow links, so
        // a dangling link is an error, not an empty configuration that a save would replace.
        if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return Value::object();
        return fail("Could not read the agent configuration.");
    }
    if (!utf8::valid(*bytes)) return fail("Could not read the agent configuration.");
    std::string_view text = *bytes;
    while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    auto parsed = json::parse(text);
    if (!parsed || !parsed->is_object()) return fail("Agent configuration is invalid JSON. Repair it before saving.");
    Value object = std::move(*parsed);

    auto legacy = text_member(object, "apiKey");
    if (legacy && !legacy->empty()) {
        auto before = text_member(object, "apiKeyRef");
        std::string account = TRY(credential_store::save(object, *legacy));
        if (auto written = write(object); !written) {
            credential_store::remove(account);
            return written.release_error();
        }
        // The account the file named before is no longer referenced: no orphan stays behind.
        if (before && *before != account) credential_store::remove(*before);
    }
    return object;
}

// Gives the last four characters, and nothing for a key under eight, where they would be more than
// half. "sk-abcd1234" has 11 starts, so starts[7] gives "1234". Stepping by UTF-8 boundaries keeps
// a character whole.
std::optional<std::string> key_hint(const std::string& key) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < key.size(); i = utf8::boundary_forward(key, i + 1)) starts.push_back(i);
    if (starts.size() < 8) return std::nullopt;
    return key.substr(starts[starts.size() - 4]);
}

// The view of an object; `saved_key` stands for the saved key when the caller already holds it.
Result<AgentConfigView> view(const Value& object, std::optional<std::optional<std::string>> saved_key = std::nullopt) {
    AgentConfigView v;
    v.api_key_env = key_env_of(object);
    // The outer optional says whether the caller supplied an answer, the inner one whether there
    // is a key. Without an answer the saved key is read, and an error there ends the view.
    std::optional<std::string> saved = saved_key ? *saved_key : TRY(credentials::read(object));
    std::optional<std::string> from_env;
    auto model = text_member(object, "model");
    auto base = text_member(object, "baseUrl");
    // The variable is looked up only once model and base URL are both filled in; until then the
    // source is "none" unless a key is saved.
    if (model && base && !blank(*model) && !blank(*base)) from_env = env_value(v.api_key_env);
    const std::optional<std::string>& key = saved ? saved : from_env;
    v.key_source = saved ? "saved" : from_env ? "env" : "none";
    if (key) v.key_hint = key_hint(*key);
    v.provider = non_empty_member(object, "provider").value_or("openai");
    v.model = model.value_or("");
    v.base_url = base.value_or("");
    return v;
}

}  // namespace

void from_json(const nlohmann::json& j, AgentConfigInput& input) {
    json::expect_object(j, "AgentConfigInput");
    input.provider = json::field<std::string>(j, "provider");
    input.model = json::field<std::string>(j, "model");
    input.base_url = json::field<std::string>(j, "baseUrl");
    input.api_key_env = json::field<std::string>(j, "apiKeyEnv");
    // Absent and blank must stay distinct: save_agent_config() keeps the saved key for the first
    // if the endpoint is unchanged, and clears it for the second.
    input.api_key = json::optional_field<std::string>(j, "apiKey");
    input.key_optional = json::optional_field<bool>(j, "keyOptional");
}

void to_json(nlohmann::ordered_json& j, const AgentConfigView& v) {
    j = nlohmann::ordered_json{{"provider", v.provider},    {"model", v.model},
                               {"baseUrl", v.base_url},     {"apiKeyEnv", v.api_key_env},
                               {"keySource", v.key_source}, {"keyHint", json::or_null(v.key_hint)}};
}

std::filesystem::path store::path() { return paths::agent_dir() / "config.json"; }

// Takes A to Z, underscore, and digits except in first place: "KEY_2" passes, "2KEY" and "Key"
// fail.
bool valid_env_name(std::string_view name) {
    if (name.empty()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        bool ok = (c >= 'A' && c <= 'Z') || c == '_' || (i > 0 && c >= '0' && c <= '9');
        if (!ok) return false;
    }
    return true;
}

std::optional<std::string> text_member(const Value& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::string key_env_of(const Value& config) {
    return non_empty_member(config, "apiKeyEnv").value_or(std::string(DEFAULT_KEY_ENV));
}

// Must not be called with the lock held, as std::mutex is not recursive; save_agent_config() calls
// read_locked() instead. This read can also write, when a key is moved.
Result<Value> try_read_config() {
    ConfigGuard guard;
    if (guard.broken()) return fail(std::string(BUSY));
    return read_locked();
}

Result<std::optional<std::string>> credentials::read(const Value& config) {
    if (!config.is_object() || config.empty()) return std::optional<std::string>();
    if (auto account = text_member(config, "apiKeyRef")) {
        auto opened = TRY(credential_store::entry(*account));
        auto key = opened.get();
        // The store gave an error, or it has no such entry. Both fail, so a lost key does not look
        // like a configuration without one.
        if (!key || !*key) {
            if (!key) std::fprintf(stderr, "[agent] %s\n", key.error().c_str());
            return fail(std::string(KEY_UNAVAILABLE));
        }
        return std::optional<std::string>(std::move(**key));
    }
    return text_member(config, "apiKey");
}

Result<AgentConfigView> get_agent_config() {
    Value object = TRY(try_read_config());
    return view(object);
}

Result<AgentConfigView> save_agent_config(AgentConfigInput input) {
    const std::string model(utf8::trim(input.model));
    const std::string base_url = TRY(endpoint::validate_base_url(input.base_url));
    const std::string key_env(utf8::trim(input.api_key_env));
    if (model.empty()) return fail("Model is required.");
    if (!valid_env_name(key_env)) return fail("Key variable must look like OPENAI_API_KEY (A\u2013Z, 0\u20139, _).");
    const std::string provider(utf8::trim(input.provider));

    ConfigGuard guard;
    if (guard.broken()) return fail(std::string(BUSY));
    Value object = TRY(read_locked());
    // Taken after read_locked(), which may itself have moved a key to a new account.
    const auto previous = text_member(object, "apiKeyRef");
    // Compares provider, base URL and key variable. A change of model alone keeps the key, while a
    // key saved for one endpoint is not carried over to another.
    const bool endpoint_unchanged =
        non_empty_member(object, "provider").value_or("") == provider &&
        endpoint::without_trailing_slashes(non_empty_member(object, "baseUrl").value_or("")) == base_url &&
        key_env_of(object) == key_env;

    // Text counts as typed, "" or white space as cleared, and an absent key as neither.
    const bool typed = input.api_key && !blank(*input.api_key);
    const bool cleared = input.api_key && !typed;
    const bool kept =
        !input.api_key && endpoint_unchanged && (text_member(object, "apiKeyRef") || text_member(object, "apiKey"));
    // Checked before a typed key is stored or the new settings are written. A key found only in
    // the environment counts too.
    if ((typed || kept || env_value(key_env)) && endpoint::is_plain_remote(base_url))
        return fail(std::string(KEY_OVER_PLAIN_HTTP));

    // Set in place, so members this code does not know survive the save.
    object["provider"] = provider;
    object["model"] = model;
    object["baseUrl"] = base_url;
    object["apiKeyEnv"] = key_env;
    if (input.key_optional.value_or(false))
        object["keyOptional"] = true;
    else
        object.erase("keyOptional");

    std::optional<std::string> new_account;
    std::optional<std::string> new_key;
    if (typed) {
        new_key = std::string(utf8::trim(*input.api_key));
        new_account = TRY(credential_store::save(object, *new_key));
    } else if (cleared || !endpoint_unchanged) {
        object.erase("apiKey");
        object.erase("apiKeyRef");
    }

    if (auto written = write(object); !written) {
        if (new_account) credential_store::remove(*new_account);
        return written.release_error();
    }
    // Covers a replaced and a cleared key; a kept one compares equal and stays. Removed before the
    // write, it would leave the file naming a missing key if the write failed.
    if (previous && text_member(object, "apiKeyRef") != previous) credential_store::remove(*previous);
    // A key just stored answers from itself: reading it back could only fail after the save succeeded.
    if (new_key) return view(object, std::make_optional(new_key));
    return view(object);
}

}  // namespace agent_config
