/*
 * Parses an address with GLib and turns it down at the first rule it breaks, handing back only
 * success or a sentence, never the parsed form.
 */
#include "app/opener.hpp"

#include <glib.h>

#include <memory>
#include <string>

namespace opener {

Result<void> check(std::string_view address) {
    if (address.size() > MAX_ADDRESS) return fail("The address is too long to open");
    std::string text(address);
    GError* error = nullptr;
    std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(
        g_uri_parse(text.c_str(), GUriFlags(G_URI_FLAGS_ENCODED | G_URI_FLAGS_PARSE_RELAXED), &error), g_uri_unref);
    if (!uri) {
        g_clear_error(&error);
        return fail("The address could not be read");
    }
    std::string scheme = g_uri_get_scheme(uri.get());
    if (scheme != "http" && scheme != "https") return fail("Only http and https addresses can be opened");
    const char* host = g_uri_get_host(uri.get());
    if (!host || !*host) return fail("The address has no host name");
    if (g_uri_get_userinfo(uri.get())) return fail("Addresses with a user name or password are not opened");
    // Relaxed parsing turns a space into "%20", so a text within the limit can exceed it once
    // written out again.
    std::unique_ptr<char, decltype(&g_free)> written(g_uri_to_string(uri.get()), g_free);
    if (!written || std::string_view(written.get()).size() > MAX_ADDRESS)
        return fail("The address is too long to open");
    return {};
}

}  // namespace opener
