/*
 * Reads, stores and deletes one secret, found by its service and account attributes. An Entry
 * holds just those two strings: each operation opens its own connection, and get and remove then
 * search for matching items. Objects from the library are put into owning pointers, so an early
 * return through TRY or from() releases them. Locked state is checked before a secret is read or
 * stored, which keeps those calls from needing an unlock.
 */
#include "support/credentials.hpp"

#include <libsecret/secret.h>

#include <memory>

namespace credentials {
namespace {

// Items match on the two attributes alone, because the flag leaves the schema name out of the
// comparison. Changing an attribute name would make entries already stored unreachable.
const SecretSchema SCHEMA = {
    "com.quillmark.Credential",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr};

template <typename T>
struct GUnref {
    void operator()(T* p) const { g_object_unref(p); }
};
template <typename T>
using Ref = std::unique_ptr<T, GUnref<T>>;

struct HashUnref {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ListFree {
    void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};

// Takes ownership of the error and frees it. A null one is allowed and leaves just the
// description, for calls that return nothing without reporting an error.
Error from(GError* raw, std::string_view what) {
    std::unique_ptr<GError, ErrorFree> error(raw);
    return fail(std::string(what) + (error ? ": " + std::string(error->message) : std::string()));
}

// The session is opened along with the proxy, as secrets can only be transferred within one.
Result<Ref<SecretService>> connect() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!service) return from(error, "the Secret Service is unavailable");
    return Ref<SecretService>(service);
}

// The table borrows its keys and values and frees none of them, so both strings must outlive it;
// that is why they come in by reference and must not be temporaries kept past the call.
std::unique_ptr<GHashTable, HashUnref> attributes(const std::string& service, const std::string& account) {
    GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    return std::unique_ptr<GHashTable, HashUnref>(table);
}

// Every item of the entry, locked or not; never unlocks (an unlock may prompt).
Result<std::unique_ptr<GList, ListFree>> items(SecretService* service, const std::string& name,
                                               const std::string& account) {
    // A null list means no match, not a failure, so the error pointer is what decides.
    GError* error = nullptr;
    auto attrs = attributes(name, account);
    GList* found = secret_service_search_sync(service, &SCHEMA, attrs.get(), SECRET_SEARCH_ALL, nullptr, &error);
    if (error) return from(error, "searching the credential store failed");
    return std::unique_ptr<GList, ListFree>(found);
}

}  // namespace

Result<Entry> Entry::open(std::string_view service, std::string_view account) {
    // Only a probe: the connection is dropped at once, and success does not promise that a later
    // call will connect.
    TRY(connect());
    return Entry(std::string(service), std::string(account));
}

Result<std::optional<std::string>> Entry::get() const {
    auto service = TRY(connect());
    auto found = TRY(items(service.get(), m_service, m_account));
    if (!found) return std::optional<std::string>();
    // With several matches the first one answers. The search did not ask for secrets, so the value
    // is loaded separately below, after the lock check.
    auto* item = static_cast<SecretItem*>(found->data);
    if (secret_item_get_locked(item)) return fail("the credential is locked");
    GError* error = nullptr;
    if (!secret_item_load_secret_sync(item, nullptr, &error)) return from(error, "reading the credential failed");
    SecretValue* value = secret_item_get_secret(item);
    if (!value) return fail("the credential has no secret");
    gsize length = 0;
    // The explicit length keeps secrets with zero bytes whole; the copy must be made before the
    // value is released, since the bytes belong to it.
    const gchar* bytes = secret_value_get(value, &length);
    std::string secret(bytes, length);
    secret_value_unref(value);
    return std::optional<std::string>(std::move(secret));
}

Result<void> Entry::set(std::string_view secret) const {
    auto service = TRY(connect());
    GError* error = nullptr;
    // Storing into a locked (or missing) collection would ask the user to unlock (or create) it.
    Ref<SecretCollection> collection(secret_collection_for_alias_sync(service.get(), SECRET_COLLECTION_DEFAULT,
                                                                      SECRET_COLLECTION_NONE, nullptr, &error));
    if (!collection) return from(error, "the credential store has no default collection");
    if (secret_collection_get_locked(collection.get())) return fail("the default collection is locked");
    auto attrs = attributes(m_service, m_account);
    SecretValue* value = secret_value_new(secret.data(), gssize(secret.size()), "text/plain");
    std::string label = m_service + " " + m_account;
    // Stored under the path of the collection just checked, so the lock test and the write concern
    // the same one. An item with equal attributes is replaced.
    gboolean stored = secret_service_store_sync(service.get(), &SCHEMA, attrs.get(),
                                                g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection.get())),
                                                label.c_str(), value, nullptr, &error);
    secret_value_unref(value);
    if (!stored) return from(error, "storing the credential failed");
    return {};
}

Result<void> Entry::remove() const {
    auto service = TRY(connect());
    auto found = TRY(items(service.get(), m_service, m_account));
    // Stops at the first failure, with the items before it already deleted; an empty list skips
    // the loop and succeeds.
    for (GList* l = found.get(); l; l = l->next) {
        GError* error = nullptr;
        if (!secret_item_delete_sync(static_cast<SecretItem*>(l->data), nullptr, &error))
            return from(error, "deleting the credential failed");
    }
    return {};
}

}  // namespace credentials
