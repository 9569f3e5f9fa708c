#pragma once
// The system credential store (the freedesktop Secret Service, through libsecret): one secret per
// (service, account). Opening an entry connects to the service and can fail by itself, before any
// get, set or delete. Nothing here ever waits on an unlock prompt: a locked collection answers
// "locked" at once, so a command never hangs on a dialog nobody sees.
//
// Errors are diagnostic descriptions for standard error; callers answer their own sentences.

#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace credentials {

class Entry {
public:
    static Result<Entry> open(std::string_view service, std::string_view account);

    // The secret, or none when there is no such entry; an error when it is locked or unreadable.
    Result<std::optional<std::string>> get() const;
    // Stores the secret in the default collection, replacing an earlier one of this entry.
    Result<void> set(std::string_view secret) const;
    // Removes the entry (every copy of it); a missing entry is no error.
    Result<void> remove() const;

private:
    Entry(std::string service, std::string account) : m_service(std::move(service)), m_account(std::move(account)) {}
    std::string m_service;
    std::string m_account;
};

}  // namespace credentials
