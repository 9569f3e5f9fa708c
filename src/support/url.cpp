/*
 * Turns URL text into a Url record and back into its normal written form. parse first strips stray
 * whitespace and control bytes, then runs one state machine over the bytes, filling the record
 * piece by piece; text that cannot be read ends in an error instead of a partial record. Hosts are
 * handed as a whole to parse_host, which settles between an IPv6 address, an opaque name, an IPv4
 * address and a domain. Components are stored already percent-encoded, so Url::href only has to
 * join them with their separators. The helpers keep no state between calls.
 */
#include "support/url.hpp"

#include <idn2.h>

#include <algorithm>
#include <cstdio>

// The basic URL parser of the standard without a base URL and without state overrides; the states
// that only a base URL reaches (relative, relative slash, special relative or authority) are absent.
// States: scheme start -> scheme -> (file | special authority slashes | path or authority |
// opaque path) -> authority -> host -> port -> path start -> path -> query -> fragment.

namespace url {
namespace {

// Every failure of parse carries this same text, so a caller cannot tell from it which part of the
// URL was refused.
constexpr std::string_view INVALID = "invalid URL";

bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool hex(char c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
// Only meaningful when hex(c) holds; callers test that first. 'b' and 'B' both give 11.
int hex_value(char c) { return digit(c) ? c - '0' : lower(c) - 'a' + 10; }

// For these schemes a backslash counts as a slash, an empty host is refused (except for "file")
// and the path gets at least one segment. Expects the scheme already in lower case.
bool special_scheme(std::string_view s) {
    return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// Percent-encode sets, over bytes (every byte of a non-ASCII character is encoded).
bool c0_control_set(unsigned char c) { return c < 0x20 || c > 0x7E; }
// '#' is left alone here: once a fragment has begun, a further '#' is part of it.
bool fragment_set(unsigned char c) {
    return c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool query_set(unsigned char c) {
    return c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
// Query text under a special scheme also has its apostrophes encoded, as "%27"; under other
// schemes they stay.
bool special_query_set(unsigned char c) { return query_set(c) || c == '\''; }
bool path_set(unsigned char c) { return query_set(c) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}'; }
// The range '[' to ']' also takes in the backslash between them. ':' and '@' must be encoded
// because href writes them as separators: left bare, they would move the borders between user
// name, password and host on the next parse.
bool userinfo_set(unsigned char c) {
    return path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= ']') ||
           c == '|';
}

// Appends c as it is, or as '%' and two upper-case digits when the set holds it: byte 0xC3 becomes
// "%C3". None of the sets here holds '%', so escapes already in the input pass through unchanged
// and are not encoded a second time.
template <typename Set>
void encode_into(std::string& out, char c, Set in_set) {
    // Where char is signed, a byte above 0x7F would be negative: the set tests would misjudge it
    // and the shift below would index before the digit table.
    auto b = static_cast<unsigned char>(c);
    if (!in_set(b)) {
        out += c;
        return;
    }
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    out += '%';
    out += DIGITS[b >> 4];
    out += DIGITS[b & 15];
}

bool forbidden_host(char c) {
    switch (c) {
        case '\0':
        case '\t':
        case '\n':
        case '\r':
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|': return true;
        default: return false;
    }
}
// Applied after percent-decoding, so a '%' still present here is either a malformed escape or a
// decoded "%25"; both make the domain invalid.
bool forbidden_domain(char c) {
    auto b = static_cast<unsigned char>(c);
    return forbidden_host(c) || b <= 0x1F || c == '%' || b == 0x7F;
}

// An IPv4 number: decimal, "0x" hexadecimal or leading-zero octal; none when it is not one.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    int radix = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        radix = 16;
    } else if (s.size() >= 2 && s[0] == '0') {
        s.remove_prefix(1);
        radix = 8;
    }
    // A bare "0x" counts as zero, unlike an empty part, which is no number at all. A lone "0" does
    // not get here: it is too short for the octal branch and is read as decimal.
    if (s.empty()) return 0;
    std::uint64_t n = 0;
    for (char c : s) {
        int v;
        if (radix == 16 && hex(c))
            v = hex_value(c);
        else if (digit(c) && c - '0' < radix)
            v = c - '0';
        else
            return std::nullopt;
        // The cap below keeps n under 2^40, so this step cannot overflow 64 bits however many
        // digits follow. The capped value is still above 2^32, so the range check in parse_ipv4
        // refuses it.
        n = n * radix + v;
        if (n > 0xFFFFFFFFFFull) n = 0xFFFFFFFFFFull;  // saturate: anything this large fails anyway
    }
    return n;
}

// Yields at least one part, so callers may use back() without a check. Empty parts are kept: "1."
// gives "1" and "". The views point into s and are valid only as long as its text.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        auto dot = s.find('.', start);
        parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts;
}

// Decides whether a domain must be read as an IPv4 address. One trailing dot is ignored, so
// "1.2.3.4." counts, while "1.." does not, its last part being empty.
bool ends_in_number(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    // Digits alone are enough even when they form no valid number: "a.08" is bad octal, yet it
    // answers true here, so that parse_host refuses the host instead of taking it for a name.
    if (!last.empty() && std::all_of(last.begin(), last.end(), digit)) return true;
    return ipv4_number(last).has_value();
}

// Accepts one to four parts, the last filling whatever bytes the others leave. "127.1" gives 127
// and 1: the last may be up to 2^24 - 1, and the sum 127 * 2^24 + 1 is 127.0.0.1.
std::optional<std::uint32_t> parse_ipv4(std::string_view s) {
    auto parts = split_dots(s);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = ipv4_number(part);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::nullopt;
    // With k parts the last one covers 5 - k bytes: a single number may use 32 bits, the fourth of
    // four only 8. Without this bound a large last part would spill into the bytes of the earlier
    // ones.
    if (numbers.back() >= (std::uint64_t(1) << (8 * (5 - numbers.size())))) return std::nullopt;
    std::uint64_t ipv4 = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(ipv4);
}

// Takes the address without its brackets. Pieces are stored from the left as they are read; if
// "::" occurred, those after it are moved to the right end once the whole text is read.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view s) {
    std::array<std::uint16_t, 8> address{};
    int piece = 0;
    int compress = -1;
    std::size_t p = 0;
    // Reading past the end gives NUL, which is neither a digit nor a separator, so the look-ahead
    // below needs no bounds checks of its own.
    auto at = [&](std::size_t i) { return i < s.size() ? s[i] : '\0'; };
    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        // "::" takes up one piece, left at zero, and compress remembers the index just after it.
        // So "::" stands for at least one zero piece, and eight written pieces plus a "::" are
        // refused.
        compress = ++piece;
    }
    while (p < s.size()) {
        if (piece == 8) return std::nullopt;
        if (at(p) == ':') {
            // A second "::" would leave it open how many zeros each one stands for.
            if (compress != -1) return std::nullopt;
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        while (length < 4 && hex(at(p))) {
            value = value * 16 + hex_value(at(p));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return std::nullopt;
            p -= length;
            // The dotted tail fills two pieces, so it can start at piece 6 at the latest.
            if (piece > 6) return std::nullopt;
            int seen = 0;
            while (p < s.size()) {
                int ipv4_piece = -1;
                if (seen > 0) {
                    if (at(p) == '.' && seen < 4)
                        ++p;
                    else
                        return std::nullopt;
                }
                if (!digit(at(p))) return std::nullopt;
                while (digit(at(p))) {
                    int n = at(p) - '0';
                    if (ipv4_piece == -1)
                        ipv4_piece = n;
                    else if (ipv4_piece == 0)
                        return std::nullopt;
                    else
                        ipv4_piece = ipv4_piece * 10 + n;
                    if (ipv4_piece > 255) return std::nullopt;
                    ++p;
                }
                address[piece] = std::uint16_t(address[piece] * 0x100 + ipv4_piece);
                ++seen;
                if (seen == 2 || seen == 4) ++piece;
            }
            if (seen != 4) return std::nullopt;
            break;
        }
        if (at(p) == ':') {
            ++p;
            // A single colon at the end promises a piece that does not come.
            if (p >= s.size()) return std::nullopt;
        } else if (p < s.size()) {
            // Reached by a character that does not belong in an address, and by a fifth
            // hexadecimal digit in one piece.
            return std::nullopt;
        }
        address[piece++] = std::uint16_t(value);
    }
    if (compress != -1) {
        // Moves the pieces after "::" to the end, last one first, swapping them with zeros. For
        // "::1", compress is 1 and piece is 2, so swaps is 1: address[1] trades places with
        // address[7].
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv4(std::uint32_t a) {
    return std::to_string(a >> 24) + '.' + std::to_string((a >> 16) & 255) + '.' + std::to_string((a >> 8) & 255) +
           '.' + std::to_string(a & 255);
}

// Starting best_len at 1 leaves a lone zero written as "0", and the strict comparison keeps the
// earlier of two equal runs. 1:0:0:2:0:0:0:3 becomes "[1:0:0:2::3]". The brackets are part of the
// result.
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& a) {
    // The first longest run of two or more zero pieces is written as "::".
    int best = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        if (a[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && a[j] == 0) ++j;
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j;
    }
    std::string out = "[";
    char buffer[8];
    for (int i = 0; i < 8; ++i) {
        if (i == best) {
            // Past the first piece, the one before has already written a colon, so one more
            // completes the "::".
            out += i == 0 ? "::" : ":";
            i += best_len - 1;
            continue;
        }
        std::snprintf(buffer, sizeof buffer, "%x", a[i]);
        out += buffer;
        if (i != 7) out += ':';
    }
    return out + "]";
}

// The standard's domain to ASCII with CheckHyphens, VerifyDnsLength and UseSTD3ASCIIRules off.
// An ASCII name only needs lower-casing; libidn2 maps and encodes the others (UTS #46, non-transitional).
std::optional<std::string> domain_to_ascii(const std::string& domain) {
    bool ascii = std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        std::string out = domain;
        for (char& c : out) c = lower(c);
        return out;
    }
    // libidn2 allocates the output; it is copied into a string and must be given back with
    // idn2_free.
    char* out = nullptr;
    if (idn2_to_ascii_8z(domain.c_str(), &out, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT) != IDN2_OK) return std::nullopt;
    std::string result = out;
    idn2_free(out);
    return result;
}

bool parse_host(Url& url, std::string_view input, bool not_special) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']') return false;
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return false;
        url.host_kind = HostKind::Ipv6;
        url.ipv6 = *address;
        url.host = serialize_ipv6(*address);
        return true;
    }
    // Hosts of other schemes are opaque: escapes are not decoded, letters keep their case and
    // "127.1" stays text. An empty one is allowed here.
    if (not_special) {
        std::string host;
        for (char c : input) {
            if (c != '%' && forbidden_host(c)) return false;
            encode_into(host, c, c0_control_set);
        }
        url.host_kind = host.empty() ? HostKind::Empty : HostKind::Opaque;
        url.host = std::move(host);
        return true;
    }
    // Decoding comes before the checks that follow, so an escape cannot hide anything from them:
    // "a%2Fb" becomes "a/b" and is refused, and "%31%32%37.1" becomes "127.1" and is read as IPv4.
    auto ascii = domain_to_ascii(percent_decode(input));
    if (!ascii || ascii->empty()) return false;
    if (std::any_of(ascii->begin(), ascii->end(), forbidden_domain)) return false;
    if (ends_in_number(*ascii)) {
        auto address = parse_ipv4(*ascii);
        if (!address) return false;
        url.host_kind = HostKind::Ipv4;
        url.ipv4 = *address;
        url.host = serialize_ipv4(*address);
        return true;
    }
    url.host_kind = HostKind::Domain;
    url.host = std::move(*ascii);
    return true;
}

// The escaped spellings are compared too because encode_into leaves escapes in the path segment as
// they were written.
bool single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool double_dot(std::string_view s) {
    if (s.size() == 2) return s == "..";
    if (s.size() == 4) return (s[0] == '.' && single_dot(s.substr(1))) || (single_dot(s.substr(0, 3)) && s[3] == '.');
    return s.size() == 6 && single_dot(s.substr(0, 3)) && single_dot(s.substr(3));
}

// The form with '|' is accepted only in input, when normalized is false; the path state stores it
// with ':'.
bool windows_drive_letter(std::string_view s, bool normalized) {
    return s.size() == 2 && alpha(s[0]) && (s[1] == ':' || (!normalized && s[1] == '|'));
}

void shorten_path(Url& url) {
    if (url.scheme == "file" && url.path.size() == 1 && windows_drive_letter(url.path[0], true)) return;
    if (!url.path.empty()) url.path.pop_back();
}

// Each state says how parse reads the byte at p. A state that meets a byte belonging to its
// successor steps p back by one, so that the loop's increment brings the same byte up again.
enum class State {
    SchemeStart,
    Scheme,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    PathOrAuthority,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

// Leading and trailing C0 controls and spaces go; tabs and line breaks go wherever they stand.
std::string preprocess(std::string_view input) {
    // Without the cast, bytes of non-ASCII characters could be negative, and so be trimmed as
    // controls.
    auto c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!input.empty() && c0_or_space(input.front())) input.remove_prefix(1);
    while (!input.empty() && c0_or_space(input.back())) input.remove_suffix(1);
    std::string out;
    out.reserve(input.size());
    for (char c : input)
        if (c != '\t' && c != '\n' && c != '\r') out += c;
    return out;
}

}  // namespace

// Also used by parse to drop a port that says nothing new. "file" and unknown schemes have no
// default.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An incomplete or malformed escape stays as text: "%4" and "%zz" come out unchanged.
        // Decoding is a single pass, so "%2541" gives "%41", not "A".
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) && hex(text[i + 2])) {
            out += char(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool Url::special() const { return special_scheme(scheme); }

std::string Url::hostname() const {
    // serialize_ipv6 put the brackets into host; they are taken off here for callers that want the
    // bare address.
    if (host_kind == HostKind::Ipv6) return host.substr(1, host.size() - 2);
    return host;
}

std::string Url::href() const {
    std::string out = scheme + ":";
    if (has_host()) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            // A password without a user name still needs the '@': ":p@". An empty password loses
            // its colon, so "u:@h" is written as "u@h".
            if (!password.empty()) out += ":" + password;
            out += "@";
        }
        out += host;
        if (port) out += ":" + std::to_string(*port);
    }
    if (opaque_path) {
        out += opaque;
    } else {
        // With no host, a path whose first segment is empty would print as "//x" and be read back
        // as a host. The "/." prevents that and vanishes on parsing: "foo:/.//x" keeps its
        // segments "" and "x".
        if (!has_host() && path.size() > 1 && path[0].empty()) out += "/.";
        for (const auto& segment : path) out += "/" + segment;
    }
    // Tests for presence, not for content: a URL ending in a bare "?" has an empty query and keeps
    // its "?".
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

Result<Url> parse(std::string_view raw) {
    const std::string input = preprocess(raw);
    Url url;
    State state = State::SchemeStart;
    // Collects the scheme, then the userinfo or host, then one path segment at a time. A state
    // empties it before handing over, save where a file URL's drive letter is passed on to the
    // path.
    std::string buffer;
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false, port_digits = false;
    unsigned port_value = 0;
    const auto n = static_cast<std::ptrdiff_t>(input.size());
    // c is the byte at p, or '\0' standing for the end of input (a NUL inside the input is refused
    // by every state that could meet it, as the standard's host and scheme rules refuse it).
    for (std::ptrdiff_t p = 0;; ++p) {
        const bool eof = p >= n;
        const char c = eof ? '\0' : input[p];
        auto remaining_starts = [&](std::string_view s) {
            // The end test must come first: compare throws when its start lies beyond the end of
            // the string.
            return !eof && input.compare(std::size_t(p) + 1, s.size(), s) == 0;
        };
        switch (state) {
            case State::SchemeStart:
                if (!eof && alpha(c)) {
                    buffer += lower(c);
                    state = State::Scheme;
                } else {
                    return fail(std::string(INVALID));  // no scheme and no base URL
                }
                break;
            case State::Scheme:
                if (!eof && (alpha(c) || digit(c) || c == '+' || c == '-' || c == '.')) {
                    buffer += lower(c);
                } else if (!eof && c == ':') {
                    url.scheme = std::move(buffer);
                    buffer.clear();
                    if (url.scheme == "file") {
                        state = State::File;
                    } else if (url.special()) {
                        state = State::SpecialAuthoritySlashes;
                    } else if (remaining_starts("/")) {
                        state = State::PathOrAuthority;
                        // Skips the slash just looked at, so PathOrAuthority sees the byte after
                        // it: a second slash opens an authority, anything else begins the path.
                        ++p;
                    } else {
                        url.opaque_path = true;
                        state = State::OpaquePath;
                    }
                } else {
                    return fail(std::string(INVALID));
                }
                break;
            case State::SpecialAuthoritySlashes:
                state = State::SpecialAuthorityIgnoreSlashes;
                if (c == '/' && remaining_starts("/"))
                    ++p;
                else
                    --p;
                break;
            case State::SpecialAuthorityIgnoreSlashes:
                if (eof || (c != '/' && c != '\\')) {
                    state = State::Authority;
                    --p;
                }
                break;
            case State::PathOrAuthority:
                if (!eof && c == '/') {
                    state = State::Authority;
                } else {
                    state = State::Path;
                    --p;
                }
                break;
            case State::Authority:
                if (!eof && c == '@') {
                    // An '@' turned out not to be the last one, so the earlier one belongs to the
                    // userinfo: "a@b@h" gives the user name "a%40b" and the host h. The flag stays
                    // set for the check on an empty host below.
                    if (at_sign_seen) buffer.insert(0, "%40");
                    at_sign_seen = true;
                    for (char b : buffer) {
                        // Only the first colon divides user name from password; later ones are
                        // encoded into the password: "u:p:q" gives "u" and "p%3Aq".
                        if (b == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        encode_into(password_token_seen ? url.password : url.username, b, userinfo_set);
                    }
                    buffer.clear();
                } else if (eof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
                    if (at_sign_seen && buffer.empty()) return fail(std::string(INVALID));
                    p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                    buffer.clear();
                    state = State::Host;
                } else {
                    buffer += c;
                }
                break;
            case State::Host:
                // Colons between brackets belong to an IPv6 address; only one outside them starts
                // the port, as in "[::1]:80".
                if (!eof && c == ':' && !inside_brackets) {
                    if (buffer.empty()) return fail(std::string(INVALID));
                    if (!parse_host(url, buffer, !url.special())) return fail(std::string(INVALID));
                    buffer.clear();
                    state = State::Port;
                } else if (eof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
                    --p;
                    if (url.special() && buffer.empty()) return fail(std::string(INVALID));
                    if (!parse_host(url, buffer, !url.special())) return fail(std::string(INVALID));
                    buffer.clear();
                    state = State::PathStart;
                } else {
                    if (c == '[') inside_brackets = true;
                    if (c == ']') inside_brackets = false;
                    buffer += c;
                }
                break;
            case State::Port:
                if (!eof && digit(c)) {
                    port_digits = true;
                    port_value = port_value * 10 + unsigned(c - '0');
                    // Checked after every digit, so port_value cannot overflow; leading zeros do
                    // no harm, and "00080" is 80.
                    if (port_value > 65535) return fail(std::string(INVALID));
                } else if (eof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
                    // A colon without digits is allowed and leaves the port unset.
                    if (port_digits) {
                        // A scheme without a default gives an empty optional, which equals no
                        // number, so its port is kept.
                        if (default_port(url.scheme) == port_value)
                            url.port.reset();
                        else
                            url.port = static_cast<std::uint16_t>(port_value);
                    }
                    state = State::PathStart;
                    --p;
                } else {
                    return fail(std::string(INVALID));
                }
                break;
            case State::File:
                url.host_kind = HostKind::Empty;
                if (!eof && (c == '/' || c == '\\')) {
                    state = State::FileSlash;
                } else {
                    state = State::Path;
                    --p;
                }
                break;
            case State::FileSlash:
                if (!eof && (c == '/' || c == '\\')) {
                    state = State::FileHost;
                } else {
                    state = State::Path;
                    --p;
                }
                break;
            case State::FileHost:
                if (eof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --p;
                    if (windows_drive_letter(buffer, false)) {
                        state = State::Path;
                    } else if (buffer.empty()) {
                        url.host_kind = HostKind::Empty;
                        url.host.clear();
                        state = State::PathStart;
                    } else {
                        if (!parse_host(url, buffer, false)) return fail(std::string(INVALID));
                        if (url.host == "localhost") {
                            url.host_kind = HostKind::Empty;
                            url.host.clear();
                        }
                        buffer.clear();
                        state = State::PathStart;
                    }
                } else {
                    buffer += c;
                }
                break;
            case State::PathStart:
                if (url.special()) {
                    state = State::Path;
                    if (eof || (c != '/' && c != '\\')) --p;
                } else if (!eof && c == '?') {
                    url.query = "";
                    state = State::Query;
                } else if (!eof && c == '#') {
                    url.fragment = "";
                    state = State::Fragment;
                } else if (!eof) {
                    state = State::Path;
                    if (c != '/') --p;
                }
                break;
            case State::Path:
                if (eof || c == '/' || (url.special() && c == '\\') || c == '?' || c == '#') {
                    const bool slash = !eof && (c == '/' || (url.special() && c == '\\'));
                    if (double_dot(buffer)) {
                        shorten_path(url);
                        // Dots at the end name a directory, so an empty segment is added to keep
                        // the final slash: "/a/b/.." becomes "/a/". With a slash after them, the
                        // next segment takes that place.
                        if (!slash) url.path.emplace_back();
                    } else if (single_dot(buffer) && !slash) {
                        url.path.emplace_back();
                    } else if (!single_dot(buffer)) {
                        // Only the first segment of a file URL can be a drive, so a later "C|"
                        // stays as written.
                        if (url.scheme == "file" && url.path.empty() && windows_drive_letter(buffer, false))
                            buffer[1] = ':';
                        url.path.push_back(buffer);
                    }
                    buffer.clear();
                    if (!eof && c == '?') {
                        url.query = "";
                        state = State::Query;
                    } else if (!eof && c == '#') {
                        url.fragment = "";
                        state = State::Fragment;
                    }
                } else {
                    encode_into(buffer, c, path_set);
                }
                break;
            case State::OpaquePath:
                if (!eof && c == '?') {
                    url.query = "";
                    state = State::Query;
                } else if (!eof && c == '#') {
                    url.fragment = "";
                    state = State::Fragment;
                } else if (!eof) {
                    // Spaces are not in this set, so "mailto:a b" keeps its space.
                    encode_into(url.opaque, c, c0_control_set);
                }
                break;
            case State::Query:
                if (eof || c == '#') {
                    if (!eof) {
                        url.fragment = "";
                        state = State::Fragment;
                    }
                } else {
                    encode_into(*url.query, c, url.special() ? special_query_set : query_set);
                }
                break;
            case State::Fragment:
                if (!eof) encode_into(*url.fragment, c, fragment_set);
                break;
        }
        // A state that stepped back at the end reads the end again in its new state.
        if (p >= n) break;
    }
    return url;
}

}  // namespace url
