#pragma once
// Trust anchors for outgoing TLS: the Mozilla root program's server-authentication roots compiled
// into the program (parsed once, on first use), optionally extended by the certificates of a PEM
// file. The system's certificate store is never consulted.

#include <filesystem>
#include <memory>
#include <string>

#include "support/result.hpp"

typedef struct x509_store_st X509_STORE;

namespace tls_roots {

// A shared, immutable OpenSSL certificate store; a connection takes its own reference.
class Store {
public:
    explicit Store(X509_STORE* store) : m_store(store) {}
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
    X509_STORE* get() const { return m_store; }

private:
    X509_STORE* m_store;
};

// The built-in roots alone.
std::shared_ptr<const Store> builtin();

// Number of built-in roots.
std::size_t builtin_count();

// The built-in roots plus every certificate of the PEM file. Errors are the detail alone:
// "could not be read: {}", "is not a valid PEM file: {}", "holds a certificate that cannot be a
// root: {}", "holds no PEM certificates.". Sections of other kinds (keys, requests) are skipped.
Result<std::shared_ptr<const Store>> with_pem_file(const std::filesystem::path& file);

}  // namespace tls_roots
