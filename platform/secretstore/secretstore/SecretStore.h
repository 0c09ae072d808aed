#pragma once
#include <optional>
#include <string>

namespace secretstore {

// A store of generic-password items, each named by a service and an account, like the system
// keychain. Secrets never leave an implementation through a log or a plain file.
// Implementations are safe to call from several threads at once; none of their calls throws.
class SecretStore
{
public:
    virtual ~SecretStore() = default;
    // Stores `secret` under (service, account), replacing any earlier item; false when refused.
    virtual bool Store (const std::string& service, const std::string& account, const std::string& secret) = 0;
    // The secret under (service, account); nothing when there is no such item or it cannot be read.
    virtual std::optional<std::string> Lookup (const std::string& service, const std::string& account) = 0;
    // Removes the item under (service, account); true when no such item remains.
    virtual bool Remove (const std::string& service, const std::string& account) = 0;
    // A short name of where the secrets live, for diagnostics ("memory", "secret service").
    virtual const char* Kind() const = 0;
};

} // namespace secretstore
