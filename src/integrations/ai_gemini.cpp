/*
 * Finds the login type Gemini CLI is set up for without starting the tool. read_auth_status takes
 * a first choice from the environment, then lets a value found by selected_auth in settings.json
 * replace it. The outcome reflects configuration only; no credential is tried.
 */
#include "integrations/ai_gemini.hpp"

#include <cstdlib>

#include "support/fs.hpp"

namespace fs = std::filesystem;

namespace ai_gemini {
namespace {

constexpr std::string_view BLANKS = " \t\n\r\v\f";

bool blank_or_unset(const char* value) {
    return !value || std::string_view(value).find_first_not_of(BLANKS) == std::string_view::npos;
}

bool is_true(const char* name) {
    const char* value = std::getenv(name);
    return value && std::string_view(value) == "true";
}

// The first match wins: with GOOGLE_GENAI_USE_GCA set to "true" and GEMINI_API_KEY also present,
// the result is "oauth-personal". The switches need exactly "true", so "1" does not count.
std::optional<std::string> auth_from_environment() {
    if (is_true("GOOGLE_GENAI_USE_GCA")) return "oauth-personal";
    if (is_true("GOOGLE_GENAI_USE_VERTEXAI")) return "vertex-ai";
    if (!blank_or_unset(std::getenv("GEMINI_API_KEY"))) return "gemini-api-key";
    if (!blank_or_unset(std::getenv("GOOGLE_API_KEY"))) return "gemini-api-key";
    return std::nullopt;
}

// Only the first occurrence of the key is examined, and it must be followed by a colon and a
// quoted string, with blanks allowed around the colon.
std::optional<std::string> quoted_value_after(std::string_view text, std::string_view key) {
    auto at = text.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    std::size_t i = at + key.size();
    auto skip_blanks = [&] {
        while (i < text.size() && BLANKS.find(text[i]) != std::string_view::npos) ++i;
    };
    skip_blanks();
    if (i >= text.size() || text[i] != ':') return std::nullopt;
    ++i;
    skip_blanks();
    if (i >= text.size() || text[i] != '"') return std::nullopt;
    auto end = text.find('"', i + 1);
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(text.substr(i + 1, end - i - 1));
}

}  // namespace

fs::path config_folder(const fs::path& folder) {
    // A path with a trailing slash has an empty filename, so for "x/.gemini/" the name comes from
    // the parent path.
    fs::path last = folder.has_filename() ? folder.filename() : folder.parent_path().filename();
    return last == ".gemini" ? folder : folder / ".gemini";
}

std::optional<std::string> selected_auth(std::string_view settings) {
    std::string kept;
    while (!settings.empty()) {
        auto end = settings.find('\n');
        std::string_view line = settings.substr(0, end);
        auto first = line.find_first_not_of(BLANKS);
        // Only whole-line comments go; "//" after other text stays, as in a quoted URL.
        if (first == std::string_view::npos || !line.substr(first).starts_with("//")) {
            if (!kept.empty()) kept.push_back('\n');
            kept.append(line);
        }
        if (end == std::string_view::npos) break;
        settings.remove_prefix(end + 1);
    }
    if (auto value = quoted_value_after(kept, "\"selectedType\"")) return value;
    return quoted_value_after(kept, "\"selectedAuthType\"");
}

ai_detection::AuthState read_auth_status(const fs::path& folder) {
    std::optional<std::string> auth = auth_from_environment();
    // An unreadable file or one without a selection keeps the environment's choice.
    if (auto settings = files::read_all(folder / "settings.json"))
        if (auto chosen = selected_auth(*settings)) auth = chosen;
    if (!auth) return {"signed-out", std::nullopt, std::string(ai_detection::SIGN_IN)};
    return {"session-detected", *auth == "oauth-personal" ? "subscription" : "api-or-custom",
            std::string(ai_detection::LOGIN_FOUND)};
}

}  // namespace ai_gemini
