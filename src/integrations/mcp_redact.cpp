#include "integrations/mcp_redact.hpp"

#include <algorithm>
#include <array>

#include "support/utf8.hpp"

namespace plugins::mcp_redact {
namespace {

struct TokenForm {
    std::string_view prefix;
    std::size_t min_length;
};

// The issuers' published prefixes, with the shortest credential each can be.
constexpr std::array TOKEN_FORMS = {
    TokenForm{"sk-", 10},          // AI model providers' secret API keys
    TokenForm{"sk_", 10},          // a payment service's secret keys
    TokenForm{"ghp_", 11},         // code host: classic personal access tokens
    TokenForm{"gho_", 11},         // code host: OAuth access tokens
    TokenForm{"ghs_", 11},         // code host: installation tokens
    TokenForm{"github_pat_", 18},  // code host: fine-grained personal access tokens
    TokenForm{"xox", 10},          // team chat: bot and user tokens
    TokenForm{"ctx7sk-", 14},      // documentation-context service: API keys
    TokenForm{"AKIA", 11},         // cloud provider: long-term access key ids
    TokenForm{"glpat-", 13},       // second code host: personal access tokens
};

constexpr std::array SENSITIVE_WORDS = {"key", "token", "secret", "password", "passwd", "auth", "bearer", "credential"};

bool ascii_alnum(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

// A path segment of 20 bytes or more, of letters, digits, "-" and "_", with a digit and a letter.
bool long_token(std::string_view segment) {
    if (segment.size() < 20) return false;
    bool digit = false, letter = false;
    for (char c : segment) {
        if (!ascii_alnum(c) && c != '-' && c != '_') return false;
        digit = digit || (c >= '0' && c <= '9');
        letter = letter || (ascii_alnum(c) && !(c >= '0' && c <= '9'));
    }
    return digit && letter;
}

bool auth_scheme(std::string_view word) {
    auto equals = [&](std::string_view scheme) {
        if (word.size() != scheme.size()) return false;
        for (std::size_t i = 0; i < word.size(); ++i)
            if ((word[i] >= 'A' && word[i] <= 'Z' ? char(word[i] | 0x20) : word[i]) != scheme[i]) return false;
        return true;
    };
    return equals("bearer") || equals("basic");
}

// A header-like name: letters, digits, "-" and "_", at least one.
bool field_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name)
        if (!ascii_alnum(c) && c != '-' && c != '_') return false;
    return true;
}

// The word with every value after an "=" that has a token form masked; a value runs to the next
// "&", so a URL's query attached to an option is read part by part.
std::string mask_token_values(std::string_view word) {
    std::string out;
    std::size_t copied = 0;
    for (auto equals = word.find('='); equals != std::string_view::npos; equals = word.find('=', equals + 1)) {
        auto end = std::min(word.find('&', equals + 1), word.size());
        if (!looks_like_token(word.substr(equals + 1, end - equals - 1))) continue;
        out.append(word.substr(copied, equals + 1 - copied)).append(MASK);
        copied = end;
        equals = end - 1;
    }
    return out.append(word.substr(copied));
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> out;
    for (std::size_t start = 0;;) {
        auto end = text.find(separator, start);
        out.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) return out;
        start = end + 1;
    }
}

// Words at Unicode white space; runs of it separate, and none is empty.
void split_words(std::string_view text, std::vector<std::string_view>& out) {
    std::size_t i = 0, start = std::string_view::npos;
    while (i < text.size()) {
        auto [cp, length] = utf8::code_point_at(text, i);
        if (utf8::white_space(cp)) {
            if (start != std::string_view::npos) out.push_back(text.substr(start, i - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = i;
        }
        i += length;
    }
    if (start != std::string_view::npos) out.push_back(text.substr(start));
}

}  // namespace

bool sensitive(std::string_view name) {
    std::string lower(name);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c | 0x20);
    for (std::string_view word : SENSITIVE_WORDS)
        if (lower.find(word) != std::string::npos) return true;
    return false;
}

bool looks_like_token(std::string_view text) {
    for (const auto& form : TOKEN_FORMS)
        if (text.starts_with(form.prefix) && text.size() >= form.min_length) return true;
    return false;
}

std::string redact_url(std::string_view url) {
    auto question = url.find('?');
    std::string_view base = url.substr(0, question);
    std::string_view query = question == std::string_view::npos ? std::string_view() : url.substr(question + 1);

    std::string out;
    auto scheme_end = base.find("://");
    if (scheme_end == std::string_view::npos) {
        out = base;
    } else {
        out.append(base.substr(0, scheme_end + 3));
        std::string_view rest = base.substr(scheme_end + 3);
        auto at = rest.find('@');
        bool user_info = at != std::string_view::npos && rest.substr(0, at).find('/') == std::string_view::npos;
        if (user_info) {
            out.append(MASK).append("@");
            rest.remove_prefix(at + 1);
        }
        auto segments = split(rest, '/');
        out.append(segments[0]);  // host and port: never masked
        for (std::size_t i = 1; i < segments.size(); ++i) {
            out.push_back('/');
            out.append(long_token(segments[i]) || looks_like_token(segments[i]) ? MASK : segments[i]);
        }
    }
    if (query.empty()) return out;

    out.push_back('?');
    bool first = true;
    for (std::string_view part : split(query, '&')) {
        if (!first) out.push_back('&');
        first = false;
        auto equals = part.find('=');
        if (equals != std::string_view::npos &&
            (sensitive(part.substr(0, equals)) || looks_like_token(part.substr(equals + 1))))
            out.append(part.substr(0, equals + 1)).append(MASK);
        else
            out.append(part);
    }
    return out;
}

namespace {

struct Span {
    std::size_t begin, end;
};

// The words of one argument with their places, so that what lies between them is kept as it is.
std::vector<Span> word_spans(std::string_view text) {
    std::vector<std::string_view> words;
    split_words(text, words);
    std::vector<Span> out;
    out.reserve(words.size());
    for (std::string_view word : words) {
        auto begin = static_cast<std::size_t>(word.data() - text.data());
        out.push_back({begin, begin + word.size()});
    }
    return out;
}

// One argument, masked. mask_next says the argument before named a secret that this one holds,
// and is left saying whether the next one holds it.
std::string redact_argument(std::string_view item, bool& mask_next) {
    const std::vector<Span> spans = word_spans(item);
    if (spans.empty()) return std::string(item);  // blank: no secret, and the named value may still follow

    std::string out;
    std::size_t written = 0;  // the end of what is copied or replaced so far
    auto word = [&](std::size_t i) { return item.substr(spans[i].begin, spans[i].end - spans[i].begin); };
    auto put = [&](std::size_t i, std::string_view text) {
        out.append(item.substr(written, spans[i].begin - written)).append(text);
        written = spans[i].end;
    };
    // Everything from word i on is the secret, one mask whatever its words; a scheme word before it
    // ("Bearer") is kept. With nothing after, the secret is the next argument.
    auto mask_from = [&](std::size_t i) {
        for (; i < spans.size() && auth_scheme(word(i)); ++i) put(i, word(i));
        mask_next = i == spans.size();
        if (mask_next) return;
        out.append(item.substr(written, spans[i].begin - written)).append(MASK);
        written = item.size();
    };

    if (mask_next) {
        mask_from(0);
        if (written < item.size()) out.append(item.substr(written));
        return out;
    }
    for (std::size_t i = 0; i < spans.size(); ++i) {
        std::string_view w = word(i);
        auto equals = w.find('=');
        auto colon = w.find(':');
        std::string_view bare = w.ends_with(':') ? w.substr(0, w.size() - 1) : w;
        std::string_view field = colon == std::string_view::npos ? std::string_view() : w.substr(0, colon);
        std::string_view field_value = colon == std::string_view::npos ? std::string_view() : w.substr(colon + 1);
        if (w.starts_with("http://") || w.starts_with("https://")) {
            put(i, redact_url(w));
        } else if (!field_value.empty() && field_name(field) && sensitive(field)) {
            // "Name:value", written without a blank after the colon: as "Name: value", a scheme word
            // is kept and the rest of the argument is the secret.
            if (auth_scheme(field_value)) {
                put(i, w);
                mask_from(i + 1);
            } else {
                put(i, std::string(w.substr(0, colon + 1)).append(MASK));
                written = item.size();
            }
            break;
        } else if (!field_value.empty() && field_name(field) && looks_like_token(field_value)) {
            put(i, std::string(w.substr(0, colon + 1)).append(MASK));
        } else if (equals != std::string_view::npos && sensitive(w.substr(0, equals))) {
            // "Name=value" and "Name=Scheme value": the value is the rest of the argument, whole;
            // after "Name=Scheme" alone the credential is the next argument.
            put(i, std::string(w.substr(0, equals + 1)).append(MASK));
            mask_next = i + 1 == spans.size() && auth_scheme(w.substr(equals + 1));
            written = item.size();
            break;
        } else if (((w.ends_with(':') || w.starts_with('-')) && sensitive(bare)) || auth_scheme(w)) {
            put(i, w);
            mask_from(i + 1);
            break;
        } else {
            put(i, looks_like_token(w) ? std::string(MASK) : mask_token_values(w));
        }
    }
    if (written < item.size()) out.append(item.substr(written));
    return out;
}

}  // namespace

std::vector<std::string> redact_args(const std::vector<std::string>& items) {
    std::vector<std::string> out;
    out.reserve(items.size());
    bool mask_next = false;
    for (const auto& item : items) out.push_back(redact_argument(item, mask_next));
    return out;
}

}  // namespace plugins::mcp_redact
