/*
 * Builds OpenSSL certificate stores from the PEM text linked into the program, optionally adding
 * the certificates of a user's file. The built-in text is parsed once, and the resulting
 * certificates are shared by reference among the stores. The built-in store is a single cached
 * object, while each call with a file fills a fresh store, so added roots do not reach other users
 * of the built-in one.
 */
#include "support/tls_roots.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "support/fs.hpp"

// Only the addresses of these two symbols bound the data: its length is their difference, with no
// terminator needed.
extern "C" const char qm_mozilla_roots[];
extern "C" const char qm_mozilla_roots_end[];

namespace tls_roots {
namespace {

struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};

// Takes the newest queued error as the reason and empties the queue, so a later call does not
// report it again.
std::string openssl_reason() {
    unsigned long code = ERR_peek_last_error();
    const char* reason = code ? ERR_reason_error_string(code) : nullptr;
    ERR_clear_error();
    return reason ? reason : "unknown error";
}

// The built-in certificates, parsed once and kept for the process's life (never destroyed, so
// they stay reachable to the end rather than being dropped half-freed at exit).
const std::vector<X509*>& builtin_certificates() {
    static const auto* certs = [] {
        auto* out = new std::vector<X509*>;
        std::unique_ptr<BIO, BioFree> bio(
            BIO_new_mem_buf(qm_mozilla_roots, int(qm_mozilla_roots_end - qm_mozilla_roots)));
        while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) out->push_back(cert);
        ERR_clear_error();  // the end of the data reads as "no start line"
        return out;
    }();
    return *certs;
}

X509_STORE* store_of_builtins() {
    X509_STORE* store = X509_STORE_new();
    // Adding takes the store's own reference, so freeing a store leaves the cached certificates
    // usable for the next one.
    for (X509* cert : builtin_certificates()) X509_STORE_add_cert(store, cert);
    return store;
}

}  // namespace

Store::~Store() { X509_STORE_free(m_store); }

std::shared_ptr<const Store> builtin() {
    static const std::shared_ptr<const Store> store = std::make_shared<Store>(store_of_builtins());
    return store;
}

std::size_t builtin_count() { return builtin_certificates().size(); }

Result<std::shared_ptr<const Store>> with_pem_file(const std::filesystem::path& file) {
    auto bytes = files::read_all(file);
    if (!bytes) return fail("could not be read: " + bytes.error());
    // The BIO reads straight from the buffer without copying it, so bytes has to outlive bio.
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(bytes->data(), int(bytes->size())));
    auto store = std::make_shared<Store>(store_of_builtins());
    std::size_t added = 0;
    // The loop tells the end of the file from a real fault by the last queued error, so leftovers
    // from earlier calls must go first.
    ERR_clear_error();
    for (;;) {
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* data = nullptr;
        long length = 0;
        if (!PEM_read_bio(bio.get(), &name, &header, &data, &length)) {
            unsigned long code = ERR_peek_last_error();
            if (ERR_GET_LIB(code) == ERR_LIB_PEM && ERR_GET_REASON(code) == PEM_R_NO_START_LINE) {
                ERR_clear_error();
                break;  // no further section
            }
            return fail("is not a valid PEM file: " + openssl_reason());
        }
        std::string kind = name;
        // Decoding moves this pointer forward; data keeps the start of the allocation for the free
        // below.
        const unsigned char* cursor = data;
        X509* cert = nullptr;
        bool certificate = kind == "CERTIFICATE" || kind == "X509 CERTIFICATE" || kind == "TRUSTED CERTIFICATE";
        if (certificate) {
            // A trusted certificate carries extra trust settings after the certificate itself,
            // which the plain decoder does not read.
            cert = kind == "TRUSTED CERTIFICATE" ? d2i_X509_AUX(nullptr, &cursor, length)
                                                 : d2i_X509(nullptr, &cursor, length);
        }
        // Freed before any of the branches below can leave this round; kind already holds its own
        // copy of the name.
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(data);
        if (!certificate) continue;
        if (!cert) return fail("holds a certificate that cannot be a root: " + openssl_reason());
        bool ok = X509_STORE_add_cert(store->get(), cert) == 1;
        // The store holds its own reference on success, so this one is released whether or not the
        // add worked.
        X509_free(cert);
        if (!ok) {
            // The same certificate twice is harmless; anything else is not.
            unsigned long code = ERR_peek_last_error();
            if (ERR_GET_REASON(code) != X509_R_CERT_ALREADY_IN_HASH_TABLE)
                return fail("holds a certificate that cannot be a root: " + openssl_reason());
            ERR_clear_error();
        }
        // A duplicate counts too: a file with one key and one certificate that is already built in
        // ends with added at 1 and is accepted, while a file with only the key ends at 0 and is
        // refused.
        ++added;
    }
    if (added == 0) return fail("holds no PEM certificates.");
    return std::shared_ptr<const Store>(std::move(store));
}

}  // namespace tls_roots
